// `nuvarin scan` on damaged media served through the FUSE helper: the scan
// runs to the end, says in one line what it could not read, carries the same
// in its JSON, and exits 0; a source it cannot even start on exits 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bad_sector_image.h"
#include "tests/support/test_support.h"

namespace nuvarin::test {
namespace {

class CliDamagedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!BadSectorImage::Available(why)) {
      GTEST_SKIP() << why;
    }
    ASSERT_TRUE(std::filesystem::exists(Nuvarin())) << Nuvarin();
    auto script = [](const std::string& name) { return ShellQuote(FixtureScript(name).string()); };
    const std::string src = ShellQuote((dir_ / "src").string());
    auto r = RunCommand(script("deepscan_make_sources.sh") + " " + src + " && " + script("deepscan_make_raw.sh") +
                        " " + src + " " + ShellQuote(image().string()) + " " +
                        ShellQuote((dir_ / "raw.manifest").string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  static std::string Nuvarin() { return BuiltProgram("cli/nuvarin").string(); }
  std::filesystem::path image() const { return dir_ / "raw.img"; }
  CommandResult Run(const std::string& args) {
    return RunCommand("XDG_DATA_HOME=" + ShellQuote((dir_ / "data").string()) + " " + ShellQuote(Nuvarin()) + " " +
                      args + " </dev/null");
  }
  TempDir dir_{"nuvarin-cli-damaged"};
};

TEST_F(CliDamagedTest, ScanReportsWhatItCouldNotRead) {
  struct Case {
    const char* label;
    std::vector<BadSectors> bad;
    int exitCode;
    std::vector<std::string> text;  // in the plain output
    std::vector<std::string> json;  // in the --json output
  };
  const Case cases[] = {
      {"clean", {}, 0, {"Scan completed; every sector was read.", "Found 5 files"},
       {"\"status\": \"completed\"", "\"unreadableBytes\": 0", "\"unreadableRanges\": []", "\"failedPhase\": null"}},
      {"scattered",
       {{3, 2}, {200, 1}},
       0,
       {"Scan completed; 2 unreadable ranges, 1.5 KiB.", "Found 5 files"},
       {"\"status\": \"completed\"", "\"unreadableBytes\": 1536",
        "\"unreadableRanges\": [{\"offset\": 1536, \"length\": 1024}, {\"offset\": 102400, \"length\": 512}]",
        "\"findings\": ["}},
      // Nothing of the area can be read: the deep scan still runs to its end
      // and says so.
      {"all unreadable",
       {{0, 537}},
       0,
       {"Scan completed; 1 unreadable range, 268 KiB.", "Found 0 files"},
       {"\"status\": \"completed\"", "\"unreadableBytes\": 274944",
        "\"unreadableRanges\": [{\"offset\": 0, \"length\": 274944}]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BadSectorImage served;
    ASSERT_TRUE(served.Start(image(), c.bad));
    const std::string target = ShellQuote(served.file().string());
    CommandResult plain = Run("scan " + target + " --mode deep --fresh");
    EXPECT_EQ(plain.exitCode, c.exitCode) << plain.output;
    for (const std::string& t : c.text) EXPECT_NE(plain.output.find(t), std::string::npos) << t << "\n" << plain.output;
    CommandResult json = Run("scan " + target + " --mode deep --fresh --json");
    EXPECT_EQ(json.exitCode, c.exitCode) << json.output;
    for (const std::string& t : c.json) EXPECT_NE(json.output.find(t), std::string::npos) << t << "\n" << json.output;
  }
}

}  // namespace
}  // namespace nuvarin::test
