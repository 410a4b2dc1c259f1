// Writing recovered items: the folder walk over a small engine whose tree
// lives in a real scan log, hostile names from disk, cancel and failures, and
// the file writer's reports.
#include "storage/recovered_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "storage/scan_log_store.h"
#include "tests/storage/store_fixture.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

using test::AddItem;
using test::MakeFile;
using test::MakeFolder;

// Items added under this key form the top level the walk tests start from; every other key here
// pairs a depth with a folder's objectId, the same way FakeEngine::ReadFolder builds the key it
// looks up.
constexpr RelationKey kRoot = MakeRelationKey(0, 2);

// One progress callback call as it arrived. The path is copied into a std::string so it outlives
// the callback's pointer.
struct Report {
  int32_t percent, weight, error;
  std::string path;
};

// An engine over an in-memory volume: its tree is a scan log, its file data a
// map from name to bytes, handed out three bytes per read unit.
class FakeEngine final : public IFileRecoveryParse {
 public:
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions that
  // return void, and a constructor does not qualify.
  explicit FakeEngine(const fs::path& logFolder) { EXPECT_EQ(store.Open(logFolder, "log"), kOk); }

  ScanLogStore store;
  std::map<std::string, std::string> data;                 // file name -> content
  std::set<std::string> unreadable;                        // reading stops after the first unit
  bool ignoreDepth = false;                                // children looked up by objectId alone
  std::vector<std::pair<uint32_t, uint32_t>> folderReads;  // (objectId, depth)
  // Every callback call, in the order made, from all writers the engine ran.
  std::vector<Report> reports;
  std::string cancelAtFirstReportOf;  // the callback answers -9527 there
  // Bound on ReadFolder calls, so a walk that loops fails the test instead of hanging it.
  size_t maxFolderReads = 100000;

  // A second file with the same name replaces the content kept for the first, because content is
  // looked up by name alone. The returned id is whatever AddItem gives the new item.
  uint32_t File(std::string_view name, std::string content, RelationKey key) {
    data[std::string(name)] = content;
    return AddItem(store, MakeFile(name, content.size()), key);
  }

  // Static so it can be passed as a plain function pointer; the context is the engine. The
  // filename comparison answers the cancel code at every report whose last path component matches,
  // not only the first.
  static int32_t Callback(void* context, int32_t percent, int32_t weight, int32_t error, const char* path) {
    auto* self = static_cast<FakeEngine*>(context);
    self->reports.push_back({percent, weight, error, path});
    if (!self->cancelAtFirstReportOf.empty() && fs::path(path).filename() == self->cancelAtFirstReportOf) {
      return kCancelCode;
    }
    return 0;
  }

  // Folders only go through RecoverFolderStep, which makes the directory and queues it for the
  // walk. Files are written in 3-byte units against the item's recorded size: "hello world" (11
  // bytes) goes in as 3, 3, 3 and 2 bytes.
  int32_t RecoverOne(const FoundItem& item, const fs::path& path, RecoverQueue& queue) {
    if (item.isFolder) return RecoverFolderStep(item, path, queue);
    // operator[] inserts an empty string for a name never given to File, so such an item is
    // written with no bytes.
    const std::string& bytes = data[std::string(item.Name())];
    RecoveredFileWriter out(&Callback, this, path, item.size);
    if (int32_t rc = out.Open(); rc != kOk) return rc;
    for (size_t at = 0; at < bytes.size(); at += 3) {
      // The at > 0 test lets exactly one unit through before the fault, so "abcdef" leaves "abc"
      // behind.
      if (at > 0 && unreadable.count(std::string(item.Name()))) return out.Finish(kErrReadFault);
      // A failed Write returns at once without Finish, leaving the file to the writer's
      // destruction, as the cancel case in the partial-file test expects.
      if (int32_t rc = out.Write(bytes.data() + at, std::min<size_t>(3, bytes.size() - at)); rc != kOk)
        return rc;
    }
    return out.Finish();
  }

