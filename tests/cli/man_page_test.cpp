// The manual page nuvarin.1 and `nuvarin --help` describe the same program:
// the same commands and the same options, and the page renders without
// warnings.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace nuvarin::test {
namespace {

std::set<std::string> Options(const std::string& text) {
  std::set<std::string> found;
  static const std::regex option("--[a-z][a-z-]*[a-z]");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
    found.insert(it->str());
  return found;
}

std::string Join(const std::set<std::string>& s) {
  std::string out;
  for (const auto& x : s) out += x + " ";
  return out;
}

TEST(ManPage, NamesTheCommandsAndOptionsOfTheHelp) {
  const CommandResult help = RunCommand(ShellQuote(BuiltProgram("cli/nuvarin").string()) + " --help");
  ASSERT_EQ(help.exitCode, 0) << help.output;
  std::ifstream in(std::string(NUVARIN_SOURCE_DIR) + "/cli/nuvarin.1");
  std::stringstream page;
  page << in.rdbuf();
  // roff writes a hyphen as "\-".
  std::string text = std::regex_replace(page.str(), std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");

  std::set<std::string> inHelp = Options(help.output), inPage = Options(text);
  inHelp.insert("--help");  // `nuvarin --help` itself
  EXPECT_EQ(Join(inPage), Join(inHelp));
  for (const char* command : {"info", "scan", "recover", "disks", "image"}) {
    EXPECT_NE(help.output.find(std::string("  ") + command + " "), std::string::npos) << command;
    EXPECT_NE(text.find(std::string(".B nuvarin ") + command), std::string::npos) << command;
  }
  for (const char* status : {"0 done", "1 failed", "2 usage error", "130 cancelled"})
    EXPECT_NE(help.output.find(status), std::string::npos) << status;
  for (const char* status : {".B 0\nDone.", ".B 1\nFailed", ".B 2\nUsage error.", ".B 130\nCancelled"})
    EXPECT_NE(text.find(status), std::string::npos) << status;
  EXPECT_NE(text.find("polkit"), std::string::npos);
  EXPECT_NE(help.output.find("polkit"), std::string::npos);
}

TEST(ManPage, RendersWithoutWarnings) {
  if (!HaveTool("man")) GTEST_SKIP() << "man (man-db) is not installed";
  const CommandResult r = RunCommand("MANWIDTH=80 man --warnings -E UTF-8 -l " +
                                     ShellQuote(std::string(NUVARIN_SOURCE_DIR) + "/cli/nuvarin.1") + " 2>&1 >/dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "");
}

}  // namespace
}  // namespace nuvarin::test
