// The command line on FAT images: the README's sample card and FAT12, FAT16
// and FAT32 volumes come back byte for byte through "nuvarin recover".
#include <gtest/gtest.h>

#include "tests/fat/fat_image_fixture.h"

namespace nuvarin {
namespace {

using test::TempDir;

// Runs the built program with XDG_DATA_HOME set to the test's temporary folder, so anything it
// keeps in its XDG data directory stays inside that folder. The 2>&1 merges stderr into output, so
// a failing assertion prints both streams. `args` is pasted in raw, so callers must quote any
// paths themselves.
test::CommandResult Nuvarin(const std::string& args, const TempDir& home) {
  return test::RunCommand("XDG_DATA_HOME=" + test::ShellQuote(home.path().string()) + " " +
                          test::ShellQuote(test::BuiltProgram("cli/nuvarin").string()) + " " + args + " 2>&1");
}

TEST(FatCommandLine, RecoversTheBundledSample) {
  test::RequireTools({"mkfs.fat", "mcopy", "mdeltree", "convert", "gs", "zip"});
  TempDir dir("fatcli");
  std::filesystem::path img = dir / "card.img";
  std::filesystem::path manifest = dir / "manifest.txt";
  // The script runs from inside `dir` and gets relative names, so card.img and manifest.txt are
  // created in `dir`, next to the originals it writes.
  test::CommandResult made = test::RunCommand("cd " + test::ShellQuote(dir.path().string()) + " && bash " +
                                              test::ShellQuote(test::FixtureScript("sample_fat32.sh").string()) +
                                              " card.img manifest.txt");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // With no --layout given, findings are expected under out/photo or out/document, as the loop
  // below checks.
  test::CommandResult r = Nuvarin("recover " + test::ShellQuote(img.string()) + " --to " +
                                      test::ShellQuote((dir / "out").string()),
                                  dir);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<uint8_t> list = test::ReadFile(manifest);
  std::vector<std::string> lines = test::Lines(std::string(list.begin(), list.end()));
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& line : lines) {
    // Each manifest line holds a path relative to `dir` after its first tab. If a line had no tab,
    // find gives npos and npos + 1 wraps to 0, so the whole line would be taken as the path.
    std::string original = line.substr(line.find('\t') + 1);
    std::string name = std::filesystem::path(original).filename().string();
    // Any name containing ".jpg" or ".png" anywhere is taken to be a photo; every other name is
    // taken to be a document.
    std::string group = name.find(".jpg") != std::string::npos || name.find(".png") != std::string::npos
                            ? "photo" : "document";
    SCOPED_TRACE(name);
    std::vector<uint8_t> want = test::ReadFile(dir / original);
    // An empty original would let a missing recovered file pass, since reading a missing file and
    // an empty one could both give no bytes.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(test::ReadFile(dir / "out" / group / name), want);
  }
}

// The list and the JSON say how intact each finding is on the volume as it is
// now: a deleted file partly overwritten by a new one gives its share.
TEST(FatCommandLine, ListAndJsonShowEachFindingsCondition) {
  test::RequireTools({"mkfs.fat", "mcopy", "faketime", "convert"});
  TempDir dir("fatclicondition");
  std::filesystem::path img = dir / "states.img";
  test::CommandResult made = test::RunCommand(test::ShellQuote(test::FixtureScript("finding_condition.sh").string()) +
                                              " fat16 " + test::ShellQuote(img.string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  test::CommandResult list = Nuvarin("scan " + test::ShellQuote(img.string()) + " --list", dir);
  ASSERT_EQ(list.exitCode, 0) << list.output;
  test::CommandResult json = Nuvarin("scan " + test::ShellQuote(img.string()) + " --json", dir);
  ASSERT_EQ(json.exitCode, 0) << json.output;
  struct Row {
    const char* path;
    const char* listed;  // the column before the id, last of --list
    const char* json;
  };
  for (const Row& row : std::initializer_list<Row>{
           {"Old/old report.txt", "overwritten 42%", "\"condition\": \"overwritten\", \"overwrittenPercent\": 42,"},
           {"Old/intact photo.jpg", "good", "\"condition\": \"good\","},
           {"Old/not a document.pdf", "damaged", "\"condition\": \"damaged\","},
           {"Old/written around.txt", "uncertain", "\"condition\": \"uncertain\","}}) {
    SCOPED_TRACE(row.path);
    // Matching the path together with its tab makes only the full path column count, so a path
    // that is a prefix of a longer one does not match.
    size_t at = list.output.find(std::string(row.path) + "\t");
    ASSERT_NE(at, std::string::npos) << list.output;
    std::string line = list.output.substr(at, list.output.find('\n', at) - at);
    // The id is the last tab-separated column. Dropping it and then taking the last column of the
    // rest gives the condition: for example, "Old/old report.txt\t…\toverwritten 42%\t17" gives
    // "overwritten 42%".
    std::string beforeId = line.substr(0, line.rfind('\t'));
    EXPECT_EQ(beforeId.substr(beforeId.rfind('\t') + 1), row.listed) << line;
    at = json.output.find("\"path\": \"" + std::string(row.path) + "\"");
    ASSERT_NE(at, std::string::npos) << json.output;
    // The object is cut at the first '}' after the path key, so the expected fields must follow
    // "path" within the same object. A nested object before them would cut the text short.
    std::string object = json.output.substr(at, json.output.find('}', at) - at);
    EXPECT_NE(object.find(row.json), std::string::npos) << object;
  }
}

// A volume whose first FAT lost two folders: the report says so, in words
// and in the JSON, and which copy was followed. A long name whose checksum
// belongs to another entry is offered as a possible name only.
TEST(FatCommandLine, DamagedTableAndStaleNameAreReported) {
  test::RequireTools({"mkfs.fat", "mcopy", "mshowfat", "faketime", "python3"});
  TempDir dir("fatclitable");
  test::BuildDamagedTableVolume(dir.path());
  struct Case {
    const char* damage;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"first-fat",
            {"the first and second FAT disagree in 6 clusters; the second was used",
             "\"fatCopies\": {\"copies\": 2, \"disagreeingClusters\": 6, \"used\": [2], \"replacedSectors\": 0}",
             "\"path\": \"Tax Papers/Tax return number 9 of the year.txt\""},
            {"possibleName"}},
           {"stale-name",
            {"\"name\": \"!ewname.txt\"", "\"possibleName\": \"Stale long name example.txt\"",
             "\"fatCopies\": {\"copies\": 2, \"disagreeingClusters\": 0, \"used\": [], \"replacedSectors\": 0}"},
            {"FAT disagree", "\"name\": \"Stale long name example.txt\""}}}) {
    SCOPED_TRACE(c.damage);
    // Each case gets its own damaged copy, made from the volume built once above, so one kind of
    // damage cannot leak into the other case.
    const std::filesystem::path image = test::DamageTable(dir.path(), c.damage);
    test::CommandResult json = Nuvarin("scan " + test::ShellQuote(image.string()) + " --json", dir);
    ASSERT_EQ(json.exitCode, 0) << json.output;
    // For stale-name, the entry keeps the short name "!ewname.txt", and the long name may appear
    // only as possibleName. No FAT disagreement is reported, because both copies agree.
    for (const std::string& text : c.present) EXPECT_NE(json.output.find(text), std::string::npos) << text << "\n" << json.output;
    for (const std::string& text : c.absent) EXPECT_EQ(json.output.find(text), std::string::npos) << text << "\n" << json.output;
  }
}

class FatCommandLineFolders : public ::testing::TestWithParam<const char*> {};

TEST_P(FatCommandLineFolders, KeepFoldersAndBytes) {
  test::RequireTools({"mkfs.fat", "mcopy", "mdeltree", "faketime", "convert"});
  TempDir dir("fatclifolders");
  // The parameter ("12", "16" or "32") is the kind handed to the fixture script, which produces
  // fat<kind>.img and originals<kind>.
  test::FatVolume v = test::BuildFatVolume(dir, GetParam());
  test::CommandResult r = Nuvarin("recover " + test::ShellQuote(v.image.string()) + " --layout folders --to " +
                                      test::ShellQuote((dir / "out").string()),
                                  dir);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // deleted.txt lists the deleted files by path relative to the originals folder. With --layout
  // folders, each one must come back at that same relative path under out.
  std::vector<uint8_t> list = test::ReadFile(v.originals / "deleted.txt");
  for (const std::string& path : test::Lines(std::string(list.begin(), list.end()))) {
    SCOPED_TRACE(path);
    EXPECT_EQ(test::ReadFile(dir / "out" / path), test::ReadFile(v.originals / path));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatCommandLineFolders, ::testing::Values("12", "16", "32"));

}  // namespace
}  // namespace nuvarin
