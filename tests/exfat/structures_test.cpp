// The exFAT structures on volumes made by mkfs.exfat: the boot region and its
// backup, the FAT and its chains, entry sets (checked by fsck.exfat and The
// Sleuth Kit, which read the sets these tests build), times, the name hash,
// the directory walk over clusters of any size, and where an object's
// clusters are taken from.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "exfat/boot_region.h"
#include "exfat/cluster_plan.h"
#include "exfat/directory_walk.h"
#include "exfat/entry_set.h"
#include "exfat/exfat_extraction.h"
#include "exfat/exfat_table.h"
#include "exfat/exfat_volume.h"
#include "exfat/upcase_table.h"
#include "platform/error_codes.h"
#include "platform/text.h"
#include "storage/sector_device.h"
#include "tests/exfat/exfat_image.h"

namespace nuvarin {
namespace {

using test::BuildSet;
using test::ExfatImage;
using test::SetLayout;

// Any failed open is recorded by EXPECT_EQ, but the device is returned either way, so a later
// assertion in the caller is what stops the test.
SectorDevice MemoryDevice(std::vector<uint8_t> bytes, uint32_t bps = 512) {
  SectorDevice device;
  EXPECT_EQ(OpenMemoryImage(std::move(bytes), bps, device), 0);
  return device;
}

// dump.exfat's account of a volume: "Label: value" lines.
std::map<std::string, uint64_t> DumpValues(const std::vector<uint8_t>& image) {
  // dump.exfat reads a path, not memory, so the image is first written to a file in a temporary
  // folder.
  test::TempDir dir("exfatdump");
  test::WriteFile(dir / "v.img", image);
  test::CommandResult r = test::RunCommand("dump.exfat " + test::ShellQuote((dir / "v.img").string()));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::map<std::string, uint64_t> out;
  // The label starts with a letter, may hold letters, spaces and parentheses, and ends with a
  // letter or ')'. The value must be a bare decimal number, so lines whose values are text are
  // skipped. For example, "Cluster Count:   8" gives the key "Cluster Count" and the value 8.
  std::regex line(R"(^([A-Za-z][A-Za-z ()]*[A-Za-z)]):\s+(\d+)\s*$)");
  std::istringstream in(r.output);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    // If a label appears twice, the later line wins.
    if (std::regex_match(l, m, line)) out[m[1]] = std::stoull(m[2]);
  }
  return out;
}

TEST(ExfatBootRegion, ValuesAgreeWithDumpExfat) {
  test::RequireTools({"mkfs.exfat", "dump.exfat"});
  struct Case {
    size_t megabytes;
    const char* cluster;
    uint32_t clusterBytes;
  };
  // The three sizes and cluster arguments make clusterBytes checked against what mkfs.exfat was
  // told: "4K" gives 4096, "512" gives 512 and "32K" gives 32768.
  for (const Case& c : {Case{64, "4K", 4096}, Case{32, "512", 512}, Case{128, "32K", 32768}}) {
    SCOPED_TRACE(c.cluster);
    ExfatImage img;
    img.Make(c.megabytes, c.cluster);
    const auto dump = DumpValues(img.bytes);
    SectorDevice device = MemoryDevice(img.bytes);
    ExfatGeometry g;
    // On an intact image the main region must be the one chosen, so fromBackup is expected to be
    // false.
    ASSERT_TRUE(ReadExfatBootRegion(device, 0, img.bytes.size(), g, nullptr));
    EXPECT_FALSE(g.fromBackup);
    EXPECT_EQ(g.clusterBytes, c.clusterBytes);
    EXPECT_EQ(g.volumeSectors, dump.at("Volume Length(sectors)"));
    EXPECT_EQ(g.fatOffset, dump.at("FAT Offset(sector offset)"));
    EXPECT_EQ(g.fatLength, dump.at("FAT Length(sectors)"));
    EXPECT_EQ(g.heapOffset, dump.at("Cluster Heap Offset (sector offset)"));
    EXPECT_EQ(g.clusterCount, dump.at("Cluster Count"));
    EXPECT_EQ(g.rootCluster, dump.at("Root Cluster (cluster offset)"));
    // The exFAT boot region is 12 sectors, the last of which holds the checksum of the first 11.
    // The backup region starts at sector 12, which is byte 12 * 512, hence the second call.
    EXPECT_TRUE(ExfatBootChecksumHolds(img.bytes.data(), 12 * 512, 512));
    EXPECT_TRUE(ExfatBootChecksumHolds(img.bytes.data() + 12 * 512, 12 * 512, 512));
  }
}

TEST(ExfatBootRegion, DamagedMainRegionFallsBackToTheBackup) {
  test::RequireTools({"mkfs.exfat"});
  ExfatImage img;
  img.Make(64, "4K");
  const ExfatGeometry intact = img.g;
  struct Case {
    const char* what;
    size_t offset;      // byte to change
    size_t length;      // bytes set to `value`
    uint8_t value;
    bool found;
    bool fromBackup;
  };
  // Offset 0 is the main boot sector, 3 * 512 lies in the extended boot sectors and 11 * 512 is
  // the checksum sector. Offset 106 is VolumeFlags, which the standard leaves out of the boot
  // checksum, so the main region still passes and is used.
  const Case cases[] = {
      {"main boot sector wiped", 0, 512, 0, true, true},
      {"main extended boot sector changed (checksum fails)", 3 * 512 + 100, 1, 0x5A, true, true},
      {"main checksum sector changed", 11 * 512, 4, 0x11, true, true},
      {"volume flags changed (not in the checksum)", 106, 1, 0x02, true, false},
      {"both boot sectors wiped", 0, 512, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = img.bytes;
    std::memset(bytes.data() + c.offset, c.value, c.length);
    // Each case changes only one range. The last case also wipes the backup boot sector at 12 *
    // 512 so that neither copy decodes.
    if (std::string(c.what) == "both boot sectors wiped") std::memset(bytes.data() + 12 * 512, 0, 512);
    SectorDevice device = MemoryDevice(bytes);
    ExfatGeometry g;
    ASSERT_EQ(ReadExfatBootRegion(device, 0, bytes.size(), g, nullptr), c.found);
    if (!c.found) continue;
    EXPECT_EQ(g.fromBackup, c.fromBackup);
    // Whichever copy is chosen, the geometry must equal the intact image's, because mkfs.exfat
    // writes the same values into both regions.
    EXPECT_EQ(g.heapOffset, intact.heapOffset);
    EXPECT_EQ(g.rootCluster, intact.rootCluster);
    EXPECT_EQ(g.clusterCount, intact.clusterCount);
  }
  // Both regions fail their checksums but the main boot sector still decodes:
  // its values are used.
  std::vector<uint8_t> bytes = img.bytes;
  // Byte 7 of sector 2 and of sector 14 (sector 2 of the backup) lies in an extended boot sector,
  // outside the boot sector's fields. Both checksums fail while both boot sectors still decode.
  bytes[2 * 512 + 7] ^= 0xFF;
  bytes[14 * 512 + 7] ^= 0xFF;
  SectorDevice device = MemoryDevice(bytes);
  ExfatGeometry g;
  ASSERT_TRUE(ReadExfatBootRegion(device, 0, bytes.size(), g, nullptr));
  // With neither checksum holding, the main copy is expected to win over the backup.
  EXPECT_FALSE(g.fromBackup);
  EXPECT_EQ(g.rootCluster, intact.rootCluster);
}

TEST(ExfatBootRegion, ValuesThatDescribeNoVolumeAreRefused) {
  test::RequireTools({"mkfs.exfat"});
  ExfatImage img;
  img.Make(32, "4K");
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
  };
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    int width;
  };
  // Offsets are the boot sector fields of the standard: 80 FatOffset, 84 FatLength, 88
  // ClusterHeapOffset, 92 ClusterCount, 96 root cluster, 108 BytesPerSectorShift (9 to 12
  // allowed), 109 SectorsPerClusterShift and 110 NumberOfFats. A cluster shift of 17 with 512-byte
  // sectors gives 2^26 bytes, which is 64 MiB and above the 32 MiB limit. Byte 22 lies in the
  // range that must be zero.
  const Case cases[] = {
      {"more clusters than the volume holds", 92, 0xFFFFFF00u, 4},
      {"heap in front of the FAT", 88, 30, 4},
      {"FAT in the boot regions", 80, 10, 4},
      {"FAT too short for the clusters", 84, 1, 4},
      {"root cluster past the heap", 96, 0x7FFFFFFF, 4},
      {"root cluster 1", 96, 1, 4},
      {"sector shift 13", 108, 13, 1},
      {"sector shift 8", 108, 8, 1},
      {"clusters of 64 MiB", 109, 17, 1},
      {"three FATs", 110, 3, 1},
      {"a FAT value where exFAT has zeros", 22, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the 512-byte main boot sector is handed to the parser, so there is no backup to fall
    // back on and each bad field must be refused by itself.
    std::vector<uint8_t> bytes(img.bytes.begin(), img.bytes.begin() + 512);
    if (c.width == 4) {
      put32(bytes, c.offset, c.value);
    } else {
      bytes[c.offset] = static_cast<uint8_t>(c.value);
    }
    ExfatGeometry g;
    EXPECT_FALSE(ParseExfatBootSector(ByteReader(bytes.data(), bytes.size()), 0, g));
    // A refused sector must also leave the geometry marked invalid, not half filled.
    EXPECT_FALSE(g.valid);
  }
}

// A root directory with sets built here, checked by the real tools.
class BuiltSets : public ::testing::Test {
 protected:
  void SetUp() override {
    // fls comes from The Sleuth Kit and is the second, independent reader of the built sets.
    test::RequireTools({"mkfs.exfat", "fsck.exfat", "fls"});
    img_.Make(32, "4K");
  }
  // Places a file of `data` in the root as a live set; returns its set.
  SetLayout AddFile(const std::u16string& name, const std::vector<uint8_t>& data, bool chained = false) {
    SetLayout s;
    s.name = name;
    s.dataLength = data.size();
    const uint32_t clusters = static_cast<uint32_t>((data.size() + 4095) / 4096);
    // An empty file has no clusters: its first cluster is 0 and its no-FAT-chain flag stays clear.
    // Other files take consecutive clusters from the first free one.
    s.firstCluster = data.empty() ? 0 : img_.FreeCluster();
    s.noFatChain = !chained && !data.empty();
    // The clusters are marked in the bitmap as a live file's would be, so the bitmap and the set
    // agree.
    for (uint32_t k = 0; k < clusters; ++k) img_.SetInUse(s.firstCluster + k, true);
    if (chained) {
      std::vector<uint32_t> chain;
      for (uint32_t k = 0; k < clusters; ++k) chain.push_back(s.firstCluster + k);
      // For a chained file, the FAT links each cluster to the next, and Chain ends the last with
      // 0xFFFFFFFF.
      img_.Chain(chain);
    }
    if (!data.empty()) img_.PutData(s.firstCluster, data);
    img_.AddToRoot(BuildSet(s));
    return s;
  }
  // The current bytes are rewritten before every command, so each tool sees all changes made so
  // far. 2>&1 puts error messages into the searched output too.
  std::string Run(const std::string& command) {
    test::WriteFile(dir_ / "v.img", img_.bytes);
    return test::RunCommand(command + " " + test::ShellQuote((dir_ / "v.img").string()) + " 2>&1").output;
  }
  ExfatImage img_;
  test::TempDir dir_{"exfatsets"};
};

TEST_F(BuiltSets, RealToolsAcceptTheBuiltSets) {
  AddFile(u"notes.txt", test::Pattern(5000, 1));
  AddFile(u"A name that needs three name entries, forty-one.bin", test::Pattern(9000, 2), true);
  AddFile(u"empty", {});
  const std::string fsck = Run("fsck.exfat -n");
  // "rror" matches both "Error" and "error".
  EXPECT_EQ(fsck.find("rror"), std::string::npos) << fsck;
  EXPECT_EQ(fsck.find("corrupt"), std::string::npos) << fsck;
  const std::string fls = Run("fls -f exfat");
  EXPECT_NE(fls.find("notes.txt"), std::string::npos) << fls;
  EXPECT_NE(fls.find("A name that needs three name entries, forty-one.bin"), std::string::npos) << fls;
}

TEST_F(BuiltSets, DecodesLiveDeletedAndDamagedSets) {
  SetLayout base;
  base.name = u"Holiday photo 2024 – beach.jpg";  // 30 units: two name entries
  base.firstCluster = 40;
  base.dataLength = 123456;
  base.validDataLength = 100000;
  base.noFatChain = false;
  const std::vector<uint8_t> live = BuildSet(base);
  // File, Stream Extension and two name entries make four 32-byte entries.
  ASSERT_EQ(live.size(), 4u * 32);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    SetDecode expected;
    bool deleted;
    bool checksumHolds;
  };
  std::vector<Case> cases;
  cases.push_back({"live set", live, SetDecode::kSet, false, true});
  {
    SetLayout d = base;
    d.deleted = true;
    // BuildSet computes the checksum before it clears the in-use bits. So checksumHolds can be
    // true here only if the decoder sums the entry types as if bit 7 were still set.
    cases.push_back({"deleted set: in-use bits clear, checksum as written", BuildSet(d), SetDecode::kSet, true, true});
    d.checksumDelta = 1;
    cases.push_back({"deleted set whose checksum lies", BuildSet(d), SetDecode::kSet, true, false});
  }
  {
    std::vector<uint8_t> b = live;
    // Byte 1 is SecondaryCount. A value of 1 leaves no room for a name entry, and 19 is past the
    // 18 that one stream entry plus 17 name entries need.
    b[1] = 1;
    cases.push_back({"one secondary entry", b, SetDecode::kNotASet, false, false});
    b = live;
    b[1] = 19;
    cases.push_back({"nineteen secondary entries", b, SetDecode::kNotASet, false, false});
    b = live;
    // Type 0xC1 is a File Name entry, placed where the Stream Extension (0xC0) must come.
    b[32] = 0xC1;
    cases.push_back({"name entry where the stream belongs", b, SetDecode::kNotASet, false, false});
    b = live;
    // A name length of 46 needs (46 + 14) / 15 = 4 name entries, but the set has only 2, which
    // hold 30 units.
    b[35] = 46;
    cases.push_back({"name longer than its entries hold", b, SetDecode::kNotASet, false, false});
    b = live;
    b[35] = 0;
    cases.push_back({"name of no characters", b, SetDecode::kNotASet, false, false});
    b = live;
    // This clears the in-use bit of the first name entry only, so the set mixes live and deleted
    // entries.
    b[64] &= 0x7F;
    cases.push_back({"one entry deleted, the others live", b, SetDecode::kNotASet, false, false});
    b = live;
    b[0] &= 0x7F;
    cases.push_back({"File entry deleted, its secondaries live", b, SetDecode::kNotASet, false, false});
    // SecondaryCount still says 3 but only two secondaries follow. This must be told apart as
    // kTruncated, not as kNotASet.
    b.assign(live.begin(), live.begin() + 96);
    cases.push_back({"cut after three entries", b, SetDecode::kTruncated, false, false});
    b = live;
    // Type 0x81 (the allocation bitmap) is a primary entry, so it cannot sit among a set's
    // secondaries.
    b[96] = 0x81;
    cases.push_back({"a primary entry inside the set", b, SetDecode::kNotASet, false, false});
  }
  {
    // A vendor extension after the name belongs to the set.
    std::vector<uint8_t> b = live;
    // SecondaryCount is raised to take in the appended 0xE0 vendor extension entry. The checksum
    // is then recomputed with BuildSet's rotate-and-add, skipping its own bytes 2 and 3.
    b[1] = 4;
    std::vector<uint8_t> vendor(32, 0);
    vendor[0] = 0xE0;
    b.insert(b.end(), vendor.begin(), vendor.end());
    uint16_t sum = 0;
    for (size_t i = 0; i < b.size(); ++i)
      if (i != 2 && i != 3) sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b[i]);
    b[2] = sum & 0xFF;
    b[3] = sum >> 8;
    cases.push_back({"vendor extension after the name", b, SetDecode::kSet, false, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExfatEntrySet set;
    ASSERT_EQ(DecodeEntrySet(ByteReader(c.bytes.data(), c.bytes.size()), set), c.expected);
    if (c.expected != SetDecode::kSet) continue;
    EXPECT_EQ(set.deleted, c.deleted);
    EXPECT_EQ(set.checksumHolds, c.checksumHolds);
    EXPECT_EQ(set.name, base.name);
    EXPECT_EQ(set.NameUtf8(), "Holiday photo 2024 – beach.jpg");
    EXPECT_EQ(set.firstCluster, 40u);
    EXPECT_EQ(set.dataLength, 123456u);
    EXPECT_EQ(set.validDataLength, 100000u);
    EXPECT_FALSE(set.NoFatChain());
    EXPECT_FALSE(set.IsDirectory());
    // The vendor case counts 5 entries, so the extension must be part of the decoded set.
    EXPECT_EQ(set.entries, c.bytes.size() / 32);
  }
}

// What the reader of a file's data gives: the written part from its clusters,
// zeros for the part reserved but never written, and nothing past the
// clusters the file has: a length that claims more (a damaged or hostile
// entry) ends with them instead of making gigabytes of zeros.
TEST(ExfatFileData, GivesNoMoreThanTheFilesClustersHold) {
  // Every byte on the device is 0xAB, so any zero the reader gives must come from the reserved,
  // unwritten tail.
  SectorDevice device = MemoryDevice(std::vector<uint8_t>(64 * 1024, 0xAB));
  ExfatGeometry g;
  g.valid = true;
  // 512-byte sectors shifted by 3 make 4096-byte clusters. The heap starts at sector 8; 8 sectors
  // plus 14 clusters of 8 sectors is 120 sectors, which fits in the 128 sectors of 64 KiB.
  g.sectorsPerClusterShift = 3;  // 4,096-byte clusters
  g.clusterBytes = 4096;
  g.heapOffset = 8;
  g.clusterCount = 14;
  ClusterPlan plan;
  // One run of 2 clusters from cluster 3 gives 8192 bytes, the most any case may return.
  plan.runs = {ClusterRun{3, 2}};
  plan.clusters = 2;
  struct Case {
    const char* what;
    uint64_t size, validSize;
    uint64_t bytes, written;  // given in all, and of them read from the clusters
  };
  // For a zero tail, 6000 bytes come back: 100 read from the clusters and 5900 zeros. A length of
  // 2^40 is cut to the 8192 bytes the two clusters hold, 100 of them read and 8092 zeros.
  const Case cases[] = {
      {"written whole", 8192, 8192, 8192, 8192},
      {"a zero tail within its clusters", 6000, 100, 6000, 100},
      {"a length far past its clusters", uint64_t{1} << 40, 100, 8192, 100},
      {"written length past its clusters too", uint64_t{1} << 40, uint64_t{1} << 40, 8192, 8192},
  };
  for (const Case& c : cases) {
    ExfatDataReader reader(device, g, plan, c.size, c.validSize);
    std::vector<uint8_t> buffer(16384);
    uint64_t bytes = 0, written = 0;
    // The cap of 100 pieces, and the stop on an empty read, make a reader that never ends fail the
    // counts instead of hanging.
    for (int pieces = 0; pieces < 100 && reader.Remaining() > 0; ++pieces) {
      size_t got = 0;
      ASSERT_EQ(reader.ReadNext(buffer.data(), buffer.size(), got), kOk) << c.what;
      if (got == 0) break;
      for (size_t i = 0; i < got; ++i) written += buffer[i] == 0xAB ? 1 : 0;
      bytes += got;
    }
    EXPECT_EQ(bytes, c.bytes) << c.what;
    EXPECT_EQ(written, c.written) << c.what;
  }
}

TEST(ExfatTimes, TenMillisecondsAndUtcOffset) {
  // Bits 25 to 31 hold the year minus 1980, then month (21 to 24), day (16 to 20), hour (11 to 15)
  // and minute (5 to 10). Bits 0 to 4 count two-second steps, so 5 means 10 s.
  const uint32_t stamp = ((2024u - 1980u) << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | 5u;
  // 2024-05-06 07:08:10 as a FILETIME (seconds since 1601 x 10^7).
  const uint64_t local = 13359452890ull * 10000000ull;
  struct Case {
    const char* what;
    uint32_t stamp;
    uint8_t tenMs;
    uint8_t offset;
    uint64_t expected;
  };
  // Bit 7 of the offset byte marks it valid, and the low 7 bits are a signed count of 15-minute
  // steps. 0x80 | 8 is +2 h, subtracted to reach UTC. 0x80 - 20 is -20 in 7 bits, which is -5 h,
  // so it is added. A 10 ms byte of 199 adds 19,900,000 ticks of 100 ns, and dates that cannot
  // exist give 0.
  const Case cases[] = {
      {"no offset: taken as UTC", stamp, 0, 0x00, local},
      {"UTC+02:00", stamp, 0, 0x80 | 8, local - 2ull * 3600 * 10000000},
      {"UTC-05:00", stamp, 0, 0x80 | (0x80 - 20), local + 5ull * 3600 * 10000000},
      {"an offset without its valid bit is not applied", stamp, 0, 8, local},
      {"1.99 s more", stamp, 199, 0x00, local + 19900000},
      {"a 10 ms byte past 199 is not believed", stamp, 250, 0x00, local},
      {"month 13", (stamp & ~(0xFu << 21)) | (13u << 21), 0, 0, 0},
      {"30 February", (stamp & ~((0xFu << 21) | (0x1Fu << 16))) | (2u << 21) | (30u << 16), 0, 0, 0},
      {"hour 25", (stamp & ~(0x1Fu << 11)) | (25u << 11), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExfatStampToFiletime(c.stamp, c.tenMs, c.offset), c.expected);
  }
}

TEST(ExfatNames, HashWithTheVolumesUpcaseTable) {
  test::RequireTools({"mkfs.exfat"});
  ExfatImage img;
  img.Make(32, "4K");
  SectorDevice device = MemoryDevice(img.bytes);
  ExfatVolume volume;
  ASSERT_TRUE(volume.Open(&device, 0, img.bytes.size(), nullptr));
  const UpcaseTable& table = volume.Upcase();
  // mkfs.exfat writes an up-case table, so the table must be the one read from the volume and not
  // the built-in default.
  ASSERT_TRUE(table.FromVolume());
  // Letters beyond Latin-1 fold by the volume's table only.
  EXPECT_EQ(table.Upcase(u'ж'), u'Ж');
  EXPECT_EQ(table.Upcase(u'ω'), u'Ω');
  EXPECT_EQ(table.Upcase(u'a'), u'A');
  EXPECT_EQ(table.Upcase(u'写'), u'写');
  // A table built without a volume is expected to fold Latin-1 letters such as é but leave
  // Cyrillic letters unchanged.
  const UpcaseTable fallback;
  EXPECT_EQ(fallback.Upcase(u'é'), u'É');
  EXPECT_EQ(fallback.Upcase(u'ж'), u'ж');
  // "notes.txt" and "NOTES.TXT" hash alike; the builder's hash (ASCII) agrees.
  const std::vector<uint8_t> set = BuildSet(SetLayout{u"notes.txt"});
  // Offset 36 is the NameHash that BuildSet wrote. For an ASCII name, the builder's simple
  // upper-casing and the volume table agree.
  EXPECT_EQ(ExfatNameHash(u"notes.txt", table), ByteReader(set.data(), set.size()).le16(36));
  EXPECT_EQ(ExfatNameHash(u"NOTES.TXT", table), ExfatNameHash(u"notes.txt", table));
  // Cyrillic letters fold only with the volume's table, so the two tables give different hashes
  // for the same name.
  EXPECT_NE(ExfatNameHash(u"Фото.jpg", table), ExfatNameHash(u"Фото.jpg", fallback));
  EXPECT_EQ(ExfatNameHash(u"Фото.jpg", table), ExfatNameHash(u"ФОТО.JPG", table));
}

// Sets of one, two and nineteen entries, a label and a deleted set, walked
// from pieces of every size: the same sets at the same places come out.
TEST(ExfatDirectoryWalk, SetsComeOutWholeWhateverThePieces) {
  std::vector<uint8_t> dir;
  std::vector<std::pair<std::u16string, size_t>> expected;  // name, offset
  auto add = [&](const SetLayout& s) {
    expected.push_back({s.name, dir.size()});
    const auto b = BuildSet(s);
    dir.insert(dir.end(), b.begin(), b.end());
  };
  // The aggregate fills name, folder (false), firstCluster 10 and dataLength 100, in that order.
  add(SetLayout{u"a.txt", false, 10, 100});
  // Label entry: type 0x83, a character count of 2, then the UTF-16 units 'O' and 'K' at bytes 2
  // and 4.
  std::vector<uint8_t> label(32, 0);
  label[0] = 0x83;
  label[1] = 2;
  label[2] = 'O';
  label[4] = 'K';
  dir.insert(dir.end(), label.begin(), label.end());
  SetLayout longName{std::u16string(255, u'x') + u""};
  longName.firstCluster = 11;
  longName.dataLength = 5;
  add(longName);  // 1 + 1 + 17 entries: the longest set
  SetLayout gone{u"deleted folder"};
  gone.folder = true;
  gone.firstCluster = 12;
  gone.dataLength = 4096;
  gone.deleted = true;
  add(gone);
  dir.resize(dir.size() + 64, 0);  // unused entries, then the end
  // Positions are fed as absolute offsets from this base, so each set's reported position must
  // equal the base plus its offset within dir.
  const uint64_t source = 1'000'000;

  // Pieces of 32, 64 and 96 bytes split sets across Feed calls. 608 bytes is exactly the 19-entry
  // set, and 4096 bytes takes the whole directory in one call.
  for (size_t piece : {32u, 64u, 96u, 512u, 608u, 4096u}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    DirectoryWalk walk;
    std::vector<std::pair<std::u16string, uint64_t>> got;
    bool sawLabel = false;
    // Feeding stops once the walk reports its end, so the zero entries after the end mark need not
    // be fed.
    for (size_t at = 0; at < dir.size() && !walk.Ended(); at += piece) {
      walk.Feed(dir.data() + at, std::min(piece, dir.size() - at), source + at);
      // Next yields only entries completed so far. A set split across pieces must be held until
      // its remaining entries arrive.
      for (WalkedEntry e; walk.Next(e);) {
        if (e.kind == WalkedEntry::Kind::kLabel) {
          sawLabel = true;
          EXPECT_EQ(DecodeLabelEntry(ByteReader(e.raw, 32)), "OK");
        }
        if (e.kind == WalkedEntry::Kind::kFileSet) got.push_back({e.set.name, e.position});
      }
    }
    EXPECT_TRUE(sawLabel);
    EXPECT_TRUE(walk.Ended());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, expected[i].first);
      EXPECT_EQ(got[i].second, source + expected[i].second);
    }
  }
}

