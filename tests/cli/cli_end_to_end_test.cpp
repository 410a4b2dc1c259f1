// The nuvarin command line end to end, on images made by real tools.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "platform/text.h"
#include "tests/support/test_support.h"

namespace nuvarin::test {
namespace {

// Run points XDG_DATA_HOME at this test's own temp folder, so whatever the program keeps between
// runs, such as the deep-scan record that DeepScanContinuesUnlessToldToStartAfresh continues,
// starts empty in each test and never touches the user's data.
class CliTest : public ::testing::Test {
 protected:
  // Each test stops at once if the built program is missing, with the path it looked for in the
  // message.
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(Nuvarin())) << Nuvarin(); }
  static std::string Nuvarin() { return BuiltProgram("cli/nuvarin").string(); }
  CommandResult Run(const std::string& args) {
    // Reading stdin from /dev/null makes every run one without a terminal, which decides the
    // program's defaults, such as continuing an earlier deep scan.
    return RunCommand("XDG_DATA_HOME=" + ShellQuote(dir_.path().string()) + " " + ShellQuote(Nuvarin()) + " " +
                      args + " </dev/null");
  }
  TempDir dir_{"nuvarin-cli"};
};

TEST_F(CliTest, Ext4ImageScansToAnEmptyResult) {
  ASSERT_TRUE(HaveTool("mkfs.ext4"));
  std::string img = (dir_ / "ext4.img").string();
  // truncate makes an 8 MiB file, and 8 * 1024 * 1024 / 512 gives the 16384 sectors that info must
  // report below.
  ASSERT_EQ(RunCommand("truncate -s 8M " + ShellQuote(img) + " && mkfs.ext4 -q -F " + ShellQuote(img)).exitCode, 0);

  CommandResult info = Run("info " + ShellQuote(img));
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("Holds:       ext"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Sectors:     16384"), std::string::npos) << info.output;

  CommandResult scan = Run("scan " + ShellQuote(img) + " --mode deleted");
  EXPECT_EQ(scan.exitCode, 0) << scan.output;
  EXPECT_NE(scan.output.find("Found 0 files"), std::string::npos) << scan.output;

  CommandResult json = Run("scan " + ShellQuote(img) + " --json");
  EXPECT_EQ(json.exitCode, 0) << json.output;
  // An empty result still prints valid JSON, an empty array.
  EXPECT_NE(json.output.find("[]"), std::string::npos) << json.output;

  std::string out = (dir_ / "out").string();
  CommandResult recover = Run("recover " + ShellQuote(img) + " --to " + ShellQuote(out));
  EXPECT_EQ(recover.exitCode, 0) << recover.output;
  EXPECT_NE(recover.output.find("Recovered 0 of 0 files"), std::string::npos) << recover.output;
}

TEST_F(CliTest, ScanningNeverWritesTheSource) {
  std::string img = (dir_ / "ext4.img").string();
  ASSERT_EQ(RunCommand("truncate -s 4M " + ShellQuote(img) + " && mkfs.ext4 -q -F " + ShellQuote(img)).exitCode, 0);
  // sha256sum reads the image from stdin, so its output names no file and the hashes before and
  // after compare as plain strings.
  std::string before = RunCommand("sha256sum < " + ShellQuote(img)).output;
  // With write permission gone, the scan must work from a read-only source; the second hash then
  // shows that no byte changed.
  ASSERT_EQ(RunCommand("chmod 0444 " + ShellQuote(img)).exitCode, 0);
  EXPECT_EQ(Run("scan " + ShellQuote(img)).exitCode, 0);
  EXPECT_EQ(RunCommand("sha256sum < " + ShellQuote(img)).output, before);
}

// Exit code 1 marks a target that cannot be read as media, and 2 marks wrong use of commands or
// options, as the rows of kBadCases show.
struct BadCase {
  const char* name;
  const char* setup;  // shell run in the temp folder first
  const char* args;   // "%D" stands for the temp folder
  int exitCode;
  const char* message;  // part of what the user reads
};

// Rows share setups such as z.img; each head rewrites the file, so running them in order in one
// folder is harmless. 1000 bytes and an empty file both fall under the 16 KiB (16384-byte)
// minimum.
const BadCase kBadCases[] = {
    {"missing target", "", "scan %D/nothing.img", 1, "cannot find the file"},
    {"folder as target", "mkdir -p %D/folder", "scan %D/folder", 1, "is a folder"},
    {"1000-byte image", "head -c 1000 /dev/urandom > %D/tiny.img", "scan %D/tiny.img", 1, "at least 16 KiB"},
    {"empty image", ": > %D/empty.img", "info %D/empty.img", 1, "at least 16 KiB"},
    {"random bytes in fast mode", "head -c 65536 /dev/urandom > %D/rnd.img", "scan %D/rnd.img", 1,
     "no NTFS, FAT or ext file system"},
    {"no target", "", "scan", 2, "exactly one TARGET"},
    {"unknown mode", "head -c 65536 /dev/zero > %D/z.img", "scan %D/z.img --mode quick", 2, "unknown mode"},
    {"unknown group", "head -c 65536 /dev/zero > %D/z.img", "scan %D/z.img --types pictures", 2,
     "unknown file type group"},
    {"unknown option", "", "scan x --fast", 2, "unknown option"},
    {"recover without --to", "head -c 65536 /dev/zero > %D/z.img", "recover %D/z.img", 2, "--to DIR"},
    {"unknown command", "", "undelete x", 2, "unknown command"},
};

// Each "%D" is replaced by dir, searching from the start after each replacement, so "scan
// %D/z.img" with dir "/tmp/t" becomes "scan /tmp/t/z.img".
std::string Expand(std::string text, const std::string& dir) {
  for (size_t p; (p = text.find("%D")) != std::string::npos;) text.replace(p, 2, dir);
  return text;
}

TEST_F(CliTest, BadInputGivesAClearErrorAndExitCode) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.name);
    // An empty setup string has no first character, so nothing runs before the command.
    if (*c.setup) {
      ASSERT_EQ(RunCommand(Expand(c.setup, dir_.path().string())).exitCode, 0);
    }
    CommandResult r = Run(Expand(c.args, dir_.path().string()));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // "terminate called" is what the C++ runtime prints for an uncaught exception; its absence
    // shows each error was reported rather than ending the program.
    EXPECT_EQ(r.output.find("terminate called"), std::string::npos) << r.output;
  }
}

