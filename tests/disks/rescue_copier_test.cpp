// The rescue copy on an image-file source whose chosen sectors fail: the map
// after each phase, the image it leaves, stopping and continuing without
// reading anything twice, ranges, retries of sectors that heal, progress, and
// maps or images that do not belong together.
#include "disks/rescue_copier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace nuvarin;

namespace {

constexpr uint64_t kSectors = 2048;  // 1 MiB: sixteen 64 KiB clusters

using SectorSet = std::set<uint64_t>;

SectorSet Range(uint64_t first, uint64_t count) {
  SectorSet s;
  for (uint64_t i = 0; i < count; ++i) s.insert(first + i);
  return s;
}
SectorSet Join(std::initializer_list<SectorSet> parts) {
  SectorSet s;
  for (const auto& p : parts) s.insert(p.begin(), p.end());
  return s;
}

// Source sectors that fail, as byte ranges for the read-fault hook.
std::vector<std::pair<uint64_t, uint64_t>> FaultBytes(const SectorSet& sectors) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (uint64_t s : sectors) out.emplace_back(s * 512, 512);
  return out;
}

// The map's blocks in sectors: "FIRST<status>COUNT" separated by blanks.
std::string Layout(const RescueMap& map) {
  std::string out;
  for (const MapBlock& b : map.Blocks()) {
    if (!out.empty()) out += ' ';
    out += std::to_string(b.pos / 512) + static_cast<char>(b.status) + std::to_string(b.size / 512);
  }
  return out;
}

RescueMap ReadMap(const fs::path& path) {
  auto bytes = test::ReadFile(path);
  RescueMap map;
  std::string error;
  EXPECT_TRUE(map.Parse(std::string(bytes.begin(), bytes.end()), error)) << error;
  return map;
}

// What a run sees: the faults it installs on the source when opened, and
// what its progress callback does.
struct Session {
  explicit Session(SectorSet failing = {}) : faults(std::move(failing)) {}
  SectorSet faults;
  platform::FileHandle source = platform::kInvalidHandle;
  std::vector<RescueProgress> reports;
  size_t cancelAt = SIZE_MAX;  // answer "cancel" to this report (0-based)
  // Faults to install once the retries begin (sectors that heal).
  bool healOnRetry = false;
  SectorSet faultsWhileRetrying;
  std::function<void(const RescueProgress&)> onReport;
};

void OnOpened(platform::FileHandle h, void* context) {
  auto* run = static_cast<Session*>(context);
  run->source = h;
  platform::SetReadFaults(h, FaultBytes(run->faults));
}

int32_t OnReport(void* context, const RescueProgress& p) {
  auto* run = static_cast<Session*>(context);
  if (run->healOnRetry && p.phase == RescuePhase::kRetrying) {
    platform::SetReadFaults(run->source, FaultBytes(run->faultsWhileRetrying));
    run->healOnRetry = false;
  }
  run->reports.push_back(p);
  if (run->onReport) run->onReport(p);
  return run->reports.size() - 1 == run->cancelAt ? kCancelCode : 0;
}

class RescueCopierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.resize(kSectors * 512);
    std::mt19937 rng(11);
    for (auto& b : source_) b = static_cast<uint8_t>(rng() | 1);  // no zero bytes: lost sectors show
    sourcePath_ = dir_ / "source.img";
    test::WriteFile(sourcePath_, source_);
    imagePath_ = dir_ / "copy.img";
    mapPath_ = dir_ / "copy.map";
  }
  int32_t Rescue(Session& run, RescueOptions options = {}, uint64_t first = 0, uint64_t count = 0) {
    copier_ = RescueCopier{};
    copier_.options = options;
    copier_.onSourceOpened = &OnOpened;
    copier_.callback = &OnReport;
    copier_.context = &run;
    return RescueImage(copier_, sourcePath_, first, count, imagePath_, mapPath_);
  }
  // The source from `first` on with the sectors in `bad` (numbered from
  // `first`) zeroed.
  std::vector<uint8_t> Expected(const SectorSet& bad, uint64_t first = 0, uint64_t count = kSectors) const {
    std::vector<uint8_t> want(source_.begin() + first * 512, source_.begin() + (first + count) * 512);
    for (uint64_t s : bad) std::fill(want.begin() + s * 512, want.begin() + (s + 1) * 512, 0);
    return want;
  }
  // Sectors the map holds as rescued.
  static SectorSet Rescued(const RescueMap& map) {
    SectorSet out;
    for (const MapBlock& b : map.Blocks())
      if (b.status == BlockStatus::kFinished) out.merge(Range(b.pos / 512, b.size / 512));
    return out;
  }

  test::TempDir dir_{"disks-rescue"};
  std::vector<uint8_t> source_;
  fs::path sourcePath_, imagePath_, mapPath_;
  RescueCopier copier_;
};

