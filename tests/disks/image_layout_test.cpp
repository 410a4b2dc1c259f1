// The partitions and gaps of whole-disk image files: real tables made by
// sfdisk compared with The Sleuth Kit's mmls, damaged tables written by hand,
// and images that hold one volume or nothing.
#include "disks/image_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

#include "disks/disk_map.h"
#include "platform/disk_table.h"
#include "platform/error_codes.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace nuvarin;

namespace {

using Span = std::pair<uint64_t, uint64_t>;  // first sector, sector count

// Volumes and gaps of a layout, in listed order.
std::vector<Span> Spans(const ImageLayout& layout, RecordKind kind) {
  std::vector<Span> out;
  for (const auto& r : layout.records) {
    if (r.kind == kind) out.emplace_back(r.firstSector, r.sectorCount);
  }
  return out;
}

// mmls's partitions and its unallocated rows longer than one cylinder (the
// shorter ones are not listed as gaps).
void MmlsSpans(const fs::path& image, std::vector<Span>& volumes, std::vector<Span>& gaps) {
  // Runs mmls on the quoted image path; because this helper returns void, the ASSERT on its exit
  // code only leaves the helper, and the calling test then carries on with whatever rows were
  // collected.
  auto r = test::RunCommand("mmls " + test::ShellQuote(image.string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, kind;
    uint64_t start = 0, end = 0, length = 0;
    // Lines that do not parse as five fields, or whose first field does not end in a colon (the
    // header lines), are skipped, so only table rows reach the kind checks below.
    if (!(fields >> slot >> kind >> start >> end >> length) || slot.back() != ':') continue;
    if (kind == "Meta") continue;
    if (kind == "-------") {
      // A second field of "-------" marks an unallocated row, which counts as a gap only when it
      // is longer than kFallbackCylinder, the same threshold the damaged-table test applies to its
      // own holes.
      if (length > kFallbackCylinder) gaps.emplace_back(start, length);
    } else {
      volumes.emplace_back(start, length);
    }
  }
}

// Parameterised by the table kind, "mbr" or "gpt", which is passed straight to the image-making
// script and used to choose the expected rows.
class WholeDiskImage : public ::testing::TestWithParam<const char*> {};

TEST_P(WholeDiskImage, ListsWhatMmlsLists) {
  // The test fails rather than being skipped when mmls is not installed.
  ASSERT_TRUE(test::HaveTool("mmls")) << "mmls (sleuthkit) is needed";
  test::TempDir dir("image-layout");
  auto script = [](const char* name) { return test::ShellQuote(test::FixtureScript(name).string()); };
  // Two fixture scripts are chained with &&, so the whole-disk image is built only if making the
  // source volumes succeeded; the parameter is passed unquoted because it is a fixed word.
  auto made = test::RunCommand(script("deepscan_make_sources.sh") + " " + test::ShellQuote((dir / "src").string()) +
                               " && " + script("images_make_whole_disk.sh") + " " + GetParam() + " " +
                               test::ShellQuote((dir / "src").string()) + " " +
                               test::ShellQuote((dir / "out").string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const fs::path image = dir / "out" / "disk.img";

  ImageLayout layout;
  ASSERT_EQ(ReadImageLayout(image, layout), kOk);
  ASSERT_TRUE(layout.HasPartitions());
  // The reader names an MBR table "dos", so the "mbr" parameter expects "dos" and every other
  // parameter expects "gpt".
  EXPECT_EQ(layout.tableType, std::string(GetParam()) == "mbr" ? "dos" : "gpt");
  // Sector count is the file size divided by 512 with integer division, so a trailing partial
  // sector is not counted.
  EXPECT_EQ(layout.sectors, fs::file_size(image) / 512);
  // A sound table made by sfdisk must produce no notes.
  EXPECT_TRUE(layout.notes.empty());

  std::vector<Span> volumes, gaps;
  MmlsSpans(image, volumes, gaps);
  // Both comparisons depend on order, so the layout has to list its volumes and gaps in the same
  // sequence as mmls prints its rows.
  EXPECT_EQ(Spans(layout, RecordKind::kVolume), volumes);
  EXPECT_EQ(Spans(layout, RecordKind::kGap), gaps);

  // What the disk list shows of each volume, numbered in listed order.
  using Row = std::tuple<uint16_t, RecordKind, int32_t, std::string, std::string, uint8_t>;
  std::vector<Row> rows;
  // Each record of an image layout names the image, has disk number -1, has no device path and
  // holds sectorCount times 512 bytes; Record(letter) must return the address of this very
  // element, so letters are unique within the layout.
  for (const auto& r : layout.records) {
    rows.emplace_back(r.letter, r.kind, r.partitionNumber, r.fileSystem, r.label, r.type);
    EXPECT_EQ(r.imagePath, image.string());
    EXPECT_EQ(r.diskNumber, -1);
    EXPECT_EQ(r.sectorSize, 512u);
    EXPECT_EQ(r.totalBytes, r.sectorCount * 512);
    EXPECT_TRUE(r.devicePath.empty());
    EXPECT_EQ(layout.Record(r.letter), &r);
  }
  // Letters number volumes and gaps together from 1 to 4; the second MBR volume carries partition
  // number 5, while the second GPT volume carries 2.
  const std::vector<Row> mbr = {{1, RecordKind::kVolume, 1, "NTFS", "SYSTEM", kTypeNtfs},
                                {2, RecordKind::kGap, 0, "", "", 0},
                                {3, RecordKind::kVolume, 5, "FAT32", "DATA", kTypeFat32},
                                {4, RecordKind::kGap, 0, "", "", 0}};
  const std::vector<Row> gpt = {{1, RecordKind::kVolume, 1, "FAT32", "PHOTOS", kTypeFat32},
                                {2, RecordKind::kGap, 0, "", "", 0},
                                {3, RecordKind::kVolume, 2, "NTFS", "WORK", kTypeNtfs},
                                {4, RecordKind::kGap, 0, "", "", 0}};
  EXPECT_EQ(rows, std::string(GetParam()) == "mbr" ? mbr : gpt);
  // With four areas there is no fifth letter, so looking it up must give null.
  EXPECT_EQ(layout.Record(5), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Tables, WholeDiskImage, ::testing::Values("mbr", "gpt"));

// A 64 MiB image with FAT16 volumes at sectors 2048 and 40960 (16 MiB each)
// and a table written by hand.
struct Entry {
  // The partition type byte, written at offset 4 of the 16-byte entry.
  uint8_t type;
  uint32_t first;  // relative to the table's own sector for logical entries
  uint32_t count;
};
// 131072 sectors of 512 bytes is the 64 MiB image.
constexpr uint64_t kDamagedSectors = 131072;

void WriteTable(const fs::path& image, uint64_t sector, const std::vector<Entry>& entries) {
  // The sector starts as all zeros, so any of the four slots left unfilled reads as an empty entry
  // of type 0.
  uint8_t table[512] = {};
  // Only the four primary slots exist; entries beyond the fourth are ignored.
  for (size_t i = 0; i < entries.size() && i < 4; ++i) {
    // Entries start at byte 446 and are 16 bytes apart; the start sector goes to byte 8 and the
    // count to byte 12, copied in the host's byte order.
    uint8_t* e = table + 446 + 16 * i;
    e[4] = entries[i].type;
    std::memcpy(e + 8, &entries[i].first, 4);
    std::memcpy(e + 12, &entries[i].count, 4);
  }
  // The 0x55 0xAA signature in the sector's last two bytes.
  table[510] = 0x55;
  table[511] = 0xAA;
  // The stream is opened for both input and output so that the existing image is not truncated;
  // only the 512 bytes at sector times 512 are replaced.
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(sector * 512));
  f.write(reinterpret_cast<const char*>(table), sizeof(table));
}

// mkfs.fat takes --offset in sectors and the block count in KiB, so 16384 gives 16 MiB, which is
// 32768 sectors: FIRST covers 2048 to 34815 and SECOND covers 40960 to 73727.
fs::path MakeTwoVolumes(const test::TempDir& dir) {
  const fs::path image = dir / "damaged.img";
  const std::string q = test::ShellQuote(image.string());
  auto r = test::RunCommand("truncate -s " + std::to_string(kDamagedSectors * 512) + " " + q +
                            " && mkfs.fat -F 16 -n FIRST --offset 2048 " + q + " 16384 >/dev/null" +
                            " && mkfs.fat -F 16 -n SECOND --offset 40960 " + q + " 16384 >/dev/null");
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return image;
}

TEST(DamagedTable, ListsWhatIsSoundAndStaysInsideTheImage) {
  // Each case gives the primary entries, the extended tables to place at given sectors, the
  // volumes expected in order, and one substring per expected note.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::pair<uint64_t, std::vector<Entry>>> logical;  // extended tables by sector
    std::vector<Span> volumes;
    std::vector<std::string> notes;  // words each note holds, one per note
  };
  // Worked cases: 200000 lies past 131072, so that entry is dropped and its inclusive range
  // 200000-200999 appears in the note. An entry at 40960 is cut to 131072 minus 40960, which is
  // 90112 sectors. In the looping chain the logical volumes are 100000 plus 2048 and 110000 plus
  // 100; the second table's link of 0 points back into the chain, so the reader has to stop
  // instead of cycling.
  const Case cases[] = {
      {"an entry that starts past the end",
       {{0x0e, 2048, 32768}, {0x0e, 200000, 1000}},
       {},
       {{2048, 32768}},
       {"Partition 2 (sectors 200000-200999) starts past the end"}},
      {"an entry that runs past the end is cut to it",
       {{0x0e, 40960, 200000}},
       {},
       {{40960, kDamagedSectors - 40960}},
       {}},
      {"overlapping entries: the one that holds a file system stays",
       {{0x07, 30000, 20000}, {0x0e, 40960, 32768}},
       {},
       {{40960, 32768}},
       {"Partition 1 (sectors 30000-49999) overlaps partition 2 and holds no file system"}},
      {"overlapping entries without file systems: the first stays",
       {{0x83, 80000, 20000}, {0x83, 90000, 20000}},
       {},
       {{80000, 20000}},
       {"Partition 2 (sectors 90000-109999) overlaps partition 1"}},
      {"entries without file systems that start together: the first in the table stays",
       {{0x83, 80000, 30000}, {0x83, 80000, 20000}},
       {},
       {{80000, 30000}},
       {"Partition 2 (sectors 80000-99999) overlaps partition 1"}},
      {"a repeated entry", {{0x0e, 2048, 32768}, {0x0e, 2048, 32768}}, {}, {{2048, 32768}}, {"repeats partition 1"}},
      {"an empty entry and one of no length", {{0x0e, 2048, 32768}, {0x83, 50000, 0}}, {}, {{2048, 32768}}, {}},
      {"a chain of extended tables that loops back",
       {{0x0e, 2048, 32768}, {0x05, 100000, 20000}},
       {{100000, {{0x83, 2048, 4000}, {0x05, 10000, 10000}}}, {110000, {{0x83, 100, 2000}, {0x05, 0, 10000}}}},
       {{2048, 32768}, {102048, 4000}, {110100, 2000}},
       {}},
      {"an extended table that links past the end",
       {{0x0e, 2048, 32768}, {0x05, 100000, 20000}},
       {{100000, {{0x83, 2048, 4000}, {0x05, 900000, 10000}}}},
       {{2048, 32768}, {102048, 4000}},
       {}},
  };
  // Every case gets a fresh directory and image, so no table from an earlier case is left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("damaged-table");
    const fs::path image = MakeTwoVolumes(dir);
    // WriteTable replaces whole sectors only, and no table here lands on 2048 or 40960, so the FAT
    // boot sectors stay readable.
    for (const auto& [sector, entries] : c.logical) WriteTable(image, sector, entries);
    WriteTable(image, 0, c.entries);

    ImageLayout layout;
    ASSERT_EQ(ReadImageLayout(image, layout), kOk);
    EXPECT_EQ(Spans(layout, RecordKind::kVolume), c.volumes);
    // The counts must match exactly; on a mismatch the first note is printed to help diagnose it.
    ASSERT_EQ(layout.notes.size(), c.notes.size()) << (layout.notes.empty() ? "" : layout.notes[0]);
    // Notes are matched by substring, so wording around the quoted words may change freely.
    for (size_t i = 0; i < c.notes.size(); ++i) EXPECT_NE(layout.notes[i].find(c.notes[i]), std::string::npos) << layout.notes[i];
    // Every area, volume or gap, lies inside the image, and the gaps are
    // exactly the stretches of more than a cylinder that no volume covers.
    std::vector<bool> covered(kDamagedSectors, false);
    for (const auto& r : layout.records) {
      EXPECT_LE(r.firstSector + r.sectorCount, kDamagedSectors) << r.firstSector;
      if (r.kind != RecordKind::kVolume) continue;
      // The loop is also bounded by the image size, so a record that failed the check above cannot
      // index past the end of the bitmap.
      for (uint64_t s = r.firstSector; s < r.firstSector + r.sectorCount && s < kDamagedSectors; ++s) covered[s] = true;
    }
    std::vector<Span> holes;
    // Scanning starts at kFallbackRunningEnd, so sectors before it never count as a hole; an
    // uncovered stretch becomes a hole only when it is strictly longer than kFallbackCylinder.
    for (uint64_t s = kFallbackRunningEnd; s < kDamagedSectors;) {
      if (covered[s]) {
        ++s;
        continue;
      }
      uint64_t e = s;
      while (e < kDamagedSectors && !covered[e]) ++e;
      if (e - s > kFallbackCylinder) holes.emplace_back(s, e - s);
      s = e;
    }
    // The layout's gaps must equal these holes, in the same order.
    EXPECT_EQ(Spans(layout, RecordKind::kGap), holes);
  }
}

// Random tables, extended chains included: whatever the entries say, every
// area listed lies inside the image, and volumes overlap only where both
// hold a file system.
TEST(DamagedTable, RandomTablesStayInsideTheImage) {
  test::TempDir dir("random-table");
  const fs::path image = MakeTwoVolumes(dir);
  // A fixed seed makes all 150 rounds the same on every run.
  std::mt19937 random(17);
  const uint8_t types[] = {0x05, 0x0f, 0x0e, 0x07, 0x83, 0x0c};
  auto pick = [&](uint32_t limit) { return static_cast<uint32_t>(random() % limit); };
  auto entry = [&]() {
    // Mostly near the image, sometimes anywhere.
    const uint32_t range = pick(4) == 0 ? UINT32_MAX : 2 * kDamagedSectors;
    // The first two starts hold the FAT volumes; 80000 is a shared start with no file system
    // behind it.
    const uint32_t starts[] = {2048, 40960, 80000};  // file systems, and a shared start without one
    const uint32_t first = pick(2) == 0 ? starts[pick(3)] : pick(range);
    // types is a byte array, so sizeof gives its element count of 6; the count can come out as 0.
    return Entry{types[pick(sizeof(types))], first, pick(range)};
  };
  // Every round reuses the same image, and WriteTable only overwrites the sectors it is given, so
  // chains can link into extended tables left over from earlier rounds.
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    std::vector<Entry> primary = {entry(), entry(), entry(), entry()};
    for (const Entry& e : primary) {
      // For the extended types 0x05 and 0x0f, up to three tables are written inside the image,
      // starting at the entry's first sector and 1 to 4000 sectors apart, each holding one random
      // entry and a link of type 0x05.
      if (e.type == 0x05 || e.type == 0x0f) {
        for (uint64_t at = e.first, n = 0; n < 3 && at < kDamagedSectors; ++n, at += 1 + pick(4000)) {
          Entry link = entry();
          link.type = 0x05;
          WriteTable(image, at, {entry(), link});
        }
      }
    }
    WriteTable(image, 0, primary);
    ImageLayout layout;
    ASSERT_EQ(ReadImageLayout(image, layout), kOk);
    for (const auto& r : layout.records) {
      // No area may be empty, whatever count the entry gave.
      EXPECT_GT(r.sectorCount, 0u);
      EXPECT_LE(r.firstSector + r.sectorCount, kDamagedSectors);
      for (const auto& o : layout.records) {
        if (&o == &r || r.kind != RecordKind::kVolume || o.kind != RecordKind::kVolume) continue;
        // Half-open interval test: two areas intersect when each one starts before the other ends.
        const bool overlap = r.firstSector < o.firstSector + o.sectorCount && o.firstSector < r.firstSector + r.sectorCount;
        if (overlap) EXPECT_FALSE(r.fileSystem.empty() && o.fileSystem.empty()) << r.firstSector << " " << o.firstSector;
      }
    }
  }
}

TEST(DamagedTable, ACutAreaSaysSoAndKeepsItsFileSystem) {
  test::TempDir dir("damaged-table");
  const fs::path image = MakeTwoVolumes(dir);
  // The second entry would end at 240960, so it is cut to 90112 sectors, and 200000 minus 90112
  // gives the 109888 missing sectors quoted below; its boot sector at 40960 is still there, so the
  // label SECOND is kept.
  WriteTable(image, 0, {{0x0e, 2048, 32768}, {0x0e, 40960, 200000}});
  ImageLayout layout;
  ASSERT_EQ(ReadImageLayout(image, layout), kOk);
  const PartitionRecord* cut = layout.Record(2);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->sectorCount, kDamagedSectors - 40960);
  EXPECT_EQ(cut->label, "SECOND");
  EXPECT_NE(cut->message.find("Runs past the end of the image: 109888 of its 200000 sectors are missing"),
            std::string::npos)
      << cut->message;
  EXPECT_EQ(layout.Record(1)->label, "FIRST");
  EXPECT_TRUE(layout.Record(1)->message.empty());
}