TEST(ExfatDirectoryWalk, BrokenSetsAreCountedAndPassedOver) {
  std::vector<uint8_t> dir;
  // A deleted set whose stream a later live set took: File entry 0x05 with a
  // live set's entries behind it.
  std::vector<uint8_t> stub(32, 0);
  // 0x05 is the File type 0x85 with its in-use bit clear. Its two promised secondaries are in fact
  // the live set's File and Stream entries, so the stub cannot complete; it is counted as broken,
  // and the live set is still found.
  stub[0] = 0x05;
  stub[1] = 2;
  dir.insert(dir.end(), stub.begin(), stub.end());
  const auto live = BuildSet(SetLayout{u"new.txt", false, 20, 10});
  dir.insert(dir.end(), live.begin(), live.end());
  // Zero padding puts an end mark after the live set, so Ended is expected to be true.
  dir.resize(4096, 0);
  DirectoryWalk walk;
  walk.Feed(dir.data(), dir.size(), 0);
  std::vector<std::u16string> names;
  for (WalkedEntry e; walk.Next(e);)
    if (e.kind == WalkedEntry::Kind::kFileSet) names.push_back(e.set.name);
  EXPECT_EQ(names, std::vector<std::u16string>{u"new.txt"});
  EXPECT_EQ(walk.Broken(), 1u);
  EXPECT_TRUE(walk.Ended());
}

