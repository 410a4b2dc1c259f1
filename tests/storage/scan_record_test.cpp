// The record a deleted-file scan leaves in its folder: written and read back,
// read as untrusted text, the latest scan of an area found among the scan
// folders, and the checks that decide whether it may stand for a new scan.
#include "storage/scan_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/area_fingerprint.h"
#include "storage/byte_reader.h"
#include "storage/sector_device.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

ScanRecord Sample() {
  ScanRecord r;
  r.finished = true;
  r.imagePath = "/cards/odd %name\nwith a line break.img";
  r.startSector = 2048;
  r.sectorCount = 81920;
  r.fingerprint = 0x12345678;
  r.imageBytes = 41943040;
  r.imageWriteTime = 133000000000000000ull;
  r.startedAt = 133900000000000000ull;
  r.finishedAt = 133900000100000000ull;
  r.log = "Fast_2048_2026121314 5";
  r.files = {{"Fast_2048_2026121314 5", 3460}, {"Fast_2048_2026121314 5_DirInfo", 268}};
  return r;
}

TEST(ScanRecordTest, WrittenRecordReadsBackWhole) {
  test::TempDir dir("nuvarin-record");
  const ScanRecord r = Sample();
  ASSERT_EQ(WriteScanRecord(dir.path(), r), 0);
  ScanRecord back;
  ASSERT_TRUE(ReadScanRecord(dir.path(), back));
  EXPECT_TRUE(back.finished);
  EXPECT_EQ(back.imagePath, r.imagePath);
  EXPECT_EQ(back.startSector, r.startSector);
  EXPECT_EQ(back.sectorCount, r.sectorCount);
  EXPECT_EQ(back.fingerprint, r.fingerprint);
  EXPECT_EQ(back.imageBytes, r.imageBytes);
  EXPECT_EQ(back.imageWriteTime, r.imageWriteTime);
  EXPECT_EQ(back.startedAt, r.startedAt);
  EXPECT_EQ(back.finishedAt, r.finishedAt);
  EXPECT_EQ(back.log, r.log);
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[1].name, r.files[1].name);
  EXPECT_EQ(back.files[1].bytes, 268u);
}

struct RecordText {
  const char* name;
  const char* text;
  bool reads;
};

const RecordText kTexts[] = {
    {"smallest", "state=started\nmode=deleted\n", true},
    {"a key of a later version", "state=started\nmode=deleted\ncolour=blue\n", true},
    {"torn at the end", "state=started\nmode=deleted", false},
    {"no state", "mode=deleted\n", false},
    {"unknown state", "state=done\nmode=deleted\n", false},
    {"unknown mode", "state=started\nmode=quick\n", false},
    {"finished without a log", "state=finished\nmode=deleted\n", false},
    {"number with letters", "state=started\nmode=deleted\nstart=12ab\n", false},
    {"number too large", "state=started\nmode=deleted\ndisk=4294967296\n", false},
    {"file name with a folder", "state=started\nmode=deleted\nfile=10 ../config\n", false},
    {"file without a length", "state=started\nmode=deleted\nfile=Fast_0\n", false},
    {"bad escape", "state=started\nmode=deleted\nimage=/a%2\n", false},
    {"line without =", "state=started\nmode=deleted\nhello\n", false},
    {"empty", "", false},
};

TEST(ScanRecordTest, RecordsAreReadAsUntrustedText) {
  test::TempDir dir("nuvarin-record");
  for (const RecordText& c : kTexts) {
    SCOPED_TRACE(c.name);
    test::WriteFile(dir / kScanRecordName, c.text, std::string(c.text).size());
    ScanRecord r;
    EXPECT_EQ(ReadScanRecord(dir.path(), r), c.reads);
  }
  ScanRecord r;
  const std::string huge = "state=started\nmode=deleted\n" + std::string(70000, '#') + "=\n";
  test::WriteFile(dir / kScanRecordName, huge.data(), huge.size());
  EXPECT_FALSE(ReadScanRecord(dir.path(), r));
}