  int32_t OpenImage(const fs::path&, uint16_t) override { return 0; }
  int32_t OpenDisk(uint32_t, uint64_t, uint64_t, uint16_t) override { return 0; }
  int32_t SetProgressCallback(ProgressCallback, FileCallback, void*, int32_t) override { return 0; }
  int32_t OpenLog(const char*) override { return 0; }
  // A null folder is accepted only at depth 0 and lists relation key 0; any other depth with a
  // null folder is a parameter error.
  int32_t ReadFolder(const FoundItem* folder, uint32_t depth, std::vector<FoundItem>& out) override {
    if (!folder) return depth == 0 ? store.ReadFolder(0, out) : kErrInvalidParameter;
    // Unary plus hands emplace_back a copy of the value rather than a reference to the member.
    folderReads.emplace_back(+folder->objectId, depth);
    if (folderReads.size() > maxFolderReads) ADD_FAILURE() << "the walk does not end";
    // Past the bound, the test records a failure and then answers the cancel code, which stops the
    // walk.
    if (folderReads.size() > maxFolderReads) return kCancelCode;
    // The store is flushed before every lookup, because the tests append items straight to it
    // without flushing themselves.
    store.Flush();
    // With ignoreDepth every folder sharing an objectId lists the children stored at depth 1,
    // whatever depth it is read at. This is how a folder can come to contain itself.
    return store.ReadFolder(MakeRelationKey(ignoreDepth ? 1 : depth, folder->objectId), out);
  }
  // Reports zero files; the assignment's value, 0, is also the return code.
  int32_t CountFolderFiles(const FoundItem*, uint32_t, uint32_t& count) override { return count = 0; }
  uint64_t GetItemCount() override { return store.AppendedCount(); }
  int32_t GetItemPath(const FoundItem* item, std::string& path) override {
    return store.ItemPath(*item, path);
  }
  // The shared walk does the traversal, and RecoverOne is its step for each item.
  int32_t RecoverItem(const FoundItem* item, const fs::path& destination, uint32_t baseDepth) override {
    return RunRecoveryWalk(
        *this, item, destination, baseDepth,
        [this](const FoundItem& i, const fs::path& p, RecoverQueue& q) { return RecoverOne(i, p, q); });
  }
  int32_t NextFreeExtent(uint64_t&, uint64_t&) override { return 0; }
  int32_t SetSearchCallback(ShortCallback, void*) override { return 0; }
  int32_t SearchItems(const std::string&, std::vector<FoundItem>&) override { return 0; }
  int32_t LoadAllocationBitmap() override { return 0; }
  int32_t PreviewItem(const FoundItem*, fs::path&, uint8_t*, uint32_t& size, ShortCallback, void*) override {
    size = 0;
    return 0;
  }
};

// Counts '/' in the native path, leaving out its last character so a trailing "/" adds nothing.
// For example, "/t/out/a" and "/t/out/a/" both give 3. The empty check keeps s.end() - 1 from
// going before begin().
uint32_t Slashes(const fs::path& p) {
  const std::string& s = p.native();
  return static_cast<uint32_t>(std::count(s.begin(), s.end() - (s.empty() ? 0 : 1), '/'));
}

std::string Content(const fs::path& p) {
  auto b = test::ReadFile(p);
  return std::string(b.begin(), b.end());
}

// Every path below `top`, relative to it.
std::set<std::string> Tree(const fs::path& top) {
  std::set<std::string> out;
  // Paths are relative to top, so expected sets read like "a/b/z.txt".
  for (auto& e : fs::recursive_directory_iterator(top)) out.insert(fs::relative(e.path(), top).string());
  return out;
}