class ExfatChains : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RequireTools({"mkfs.exfat"});
    img_.Make(32, "4K");
  }
  ClusterPlan Plan(uint32_t first, uint64_t bytes, bool noFatChain, bool deleted, bool withBitmap = true) {
    // The device is rebuilt from the current image on every call, so FAT and bitmap changes made
    // by a case are seen.
    device_ = MemoryDevice(img_.bytes);
    ExfatGeometry g;
    EXPECT_TRUE(ReadExfatBootRegion(device_, 0, img_.bytes.size(), g, nullptr));
    table_.Attach(&device_, g);
    ExfatBitmap bitmap;
    // The bitmap bytes are copied from cluster 2, where ExfatImage takes mkfs.exfat's bitmap to
    // lie: one bit per cluster, rounded up to whole bytes.
    std::vector<uint8_t> bits(img_.bytes.begin() + img_.ClusterOffset(2),
                              img_.bytes.begin() + img_.ClusterOffset(2) + (g.clusterCount + 7) / 8);
    bitmap.Assign(bits, g.clusterCount);
    return PlanObjectClusters(g, &table_, withBitmap ? &bitmap : nullptr, first, bytes, noFatChain, deleted);
  }
  static std::vector<std::pair<uint32_t, uint32_t>> Runs(const ClusterPlan& p) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const ClusterRun& r : p.runs) out.push_back({r.first, r.count});
    return out;
  }
  ExfatImage img_;
  SectorDevice device_;
  ExfatTable table_;
};