// The latest record of the area counts, finished or not; other areas and
// modes, other folders and damaged records are passed over.
TEST(ScanRecordTest, LatestScanOfTheAreaIsFound) {
  test::TempDir root("nuvarin-record");
  ScanRecord area = Sample();
  auto put = [&](const std::string& folder, ScanRecord r) {
    fs::create_directories(root / folder);
    ASSERT_EQ(WriteScanRecord(root / folder, r), 0);
  };
  ScanRecord older = area;
  older.startedAt -= 1000;
  put("3", older);
  ScanRecord newer = area;
  newer.finished = false;
  put("4", newer);
  ScanRecord otherArea = area;
  otherArea.startSector = 0;
  otherArea.startedAt += 1000;
  put("5", otherArea);
  ScanRecord otherMode = area;
  otherMode.professional = true;
  otherMode.startedAt += 1000;
  put("6", otherMode);
  put("not-a-scan", otherArea);
  fs::create_directories(root / "7");
  test::WriteFile(root / "7" / kScanRecordName, "state=finished\n", 15);

  ScanRecord found;
  fs::path folder;
  ASSERT_TRUE(FindLatestScan(root.path(), area, found, folder));
  EXPECT_EQ(folder.filename(), "4");
  EXPECT_FALSE(found.finished);
  EXPECT_EQ(CheckReuse(folder, found, area), ScanReuse::kUnfinished);
  area.startSector = 1;
  EXPECT_FALSE(FindLatestScan(root.path(), area, found, folder));
}

TEST(ScanRecordTest, ReuseNeedsTheSameAreaAndEveryLog) {
  test::TempDir dir("nuvarin-record");
  const ScanRecord recorded = Sample();
  for (const ScanLogFile& f : recorded.files) {
    const std::string bytes(f.bytes, 'x');
    test::WriteFile(dir / f.name, bytes.data(), bytes.size());
  }
  EXPECT_EQ(CheckReuse(dir.path(), recorded, recorded), ScanReuse::kReusable);

  struct Case {
    const char* name;
    void (*change)(ScanRecord& now);
    ScanReuse expected;
  };
  const Case cases[] = {
      {"image grown", [](ScanRecord& n) { n.imageBytes += 512; }, ScanReuse::kImageWritten},
      {"image written", [](ScanRecord& n) { n.imageWriteTime += 1; }, ScanReuse::kImageWritten},
      {"area written", [](ScanRecord& n) { n.fingerprint ^= 1; }, ScanReuse::kAreaChanged},
      {"area unreadable", [](ScanRecord& n) { n.fingerprint = kUnreadableFingerprint; }, ScanReuse::kAreaChanged},
      {"another partition", [](ScanRecord& n) { n.startSector = 0; }, ScanReuse::kOtherArea},
      {"deep mode", [](ScanRecord& n) { n.professional = true; }, ScanReuse::kOtherArea},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanRecord now = recorded;
    c.change(now);
    EXPECT_EQ(CheckReuse(dir.path(), recorded, now), c.expected);
  }
  // Recorded as unreadable: never taken, even against the same figure.
  ScanRecord blind = recorded;
  blind.fingerprint = kUnreadableFingerprint;
  EXPECT_EQ(CheckReuse(dir.path(), blind, blind), ScanReuse::kAreaChanged);

  fs::resize_file(dir / recorded.files[1].name, 0);
  EXPECT_EQ(CheckReuse(dir.path(), recorded, recorded), ScanReuse::kLogsIncomplete);
  fs::remove(dir / recorded.files[1].name);
  EXPECT_EQ(CheckReuse(dir.path(), recorded, recorded), ScanReuse::kLogsIncomplete);
}


// The fingerprint reads allocation tables through figures of the disk: on an
// NTFS area laid out by hand (the MFT at 128 KiB, its record bitmap at 256
// KiB, past what the boot area and the MFT's head cover), a change of the
// bitmap alone changes it, and hostile figures end quickly without reading
// outside the area.
namespace fp {

constexpr size_t kImage = 1 << 20;
constexpr size_t kMft = 128 * 1024, kBitmap = 256 * 1024;

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Boot sector, and MFT record 0 whose $BITMAP runs over `runs`.
std::vector<uint8_t> NtfsArea(const std::vector<uint8_t>& runs) {
  std::vector<uint8_t> b(kImage, 0);
  std::memcpy(&b[3], "NTFS    ", 8);
  Put16(b, 0x0B, 512);
  b[0x0D] = 8;                   // 4 KiB clusters
  Put64(b, 0x30, kMft / 4096);   // the MFT's cluster
  b[0x40] = 0xF6;                // 1 KiB records
  b[510] = 0x55;
  b[511] = 0xAA;
  const size_t r = kMft;
  std::memcpy(&b[r], "FILE", 4);
  Put16(b, r + 4, 0x30);  // update sequence: offset, count (1 + 2 strides)
  Put16(b, r + 6, 3);
  Put16(b, r + 0x30, 7);  // its number, at the end of each stride
  Put16(b, r + 510, 7);
  Put16(b, r + 1022, 7);
  Put16(b, r + 0x14, 0x38);  // first attribute
  Put32(b, r + 0x18, 1024);
  const size_t a = r + 0x38;
  Put32(b, a, 0xB0);
  Put32(b, a + 4, 0x40 + 0x20);
  b[a + 8] = 1;  // non-resident
  Put16(b, a + 0x20, 0x40);
  std::memcpy(&b[a + 0x40], runs.data(), std::min<size_t>(runs.size(), 0x20));
  Put32(b, a + 0x60, 0xFFFFFFFF);
  return b;
}

uint32_t Fingerprint(std::vector<uint8_t> bytes) {
  SectorDevice device;
  EXPECT_EQ(OpenMemoryImage(std::move(bytes), 512, device), 0);
  return AreaFingerprint(device, 0, kImage / 512);
}

}  // namespace fp