// Every test gets its own temporary directory: the scan log lives under "log" and recovered output
// goes under "out".
class WalkTest : public ::testing::Test {
 protected:
  test::TempDir dir{"walk"};
  // Declared after dir on purpose: members are built in declaration order, and the engine needs
  // dir.path() to open its log.
  FakeEngine engine{dir.path() / "log"};
  fs::path out = dir.path() / "out";
  FoundItem Item(uint32_t id) {
    FoundItem item;
    EXPECT_EQ(engine.store.ReadItem(id, item), kOk);
    return item;
  }
  // Keeps only the 100-percent reports, which the writer tests show to be the single final verdict
  // of each file.
  std::vector<Report> EndReports() const {
    std::vector<Report> ends;
    for (const Report& r : engine.reports) {
      if (r.percent == 100) ends.push_back(r);
    }
    return ends;
  }
};

// Folder a (id 10) holds two files and folders b (11) and void (12); b holds z.txt. The reads come
// in the order 10 at depth 1, then 11 and 12 at depth 2, one level after another. The empty folder
// void is still created.
TEST_F(WalkTest, FolderBecomesATreeReadLevelByLevel) {
  uint32_t a = AddItem(engine.store, MakeFolder("a", 10), kRoot);
  engine.File("x.txt", "hello world", MakeRelationKey(1, 10));
  engine.File("empty.txt", "", MakeRelationKey(1, 10));
  AddItem(engine.store, MakeFolder("b", 11), MakeRelationKey(1, 10));
  AddItem(engine.store, MakeFolder("void", 12), MakeRelationKey(1, 10));
  engine.File("z.txt", "zz", MakeRelationKey(2, 11));

  FoundItem folder = Item(a);
  // The base depth handed to the walk is one less than the slash count of the destination.
  ASSERT_EQ(engine.RecoverItem(&folder, out / "a", Slashes(out / "a") - 1), kOk);
  EXPECT_EQ(engine.folderReads, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 1}, {11, 2}, {12, 2}}));
  EXPECT_EQ(Tree(out), (std::set<std::string>{"a", "a/x.txt", "a/empty.txt", "a/b", "a/b/z.txt", "a/void"}));
  EXPECT_EQ(Content(out / "a" / "x.txt"), "hello world");
  EXPECT_EQ(fs::file_size(out / "a" / "empty.txt"), 0u);
  EXPECT_EQ(Content(out / "a" / "b" / "z.txt"), "zz");
  // Exactly one final report per file, each a success.
  auto ends = EndReports();
  // Three files give three final reports, empty.txt included.
  ASSERT_EQ(ends.size(), 3u);
  for (const Report& r : ends) {
    EXPECT_EQ(r.error, 0) << r.path;
    EXPECT_EQ(r.weight, 100);
  }
}

TEST_F(WalkTest, ExistingDestinationIsUsedAsItIs) {
  uint32_t a = AddItem(engine.store, MakeFolder("a", 10), kRoot);
  engine.File("new.txt", "n", MakeRelationKey(1, 10));
  fs::create_directories(out / "a");
  test::WriteFile(out / "a" / "old.txt", "o", 1);
  FoundItem folder = Item(a);
  ASSERT_EQ(engine.RecoverItem(&folder, out / "a", Slashes(out / "a") - 1), kOk);
  // The walk neither fails on the existing directory nor removes old.txt.
  EXPECT_EQ(Tree(out), (std::set<std::string>{"a", "a/new.txt", "a/old.txt"}));
}

TEST_F(WalkTest, FileItemGoesToItsDestinationWithParentsCreated) {
  uint32_t f = engine.File("photo.jpg", "JFIFdata", kRoot);
  FoundItem item = Item(f);
  // The "photo" directory does not exist beforehand; it is created for the file.
  ASSERT_EQ(engine.RecoverItem(&item, out / "photo" / "photo.jpg", 0), kOk);
  EXPECT_EQ(Content(out / "photo" / "photo.jpg"), "JFIFdata");
  // A null item is a parameter error rather than a walk.
  EXPECT_EQ(engine.RecoverItem(nullptr, out, 0), kErrInvalidParameter);
}

