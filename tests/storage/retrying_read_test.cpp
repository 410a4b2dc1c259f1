// Reads of damaged sources: a run with unreadable sectors costs only those
// sectors (zeros in their place, ranges noted), and the report of a scan
// merges what several reads and engines met.
#include "storage/retrying_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "storage/scan_report.h"
#include "tests/support/test_support.h"

namespace nuvarin {
namespace {

// Every sector filled with its own number, so misplaced bytes show.
std::vector<uint8_t> NumberedSectors(uint64_t sectors) {
  // Sector i holds the value i + 1 truncated to a byte, so reading a sector from the wrong place
  // gives the wrong value.
  std::vector<uint8_t> bytes(sectors * 512);
  for (uint64_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 512 + 1);
  return bytes;
}

TEST(RetryingRead, UnreadableSectorsCostOnlyThemselves) {
  struct Case {
    const char* label;
    std::vector<std::pair<uint64_t, uint64_t>> faults;  // first, count
    uint64_t start, count;
    int32_t result;
    std::vector<SectorRange> unreadable;
  };
  // The image has 400 sectors of 512 bytes. Each fault is given as a first sector and a count; the
  // expected unreadable list holds only the faulty sectors inside the read.
  const Case cases[] = {
      {"clean", {}, 0, 300, kOk, {}},
      {"one in the middle", {{150, 1}}, 0, 300, kErrReadFault, {{150, 1}}},
      // Memory sources fail whole 64 KiB pieces: the first piece fails here.
      {"first sector", {{10, 1}}, 10, 5, kErrReadFault, {{10, 1}}},
      {"joined run and a single", {{20, 3}, {40, 1}}, 16, 32, kErrReadFault, {{20, 3}, {40, 1}}},
      {"last sector of the run", {{47, 5}}, 16, 32, kErrReadFault, {{47, 1}}},
      {"whole run", {{0, 400}}, 100, 8, kErrReadFault, {{100, 8}}},
      {"fault outside the run", {{200, 4}}, 0, 100, kOk, {}},
      {"past the end", {}, 390, 20, kErrInvalidParameter, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint8_t> bytes = NumberedSectors(400);
    SectorDevice dev;
    ASSERT_EQ(OpenMemoryImage(bytes, 512, dev), kOk);
    SetMemoryReadFaults(dev, c.faults);
    // 0xEE fills the buffer beforehand, so bytes the read never touched can be told from zeros.
    std::vector<uint8_t> buf(c.count * 512, 0xEE);
    ScanReport report;
    RetriedRead read = ReadSectorsRetrying(c.count, dev, buf.data(), c.start, 512, &report);
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.unreadable, c.unreadable);
    uint64_t lost = 0;
    std::vector<ByteRange> ranges;
    // The report keeps byte ranges: each sector range times 512.
    for (const SectorRange& r : c.unreadable) {
      lost += r.count;
      ranges.push_back({r.first * 512, r.count * 512});
    }
    EXPECT_EQ(read.unreadableSectors, lost);
    EXPECT_EQ(report.UnreadableRanges(), ranges);
    if (c.result == kErrInvalidParameter) {
      // A rejected read leaves the buffer untouched.
      EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xEE; }));
      continue;
    }
    for (uint64_t s = 0; s < c.count; ++s) {
      // Checks the first and last byte of each sector: 0 for an unreadable sector, its number
      // otherwise.
      const bool bad = read.Touches(c.start + s, 1);
      const uint8_t want = bad ? 0 : static_cast<uint8_t>(c.start + s + 1);
      ASSERT_EQ(buf[s * 512], want) << "sector " << c.start + s;
      ASSERT_EQ(buf[s * 512 + 511], want) << "sector " << c.start + s;
    }
  }
}

