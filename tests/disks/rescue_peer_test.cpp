// The rescue copy beside GNU ddrescue on the same damaged source, through the
// kernel: an image served by FUSE with sectors that fail with EIO (some only
// the first times they are read), read as a file and through a loop device.
// After each phase both leave the same map (ddrescuelog compares them) and
// the same image, and ours never needs more failed reads than ddrescue. Each
// program continues the other's map.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "disks/rescue_copier.h"
#include "platform/error_codes.h"
#include "tests/support/bad_sector_image.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace nuvarin;
using test::BadSectors;

namespace {

constexpr uint64_t kSectors = 8192;  // 4 MiB

// A lone sector, a short run, a long area, a run across a 64 KiB seam, a
// sector that fails only twice (it comes back in the retries) and the last
// sector.
const std::vector<BadSectors> kBad = {{100, 1}, {300, 10}, {2000, 300}, {3071, 2}, {5000, 1, 2}, {8191, 1}};

struct Phase {
  const char* name;
  RescuePhase last;
  uint32_t retries;
  bool reverse;
  const char* ddrescueOptions;
};
const Phase kPhases[] = {
    {"copying", RescuePhase::kCopying, 0, false, "-n -N"},
    {"trimming", RescuePhase::kTrimming, 0, false, "-n"},
    {"scraping", RescuePhase::kScraping, 0, false, ""},
    {"one retry pass", RescuePhase::kFinished, 1, false, "-r1"},
    {"two retry passes backwards", RescuePhase::kFinished, 2, true, "-r2 -R"},
};

class RescuePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!test::BadSectorImage::Available(why)) GTEST_SKIP() << why;
    if (!test::HaveTool("ddrescue") || !test::HaveTool("ddrescuelog")) GTEST_SKIP() << "gddrescue is not installed";
    std::vector<uint8_t> bytes(kSectors * 512);
    std::mt19937 rng(3);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() | 1);
    test::WriteFile(dir_ / "source.img", bytes);
    ASSERT_TRUE(served_.Start(dir_ / "source.img", kBad));
  }
  void TearDown() override {
    if (!loop_.empty()) test::RunCommand("losetup -d " + loop_);
  }

  // Our copy of `source` with `phase`'s options; the failed reads it cost.
  uint64_t Ours(const fs::path& source, const Phase& phase, const std::string& tag) {
    RescueCopier c;
    c.options.lastPhase = phase.last;
    c.options.retries = phase.retries;
    c.options.reverse = phase.reverse;
    const uint64_t before = served_.ReadErrorsServed();
    EXPECT_EQ(RescueImage(c, source, 0, 0, dir_ / (tag + ".img"), dir_ / (tag + ".map")), kOk) << c.problem;
    return served_.ReadErrorsServed() - before;
  }
  uint64_t Ddrescue(const fs::path& source, const std::string& options, const std::string& tag) {
    const uint64_t before = served_.ReadErrorsServed();
    auto r = test::RunCommand("ddrescue " + options + " " + source.string() + " " + (dir_ / (tag + ".img")).string() +
                              " " + (dir_ / (tag + ".map")).string());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return served_.ReadErrorsServed() - before;
  }
  // ddrescuelog finds the same block types in both maps.
  ::testing::AssertionResult SameMap(const std::string& a, const std::string& b) {
    auto r = test::RunCommand("ddrescuelog -p " + (dir_ / (a + ".map")).string() + " " +
                              (dir_ / (b + ".map")).string());
    if (r.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.output << "\n" << MapText(a) << "\n" << MapText(b);
  }
  std::string MapText(const std::string& tag) {
    auto bytes = test::ReadFile(dir_ / (tag + ".map"));
    return std::string(bytes.begin(), bytes.end());
  }
  // ddrescue writes its image up to the last byte it rescued; ours has the
  // area's size with zeros where nothing was rescued.
  ::testing::AssertionResult SameImage(const std::string& ours, const std::string& theirs) {
    auto a = test::ReadFile(dir_ / (ours + ".img"));
    auto b = test::ReadFile(dir_ / (theirs + ".img"));
    if (a.size() != kSectors * 512) return ::testing::AssertionFailure() << "our image has " << a.size() << " bytes";
    if (b.size() > a.size() || !std::equal(b.begin(), b.end(), a.begin()))
      return ::testing::AssertionFailure() << "the images differ within ddrescue's " << b.size() << " bytes";
    if (!std::all_of(a.begin() + static_cast<ptrdiff_t>(b.size()), a.end(), [](uint8_t x) { return x == 0; }))
      return ::testing::AssertionFailure() << "our image has data past ddrescue's end";
    return ::testing::AssertionSuccess();
  }
  void Restart() { ASSERT_TRUE(served_.SetBadSectors(kBad)); }  // failures counted afresh
  // The bad sectors as they stand (failures left), and every sector the map
  // `tag` holds as rescued.
  std::vector<BadSectors> Guarded(const std::string& tag) {
    RescueMap map;
    std::string error;
    EXPECT_TRUE(map.Parse(MapText(tag), error)) << error;
    std::vector<BadSectors> guarded = served_.CurrentBadSectors();
    for (const MapBlock& b : map.Blocks())
      if (b.status == BlockStatus::kFinished) guarded.push_back({b.pos / 512, b.size / 512});
    return guarded;
  }
  ::testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
    if (test::ReadFile(dir_ / (a + ".img")) == test::ReadFile(dir_ / (b + ".img")))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << ".img and " << b << ".img differ";
  }

  test::TempDir dir_{"rescue-peer"};
  test::BadSectorImage served_;
  std::string loop_;
};

