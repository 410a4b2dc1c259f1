// `nuvarin image` with a map on a loop disk whose sectors fail through the
// kernel: the copy around bad areas in phases, the map ddrescuelog reads,
// --skip-bad as one pass, --range and the run that continues it, retries,
// and the mistakes it refuses.
#include <gtest/gtest.h>

#include <random>

#include "tests/disks/loop_disk.h"
#include "tests/support/bad_sector_image.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace nuvarin;
using test::BadSectors;

namespace {

constexpr uint64_t kSectors = 8192;
// A lone sector, a run, a long area, the last sector, and one that fails
// only the first two times it is read.
const std::vector<BadSectors> kBad = {{100, 1}, {300, 10}, {2000, 300}, {8191, 1}, {5000, 1, 2}};

// "first\n...\nend-1\n", as ddrescuelog lists sectors.
std::string Numbers(uint64_t first, uint64_t end) {
  std::string s;
  for (uint64_t i = first; i < end; ++i) s += std::to_string(i) + "\n";
  return s;
}

class CliRescue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!test::BadSectorImage::Available(why)) GTEST_SKIP() << why;
    if (!test::HaveTool("ddrescuelog")) GTEST_SKIP() << "ddrescuelog (gddrescue) is not installed";
    source_.resize(kSectors * 512);
    std::mt19937 rng(9);
    for (auto& b : source_) b = static_cast<uint8_t>(rng() | 1);
    test::WriteFile(dir_ / "source.img", source_);
    ASSERT_TRUE(served_.Start(dir_ / "source.img", kBad));
    ASSERT_TRUE(loop_.Attach(served_.file(), false));
  }
  test::CommandResult Nuvarin(const std::string& args) {
    return test::RunCommand("XDG_DATA_HOME=" + test::ShellQuote((dir_ / "data").string()) + " " +
                            test::ShellQuote(test::BuiltProgram("cli/nuvarin").string()) + " " + args);
  }
  // Sector numbers ddrescuelog lists for `types` of a map.
  std::string Listed(const fs::path& map, const char* types) {
    return test::RunCommand("ddrescuelog -b512 -l" + std::string(types) + " " + map.string()).output;
  }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  // The source with `bad` sectors zeroed, as an image of it must read.
  std::vector<uint8_t> Expected(const std::vector<uint64_t>& bad) {
    auto want = source_;
    for (uint64_t s : bad) std::fill(want.begin() + s * 512, want.begin() + (s + 1) * 512, 0);
    return want;
  }
  std::vector<uint64_t> AlwaysBad() {
    std::vector<uint64_t> out = {100};
    for (uint64_t s = 300; s < 310; ++s) out.push_back(s);
    for (uint64_t s = 2000; s < 2300; ++s) out.push_back(s);
    out.push_back(8191);
    return out;
  }

  test::TempDir dir_{"cli-rescue"};
  std::vector<uint8_t> source_;
  test::BadSectorImage served_;
  test::LoopDisk loop_;
};

