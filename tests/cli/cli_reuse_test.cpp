// A recover right after a scan of the same target takes that scan's logs
// instead of reading the area again, on FAT32 and NTFS images made by real
// tools: the logs stay untouched and the same files come back as from a new
// scan. A write to the image in between (mtools, ntfscp), also one that
// keeps the image's time, and --rescan make it scan again.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace nuvarin::test {
namespace {

namespace fs = std::filesystem;

struct Source {
  const char* name;
  const char* tool;     // needed to make and change it
  const char* make;     // shell, "%D" the temp folder, "%F" the fixture folder
  const char* image;    // below %D
  const char* change;   // writes one file, named %N, into the image
};

const Source kSources[] = {
    {"FAT32 card", "mcopy", "%F/sample_fat32.sh %D/card.img", "card.img",
     "MTOOLS_SKIP_CHECK=1 mcopy -i %D/card.img %D/new.txt ::/%N"},
    {"NTFS volume", "ntfscp", "bash %F/ntfs_big_clusters.sh %D", "big.img",
     "ntfscp -f %D/big.img %D/new.txt %N >/dev/null 2>&1"},
};

std::string Expand(std::string text, const std::string& dir) {
  const std::string fixtures = FixtureScript("sample_fat32.sh").parent_path().string();
  for (size_t p; (p = text.find("%D")) != std::string::npos;) text.replace(p, 2, ShellQuote(dir));
  for (size_t p; (p = text.find("%F")) != std::string::npos;) text.replace(p, 2, ShellQuote(fixtures));
  return text;
}

// Every file below `root` with its bytes and last-write time.
struct FileState {
  std::vector<uint8_t> bytes;
  fs::file_time_type written;
  bool operator==(const FileState& o) const { return bytes == o.bytes && written == o.written; }
};
std::map<std::string, FileState> Snapshot(const fs::path& root) {
  std::map<std::string, FileState> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    out[fs::relative(e.path(), root).string()] = FileState{ReadFile(e.path()), e.last_write_time()};
  }
  return out;
}
std::map<std::string, std::vector<uint8_t>> Contents(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& [name, state] : Snapshot(root)) out[name] = state.bytes;
  return out;
}