TEST_F(RescuePeerTest, EachPhaseLeavesDdrescuesMapAndImageOnAServedFile) {
  for (const Phase& phase : kPhases) {
    SCOPED_TRACE(phase.name);
    const std::string tag = std::string("ours-") + std::to_string(&phase - kPhases);
    Restart();
    const uint64_t ours = Ours(served_.file(), phase, tag);
    Restart();
    const uint64_t theirs = Ddrescue(served_.file(), phase.ddrescueOptions, tag + "-dd");
    EXPECT_TRUE(SameMap(tag, tag + "-dd"));
    EXPECT_TRUE(SameImage(tag, tag + "-dd"));
    EXPECT_LE(ours, theirs) << "failed reads";
    EXPECT_GT(ours, 0u);
  }
}

TEST_F(RescuePeerTest, OnALoopDeviceReadPastThePageCache) {
  auto attach = test::RunCommand("losetup -f --show -r " + served_.file().string());
  ASSERT_EQ(attach.exitCode, 0) << attach.output;
  loop_ = attach.output.substr(0, attach.output.find('\n'));
  for (const Phase& phase : {kPhases[2], kPhases[3]}) {
    SCOPED_TRACE(phase.name);
    const std::string tag = std::string("loop-") + std::to_string(phase.retries);
    Restart();
    Ours(loop_, phase, tag);
    Restart();
    Ddrescue(loop_, std::string("-d ") + phase.ddrescueOptions, tag + "-dd");
    EXPECT_TRUE(SameMap(tag, tag + "-dd"));
    EXPECT_TRUE(SameImage(tag, tag + "-dd"));
  }
}

// A copy stopped by one program is finished by the other from the same map,
// and the result is that of one uninterrupted run. While continuing, every
// sector the first program rescued fails: a second read of any would show.
TEST_F(RescuePeerTest, EachContinuesTheOthersMapWithoutReadingTheRescuedAgain) {
  const Phase& full = kPhases[3];
  Restart();
  Ours(served_.file(), full, "whole");

  // ddrescue copies only, we go on.
  Restart();
  Ddrescue(served_.file(), "-n -N", "handover");
  ASSERT_TRUE(served_.SetBadSectors(Guarded("handover")));
  Ours(served_.file(), full, "handover");
  EXPECT_TRUE(SameMap("handover", "whole"));
  EXPECT_TRUE(SameBytes("handover", "whole"));

  // We stop in the middle of trimming, ddrescue goes on.
  Restart();
  RescueCopier c;
  c.options.retries = 1;
  c.callback = [](void*, const RescueProgress& p) { return p.phase == RescuePhase::kTrimming ? kCancelCode : 0; };
  ASSERT_EQ(RescueImage(c, served_.file(), 0, 0, dir_ / "back.img", dir_ / "back.map"), kCancelCode);
  RescueMap stopped;
  std::string error;
  ASSERT_TRUE(stopped.Parse(MapText("back"), error)) << error;
  EXPECT_EQ(stopped.currentPhase, RescuePhase::kTrimming);
  ASSERT_TRUE(served_.SetBadSectors(Guarded("back")));
  Ddrescue(served_.file(), "-r1", "back");
  EXPECT_TRUE(SameMap("back", "whole"));
  EXPECT_TRUE(SameBytes("back", "whole"));
}

}  // namespace