// A disk whose kernel has not read its damaged table goes through the same
// rules as an image: the same volumes and gaps, the same notes.
TEST(DamagedTable, ADiskListsWhatItsImageLists) {
  test::TempDir dir("damaged-disk");
  const fs::path image = MakeTwoVolumes(dir);
  // Entry 2 overlaps FIRST and holds no file system, entry 3 is cut to the end, and entry 4 starts
  // past the end, so there are two notes; the cut shows up as a record message rather than a note.
  WriteTable(image, 0, {{0x0e, 2048, 32768}, {0x07, 30000, 20000}, {0x0e, 40960, 200000}, {0x83, 300000, 10}});
  ImageLayout layout;
  ASSERT_EQ(ReadImageLayout(image, layout), kOk);

  // A fake sysfs disk of kDamagedSectors 512-byte sectors, non-removable, whose /dev node is a
  // symlink to the image, so reading the disk reads the image.
  const fs::path sys = dir / "sys", dev = dir / "dev";
  fs::create_directories(sys / "block/sdq/queue");
  fs::create_directories(dev);
  std::ofstream(sys / "block/sdq/size") << kDamagedSectors << "\n";
  std::ofstream(sys / "block/sdq/dev") << "8:64\n";
  std::ofstream(sys / "block/sdq/removable") << "0\n";
  std::ofstream(sys / "block/sdq/queue/logical_block_size") << "512\n";
  fs::create_symlink(image, dev / "sdq");
  platform::SetSysfsRoot(sys);
  platform::SetDevRoot(dev);
  DiskMap map;
  const int listed = map.EnumerateDisks();
  // The global roots are reset straight after enumerating and before any ASSERT can return, so a
  // failure here cannot leave later tests looking in the temporary directory.
  platform::SetSysfsRoot({});
  platform::SetDevRoot({});
  ASSERT_NE(listed, 0);
  ASSERT_EQ(map.Disks().size(), 1u);
  // The texts name what the areas lie in.
  auto asImage = [](std::string text) {
    // The loop searches again from the start after each replacement; the replacement text does not
    // contain "of the disk", so the loop ends.
    for (size_t at; (at = text.find("of the disk")) != std::string::npos;) text.replace(at, 11, "of the image");
    return text;
  };
  std::vector<std::string> diskNotes;
  for (const auto& n : map.Disks()[0].tableNotes) diskNotes.push_back(asImage(n));
  EXPECT_EQ(diskNotes, layout.notes);
  EXPECT_EQ(layout.notes.size(), 2u);
  // Disk records are keyed by disk number, and the only disk listed is 0.
  auto it = map.Records().find(0);
  ASSERT_NE(it, map.Records().end());
  ASSERT_EQ(it->second.size(), layout.records.size());
  for (size_t i = 0; i < layout.records.size(); ++i) {
    const PartitionRecord& a = it->second[i];
    const PartitionRecord& b = layout.records[i];
    EXPECT_EQ(std::tie(a.kind, a.firstSector, a.sectorCount, a.fileSystem, a.label, a.letter),
              std::tie(b.kind, b.firstSector, b.sectorCount, b.fileSystem, b.label, b.letter));
    EXPECT_EQ(asImage(a.message), b.message);
    // Records from a real disk carry no image path, unlike the records of an image layout.
    EXPECT_TRUE(a.imagePath.empty());
  }
}