TEST_F(CliRescue, CopiesAroundBadAreasAndRetriesWhatMayComeBack) {
  auto r = Nuvarin("image " + loop_.device() + " --to " + Path("disk.img") + " --map " + Path("disk.map") +
                   " --retries 1");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("312 unreadable sectors in 4 areas"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ddrescuelog -l- -b 512 " + Path("disk.map")), std::string::npos) << r.output;
  // The sector that failed twice came back in the retry pass.
  EXPECT_EQ(test::ReadFile(dir_ / "disk.img"), Expected(AlwaysBad()));
  auto status = test::RunCommand("ddrescuelog -t " + Path("disk.map"));
  EXPECT_EQ(status.exitCode, 0) << status.output;
  EXPECT_EQ(Listed(dir_ / "disk.map", "-"), Numbers(100, 101) + Numbers(300, 310) + Numbers(2000, 2300) + "8191\n");
  EXPECT_EQ(Listed(dir_ / "disk.map", "?*/"), "");

  // Run again with the same map: nothing is left but the bad sectors, and
  // without --retries the copy reads none of them again (the disk's
  // identification when the program starts may touch the last sector).
  const uint64_t errors = served_.ReadErrorsServed();
  r = Nuvarin("image " + loop_.device() + " --to " + Path("disk.img") + " --map " + Path("disk.map"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("continuing the copy recorded in " + Path("disk.map")), std::string::npos) << r.output;
  EXPECT_LT(served_.ReadErrorsServed() - errors, 10u);
}

TEST_F(CliRescue, SkipBadIsOnePassWithAMapBesideTheImage) {
  ASSERT_TRUE(served_.SetBadSectors({{100, 1}, {300, 10}}));
  auto r = Nuvarin("image " + loop_.device() + " --to " + Path("one.img") + " --skip-bad");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("11 unreadable sectors in 2 areas"), std::string::npos) << r.output;
  EXPECT_EQ(Listed(dir_ / "one.img.map", "-"), Numbers(100, 101) + Numbers(300, 310));
  EXPECT_EQ(test::ReadFile(dir_ / "one.img"), Expected({100, 300, 301, 302, 303, 304, 305, 306, 307, 308, 309}));
  // Each bad sector was read twice at most: in its chunk and on its own.
  EXPECT_LE(served_.ReadErrorsServed(), 2u + 11u);
}

TEST_F(CliRescue, ARangeFirstAndTheRestLater) {
  auto r = Nuvarin("image " + loop_.device() + " --to " + Path("part.img") + " --map " + Path("part.map") +
                   " --range 1M,512K");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("not copied yet"), std::string::npos) << r.output;
  // Sectors 2048..3071 only: the bad ones there, the rest untouched.
  EXPECT_EQ(Listed(dir_ / "part.map", "+-"), Numbers(2048, 3072));
  EXPECT_EQ(Listed(dir_ / "part.map", "-"), Numbers(2048, 2300));

  r = Nuvarin("image " + loop_.device() + " --to " + Path("part.img") + " --map " + Path("part.map") +
              " --range 2048s,1024s");
  ASSERT_EQ(r.exitCode, 0) << r.output;  // the same range in sectors: nothing left to do there

  ASSERT_TRUE(served_.SetBadSectors({{100, 1}, {300, 10}, {2000, 300}, {8191, 1}}));
  r = Nuvarin("image " + loop_.device() + " --to " + Path("part.img") + " --map " + Path("part.map"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("not copied yet"), std::string::npos) << r.output;
  EXPECT_EQ(test::ReadFile(dir_ / "part.img"), Expected(AlwaysBad()));
}

TEST_F(CliRescue, RefusesWhatCannotBeRight) {
  struct Case {
    const char* args;
    int exit;
    const char* says;
  } cases[] = {
      {" --to IMG --retries 2", 2, "--map"},
      {" --to IMG --map MAP --range 5", 2, "--range START,SIZE"},
      {" --to IMG --map MAP --range 1M,0", 2, "--range START,SIZE"},
      {" --to IMG --map MAP --range 8M,1M", 1, "outside"},
      {" --to IMG --map MAP --range 1000,512", 1, "whole sectors"},
      {" --to IMG --map MAP --retries many", 2, "--retries"},
      {" --to IMG --map OTHERMAP", 1, "another disk"},
      {" --to EXISTING --map MAP", 1, "--overwrite"},
  };
  test::WriteFile(dir_ / "existing.img", "x", 1);
  const std::string otherMap = "0 + 1\n0 0x1000000 ?\n";
  test::WriteFile(dir_ / "other.map", otherMap.data(), otherMap.size());
  for (const Case& c : cases) {
    std::string args = c.args;
    auto put = [&](const std::string& word, const std::string& path) {
      for (size_t at; (at = args.find(word)) != std::string::npos;) args.replace(at, word.size(), path);
    };
    put("OTHERMAP", Path("other.map"));
    put("MAP", Path("x.map"));
    put("IMG", Path("x.img"));
    put("EXISTING", Path("existing.img"));
    auto r = Nuvarin("image " + loop_.device() + args);
    EXPECT_EQ(r.exitCode, c.exit) << args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << args << "\n" << r.output;
  }
  EXPECT_EQ(test::ReadFile(dir_ / "other.map").size(), otherMap.size());
  EXPECT_EQ(test::ReadFile(dir_ / "existing.img").size(), 1u);
}

}  // namespace