TEST(AreaFingerprintTest, NtfsRecordBitmapCountsAndHostileRunsEnd) {
  // One run: 1 cluster at cluster 64 (256 KiB).
  const std::vector<uint8_t> good = {0x11, 0x01, 0x40, 0x00};
  std::vector<uint8_t> base = fp::NtfsArea(good);
  const uint32_t before = fp::Fingerprint(base);
  base[fp::kBitmap + 3] ^= 0x10;  // one more record in use
  EXPECT_NE(fp::Fingerprint(base), before);
  base[fp::kBitmap + 3] ^= 0x10;
  EXPECT_EQ(fp::Fingerprint(base), before);
  base[fp::kBitmap + 8192] ^= 1;  // outside the run: not the bitmap
  EXPECT_EQ(fp::Fingerprint(base), before);

  const std::vector<std::vector<uint8_t>> hostile = {
      {0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x40},                       // a cluster number past 2^62
      {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x40},  // 2^63 clusters long
      {0x11, 0x01, 0x80},                                            // a cluster before the area
      {0x19, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},                          // a length of nine bytes
      {0x11, 0x01, 0x40, 0x11, 0x01, 0x40, 0x11, 0x01, 0x40, 0x11},  // cut off at the record's end
  };
  for (const auto& runs : hostile) {
    const uint32_t f = fp::Fingerprint(fp::NtfsArea(runs));
    EXPECT_GT(f, kUnreadableFingerprint);
  }
  std::vector<uint8_t> broken = fp::NtfsArea(good);
  fp::Put16(broken, fp::kMft + 1022, 8);  // a torn record: its bitmap is not read
  broken[fp::kBitmap + 3] ^= 0x10;
  const uint32_t torn = fp::Fingerprint(broken);
  broken[fp::kBitmap + 3] ^= 0x10;
  EXPECT_EQ(fp::Fingerprint(broken), torn);
  std::vector<uint8_t> farMft = fp::NtfsArea(good);
  fp::Put64(farMft, 0x30, 1ull << 61);  // the MFT past the end of everything
  EXPECT_GT(fp::Fingerprint(farMft), kUnreadableFingerprint);
}

// An exFAT volume made by mkfs.exfat, whose FAT and bitmap lie past the first
// 64 KiB: a cluster taken in the bitmap alone (a file written without a FAT
// chain), a FAT entry, or a root entry changes the fingerprint; a byte of a
// free cluster does not.
TEST(AreaFingerprintTest, ExfatBitmapFatAndRootCount) {
  ASSERT_TRUE(test::HaveTool("mkfs.exfat"));
  test::TempDir dir("fpexfat");
  const auto path = dir / "v.img";
  auto r = test::RunCommand("truncate -s 8M " + test::ShellQuote(path.string()) + " && mkfs.exfat -c 4K " +
                            test::ShellQuote(path.string()) + " >/dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<uint8_t> image = test::ReadFile(path);
  const ByteReader boot(image.data(), 512);
  const size_t fat = size_t{boot.le32(80)} * 512, heap = size_t{boot.le32(88)} * 512;
  const size_t root = heap + (boot.le32(96) - 2) * 4096;
  ASSERT_GT(fat, 65536u);
  auto fingerprint = [&](const std::vector<uint8_t>& bytes) {
    SectorDevice device;
    EXPECT_EQ(OpenMemoryImage(bytes, 512, device), 0);
    return AreaFingerprint(device, 0, bytes.size() / 512);
  };
  const uint32_t before = fingerprint(image);
  struct Case {
    const char* what;
    size_t offset;
    bool changes;
  };
  for (const Case& c : {Case{"a bitmap bit (the bitmap at cluster 2)", heap + 100, true},
                        Case{"a FAT entry", fat + 4 * 300, true}, Case{"a root directory entry", root + 3 * 32 + 5, true},
                        Case{"a byte of a free cluster", heap + 1000 * 4096 + 7, false}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> changed = image;
    changed[c.offset] ^= 0x01;
    EXPECT_EQ(fingerprint(changed) != before, c.changes);
  }
}

}  // namespace
}  // namespace nuvarin