TEST_F(ExfatChains, ChainsThatHoldAndChainsThatDoNot) {
  using Runs_ = std::vector<std::pair<uint32_t, uint32_t>>;
  // The clusters used start ten past the first free one, and each case uses clusters c to c + 7.
  const uint32_t c = img_.FreeCluster() + 10;
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> fat;  // entries written
    std::vector<uint32_t> inUse;                     // clusters marked in use
    bool noFatChain;
    bool deleted;
    uint64_t bytes;
    Runs_ runs;
    bool guessed;
  };
  const uint32_t end = 0xFFFFFFFFu;
  // A chain that holds, c to c+1 to c+5 to end, covers the 3 clusters needed, giving the runs
  // {c,2} and {c+5,1}. A chain that gives too few or too many clusters, loops, reaches the
  // bad-cluster mark 0xFFFFFFF7, or leaves the heap is dropped for a guessed contiguous run. For a
  // deleted file, the guess passes over c+1, which is in use, giving {c,1} and {c+2,2}.
  const Case cases[] = {
      {"no FAT chain: contiguous whatever the FAT says", {{c, c + 7}}, {}, true, true, 3 * 4096, {{c, 3}}, false},
      {"a chain that holds", {{c, c + 1}, {c + 1, c + 5}, {c + 5, end}}, {}, false, true, 3 * 4096,
       {{c, 2}, {c + 5, 1}}, false},
      {"a chain one cluster short: guessed", {{c, c + 5}, {c + 5, end}}, {}, false, true, 3 * 4096, {{c, 3}}, true},
      {"a chain one cluster long: guessed", {{c, c + 1}, {c + 1, c + 2}, {c + 2, c + 3}, {c + 3, end}}, {}, false,
       true, 3 * 4096, {{c, 3}}, true},
      {"a chain that loops: guessed", {{c, c + 1}, {c + 1, c}}, {}, false, true, 3 * 4096, {{c, 3}}, true},
      {"a chain into a bad cluster: guessed", {{c, c + 1}, {c + 1, 0xFFFFFFF7u}}, {}, false, true, 2 * 4096,
       {{c, 2}}, true},
      {"a chain past the heap: guessed", {{c, 0x7FFFFFF0u}}, {}, false, true, 2 * 4096, {{c, 2}}, true},
      {"a deleted file's chain through a cluster in use: guessed around it",
       {{c, c + 1}, {c + 1, c + 2}, {c + 2, end}}, {c + 1}, false, true, 3 * 4096, {{c, 1}, {c + 2, 2}}, true},
      {"a live file's chain through clusters in use holds", {{c, c + 1}, {c + 1, end}}, {c, c + 1}, false, false,
       2 * 4096, {{c, 2}}, false},
      {"more bytes than the heap: what the heap holds", {}, {}, true, true, uint64_t{1} << 40, {}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The image is restored after each case, so no case sees another's FAT or bitmap changes.
    const std::vector<uint8_t> saved = img_.bytes;
    for (const auto& [cluster, value] : k.fat) img_.SetFat(cluster, value);
    for (uint32_t used : k.inUse) img_.SetInUse(used, true);
    const ClusterPlan plan = Plan(c, k.bytes, k.noFatChain, k.deleted);
    // 2^40 bytes is far past the heap, so the plan is marked cut and its single run must end at
    // the last cluster of the heap.
    if (k.bytes == (uint64_t{1} << 40)) {
      EXPECT_TRUE(plan.cut);
      EXPECT_EQ(plan.runs.size(), 1u);
      EXPECT_EQ(uint64_t{plan.runs[0].first} + plan.runs[0].count - 1, img_.g.MaxCluster());
    } else {
      EXPECT_EQ(Runs(plan), k.runs);
      EXPECT_EQ(plan.guessed, k.guessed);
      EXPECT_FALSE(plan.cut);
    }
    img_.bytes = saved;
  }
}

