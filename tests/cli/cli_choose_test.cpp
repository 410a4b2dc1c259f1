// recover chooses findings (ids, patterns, sizes, dates), lists a dry run,
// gives the files their original times and, under sudo, the sudo user as
// owner, and reports them in DFXML; on a FAT32 card made by mkfs.fat and
// mtools with dated files, and on an NTFS volume made by ntfs-3g.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace nuvarin::test {
namespace {

namespace fs = std::filesystem;

// One row of the fixture's files.tsv, kept in files_ under the file's original name.
struct CardFile {
  std::string onCard;  // path on the card
  uint64_t size = 0;
  std::string modified;  // "YYYY-MM-DD hh:mm:ss" UTC
};

class CliChooseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture script builds the card image and writes the original files and files.tsv into
    // orig; a nonzero exit stops the test and shows the script's output.
    CommandResult made = RunCommand(ShellQuote(FixtureScript("cli_make_dated_card.sh").string()) + " " +
                                    ShellQuote(Image()) + " " + ShellQuote((dir_ / "orig").string()));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Each line holds four tab-separated fields: name, path on the card, size in bytes and
    // modification time. stoull throws on a size that is not a number.
    std::istringstream lines(Text(dir_ / "orig" / "files.tsv"));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string name, path, size, time;
      std::getline(fields, name, '\t');
      std::getline(fields, path, '\t');
      std::getline(fields, size, '\t');
      std::getline(fields, time, '\t');
      files_[name] = CardFile{path, std::stoull(size), time};
    }
    // The fixture must list exactly six files, the same six as kAll.
    ASSERT_EQ(files_.size(), 6u);
  }
  static std::string Text(const fs::path& p) {
    const auto bytes = ReadFile(p);
    return std::string(bytes.begin(), bytes.end());
  }
  std::string Image() const { return (dir_ / "card.img").string(); }
  // env comes first so that callers can add assignments such as SUDO_UID. XDG_DATA_HOME makes each
  // run see the temp folder instead of the user's data folder, and stdin is /dev/null so no run
  // waits for input.
  CommandResult Run(const std::string& args, const std::string& env = "") {
    return RunCommand(env + " XDG_DATA_HOME=" + ShellQuote(dir_.path().string()) + " " +
                      ShellQuote(BuiltProgram("cli/nuvarin").string()) + " " + args + " </dev/null");
  }
  // The finding id of each file, from the list's last column, by original name
  // (a deleted short name lost its first letter).
  std::map<std::string, std::string> Ids() {
    CommandResult list = Run("scan " + ShellQuote(Image()) + " --list");
    std::map<std::string, std::string> ids;
    std::istringstream rows(list.output);
    for (std::string row; std::getline(rows, row);) {
      // Only rows with exactly six tabs, that is seven columns, are taken as findings; headers and
      // other output lines are skipped.
      if (std::count(row.begin(), row.end(), '\t') != 6) continue;
      const std::string path = row.substr(0, row.find('\t'));
      const std::string name = path.substr(path.rfind('/') + 1);
      for (const auto& [original, file] : files_) {
        // Names match when their lengths agree and all but the first character are equal, so
        // "?each.jpg" matches beach.jpg. The id is the text after the last tab.
        if (name.size() == original.size() && name.substr(1) == original.substr(1)) ids[original] = row.substr(row.rfind('\t') + 1);
      }
    }
    return ids;
  }
  // Original names of the files below `out`, each checked against its original bytes.
  std::set<std::string> Recovered(const fs::path& out) {
    std::set<std::string> names;
    // A destination that was never made gives an empty set, which the empty-choice test relies on.
    if (!fs::exists(out)) return names;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().filename().string();
      for (const auto& [original, file] : files_) {
        if (name.size() != original.size() || name.substr(1) != original.substr(1)) continue;
        // Each recovered copy must equal its original byte for byte; a mismatch fails the test,
        // but the name still goes into the set.
        EXPECT_EQ(ReadFile(e.path()), ReadFile(dir_ / "orig" / original)) << e.path();
        names.insert(original);
      }
    }
    return names;
  }
  TempDir dir_{"nuvarin-choose"};
  std::map<std::string, CardFile> files_;
};

struct ChoiceCase {
  const char* name;
  const char* options;  // "%beach" stands for the id of beach.jpg
  std::set<std::string> expected;
};

// The six fixture files; cases that should choose everything compare against this set.
const std::set<std::string> kAll = {"beach.jpg", "forest.jpg", "plan.png", "tiny.txt", "archive.bin", "video.bin"};

