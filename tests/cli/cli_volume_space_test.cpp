// Used and free space of volumes that are not mounted, as `nuvarin info
// --json` reads them from their own allocation bitmaps, against what the file
// systems' own tools count (exfat-fuse's statfs for exFAT, dumpe2fs for an
// ext4 volume with a group whose bitmap was never written).
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace nuvarin::test {
namespace {

class VolumeSpace : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("nuvarin-volume-space");
    CommandResult r = RunCommand(ShellQuote(FixtureScript("volume_space_images.sh").string()) + " " +
                                 ShellQuote(dir_->path().string()) + " 2>&1");
    made_ = r.exitCode == 0;
    output_ = r.output;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
  static bool made_;
  static std::string output_;
};
TempDir* VolumeSpace::dir_ = nullptr;
bool VolumeSpace::made_ = false;
std::string VolumeSpace::output_;

TEST_P(VolumeSpace, InfoCountsWhatTheFileSystemsToolsCount) {
  ASSERT_TRUE(made_) << output_;
  const std::string kind = GetParam();
  const fs::path image = dir_->path() / (kind + "-disk.img");
  const std::string expected = [&] {
    std::vector<uint8_t> bytes = ReadFile(dir_->path() / (kind + ".free"));
    std::string s(bytes.begin(), bytes.end());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }();
  ASSERT_FALSE(expected.empty());
  CommandResult json = RunCommand("XDG_DATA_HOME=" + ShellQuote(dir_->path().string()) + " " +
                                  ShellQuote(BuiltProgram("cli/nuvarin").string()) + " info --json " +
                                  ShellQuote(image.string()) + " </dev/null");
  ASSERT_EQ(json.exitCode, 0) << json.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json.output, m, std::regex("\\{\"number\":1,[^}]*\"freeBytes\":(null|[0-9]+)"))) << json.output;
  EXPECT_EQ(m[1].str(), expected) << json.output;
  ASSERT_TRUE(std::regex_search(json.output, m, std::regex("\\{\"number\":1,[^}]*\"usedBytes\":(null|[0-9]+)"))) << json.output;
  EXPECT_EQ(m[1].str(), std::to_string(65536ull * 512 - std::stoull(expected))) << json.output;
}

INSTANTIATE_TEST_SUITE_P(Kinds, VolumeSpace, ::testing::Values("exfat", "ext4"));

}  // namespace
}  // namespace nuvarin::test