// A name with '/' or NUL has them turned into '_'. ".", ".." and "" become "_" as a whole, while
// "..." and a leading dot stay as they are.
TEST(SafeNames, NamesBecomeOnePathComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", "plain.txt"},
      {"a/b", "a_b"},
      {"../../etc", ".._.._etc"},
      {"..", "_"},
      {".", "_"},
      {"", "_"},
      {"...", "..."},
      {std::string("a\0b", 3), "a_b"},
      {"/", "_"},
      {".hidden", ".hidden"},
  };
  for (const auto& [in, expected] : cases) {
    EXPECT_EQ(SafeComponentName(in), expected) << in;
    // The same input always gives the same output, which lets two items with equal names collide
    // on disk predictably.
    EXPECT_EQ(SafeComponentName(in), SafeComponentName(in));
  }
  std::string longName(250, 'a');
  // 250 ASCII bytes followed by three two-byte characters.
  longName += "\xC3\xA9\xC3\xA9\xC3\xA9";  // 256 bytes, the cut falls inside a character
  std::string cut = SafeComponentName(longName);
  // The expected 254 bytes keep two whole characters and drop the third entirely rather than half
  // of it.
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_EQ(cut.substr(250), "\xC3\xA9\xC3\xA9");
}

TEST_F(WalkTest, HostileNamesStayInsideTheDestination) {
  uint32_t top = AddItem(engine.store, MakeFolder("a", 10), kRoot);
  const RelationKey inA = MakeRelationKey(1, 10);
  // Of these, "..", "." and "/abs" are in the expected tree only as "_" and "_abs": ".." and "."
  // both become "_", so only one "_" file stays.
  for (const char* name : {"../../escape.txt", "a/b", "..", ".", "/abs"}) engine.File(name, "bad", inA);
  AddItem(engine.store, MakeFolder("../../evil", 12), inA);
  AddItem(engine.store, MakeFolder("..", 13), inA);
  engine.File("x", "1", MakeRelationKey(2, 12));
  engine.File("y", "2", MakeRelationKey(2, 13));

  fs::path sandbox = dir.path() / "sandbox";
  fs::path dest = sandbox / "deep" / "out" / "a";
  FoundItem folder = Item(top);
  // The walk still returns kOk although the folder ".." and its child y could not be written.
  EXPECT_EQ(engine.RecoverItem(&folder, dest, Slashes(dest) - 1), kOk);
  EXPECT_EQ(Tree(sandbox),
            (std::set<std::string>{"deep", "deep/out", "deep/out/a", "deep/out/a/.._.._escape.txt",
                                   "deep/out/a/a_b", "deep/out/a/_", "deep/out/a/_abs",
                                   "deep/out/a/.._.._evil", "deep/out/a/.._.._evil/x"}));
  // ".." the file and ".." the folder share the safe name: the folder cannot
  // be made over the file, and its child fails instead of landing elsewhere.
  std::set<std::string> everything{"log", "log/log", "log/log_Relation", "log/log_DirInfo", "sandbox"};
  for (const std::string& p : Tree(sandbox)) everything.insert("sandbox/" + p);
  EXPECT_EQ(Tree(dir.path()), everything);
}

// Each file is 6 bytes, written 3 at a time. The first report for 2.bin therefore comes at 50
// percent, after "ghi", and the cancel answered there stops everything.
TEST_F(WalkTest, CancelDuringTheSecondFileEndsTheWalkAtOnce) {
  uint32_t a = AddItem(engine.store, MakeFolder("a", 10), kRoot);
  engine.File("1.bin", "abcdef", MakeRelationKey(1, 10));
  engine.File("2.bin", "ghijkl", MakeRelationKey(1, 10));
  engine.File("3.bin", "mnopqr", MakeRelationKey(1, 10));
  AddItem(engine.store, MakeFolder("sub", 11), MakeRelationKey(1, 10));
  engine.File("4.bin", "st", MakeRelationKey(2, 11));
  engine.cancelAtFirstReportOf = "2.bin";
  FoundItem folder = Item(a);
  EXPECT_EQ(engine.RecoverItem(&folder, out / "a", Slashes(out / "a") - 1), kCancelCode);
  EXPECT_EQ(Content(out / "a" / "1.bin"), "abcdef");
  // The file the cancel cut short keeps what was written, named partial.
  EXPECT_FALSE(fs::exists(out / "a" / "2.bin"));
  EXPECT_EQ(Content(out / "a" / "2 (partial).bin"), "ghi");
  EXPECT_FALSE(fs::exists(out / "a" / "3.bin"));
  // Neither the later file in the same folder nor anything in the subfolder is written after the
  // cancel.
  EXPECT_FALSE(fs::exists(out / "a" / "sub" / "4.bin"));
}