// Bad sectors that exercise each rule: a lone sector, a short run inside one
// cluster, a long area over several clusters, a run across a cluster seam,
// and the first and last sectors of the area.
const SectorSet kLone = {100};
const SectorSet kShort = Range(300, 10);
const SectorSet kLong = Range(1000, 300);
const SectorSet kSeam = {1535, 1536};
const SectorSet kEdges = {0, 2047};

struct PhaseCase {
  const char* name;
  SectorSet bad;
  const char* afterCopying;
  const char* afterTrimming;
  const char* afterScraping;
};

const PhaseCase kPhaseCases[] = {
    {"lone sector", kLone, "0*128 128+1920", "0+100 100-1 101+1947", "0+100 100-1 101+1947"},
    {"short run", kShort, "0+256 256*128 384+1664", "0+300 300-1 301/8 309-1 310+1738",
     "0+300 300-10 310+1738"},
    {"long area", kLong, "0+896 896*512 1408+640", "0+1000 1000-1 1001/298 1299-1 1300+748",
     "0+1000 1000-300 1300+748"},
    {"across a cluster seam", kSeam, "0+1408 1408*256 1664+384", "0+1535 1535-2 1537+511",
     "0+1535 1535-2 1537+511"},
    {"first and last sector", kEdges, "0*128 128+1792 1920*128", "0-1 1+2046 2047-1", "0-1 1+2046 2047-1"},
};

TEST_F(RescueCopierTest, EachPhaseLeavesTheMapDdrescueLeaves) {
  const RescuePhase phases[] = {RescuePhase::kCopying, RescuePhase::kTrimming, RescuePhase::kScraping};
  for (const PhaseCase& c : kPhaseCases) {
    for (RescuePhase last : phases) {
      SCOPED_TRACE(std::string(c.name) + ", up to " + RescuePhaseText(last));
      fs::remove(mapPath_);
      Session run{c.bad};
      RescueOptions o;
      o.lastPhase = last;
      ASSERT_EQ(Rescue(run, o), kOk) << copier_.problem;
      RescueMap map = ReadMap(mapPath_);
      const char* want = last == RescuePhase::kCopying    ? c.afterCopying
                         : last == RescuePhase::kTrimming ? c.afterTrimming
                                                          : c.afterScraping;
      EXPECT_EQ(Layout(map), want);
      EXPECT_EQ(map.currentPhase, RescuePhase::kFinished);
      // What the map calls rescued is in the image; the rest reads as zeros.
      const SectorSet rescued = Rescued(map);
      SectorSet missing;
      for (uint64_t s = 0; s < kSectors; ++s)
        if (!rescued.count(s)) missing.insert(s);
      EXPECT_EQ(test::ReadFile(imagePath_), Expected(missing));
    }
  }
}

TEST_F(RescueCopierTest, AllTogetherInAnAreaThatStartsInsideTheSource) {
  // The area starts 8 sectors into the source: bad sectors are numbered in
  // the area, the source's faults lie 8 sectors further on.
  const SectorSet bad = Join({kLone, kShort, kLong, kSeam, {2031}});
  Session run;
  for (uint64_t s : bad) run.faults.insert(s + 8);
  ASSERT_EQ(Rescue(run, {}, 8, kSectors - 16), kOk) << copier_.problem;
  EXPECT_EQ(test::ReadFile(imagePath_), Expected(bad, 8, kSectors - 16));
  RescueMap map = ReadMap(mapPath_);
  EXPECT_EQ(Layout(map), "0+100 100-1 101+199 300-10 310+690 1000-300 1300+235 1535-2 1537+494 2031-1");
  EXPECT_EQ(copier_.progress.badBytes, bad.size() * 512);
  EXPECT_EQ(copier_.progress.badAreas, 5u);
  EXPECT_EQ(copier_.progress.rescuedBytes, (kSectors - 16 - bad.size()) * 512);
  EXPECT_EQ(copier_.progress.percent, 100);
  EXPECT_FALSE(copier_.resumed);
}