// The README's main command: the bundled card image gives back its deleted
// photos and documents, byte for byte, sorted into group folders.
TEST_F(CliTest, SampleCardRecoversItsDeletedFiles) {
  std::string img = (dir_ / "card.img").string(), manifest = (dir_ / "card.manifest").string();
  CommandResult made = RunCommand(ShellQuote(FixtureScript("sample_fat32.sh").string()) + " " + ShellQuote(img) +
                                  " " + ShellQuote(manifest));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string out = (dir_ / "recovered").string();
  CommandResult r = Run("recover " + ShellQuote(img) + " --to " + ShellQuote(out));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Recovered 5 of 5 files"), std::string::npos) << r.output;
  const std::map<std::string, std::string> kGroupOf = {{".jpg", "photo"}, {".png", "photo"}, {".pdf", "document"},
                                                       {".txt", "document"}};
  // Each manifest line holds the path on the card, a tab, then the path of the original file on
  // the host; only the part after the first tab is used here.
  const std::vector<uint8_t> manifestBytes = ReadFile(manifest);
  std::istringstream lines(std::string(manifestBytes.begin(), manifestBytes.end()));
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    std::filesystem::path original = line.substr(line.find('\t') + 1);
    // Files come back in one folder per group chosen by extension; at() throws for an extension
    // not in kGroupOf, so such a manifest entry fails the test.
    std::filesystem::path recovered =
        std::filesystem::path(out) / kGroupOf.at(original.extension().string()) / original.filename();
    SCOPED_TRACE(recovered.string());
    EXPECT_EQ(ReadFile(recovered), ReadFile(original));
    ++checked;
  }
  // The count makes sure the manifest really listed all five files, so an empty or short manifest
  // cannot pass the loop unnoticed.
  EXPECT_EQ(checked, 5);

  CommandResult listed = Run("scan " + ShellQuote(img) + " --types photo --list");
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  // A --list row is the file's path on the volume, a tab, then further columns; --types photo must
  // also leave the PDF out of the listing.
  EXPECT_NE(listed.output.find("Camera/Holiday Beach 2024.jpg\t8"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find(".pdf"), std::string::npos) << listed.output;

  // --layout folders rebuilds the card's own folders under the target instead of group folders,
  // here for documents only.
  CommandResult folders = Run("recover " + ShellQuote(img) + " --to " + ShellQuote(out + "-tree") +
                              " --layout folders --types document");
  EXPECT_EQ(folders.exitCode, 0) << folders.output;
  EXPECT_TRUE(std::filesystem::exists(out + "-tree/Documents/Old Letters/Letter to Anna.txt")) << folders.output;
}