// Each unreadable file fails after its first 3 bytes. The two walks show that the returned code
// follows the last file recovered: a ends on a good file and returns kOk, while b ends on a bad
// one.
TEST_F(WalkTest, FailedFilesAreReportedAndTheWalkGoesOn) {
  uint32_t a = AddItem(engine.store, MakeFolder("a", 10), kRoot);
  engine.File("a_bad.bin", "abcdef", MakeRelationKey(1, 10));
  engine.File("b_good.bin", "ok", MakeRelationKey(1, 10));
  engine.unreadable.insert("a_bad.bin");
  uint32_t b = AddItem(engine.store, MakeFolder("b", 20), kRoot);
  engine.File("a_good.bin", "ok", MakeRelationKey(1, 20));
  engine.File("z_bad.bin", "abcdef", MakeRelationKey(1, 20));
  engine.unreadable.insert("z_bad.bin");

  FoundItem folder = Item(a);
  EXPECT_EQ(engine.RecoverItem(&folder, out / "a", Slashes(out / "a") - 1), kOk);  // the last file went well
  folder = Item(b);
  EXPECT_EQ(engine.RecoverItem(&folder, out / "b", Slashes(out / "b") - 1), kErrReadFault);
  EXPECT_EQ(Content(out / "a" / "b_good.bin"), "ok");
  EXPECT_EQ(Content(out / "b" / "a_good.bin"), "ok");
  std::map<std::string, int32_t> verdicts;
  for (const Report& r : EndReports()) verdicts[fs::path(r.path).filename().string()] = r.error;
  // A failed file's report names what is left of it: its partial copy.
  EXPECT_EQ(verdicts, (std::map<std::string, int32_t>{{"a_bad (partial).bin", kErrReadFault},
                                                      {"b_good.bin", 0},
                                                      {"a_good.bin", 0},
                                                      {"z_bad (partial).bin", kErrReadFault}}));
  // The failed file stays only under its partial name.
  EXPECT_FALSE(fs::exists(out / "a" / "a_bad.bin"));
}

TEST_F(WalkTest, FoldersThatContainThemselvesEndTheWalk) {
  // Children are looked up by objectId alone, so folder 10 lists itself twice
  // and folder 11, which lists 10 again: without bounds the walk never ends.
  engine.ignoreDepth = true;
  // With 50 reads as the bound, a looping walk shows up as a test failure and a cancel rather than
  // a hang.
  engine.maxFolderReads = 50;
  uint32_t a = AddItem(engine.store, MakeFolder("a", 10), kRoot);
  AddItem(engine.store, MakeFolder("again", 10), MakeRelationKey(1, 10));
  AddItem(engine.store, MakeFolder("twice", 10), MakeRelationKey(1, 10));
  AddItem(engine.store, MakeFolder("b", 11), MakeRelationKey(1, 10));
  AddItem(engine.store, MakeFolder("back", 10), MakeRelationKey(1, 11));
  engine.File("f.txt", "f", MakeRelationKey(1, 11));
  FoundItem folder = Item(a);
  EXPECT_EQ(engine.RecoverItem(&folder, out / "a", Slashes(out / "a") - 1), kOk);
  // Folder 10 is read once and folder 11 once; its repeated listings (again, twice, back) are not
  // walked again.
  EXPECT_EQ(engine.folderReads.size(), 2u);
  EXPECT_EQ(Content(out / "a" / "b" / "f.txt"), "f");
  engine.folderReads.clear();  // the same with a destination written with a final "/"
  // Slashes skips the trailing "/", so the base depth is the same as for out / "c".
  EXPECT_EQ(engine.RecoverItem(&folder, out / "c" / "", Slashes(out / "c" / "") - 1), kOk);
  EXPECT_EQ(engine.folderReads.size(), 2u);
  EXPECT_EQ(Content(out / "c" / "b" / "f.txt"), "f");
}