// Stopped anywhere and started again with the same map, the copy ends as one
// uninterrupted copy does, and never reads what the first run rescued: the
// second run's source fails on every such sector, so a second read of one
// would show as a bad sector.
TEST_F(RescueCopierTest, StopAndContinueNeverReadsTheRescuedAgain) {
  const SectorSet bad = Join({kLone, kShort, kLong, kSeam, kEdges});
  Session whole{bad};
  ASSERT_EQ(Rescue(whole), kOk);
  const std::string wholeLayout = Layout(ReadMap(mapPath_));
  const size_t reports = whole.reports.size();
  ASSERT_GT(reports, 100u);

  for (size_t stop : {size_t{0}, size_t{3}, reports / 8, reports / 3, reports / 2, reports * 3 / 4, reports - 2}) {
    SCOPED_TRACE("stopped at report " + std::to_string(stop) + " of " + std::to_string(reports));
    fs::remove(mapPath_);
    Session first{bad};
    first.cancelAt = stop;
    ASSERT_EQ(Rescue(first), kCancelCode);
    RescueMap stopped = ReadMap(mapPath_);
    EXPECT_NE(stopped.currentPhase, RescuePhase::kFinished);

    Session second{Join({bad, Rescued(stopped)})};
    ASSERT_EQ(Rescue(second), kOk) << copier_.problem;
    EXPECT_TRUE(copier_.resumed);
    EXPECT_EQ(Layout(ReadMap(mapPath_)), wholeLayout);
    EXPECT_EQ(test::ReadFile(imagePath_), Expected(bad));
  }
}

// A copy cut off without a word (power gone) continues from the map last
// saved: it is saved every few seconds, always whole, and claims nothing the
// image does not hold.
TEST_F(RescueCopierTest, TheMapOnDiskFollowsTheCopyAndClaimsNothingMore) {
  static uint64_t now = 0;
  now = 0;
  Session run{kShort};
  copier_ = RescueCopier{};
  copier_.options.mapSaveIntervalMs = 1000;
  copier_.onSourceOpened = &OnOpened;
  copier_.callback = &OnReport;
  copier_.context = &run;
  copier_.clockMs = [] { return now += 300; };  // a save every fourth read or so
  std::set<size_t> rescuedCounts;
  run.onReport = [&](const RescueProgress&) {
    RescueMap map = ReadMap(mapPath_);
    const SectorSet rescued = Rescued(map);
    rescuedCounts.insert(rescued.size());
    auto image = test::ReadFile(imagePath_);
    for (uint64_t s : rescued) {
      ASSERT_TRUE(std::equal(image.begin() + s * 512, image.begin() + (s + 1) * 512, source_.begin() + s * 512))
          << "sector " << s;
    }
  };
  ASSERT_EQ(RescueImage(copier_, sourcePath_, 0, 0, imagePath_, mapPath_), kOk);
  // The saved map moved on many times while the copy ran.
  EXPECT_GT(rescuedCounts.size(), 10u);
}

TEST_F(RescueCopierTest, ARangeCopiesOnlyItsPartAndALaterRunTheRest) {
  const SectorSet bad = Join({kShort, kLong});
  Session part{bad};
  RescueOptions o;
  o.rangeStart = 200 * 512;
  o.rangeSize = 900 * 512;  // sectors 200..1099
  ASSERT_EQ(Rescue(part, o), kOk) << copier_.problem;
  EXPECT_EQ(Layout(ReadMap(mapPath_)), "0?200 200+100 300-10 310+690 1000-100 1100?948");
  EXPECT_EQ(fs::file_size(imagePath_), kSectors * 512);  // the whole area, zeros where not copied
  SectorSet notCopied = Join({Range(0, 200), Range(1000, 1048)});
  EXPECT_EQ(test::ReadFile(imagePath_), Expected(Join({notCopied, kShort})));

  Session rest{Join({bad, Range(200, 900)})};  // nothing of the range may be read again
  ASSERT_EQ(Rescue(rest), kOk) << copier_.problem;
  EXPECT_EQ(Layout(ReadMap(mapPath_)), "0+300 300-10 310+690 1000-300 1300+748");
  EXPECT_EQ(test::ReadFile(imagePath_), Expected(bad));
}