TEST_F(ExfatChains, TableChainStopsAtLoopsAndBounds) {
  const uint32_t c = 100;
  img_.SetFat(c, c + 1);
  img_.SetFat(c + 1, c + 2);
  img_.SetFat(c + 2, c);  // back to the start
  device_ = MemoryDevice(img_.bytes);
  table_.Attach(&device_, img_.g);
  std::vector<ClusterRun> runs;
  bool complete = true;
  // With a limit of 1000, the loop is walked once round: three consecutive clusters merge into one
  // run of 3, and complete is false. With a limit of 2, the walk stops after two clusters, again
  // incomplete.
  ASSERT_TRUE(table_.Chain(c, 1000, runs, complete));
  EXPECT_FALSE(complete);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, c);
  EXPECT_EQ(runs[0].count, 3u);  // each cluster once
  ASSERT_TRUE(table_.Chain(c, 2, runs, complete));
  EXPECT_FALSE(complete);
  EXPECT_EQ(runs[0].count, 2u);
  uint32_t value = 0;
  // An entry past the cluster count is refused with kErrInvalidParameter.
  EXPECT_EQ(table_.ReadEntry(img_.g.clusterCount + 100, value), kErrInvalidParameter);
  // Cluster 1 is below the heap's first cluster, 2, so no chain starts there.
  EXPECT_FALSE(table_.Chain(1, 10, runs, complete));
}

}  // namespace
}  // namespace nuvarin