// A regular file where the folder should go makes the step fail and queue nothing. A new folder is
// created and queued, with its parent directory as parentPath.
TEST(FolderStep, AFileInTheWayFailsTheFolder) {
  test::TempDir dir{"step"};
  test::WriteFile(dir / "taken", "x", 1);
  RecoverQueue queue;
  EXPECT_NE(RecoverFolderStep(MakeFolder("taken", 5), dir / "taken", queue), kOk);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(RecoverFolderStep(MakeFolder("new", 6), dir / "new", queue), kOk);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].parentPath, dir.path());
  EXPECT_TRUE(fs::is_directory(dir / "new"));
}

// The file writer on its own.
struct WriterLog {
  std::vector<Report> reports;
  // Code the callback returns when the reported percent equals answerAt. The default -1 never
  // matches, so by default the callback always answers 0.
  int32_t answer = 0;
  int32_t answerAt = -1;  // percent at which the answer is given
};

int32_t WriterCallback(void* context, int32_t percent, int32_t weight, int32_t error, const char* path) {
  auto* log = static_cast<WriterLog*>(context);
  log->reports.push_back({percent, weight, error, path});
  return percent == log->answerAt ? log->answer : 0;
}

// Drops weight and path so tests can compare the sequence of percents and errors directly.
std::vector<std::pair<int32_t, int32_t>> Shape(const WriterLog& log) {
  std::vector<std::pair<int32_t, int32_t>> shape;
  for (const Report& r : log.reports) shape.emplace_back(r.percent, r.error);
  return shape;
}

TEST(Writer, ReportsProgressAndOneFinalVerdict) {
  test::TempDir dir{"writer"};
  WriterLog log;
  // The expected size is 10 bytes.
  RecoveredFileWriter w(&WriterCallback, &log, dir / "f", 10);
  ASSERT_EQ(w.Open(), kOk);
  // Four writes of 3 offer 12 bytes. Only 10 are kept, so the fourth keeps one byte.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(w.Write("abc", 3), kOk);  // the last piece is cut to size
  EXPECT_EQ(w.Written(), 10u);
  // Writing past the expected size still succeeds, but adds nothing to the file.
  EXPECT_EQ(w.Write("more", 4), kOk);
  EXPECT_EQ(w.Finish(), kOk);
  // 3, 6 and 9 of 10 bytes give 30, 60 and 90; then a single 100 report with no error.
  EXPECT_EQ(Shape(log), (std::vector<std::pair<int32_t, int32_t>>{{30, 0}, {60, 0}, {90, 0}, {100, 0}}));
  EXPECT_EQ(Content(dir / "f"), "abcabcabca");
  EXPECT_EQ(log.reports.back().path, (dir / "f").string());
}

TEST(Writer, EmptyFileReportsDone) {
  test::TempDir dir{"writer"};
  WriterLog log;
  RecoveredFileWriter w(&WriterCallback, &log, dir / "empty", 0);
  ASSERT_EQ(w.Open(), kOk);
  EXPECT_EQ(w.Finish(), kOk);
  // With size 0 the only report is the final 100.
  EXPECT_EQ(Shape(log), (std::vector<std::pair<int32_t, int32_t>>{{100, 0}}));
  EXPECT_TRUE(fs::exists(dir / "empty"));
}