TEST_F(RescueCopierTest, RetriesReadAgainOnlyTheBadSectorsInTheChosenDirection) {
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "backwards" : "forwards");
    fs::remove(mapPath_);
    // Sectors 300..309 fail while copying, trimming and scraping; from the
    // report of the first retried sector on, all but 305 read.
    Session run{kShort};
    run.healOnRetry = true;
    run.faultsWhileRetrying = {305};
    RescueOptions o;
    o.retries = 2;
    o.reverse = reverse;
    ASSERT_EQ(Rescue(run, o), kOk);
    EXPECT_EQ(Layout(ReadMap(mapPath_)), "0+305 305-1 306+1742");
    EXPECT_EQ(test::ReadFile(imagePath_), Expected({305}));
    std::vector<uint64_t> retried;
    for (const RescueProgress& p : run.reports)
      if (p.phase == RescuePhase::kRetrying) retried.push_back(p.position / 512);
    // Pass 1 reads the ten sectors (the first of them still fails), pass 2
    // that one and 305. Forwards a report gives the end of the sector read,
    // backwards its start.
    const std::vector<uint64_t> forwards = {301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 301, 306};
    const std::vector<uint64_t> backwards = {309, 308, 307, 306, 305, 304, 303, 302, 301, 300, 309, 305};
    EXPECT_EQ(retried, reverse ? backwards : forwards);
  }
}

TEST_F(RescueCopierTest, OnePassReadsOnceFromStartToEnd) {
  const SectorSet bad = Join({kShort, kEdges});
  Session run{bad};
  RescueOptions o;
  o.onePass = true;
  ASSERT_EQ(Rescue(run, o), kOk);
  EXPECT_EQ(Layout(ReadMap(mapPath_)), "0-1 1+299 300-10 310+1737 2047-1");
  EXPECT_EQ(test::ReadFile(imagePath_), Expected(bad));
  // Positions only grow: no pass goes back.
  for (size_t i = 1; i < run.reports.size(); ++i)
    EXPECT_GE(run.reports[i].position, run.reports[i - 1].position) << "report " << i;
}

TEST_F(RescueCopierTest, ProgressCountsRateErrorsAndTimeLeft) {
  static uint64_t now = 0;
  now = 0;
  Session run{kLong};
  copier_ = RescueCopier{};
  copier_.onSourceOpened = &OnOpened;
  copier_.callback = &OnReport;
  copier_.context = &run;
  copier_.clockMs = [] { return now += 100; };
  ASSERT_EQ(RescueImage(copier_, sourcePath_, 0, 0, imagePath_, mapPath_), kOk);
  ASSERT_FALSE(run.reports.empty());
  int32_t lastPercent = 0;
  bool sawEstimate = false;
  for (const RescueProgress& p : run.reports) {
    EXPECT_GE(p.percent, lastPercent);
    lastPercent = p.percent;
    if (p.elapsedMs < 5000) {
      EXPECT_EQ(p.etaSeconds, -1);
    }
    if (p.etaSeconds >= 0) sawEstimate = true;
    EXPECT_EQ(p.rescuedBytes + p.nonTriedBytes + p.nonTrimmedBytes + p.nonScrapedBytes + p.badBytes,
              kSectors * 512);
  }
  const RescueProgress& last = run.reports.back();
  EXPECT_TRUE(sawEstimate);
  EXPECT_EQ(last.percent, 100);
  EXPECT_EQ(last.phase, RescuePhase::kFinished);
  EXPECT_EQ(last.rescuedThisRun, (kSectors - 300) * 512);
  EXPECT_GT(last.bytesPerSecond, 0u);
  EXPECT_GE(last.readErrors, 300u);  // every bad sector failed at least once on its own
  EXPECT_EQ(last.badAreas, 1u);
}