// A deep scan meets each deleted file of the card twice: through the live
// directory tree in its fast phase and again in the sweep (the entries of a
// deleted folder, whose own entry the sweep cannot place). Each is listed
// once, under its real folder, not under lost folders.
TEST_F(CliTest, DeepScanOfTheSampleCardListsEachFileOnce) {
  std::string img = (dir_ / "card.img").string(), manifest = (dir_ / "card.manifest").string();
  CommandResult made = RunCommand(ShellQuote(FixtureScript("sample_fat32.sh").string()) + " " + ShellQuote(img) +
                                  " " + ShellQuote(manifest));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  CommandResult listed = Run("scan " + ShellQuote(img) + " --mode deep --list");
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  // Listed paths are grouped by file name, so a file that the fast phase and the sweep both report
  // shows up as two entries under one name; rows without a tab, such as summary lines, are
  // skipped.
  std::map<std::string, std::vector<std::string>> pathsByName;
  std::istringstream rows(listed.output);
  for (std::string row; std::getline(rows, row);) {
    const size_t tab = row.find('\t');
    if (tab == std::string::npos) continue;
    const std::string path = row.substr(0, tab);
    pathsByName[path.substr(path.rfind('/') + 1)].push_back(path);
  }
  const std::vector<uint8_t> manifestBytes = ReadFile(manifest);
  std::istringstream lines(std::string(manifestBytes.begin(), manifestBytes.end()));
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    // For "/DCIM/a.jpg\t..." the tab is at 11, so substr(1, 10) gives "DCIM/a.jpg".
    const std::string onCard = line.substr(1, line.find('\t') - 1);  // without the leading "/"
    const std::string name = onCard.substr(onCard.rfind('/') + 1);
    SCOPED_TRACE(onCard);
    // ASSERT rather than EXPECT, since the next line reads entry 0; operator[] yields an empty
    // list for a name never listed.
    ASSERT_EQ(pathsByName[name].size(), 1u) << listed.output;
    // Folders with a short name only ("DCIM") are shown in lower case.
    EXPECT_EQ(platform::AsciiLower(pathsByName[name][0]), platform::AsciiLower(onCard));
    ++checked;
  }
  EXPECT_EQ(checked, 5);
}

// Clusters above 64 KiB are written as a negative exponent in the boot
// sector; such a volume is still taken for NTFS and its deleted file comes back.
TEST_F(CliTest, NtfsWith128KiBClustersIsRecognisedAndRecovered) {
  // The script writes big.img and the original orig/data.bin into the temp folder.
  CommandResult made = RunCommand("bash " + ShellQuote(FixtureScript("ntfs_big_clusters.sh").string()) + " " +
                                  ShellQuote(dir_.path().string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string img = (dir_ / "big.img").string();
  CommandResult info = Run("info " + ShellQuote(img));
  EXPECT_NE(info.output.find("Holds:       NTFS"), std::string::npos) << info.output;
  std::string out = (dir_ / "out").string();
  CommandResult r = Run("recover " + ShellQuote(img) + " --to " + ShellQuote(out));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // A .bin file belongs to no named group, so it is written under "others".
  EXPECT_EQ(ReadFile(std::filesystem::path(out) / "others" / "data.bin"), ReadFile(dir_ / "orig" / "data.bin"));
}

// A deep scan is recorded; the next one of the same unchanged image continues
// it (the default without a terminal, or --resume), --fresh starts again.
TEST_F(CliTest, DeepScanContinuesUnlessToldToStartAfresh) {
  std::string img = (dir_ / "raw.img").string();
  // 4 MiB of random bytes hold no file system, so the deep scan runs over the whole image and
  // leaves a record of it.
  ASSERT_EQ(RunCommand("head -c 4194304 /dev/urandom > " + ShellQuote(img)).exitCode, 0);
  CommandResult first = Run("scan " + ShellQuote(img) + " --mode deep");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  EXPECT_EQ(first.output.find("Continuing"), std::string::npos) << first.output;
  // With no flag (no terminal) and with --resume, even a formatted-mode scan picks up the recorded
  // deep scan of the unchanged image.
  for (const char* flags : {"", " --resume"}) {
    CommandResult again = Run("scan " + ShellQuote(img) + " --mode formatted" + flags);
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_NE(again.output.find("Continuing the earlier deep scan"), std::string::npos) << flags << again.output;
  }
  CommandResult fresh = Run("scan " + ShellQuote(img) + " --mode deep --fresh");
  EXPECT_EQ(fresh.exitCode, 0) << fresh.output;
  EXPECT_NE(fresh.output.find("Starting a new deep scan"), std::string::npos) << fresh.output;
  // --resume and --fresh contradict each other, which is a usage error.
  EXPECT_EQ(Run("scan " + ShellQuote(img) + " --resume --fresh --mode deep").exitCode, 2);
}

TEST_F(CliTest, HelpListsTheCommands) {
  CommandResult r = Run("--help");
  EXPECT_EQ(r.exitCode, 0);
  for (const char* word : {"info", "scan", "recover", "disks", "image"}) {
    EXPECT_NE(r.output.find(word), std::string::npos) << word;
  }
  // Asked of one command, it is the same help, not an unknown option.
  for (const char* asked : {"recover --help", "scan -h", "image x --help", "info --help"}) {
    SCOPED_TRACE(asked);
    CommandResult one = Run(asked);
    EXPECT_EQ(one.exitCode, 0) << one.output;
    EXPECT_NE(one.output.find("recover TARGET --to DIR"), std::string::npos) << one.output;
    EXPECT_EQ(one.output.find("unknown option"), std::string::npos) << one.output;
  }
}

}  // namespace
}  // namespace nuvarin::test