TEST(RetryingRead, TouchesTellsWhetherARunMeetsABadSector) {
  RetriedRead read;
  read.unreadable = {{10, 2}, {20, 1}};
  struct Case {
    uint64_t first, count;
    bool touches;
  };
  // Overlap with [first, first + count): 8 + 2 ends just before 10; 12 + 8 ends before 20, while
  // 12 + 9 reaches 20. A zero count never touches anything.
  const Case cases[] = {{8, 2, false}, {9, 2, true}, {11, 1, true}, {12, 8, false},
                        {12, 9, true}, {21, 5, false}, {0, 0, false}, {10, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(read.Touches(c.first, c.count), c.touches) << c.first << "+" << c.count;
}

TEST(ScanReport, RangesMergeAndBytesAddUp) {
  ScanReport report;
  EXPECT_TRUE(report.Clean());
  report.AddUnreadable(4096, 512);
  report.AddUnreadable(1024, 512);
  // 4096 + 512 ends at 4608, so the two join into 4096 to 5120.
  report.AddUnreadable(4608, 512);   // touches the first: joined
  report.AddUnreadable(4096, 1024);  // inside what is there already
  report.AddUnreadable(0, 0);        // nothing
  EXPECT_EQ(report.UnreadableRanges(), (std::vector<ByteRange>{{1024, 512}, {4096, 1024}}));
  // 512 + 1024 = 1536 bytes across the two ranges.
  EXPECT_EQ(report.UnreadableBytes(), 1536u);

  ScanReport other;
  // 1536 to 4096 closes the gaps after 1024 + 512 and before 4096, so all three become 1024 to
  // 5120, 4096 bytes.
  other.AddUnreadable(1536, 2560);  // bridges both ranges
  other.AddMalformedRecords(3);
  // Called with no argument, this adds one.
  other.AddMalformedClusters();
  other.SetFailedPhase(ScanPhase::kFastScan, -100);
  report.Merge(other);
  EXPECT_EQ(report.UnreadableRanges(), (std::vector<ByteRange>{{1024, 4096}}));
  EXPECT_EQ(report.UnreadableBytes(), 4096u);
  EXPECT_EQ(report.UnreadableRangeCount(), 1u);
  EXPECT_EQ(report.MalformedRecords(), 3u);
  EXPECT_EQ(report.MalformedClusters(), 1u);
  EXPECT_EQ(report.FailedPhase(), ScanPhase::kFastScan);
  EXPECT_EQ(report.FailedPhaseCode(), -100);
  EXPECT_FALSE(report.Clean());

  // The first failure is kept.
  report.SetFailedPhase(ScanPhase::kFastScan, 30);
  EXPECT_EQ(report.FailedPhaseCode(), -100);
  report.Clear();
  EXPECT_TRUE(report.Clean());
}

TEST(ScanReport, FailingDiskKeepsCountingPastTheRangeLimit) {
  ScanReport report;
  // Ranges are 2048 bytes apart and 512 long, so none can join.
  const uint64_t n = ScanReport::kMaxRanges + 10;
  for (uint64_t i = 0; i < n; ++i) report.AddUnreadable(i * 2048, 512);  // never adjacent
  EXPECT_EQ(report.UnreadableBytes(), n * 512);
  EXPECT_EQ(report.UnreadableRanges().size(), ScanReport::kMaxRanges);
  // Bytes keep adding up, the stored list stops at kMaxRanges, and the count stops one past it
  // rather than at n.
  EXPECT_EQ(report.UnreadableRangeCount(), ScanReport::kMaxRanges + 1);
}

// The report a stopped scan keeps beside its logs for its continuation.
TEST(ScanReport, FileKeepsTheReportAndPassesOverWhatDoesNotRead) {
  test::TempDir dir("nuvarin-report-file");
  const auto file = dir.path() / kScanReportFileName;
  ScanReport none;
  // Loading a file that does not exist returns false.
  EXPECT_FALSE(LoadScanReport(file, none));  // an older scan folder has none

  ScanReport report;
  report.AddUnreadable(1024, 512);
  // This range ends exactly at UINT64_MAX.
  report.AddUnreadable(UINT64_MAX - 511, 511);
  // Adds bytes without any range: they show only in UnreadableBytes.
  report.AddUncountedUnreadable(4096);
  report.AddMalformedRecords(3);
  report.AddMalformedClusters(2);
  report.SetFailedPhase(ScanPhase::kFastScan, -100);
  report.AddJoinedFile({40960, 98304, 65536});
  report.AddJoinedFile({4096, 8192, 512});
  ASSERT_EQ(SaveScanReport(file, report), 0);
  ScanReport loaded;
  // Loading adds to what the report already holds instead of replacing it: 1024 + 512 joins 1536 +
  // 512.
  loaded.AddUnreadable(1536, 512);  // what the current run met: joined
  loaded.AddJoinedFile({4096, 8192, 512});  // met again by the continued run: kept once
  ASSERT_TRUE(LoadScanReport(file, loaded));
  EXPECT_EQ(loaded.JoinedFiles(), (std::vector<JoinedFile>{{4096, 8192, 512}, {40960, 98304, 65536}}));
  // Saving leaves the saved report as it was.
  EXPECT_TRUE(report.UnreadableRanges().size() == 2 && !report.Clean());
  EXPECT_EQ(loaded.UnreadableRanges(), (std::vector<ByteRange>{{1024, 1024}, {UINT64_MAX - 511, 511}}));
  EXPECT_EQ(loaded.UnreadableBytes(), 1024u + 511u + 4096u);
  EXPECT_EQ(loaded.MalformedRecords(), 3u);
  EXPECT_EQ(loaded.MalformedClusters(), 2u);
  EXPECT_EQ(loaded.FailedPhase(), ScanPhase::kFastScan);
  EXPECT_EQ(loaded.FailedPhaseCode(), -100);

  // Only whole, well-formed lines count: "range 2048 512", "clusters 2" and "joined 512 1024
  // 2048". Lines with too few or too many fields, letters, an overflowing number, a doubled space,
  // an unknown phase, a blank line or an unknown key are skipped without failing the load.
  const std::string damaged =
      "nuvarin scan report 1\nrange 5\nrange a b\nrange 1 2 3\nrecords 99999999999999999999\nrange  7 8\n"
      "phase 9 1\nclusters 2\nrange 2048 512\n\nrecordsx 4\njoined 1 2\njoined 512 1024 2048\n";
  test::WriteFile(file, damaged.data(), damaged.size());
  ScanReport partly;
  ASSERT_TRUE(LoadScanReport(file, partly));
  EXPECT_EQ(partly.UnreadableRanges(), (std::vector<ByteRange>{{2048, 512}}));
  EXPECT_EQ(partly.MalformedRecords(), 0u);
  EXPECT_EQ(partly.MalformedClusters(), 2u);
  EXPECT_EQ(partly.FailedPhase(), ScanPhase::kNone);
  EXPECT_EQ(partly.JoinedFiles(), (std::vector<JoinedFile>{{512, 1024, 2048}}));

  // A first line that is not the expected header rejects the whole file and leaves the report
  // untouched.
  const std::string other = "not a report\nrange 0 512\n";
  test::WriteFile(file, other.data(), other.size());
  ScanReport untouched;
  EXPECT_FALSE(LoadScanReport(file, untouched));
  EXPECT_TRUE(untouched.Clean());
}

// What the copies of each FAT volume's table told the scan: several volumes
// add up, and the file of a stopped scan keeps it.
TEST(ScanReport, FatCopiesAddUpAndSurviveTheFile) {
  test::TempDir dir("nuvarin-report-fat");
  const auto file = dir.path() / kScanReportFileName;
  ScanReport report;
  EXPECT_EQ(report.FatCopies(), FatCopyFacts{});
  report.AddFatCopies({2, 12, 0b10, 0});
  report.AddFatCopies({2, 3, 0b01, 4});
  // Adding keeps the first field at 2, sums the second (12 + 3) and the fourth (0 + 4), and joins
  // the third bit by bit (0b10 | 0b01).
  EXPECT_EQ(report.FatCopies(), (FatCopyFacts{2, 15, 0b11, 4}));
  EXPECT_TRUE(report.Clean());  // disagreeing copies are no read failure
  ASSERT_EQ(SaveScanReport(file, report), 0);
  ScanReport loaded;
  ASSERT_TRUE(LoadScanReport(file, loaded));
  EXPECT_EQ(loaded.FatCopies(), report.FatCopies());

  // Only the last line is taken: the first has too few fields, and the other two hold values (300,
  // 9999) that the load refuses.
  const std::string damaged = "nuvarin scan report 1\nfatcopies 2 3\nfatcopies 300 1 1 1\nfatcopies 2 5 9999 0\n"
                              "fatcopies 2 7 2 1\n";
  test::WriteFile(file, damaged.data(), damaged.size());
  ScanReport partly;
  ASSERT_TRUE(LoadScanReport(file, partly));
  EXPECT_EQ(partly.FatCopies(), (FatCopyFacts{2, 7, 2, 1}));
}

}  // namespace
}  // namespace nuvarin