TEST_F(RescueCopierTest, ASourceThatGoesAwayStopsWithTheMapSavedAndContinuesLater) {
  Session run;
  run.onReport = [&](const RescueProgress&) {
    if (run.reports.size() == 4) fs::resize_file(sourcePath_, 100 * 512);
  };
  ASSERT_EQ(Rescue(run), kErrReadFault);
  EXPECT_TRUE(copier_.sourceVanished);
  EXPECT_EQ(copier_.errorPos, 4 * 65536u);
  RescueMap map = ReadMap(mapPath_);
  EXPECT_EQ(Layout(map), "0+512 512?1536");

  test::WriteFile(sourcePath_, source_);  // the disk is back
  Session again{Range(0, 512)};
  ASSERT_EQ(Rescue(again), kOk);
  EXPECT_EQ(test::ReadFile(imagePath_), source_);
  EXPECT_EQ(Layout(ReadMap(mapPath_)), "0+2048");
}

TEST_F(RescueCopierTest, RefusesMapsImagesAndRangesThatDoNotFit) {
  struct Case {
    const char* name;
    const char* map;  // null: no map file
    bool image;       // an image file exists (the whole area, of zeros)
    uint64_t imageBytes;
    RescueOptions options;
    const char* says;
  };
  RescueOptions outside;
  outside.rangeStart = 2000 * 512;
  outside.rangeSize = 100 * 512;
  RescueOptions partSector;
  partSector.rangeStart = 100;
  const Case cases[] = {
      {"map of a larger disk", "0 + 1\n0 0x200000 ?\n", true, kSectors * 512, {}, "another disk"},
      {"map in half sectors", "0 + 1\n0 0x100 +\n0x100 0xFFF00 ?\n", true, kSectors * 512, {}, "whole sectors"},
      {"malformed map", "0 + 1\n0 0x100000 +\n0x100 0x100 ?\n", true, kSectors * 512, {}, "line 3"},
      {"map with rescued bytes, no image", "0 + 1\n0 0x1000 +\n0x1000 0xFF000 ?\n", false, 0, {}, "missing"},
      {"image larger than the area", "0 + 1\n0 0x100000 ?\n", true, kSectors * 512 + 512, {}, "larger"},
      {"range outside the area", nullptr, false, 0, outside, "outside"},
      {"range not in whole sectors", nullptr, false, 0, partSector, "whole sectors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(mapPath_);
    fs::remove(imagePath_);
    if (c.map) test::WriteFile(mapPath_, c.map, std::strlen(c.map));
    const std::vector<uint8_t> image(c.imageBytes, 0x5A);
    if (c.image) test::WriteFile(imagePath_, image);
    Session run;
    EXPECT_EQ(Rescue(run, c.options), kErrInvalidParameter);
    EXPECT_NE(copier_.problem.find(c.says), std::string::npos) << copier_.problem;
    EXPECT_TRUE(run.reports.empty());
    // Nothing was changed.
    if (c.image) {
      EXPECT_EQ(test::ReadFile(imagePath_), image);
    }
    if (c.map) {
      EXPECT_EQ(test::ReadFile(mapPath_).size(), std::strlen(c.map));
    }
  }
  // The image, the map and the source must be three files.
  Session run;
  copier_ = RescueCopier{};
  EXPECT_EQ(RescueImage(copier_, sourcePath_, 0, 0, sourcePath_, mapPath_), kErrInvalidParameter);
  EXPECT_EQ(RescueImage(copier_, sourcePath_, 0, 0, imagePath_, imagePath_), kErrInvalidParameter);
  EXPECT_EQ(RescueImage(copier_, sourcePath_, 0, 0, imagePath_, sourcePath_), kErrInvalidParameter);
  EXPECT_EQ(RescueImage(copier_, sourcePath_, 0, 0, dir_.path(), mapPath_), kErrInvalidParameter);
  EXPECT_EQ(test::ReadFile(sourcePath_), source_);
}

TEST_F(RescueCopierTest, AnOlderImageWithoutAMapIsReplacedWhole) {
  test::WriteFile(imagePath_, std::vector<uint8_t>(kSectors * 512 + 4096, 0xEE));
  Session run{kLone};
  ASSERT_EQ(Rescue(run), kOk);
  EXPECT_EQ(test::ReadFile(imagePath_), Expected(kLone));
}

}  // namespace