// The expected sets follow from the sizes, folders and dates the fixture script gives the six
// files. "*.JPG" choosing the lower-case .jpg files requires patterns to match regardless of case.
const ChoiceCase kChoices[] = {
    {"no condition", "", kAll},
    {"name pattern", "--match '*.JPG'", {"beach.jpg", "forest.jpg"}},
    {"pattern across folders", "--match 'dcim/**'", {"beach.jpg", "forest.jpg", "plan.png"}},
    {"pattern in one folder", "--match 'backup/*'", {"archive.bin", "video.bin"}},
    {"at least", "--min-size 100K", {"archive.bin", "video.bin"}},
    {"at most", "--max-size 3K", {"beach.jpg", "plan.png", "tiny.txt"}},
    {"a size band", "--min-size 1K --max-size 1M", {"beach.jpg", "forest.jpg", "archive.bin"}},
    {"dates between", "--since 2021-01-01 --until 2022-12-31", {"forest.jpg", "archive.bin"}},
    {"until includes its day", "--until 2019-05-01", {"beach.jpg"}},
    {"since a minute", "--since '2024-03-03 03:03'", {"video.bin"}},
    {"ids", "--only %beach,%tiny", {"beach.jpg", "tiny.txt"}},
    {"conditions together", "--match '*.jpg' --since 2020-01-01", {"forest.jpg"}},
    {"deleted only", "--deleted-only", kAll},
    {"nothing meets them", "--min-size 1G", {}},
};

TEST_F(CliChooseTest, ConditionsChooseWhatIsRecovered) {
  // All six files need ids before the cases run, since the %name markers are replaced with them.
  const auto ids = Ids();
  ASSERT_EQ(ids.size(), 6u);
  int n = 0;
  for (const ChoiceCase& c : kChoices) {
    SCOPED_TRACE(c.name);
    std::string options = c.options;
    for (const auto& [name, id] : ids) {
      // The marker is % plus the name before its first dot, such as "%beach". Every occurrence is
      // replaced, so "--only %beach,%tiny" becomes two ids.
      const std::string key = "%" + name.substr(0, name.find('.'));
      for (size_t p; (p = options.find(key)) != std::string::npos;) options.replace(p, key.size(), id);
    }
    // Each case gets its own folder, out0, out1 and so on, so the files of one case never count
    // for another.
    const fs::path out = dir_ / ("out" + std::to_string(n++));
    CommandResult dry = Run("recover " + ShellQuote(Image()) + " --to " + ShellQuote(out.string()) + " " +
                            options + " --dry-run");
    ASSERT_EQ(dry.exitCode, 0) << dry.output;
    // Only the prefix "Would recover N file" is matched, so it holds for both "file" and "files".
    EXPECT_NE(dry.output.find("Would recover " + std::to_string(c.expected.size()) + " file"), std::string::npos)
        << dry.output;
    EXPECT_FALSE(fs::exists(out)) << "a dry run wrote";
    // The real run repeats the same options, after the dry run has been required to leave the
    // destination absent.
    CommandResult r = Run("recover " + ShellQuote(Image()) + " --to " + ShellQuote(out.string()) + " " + options);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Recovered(out), c.expected) << r.output;
  }
}

struct EmptyChoice {
  const char* options;
  int exitCode;
  const char* message;
};

// Each case gives the options, the expected exit code and a piece of the message. Unreadable or
// conflicting options expect 2, requests that cannot be carried out expect 1, and a valid choice
// of nothing expects 0.
const EmptyChoice kEmptyChoices[] = {
    {"--only 7:99999", 1, "no finding has the id 7:99999"},
    {"--min-size 12Q", 2, "--min-size 12Q: give bytes"},
    {"--since 2024-13-01", 2, "--since 2024-13-01: give a date"},
    {"--min-size 2M --max-size 1M", 2, "nothing could match"},
    {"--dry-run --report r.xml", 2, "a --dry-run writes none"},
    {"--rescan --resume", 2, "exclude each other"},
    {"--report /nonexistent-folder/r.xml", 1, "cannot write the report"},
    {"--types document --only %beach", 1, "among the types chosen with --types"},
    {"--match '*.doc'", 0, "no finding meets the conditions"},
};

