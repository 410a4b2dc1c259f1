// The record a deleted-file scan leaves in its folder: written and read back,
// read as untrusted text, the latest scan of an area found among the scan
// folders, and the checks that decide whether it may stand for a new scan.
#include "storage/scan_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage/area_fingerprint.h"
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

}  // namespace
}  // namespace nuvarin