namespace nuvarin {
namespace {

// Used and free space of a volume that is not mounted, from its bitmap, as
// dump.exfat counts them.
TEST(ExfatSpace, FreeSpaceFromTheBitmapAgreesWithDumpExfat) {
  test::RequireTools({"mkfs.exfat", "dump.exfat"});
  ExfatImage img;
  img.Make(64, "4K");
  const uint64_t freeBefore = DumpValues(img.bytes).at("Free Clusters");
  // Marking the 37 clusters 500 to 536 as used must lower dump.exfat's free count by exactly 37
  // before the reader is compared with it.
  for (uint32_t c = 500; c < 537; ++c) img.SetInUse(c, true);
  const auto dump = DumpValues(img.bytes);
  ASSERT_EQ(dump.at("Free Clusters"), freeBefore - 37);
  SectorDevice device = MemoryDevice(img.bytes);
  uint64_t total = 0, free = 0;
  ASSERT_EQ(ReadExfatSpace(device, 0, img.bytes.size(), total, free), 0);
  // Figures are in bytes: cluster counts times the 4096-byte clusters of "4K".
  EXPECT_EQ(total, dump.at("Total Clusters") * 4096);
  EXPECT_EQ(free, dump.at("Free Clusters") * 4096);
  // Not a volume: no figures.
  std::vector<uint8_t> zeros(1 << 20, 0);
  SectorDevice none = MemoryDevice(zeros);
  // A megabyte of zeros has no boot sector, so no figures are given, and the result is
  // kErrInvalidParameter.
  EXPECT_EQ(ReadExfatSpace(none, 0, zeros.size(), total, free), kErrInvalidParameter);
}

}  // namespace
}  // namespace nuvarin