TEST_F(CliChooseTest, ChoicesOfNothingSayWhatToDoAndWriteNothing) {
  // If the listing has no beach.jpg, operator[] gives an empty id and the %beach case runs with
  // it.
  const std::string beach = Ids()["beach.jpg"];
  for (const EmptyChoice& c : kEmptyChoices) {
    SCOPED_TRACE(c.options);
    // Every case uses the same destination. The only exit-0 case comes last, so nothing it leaves
    // can affect the existence check of the others.
    const fs::path out = dir_ / "bad";
    std::string options = c.options;
    // Only the first marker is replaced; 6 is the length of "%beach".
    if (size_t p = options.find("%beach"); p != std::string::npos) options.replace(p, 6, beach);
    CommandResult r = Run("recover " + ShellQuote(Image()) + " --to " + ShellQuote(out.string()) + " " + options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_TRUE(Recovered(out).empty());
    // For the exit-0 case only emptiness is checked, not whether the folder exists.
    if (c.exitCode != 0) EXPECT_FALSE(fs::exists(out)) << "an empty destination was left behind";
  }
}

// "YYYY-MM-DD hh:mm:ss" UTC of a time in seconds.
std::string UtcText(time_t t) {
  struct tm tm {};
  // gmtime_r gives UTC to match the form of files.tsv; the 32-byte buffer holds the 19 characters
  // with room to spare.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string Sha256(const fs::path& p) {
  const std::string line = RunCommand("sha256sum < " + ShellQuote(p.string())).output;
  // sha256sum prints 64 hex digits before the input's name, so the first 64 characters are the
  // hash.
  return line.substr(0, 64);
}

// Run as root through sudo: files and folders belong to the sudo user, keep
// their modification times (folders too, with --layout folders), and the
// report lists every file with its size and hash.
TEST_F(CliChooseTest, RecoveredFilesKeepTimesOwnerAndAreReported) {
  // Giving files to another uid needs root, so runs as a plain user skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  const fs::path out = dir_ / "kept", report = dir_ / "kept.xml";
  CommandResult r = Run("recover " + ShellQuote(Image()) + " --to " + ShellQuote(out.string()) +
                            " --layout folders --report " + ShellQuote(report.string()),
                        "SUDO_UID=4321 SUDO_GID=4322");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(Recovered(out), kAll);

  const std::string xml = Text(report);
  std::map<std::string, std::pair<uint64_t, std::string>> reported;  // file name -> size, sha256
  // Each match takes one file object's name and size, then uses the lazy [\s\S]*? to take the
  // first sha256 digest after them, so each object yields its own hash.
  const std::regex object(
      "<fileobject>\\s*<filename>([^<]*)</filename>\\s*<filesize>([0-9]+)</filesize>[\\s\\S]*?"
      "<hashdigest type='sha256'>([0-9a-f]{64})</hashdigest>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), object); it != std::sregex_iterator(); ++it)
    reported[(*it)[1]] = {std::stoull((*it)[2]), (*it)[3]};
  EXPECT_EQ(reported.size(), 6u) << xml;
  EXPECT_NE(xml.find("</dfxml>"), std::string::npos);

  for (const auto& e : fs::recursive_directory_iterator(out)) {
    struct stat st {};
    // lstat checks each entry itself, folders included, before non-regular entries are passed over
    // for the time and hash checks.
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u) << e.path();
    EXPECT_EQ(st.st_gid, 4322u) << e.path();
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    const auto original = std::find_if(files_.begin(), files_.end(), [&](const auto& f) {
      return f.first.size() == name.size() && f.first.substr(1) == name.substr(1);
    });
    ASSERT_NE(original, files_.end()) << name;
    // The modification time, in UTC to the second, must equal the time the fixture gave the file.
    EXPECT_EQ(UtcText(st.st_mtime), original->second.modified) << name;
    const std::string relative = fs::relative(e.path(), out).string();
    ASSERT_TRUE(reported.count(relative)) << relative;
    EXPECT_EQ(reported[relative].first, original->second.size);
    EXPECT_EQ(reported[relative].second, Sha256(e.path()));
  }
  struct stat st {};
  ASSERT_EQ(::stat(report.c_str(), &st), 0);
  // The report file must belong to the sudo user as well.
  EXPECT_EQ(st.st_uid, 4321u);
}

// The NTFS volume: ids, a pattern and deleted-only choose among its two
// deleted files, which come back byte for byte.
TEST(CliChooseNtfsTest, ChoosesAmongNtfsFindings) {
  if (!HaveTool("ntfs-3g")) GTEST_SKIP() << "ntfs-3g is not installed";
  TempDir dir("nuvarin-choose-ntfs");
  CommandResult made = RunCommand("bash " + ShellQuote(FixtureScript("ntfs_big_clusters.sh").string()) + " " +
                                  ShellQuote(dir.path().string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string image = ShellQuote((dir / "big.img").string());
  auto run = [&](const std::string& args) {
    return RunCommand("XDG_DATA_HOME=" + ShellQuote(dir.path().string()) + " " +
                      ShellQuote(BuiltProgram("cli/nuvarin").string()) + " " + args + " </dev/null");
  };
  CommandResult list = run("scan " + image + " --json");
  std::smatch m;
  // [^}]* keeps the search inside one JSON object, so the id taken is the one that follows
  // small.txt's name.
  ASSERT_TRUE(std::regex_search(list.output, m, std::regex("\"name\": \"small.txt\"[^}]*\"id\": \"([0-9:]+)\"")))
      << list.output;
  const std::string smallId = m[1];
  struct Case {
    std::string options;
    std::set<std::string> expected;
  };
  // The expected sets hold the two deleted files: an id picks one, a pattern picks the other, and
  // deleted-only picks both.
  const Case cases[] = {
      {"--only " + smallId, {"small.txt"}},
      {"--match '*.bin'", {"data.bin"}},
      {"--deleted-only", {"data.bin", "small.txt"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const fs::path out = dir / ("out" + std::to_string(n++));
    CommandResult r = run("recover " + image + " --to " + ShellQuote(out.string()) + " " + c.options);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      names.insert(e.path().filename().string());
      // Each recovered file must match the file of the same name in orig byte for byte.
      EXPECT_EQ(ReadFile(e.path()), ReadFile(dir / "orig" / e.path().filename()));
    }
    EXPECT_EQ(names, c.expected);
  }
}

}  // namespace
}  // namespace nuvarin::test