bool Has(const CommandResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

class CliReuseTest : public ::testing::TestWithParam<Source> {
 protected:
  CommandResult Run(const std::string& args) {
    return RunCommand("XDG_DATA_HOME=" + ShellQuote(dir_.path().string()) + " " +
                      ShellQuote(BuiltProgram("cli/nuvarin").string()) + " " + args + " </dev/null");
  }
  std::string Image() const { return ShellQuote((dir_ / GetParam().image).string()); }
  std::string Out(const std::string& name) const { return ShellQuote((dir_ / name).string()); }
  fs::path Logs() const { return dir_ / "Nuvarin Data Recovery" / "ScanLog"; }
  // Writes a file into the image; with `keepTime` the image keeps its
  // last-write time, so that only the area itself tells the change.
  void Change(bool keepTime) {
    const std::string d = dir_.path().string();
    ASSERT_EQ(RunCommand("echo written between > " + ShellQuote(d + "/new.txt") + " && touch -r " + Image() +
                         " " + ShellQuote(d + "/stamp"))
                  .exitCode,
              0);
    std::string command = Expand(GetParam().change, d);
    command.replace(command.find("%N"), 2, keepTime ? "kept.txt" : "new.txt");
    CommandResult changed = RunCommand(command);
    ASSERT_EQ(changed.exitCode, 0) << changed.output;
    if (keepTime) ASSERT_EQ(RunCommand("touch -r " + ShellQuote(d + "/stamp") + " " + Image()).exitCode, 0);
  }
  void SetUp() override {
    if (!HaveTool(GetParam().tool)) GTEST_SKIP() << GetParam().tool << " is not installed";
    CommandResult made = RunCommand(Expand(GetParam().make, dir_.path().string()));
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }
  TempDir dir_{"nuvarin-reuse"};
};

TEST_P(CliReuseTest, RecoverAfterAScanUsesItsLogs) {
  CommandResult scan = Run("scan " + Image());
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  const auto logs = Snapshot(Logs());
  ASSERT_FALSE(logs.empty());

  CommandResult reused = Run("recover " + Image() + " --to " + Out("reused"));
  ASSERT_EQ(reused.exitCode, 0) << reused.output;
  EXPECT_TRUE(Has(reused, "Using the scan of ")) << reused.output;
  EXPECT_TRUE(Has(reused, "(logs in " + (Logs() / "1").string() + "); --rescan scans again")) << reused.output;
  EXPECT_FALSE(Has(reused, "Scanning ")) << reused.output;
  EXPECT_TRUE(Snapshot(Logs()) == logs) << "the earlier scan's logs were written";

  CommandResult rescanned = Run("recover " + Image() + " --to " + Out("rescanned") + " --rescan");
  ASSERT_EQ(rescanned.exitCode, 0) << rescanned.output;
  EXPECT_FALSE(Has(rescanned, "Using the scan")) << rescanned.output;
  EXPECT_TRUE(Has(rescanned, "Scanning ")) << rescanned.output;
  const auto files = Contents(dir_ / "reused");
  EXPECT_FALSE(files.empty());
  EXPECT_TRUE(files == Contents(dir_ / "rescanned"));

  // The scan that --rescan made is the one used next.
  CommandResult again = Run("recover " + Image() + " --to " + Out("again"));
  EXPECT_TRUE(Has(again, "Using the scan of ")) << again.output;
  EXPECT_TRUE(files == Contents(dir_ / "again"));
}

TEST_P(CliReuseTest, AChangedImageIsScannedAgain) {
  for (const bool keepTime : {false, true}) {
    SCOPED_TRACE(keepTime ? "image time kept" : "image time changed");
    CommandResult scan = Run("scan " + Image());
    ASSERT_EQ(scan.exitCode, 0) << scan.output;
    Change(keepTime);
    CommandResult r = Run("recover " + Image() + " --to " + Out(keepTime ? "kept" : "changed"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(Has(r, "Using the scan")) << r.output;
    EXPECT_TRUE(Has(r, "Scanning ")) << r.output;
    EXPECT_TRUE(Has(r, keepTime ? "the area was written since" : "the image file was written since")) << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, CliReuseTest, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           return std::string(info.param.name[0] == 'F' ? "Fat32" : "Ntfs");
                         });

// A deep scan that ran to its end stands for the next one too, without the
// question about continuing it.
TEST(CliReuseDeepTest, FinishedDeepScanIsUsed) {
  TempDir dir("nuvarin-reuse-deep");
  const std::string img = (dir / "card.img").string();
  ASSERT_EQ(RunCommand(ShellQuote(FixtureScript("sample_fat32.sh").string()) + " " + ShellQuote(img)).exitCode, 0);
  auto run = [&](const std::string& args) {
    return RunCommand("XDG_DATA_HOME=" + ShellQuote(dir.path().string()) + " " +
                      ShellQuote(BuiltProgram("cli/nuvarin").string()) + " " + args + " </dev/null");
  };
  ASSERT_EQ(run("scan " + ShellQuote(img) + " --mode deep").exitCode, 0);
  CommandResult r = run("recover " + ShellQuote(img) + " --mode deep --to " + ShellQuote((dir / "out").string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r, "Using the scan of ")) << r.output;
  EXPECT_FALSE(Has(r, "Continuing")) << r.output;
  CommandResult fresh = run("recover " + ShellQuote(img) + " --mode deep --rescan --to " +
                            ShellQuote((dir / "fresh").string()));
  ASSERT_EQ(fresh.exitCode, 0) << fresh.output;
  EXPECT_TRUE(Has(fresh, "Starting a new deep scan")) << fresh.output;
  EXPECT_TRUE(Contents(dir / "out") == Contents(dir / "fresh"));
  EXPECT_EQ(run("recover " + ShellQuote(img) + " --rescan --resume --to " + ShellQuote((dir / "x").string())).exitCode,
            2);
}

}  // namespace
}  // namespace nuvarin::test