// An image of a GPT disk copied only in part: libblkid refuses the table (its
// last usable sector lies past the end), the primary header and entries are
// read on their own when their checksums hold.
TEST(CutShortGpt, ListsThePartitionsThatAreThere) {
  struct Case {
    const char* name;
    uint64_t keepSectors;
    const char* damage;  // shell run on %I after cutting
    std::vector<Span> volumes;
    size_t notes;
  };
  // The 64M disk is 131072 sectors. Cutting at 81920 keeps 81920 minus 61440, which is 20480
  // sectors, of the second partition; a cut at 51200 comes before 61440, so the second partition
  // is gone. Byte 56 of the header at sector 1 lies in its disk GUID, and byte 56 of the first
  // entry at sector 2 lies in its name, so each damage breaks a checksum. Keeping 1 sector leaves
  // only the first sector.
  const Case cases[] = {
      {"whole", 131072, "", {{2048, 40960}, {61440, 40960}}, 0},
      {"cut in the second partition", 81920, "", {{2048, 40960}, {61440, 20480}}, 1},
      {"cut before the second partition", 51200, "", {{2048, 40960}}, 2},
      {"header checksum wrong", 81920, "printf 'X' | dd of=%I bs=1 seek=$((512 + 56)) conv=notrunc status=none", {},
       0},
      {"entry checksum wrong", 81920, "printf 'X' | dd of=%I bs=1 seek=$((1024 + 56)) conv=notrunc status=none", {},
       0},
      {"entries cut off", 1, "", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("cut-gpt");
    const std::string img = test::ShellQuote((dir / "g.img").string());
    std::string damage = c.damage;
    for (size_t at; (at = damage.find("%I")) != std::string::npos;) damage.replace(at, 2, img);
    // sfdisk writes the GPT from the heredoc; after the heredoc ends, the image is truncated to
    // keepSectors sectors and then damaged.
    auto r = test::RunCommand("truncate -s 64M " + img + " && sfdisk -q " + img +
                              " <<'EOF' >/dev/null\nlabel: gpt\nstart=2048, size=40960\nstart=61440, size=40960\nEOF\n"
                              "truncate -s " + std::to_string(c.keepSectors * 512) + " " + img +
                              (damage.empty() ? "" : " && " + damage));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ImageLayout layout;
    ASSERT_EQ(ReadImageLayout(dir / "g.img", layout), kOk);
    EXPECT_EQ(Spans(layout, RecordKind::kVolume), c.volumes);
    EXPECT_EQ(layout.notes.size(), c.notes);
    // The note gives the size the GPT header claims, not the size of the cut image.
    if (c.notes > 0) EXPECT_NE(layout.notes[0].find("The GPT describes a disk of 131072 sectors"), std::string::npos);
    if (!c.volumes.empty()) EXPECT_EQ(layout.tableType, "gpt");
  }
}

// An image of one volume keeps being one area, whatever a partition prober
// could make of its boot sector; so do images without a usable table.
TEST(ImageLayoutOf, VolumeImagesAndEmptyTablesListNoPartitions) {
  struct Case {
    const char* name;
    const char* make;  // shell, %I stands for the image
    AreaClass start;
  };
  // mkfs.fat -C creates the file itself with the size given in KiB, so these are 40000 KiB and
  // 1440 KiB; the last case is 1000 bytes.
  const Case cases[] = {
      {"a FAT32 volume", "mkfs.fat -F 32 -C %I 40000 >/dev/null", AreaClass::kFat},
      {"a FAT12 floppy", "mkfs.fat -C %I 1440 >/dev/null", AreaClass::kFat},
      {"an NTFS volume", "truncate -s 16M %I && mkntfs -q -F -Q %I >/dev/null 2>&1", AreaClass::kNtfs},
      {"zeros", "truncate -s 4M %I", AreaClass::kOther},
      {"an MBR without entries", "truncate -s 4M %I && printf 'label: dos\\n' | sfdisk -q %I >/dev/null",
       AreaClass::kOther},
      {"shorter than 16 KiB", "head -c 1000 /dev/zero > %I", AreaClass::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("volume-image");
    const fs::path image = dir / "v.img";
    std::string cmd = c.make;
    for (size_t at; (at = cmd.find("%I")) != std::string::npos;) cmd.replace(at, 2, test::ShellQuote(image.string()));
    auto r = test::RunCommand(cmd);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ImageLayout layout;
    ASSERT_EQ(ReadImageLayout(image, layout), kOk);
    // startClass records what was found at the image's first sector even when no partitions are
    // listed.
    EXPECT_EQ(layout.startClass, c.start);
    EXPECT_FALSE(layout.HasPartitions());
    EXPECT_TRUE(layout.notes.empty());
  }
  ImageLayout missing;
  // A path that cannot be opened must give a result other than kOk.
  EXPECT_NE(ReadImageLayout("/nonexistent/disk.img", missing), kOk);
}

}  // namespace