TEST(Writer, IncompleteFileIsNeverASuccess) {
  test::TempDir dir{"writer"};
  // 4 of 10 bytes gives 40 percent. Finish returns and reports kErrReadFault even when given kOk,
  // because the file is short.
  for (int32_t given : {kErrReadFault, kOk}) {
    WriterLog log;
    RecoveredFileWriter w(&WriterCallback, &log, dir / "short", 10);
    ASSERT_EQ(w.Open(), kOk);
    ASSERT_EQ(w.Write("abcd", 4), kOk);
    EXPECT_EQ(w.Finish(given), kErrReadFault);
    EXPECT_EQ(Shape(log), (std::vector<std::pair<int32_t, int32_t>>{{40, 0}, {100, kErrReadFault}}));
  }
}

TEST(Writer, OpenAndWriteFailuresAreReported) {
  test::TempDir dir{"writer"};
  struct Case {
    fs::path path;
    int32_t openResult;
  };
  // A parent directory that does not exist gives kErrFileNotFound; ".." names a directory and
  // gives kErrInvalidParameter.
  const Case cases[] = {{dir / "missing" / "f", kErrFileNotFound}, {dir / "..", kErrInvalidParameter}};
  for (const Case& c : cases) {
    WriterLog log;
    RecoveredFileWriter w(&WriterCallback, &log, c.path, 5);
    EXPECT_EQ(w.Open(), c.openResult) << c.path;
    // A failed Open reports its error at once as the final 100 report.
    EXPECT_EQ(Shape(log), (std::vector<std::pair<int32_t, int32_t>>{{100, c.openResult}})) << c.path;
    EXPECT_EQ(w.Finish(), c.openResult);
    // Finish after a failed Open repeats its code without a second report.
    EXPECT_EQ(log.reports.size(), 1u);
  }
  WriterLog log;
  // Writes to /dev/full fail for lack of space, which the writer turns into kErrDiskFull.
  RecoveredFileWriter full(&WriterCallback, &log, "/dev/full", 5);
  ASSERT_EQ(full.Open(), kOk);
  EXPECT_EQ(full.Write("abcde", 5), kErrDiskFull);
  EXPECT_EQ(full.Finish(), kErrDiskFull);
  EXPECT_EQ(Shape(log), (std::vector<std::pair<int32_t, int32_t>>{{100, kErrDiskFull}}));
  // What was there before is never taken away, however the writing ended.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST(Writer, CallbackAnswerStopsTheFile) {
  test::TempDir dir{"writer"};
  WriterLog log;
  log.answer = kCancelCode;
  log.answerAt = 50;
  // Size 4, so writing "ab" is 50 percent, where this callback answers the cancel code, and Write
  // returns it.
  RecoveredFileWriter w(&WriterCallback, &log, dir / "f", 4);
  ASSERT_EQ(w.Open(), kOk);
  EXPECT_EQ(w.Write("ab", 2), kCancelCode);

  WriterLog last;
  last.answer = kCancelCode;
  last.answerAt = 100;
  RecoveredFileWriter v(&WriterCallback, &last, dir / "g", 4);
  ASSERT_EQ(v.Open(), kOk);
  // At 50 percent this callback answers 0. Finish then reports the short file at 100, where it
  // answers the cancel code.
  EXPECT_EQ(v.Write("ab", 2), kOk);
  EXPECT_EQ(v.Finish(), kCancelCode);  // asked to stop at the failure report of the short file
}

