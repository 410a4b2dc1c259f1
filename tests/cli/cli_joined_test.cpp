// A photo written in two pieces with other data between them, scanned and
// recovered through the nuvarin command line: the report names the gap, the
// finding is uncertain, the recovered photo is whole.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace nuvarin::test {
namespace {

TEST(CliJoined, APhotoInTwoPiecesIsReportedUncertainAndRecoveredWhole) {
  TempDir dir("nuvarin-cli-joined");
  const std::string nuvarin = BuiltProgram("cli/nuvarin").string();
  ASSERT_TRUE(std::filesystem::exists(nuvarin)) << nuvarin;
  auto made = RunCommand(FixtureScript("carve_make_split_files.sh").string() + " " + ShellQuote(dir.path().string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::ifstream manifest(dir.path() / "manifest");
  std::string name, file;
  uint64_t start = 0, piece = 0, gap = 0;
  ASSERT_TRUE(manifest >> name >> file >> start >> piece >> gap);
  ASSERT_EQ(name, "random-gap.img");
  const std::string image = ShellQuote((dir.path() / name).string());
  auto run = [&](const std::string& args) {
    return RunCommand("XDG_DATA_HOME=" + ShellQuote((dir.path() / "logs").string()) + " " + ShellQuote(nuvarin) + " " +
                      args + " </dev/null");
  };

  CommandResult json = run("scan " + image + " --mode deep --json");
  ASSERT_EQ(json.exitCode, 0) << json.output;
  std::ostringstream joined;
  joined << "\"joinedFiles\": [{\"offset\": " << start * 512 << ", \"gapOffset\": " << start * 512 + piece
         << ", \"gapLength\": " << gap << "}]";
  EXPECT_NE(json.output.find(joined.str()), std::string::npos) << json.output;
  EXPECT_NE(json.output.find("\"name\": \"" + std::to_string(start) + ".jpg\""), std::string::npos) << json.output;
  EXPECT_NE(json.output.find("\"condition\": \"uncertain\""), std::string::npos) << json.output;

  CommandResult plain = run("scan " + image + " --mode deep");
  EXPECT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_NE(plain.output.find("1 file put together from two pieces across a gap (uncertain)"), std::string::npos)
      << plain.output;

  const std::string out = (dir.path() / "out").string();
  CommandResult recover = run("recover " + image + " --mode deep --to " + ShellQuote(out));
  ASSERT_EQ(recover.exitCode, 0) << recover.output;
  std::filesystem::path recovered;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (entry.path().filename() == std::to_string(start) + ".jpg") recovered = entry.path();
  }
  ASSERT_FALSE(recovered.empty()) << recover.output;
  EXPECT_TRUE(ReadFile(recovered) == ReadFile(dir.path() / "photo.jpg"));
}

}  // namespace
}  // namespace nuvarin::test