// One rule for files that cannot be written whole, whatever stopped them:
// what was recovered stays under "<name> (partial)<extension>", a file of
// which nothing was written does not stay at all.
TEST(Writer, AFileThatEndsShortIsKeptAsPartialAndAnEmptyOneIsRemoved) {
  test::TempDir dir{"writer"};
  struct Case {
    const char* name;
    const char* written;                 // what arrives before the end
    // How the writing ends for this case: a Finish or Fail with an error, or a bare return.
    std::function<int32_t(RecoveredFileWriter&)> end;
    // The empty string in "nothing.png" means no file must remain after a failure with zero bytes
    // written.
    const char* left;                    // the file that stays; "" for none
  };
  const Case cases[] = {
      {"short.jpg", "head", [](RecoveredFileWriter& w) { return w.Finish(kErrDataPastVolumeEnd); }, "short (partial).jpg"},
      {"failed.doc", "he", [](RecoveredFileWriter& w) { return w.Fail(kErrReadFault); }, "failed (partial).doc"},
      {"nothing.png", "", [](RecoveredFileWriter& w) { return w.Finish(kErrReadFault); }, ""},
      {"noext", "abc", [](RecoveredFileWriter& w) { return w.Finish(kErrReadFault); }, "noext (partial)"},
      // Cut short by a cancel: the engine just returns, the writer goes.
      {"cancelled.mp4", "abcdef", [](RecoveredFileWriter&) { return kCancelCode; }, "cancelled (partial).mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterLog log;
    {
      RecoveredFileWriter w(&WriterCallback, &log, dir / c.name, 10);
      ASSERT_EQ(w.Open(), kOk);
      if (*c.written) {
        ASSERT_EQ(w.Write(c.written, std::strlen(c.written)), kOk);
      }
      c.end(w);
    }
    // Under no outcome does the file keep its original name.
    EXPECT_FALSE(fs::exists(dir / c.name));
    if (*c.left) {
      EXPECT_EQ(Content(dir / c.left), c.written);
    }
    // The failure report names the file that stayed.
    if (!log.reports.empty() && log.reports.back().percent == 100) {
      EXPECT_EQ(fs::path(log.reports.back().path).filename().string(), std::string(*c.left ? c.left : c.name));
    }
  }
  // A file that was there before stays where it is (its old bytes are gone:
  // the recover job writes to names not taken).
  test::WriteFile(dir / "old.txt", "old bytes", 9);
  {
    // A null callback and context are accepted.
    RecoveredFileWriter w(nullptr, nullptr, dir / "old.txt", 10);
    ASSERT_EQ(w.Open(), kOk);
    EXPECT_EQ(w.Finish(kErrReadFault), kErrReadFault);
  }
  EXPECT_TRUE(fs::exists(dir / "old.txt"));
  EXPECT_FALSE(fs::exists(dir / "old (partial).txt"));
  // A partial copy already there is not overwritten.
  RecoveredFileWriter again(nullptr, nullptr, dir / "short.jpg", 10);
  ASSERT_EQ(again.Open(), kOk);
  ASSERT_EQ(again.Write("more", 4), kOk);
  EXPECT_EQ(again.Finish(kErrReadFault), kErrReadFault);
  EXPECT_EQ(Content(dir / "short (partial).jpg"), "head");
  EXPECT_EQ(Content(dir / "short (partial)(1).jpg"), "more");
  // Path() gives the name the file finally has.
  EXPECT_EQ(again.Path(), dir / "short (partial)(1).jpg");
}

TEST(Writer, ReplacesALongerOldFileAndWritesZeroRuns) {
  test::TempDir dir{"writer"};
  // An old 100-byte file of 'x' sits at the destination.
  test::WriteFile(dir / "f", std::string(100, 'x').data(), 100);
  WriterLog log;
  RecoveredFileWriter w(nullptr, nullptr, dir / "f", 70000);
  ASSERT_EQ(w.Open(), kOk);
  ASSERT_EQ(w.Write("head", 4), kOk);
  // 80000 zeros are asked for, but only 69996 fit after the 4-byte head, bringing the file to
  // exactly 70000 bytes.
  ASSERT_EQ(w.WriteZeros(80000), kOk);  // cut to the size
  EXPECT_EQ(w.Remaining(), 0u);
  EXPECT_EQ(w.Finish(), kOk);
  auto bytes = test::ReadFile(dir / "f");
  ASSERT_EQ(bytes.size(), 70000u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "head");
  // The old 'x' bytes past the head are overwritten by zeros, not left in place.
  EXPECT_TRUE(std::all_of(bytes.begin() + 4, bytes.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace nuvarin
