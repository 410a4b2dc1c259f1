// The scan log store: the three file formats byte for byte, the block writes,
// reopening, and the reading operations and their rules.
#include "storage/scan_log_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "storage/file_type_groups.h"
#include "tests/storage/store_fixture.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

using test::AddItem;
using test::MakeFile;
using test::MakeFolder;
using test::Names;

// A relation key packs a depth into its high 32 bits and an object id into its low 32 bits.
// MakeRelationKey(0, 2) is 2, and MakeRelationKey(1, 3) is (1 << 32) + 3 = 4294967299, the figures
// seen in the relation text.
constexpr RelationKey kFat32Root = MakeRelationKey(0, 2);

std::string ReadText(const fs::path& p) {
  auto bytes = test::ReadFile(p);
  return std::string(bytes.begin(), bytes.end());
}

// A missing file reads as size 0, so a check made before the first block write does not throw.
uint64_t SizeOf(const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; }

// Every test gets its own temporary folder. The nested "scan/1" folder does not exist until Open
// creates it. The two companion files are named after the log with a suffix.
class StoreTest : public ::testing::Test {
 protected:
  test::TempDir dir{"store"};
  fs::path folder = dir.path() / "scan" / "1";
  const std::string name = "Fast_0_2026121113 5";
  fs::path LogFile() const { return folder / name; }
  fs::path RelationFile() const { return folder / (name + "_Relation"); }
  fs::path DirInfoFile() const { return folder / (name + "_DirInfo"); }
  ScanLogStore store;
  void SetUp() override { ASSERT_EQ(store.Open(folder, name), kOk); }
  // Closing writes out what is buffered. Opening again then runs the load path, which reads the
  // log size, the relation text and the DirInfo records back.
  void Reopen() {
    store.Close();
    ASSERT_EQ(store.Open(folder, name), kOk);
  }
};

TEST_F(StoreTest, OpenCreatesTheFolderAndThreeEmptyFiles) {
  EXPECT_TRUE(store.IsOpen());
  for (const fs::path& p : {LogFile(), RelationFile(), DirInfoFile()}) {
    ASSERT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(fs::file_size(p), 0u) << p;
  }
}

// The relation text lists keys in ascending order, each as " | key - [ids]". Ids are 1-based and
// follow the order of addition. Only the folder gets a DirInfo record: objectId at byte 0, itemId
// at byte 4, and the name from byte 8.
TEST_F(StoreTest, CompanionFormatsAreExact) {
  AddItem(store, MakeFile("a.txt"), kFat32Root);
  AddItem(store, MakeFile("b.txt"), kFat32Root);
  AddItem(store, MakeFolder("Docs", 3), kFat32Root);
  AddItem(store, MakeFile("c.txt"), MakeRelationKey(1, 3));
  ASSERT_EQ(store.Flush(), kOk);

  EXPECT_EQ(ReadText(RelationFile()), " | 2 - [1,2,3] | 4294967299 - [4]");

  auto dirInfo = test::ReadFile(DirInfoFile());
  ASSERT_EQ(dirInfo.size(), 268u);
  uint32_t objectId, itemId;
  std::memcpy(&objectId, dirInfo.data(), 4);
  std::memcpy(&itemId, dirInfo.data() + 4, 4);
  EXPECT_EQ(objectId, 3u);
  EXPECT_EQ(itemId, 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(dirInfo.data() + 8), "Docs");
  // "Docs" fills bytes 8 to 11, so every byte from 12 on, both the rest of the name and the
  // padding, must be zero.
  EXPECT_TRUE(std::all_of(dirInfo.begin() + 12, dirInfo.end(), [](uint8_t b) { return b == 0; }));

  auto log = test::ReadFile(LogFile());
  ASSERT_EQ(log.size(), 4u * kFoundItemSize);
  FoundItem third;
  std::memcpy(&third, log.data() + 2 * kFoundItemSize, kFoundItemSize);
  // The unary plus compares a copy of the field rather than the field itself.
  EXPECT_EQ(+third.itemId, 3u);
  EXPECT_EQ(+third.isFolder, 1u);
  EXPECT_EQ(third.Name(), "Docs");
}

// A block holds 200 records, so the first 200 stay in memory. The 201st pushes one block of 200 ×
// 346 = 69200 bytes, and Flush writes the one record left.
TEST_F(StoreTest, LogIsWrittenInBlocksOf200Records) {
  for (int i = 0; i < 200; ++i) AddItem(store, MakeFile("f" + std::to_string(i)), kFat32Root);
  EXPECT_EQ(SizeOf(LogFile()), 0u);
  uint32_t id = 0;
  ASSERT_NE(store.AppendItem(id), nullptr);  // the 201st record pushes out the first block
  EXPECT_EQ(id, 201u);
  EXPECT_EQ(SizeOf(LogFile()), 69200u);
  EXPECT_EQ(store.AppendedCount(), 201u);
  ASSERT_EQ(store.Flush(), kOk);
  EXPECT_EQ(SizeOf(LogFile()), 201u * kFoundItemSize);
}

TEST_F(StoreTest, ReopenedLogKeepsItsTreeAndNumbersContinue) {
  AddItem(store, MakeFolder("Docs", 3), kFat32Root);
  AddItem(store, MakeFile("a.txt"), MakeRelationKey(1, 3));
  Reopen();
  // AppendedCount counts only this session's records, while RecordCount is taken from the log
  // file.
  EXPECT_EQ(store.AppendedCount(), 0u);
  EXPECT_EQ(store.RecordCount(), 2u);
  EXPECT_EQ(store.LoadErrors(), 0u);
  ASSERT_EQ(store.FolderNames().size(), 1u);
  EXPECT_EQ(store.Relations().size(), 2u);

  // Ids continue after the two records already on disk. The new id 3 joins the loaded list for key
  // (1, 3), both in the listing and in the rewritten relation text.
  uint32_t id = AddItem(store, MakeFile("b.txt"), MakeRelationKey(1, 3));
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(store.AppendedCount(), 1u);
  std::vector<FoundItem> items;
  ASSERT_EQ(store.ReadFolder(MakeRelationKey(1, 3), items), kOk);
  EXPECT_EQ(Names(items), (std::vector<std::string>{"a.txt", "b.txt"}));
  ASSERT_EQ(store.Flush(), kOk);
  EXPECT_EQ(ReadText(RelationFile()), " | 2 - [1] | 4294967299 - [2,3]");
}

// A FAT engine's notes behind a name (a possible name, a finding that rests
// on a guess) come back with the record from the log, in listings and in
// searches, and no reader of the name sees them.
TEST_F(StoreTest, NotesBehindTheNameComeBackAndStayOutOfTheName) {
  // SetNotes stores a possible name and an uncertain flag in the name field after the name's NUL.
  // keptPossible is what PossibleName returns once the record is read back.
  struct Case {
    std::string name;
    std::string possible;
    bool uncertain;
    std::string keptPossible;  // what the field still holds of it
  };
  const std::string longName(300, 'x');
  const std::vector<Case> cases = {
      {"!ewname.txt", "Stale long name example.txt", false, "Stale long name example.txt"},
      {"!otes.txt", "", true, ""},
      {"!both.txt", "Both notes at once.txt", true, "Both notes at once.txt"},
      // A possible name longer than the room left is cut there, on a
      // character: seven bytes of name, its NUL, two tags and a closing NUL.
      {"!ut.txt", longName, true, std::string(kItemNameSize - 11, 'x')},
      // A name that fills the field leaves no room for notes.
      {std::string(259, 'n'), "lost", true, ""},
  };
  std::vector<uint32_t> ids;
  for (const Case& c : cases) {
    FoundItem item = MakeFile(c.name);
    item.SetNotes(c.possible, c.uncertain);
    ids.push_back(AddItem(store, item, kFat32Root));
  }
  // The notes are checked after a reopen, so they come from the record on disk.
  Reopen();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    FoundItem back;
    ASSERT_EQ(store.ReadItem(ids[i], back), kOk);
    EXPECT_EQ(back.Name(), cases[i].name);
    EXPECT_EQ(back.PossibleName(), cases[i].keptPossible);
    EXPECT_EQ(back.Uncertain(), cases[i].uncertain && cases[i].name.size() < 259);
  }
  std::vector<FoundItem> found;
  // Only four names end in ".txt", because the 259-character name has no extension. The search
  // still reports completion with 1.
  ASSERT_EQ(store.SearchItems("*.txt", found), 1);
  ASSERT_EQ(found.size(), 4u);
  for (const FoundItem& f : found)
    if (f.Name() == "!ewname.txt") EXPECT_EQ(f.PossibleName(), "Stale long name example.txt");
  // A record written without notes has none, whatever follows its name.
  FoundItem plain = MakeFile("plain.txt");
  EXPECT_EQ(plain.PossibleName(), "");
  EXPECT_FALSE(plain.Uncertain());
  // "plain.txt" has its NUL at byte 9, so byte 12 lies past the name. A value there that is no
  // note tag is passed over.
  plain.name[12] = 0x7F;  // not a note: passed over
  EXPECT_EQ(plain.PossibleName(), "");
  EXPECT_FALSE(plain.Uncertain());
}

// Key 0 stands for the smallest key in the relation. Root key 2 is smaller than (1 << 32) + 9, so
// only top.txt is listed.
TEST_F(StoreTest, ReadFolderKeyZeroTakesTheSmallestKey) {
  std::vector<FoundItem> items;
  ASSERT_EQ(store.ReadFolder(0, items), kOk);  // no relation at all
  EXPECT_TRUE(items.empty());

  AddItem(store, MakeFile("deep.txt"), MakeRelationKey(1, 9));
  AddItem(store, MakeFile("top.txt"), kFat32Root);
  ASSERT_EQ(store.ReadFolder(0, items), kOk);
  EXPECT_EQ(Names(items), (std::vector<std::string>{"top.txt"}));
}

// Looking up a key that is absent must not add an empty entry. Relations stays at one key, the
// flushed text has one entry, and the reload finds nothing to count.
TEST_F(StoreTest, AbsentKeyGivesNothingAndIsNeverCreated) {
  AddItem(store, MakeFile("a.txt"), kFat32Root);
  std::vector<FoundItem> items;
  ASSERT_EQ(store.ReadFolder(MakeRelationKey(1, 77), items), kOk);
  uint32_t count = 99;
  ASSERT_EQ(store.CountFolderFiles(MakeRelationKey(1, 77), count), kOk);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(store.Relations().size(), 1u);
  ASSERT_EQ(store.Flush(), kOk);
  EXPECT_EQ(ReadText(RelationFile()), " | 2 - [1]");
  Reopen();
  EXPECT_EQ(store.LoadErrors(), 0u);
}

// Files come before folders, names are compared ignoring case, and names that tie keep the order
// they were added in.
TEST_F(StoreTest, ListingSortsFilesFirstThenNamesIgnoringCase) {
  AddItem(store, MakeFolder("beta", 5), kFat32Root);
  AddItem(store, MakeFile("Zeta.txt"), kFat32Root);
  AddItem(store, MakeFolder("Alpha", 6), kFat32Root);
  AddItem(store, MakeFile("apple.txt"), kFat32Root);
  AddItem(store, MakeFile("Apple.txt"), kFat32Root);  // equal ignoring case: order of addition kept
  std::vector<FoundItem> items;
  ASSERT_EQ(store.ReadFolder(kFat32Root, items), kOk);
  EXPECT_EQ(Names(items), (std::vector<std::string>{"apple.txt", "Apple.txt", "Zeta.txt", "Alpha", "beta"}));
}

// Random names from a seven-character alphabet produce many ties that differ only in case. The
// listing must match std::stable_sort applied to the records read back by id.
TEST_F(StoreTest, LargeListingsSortLikeAPlainStableSort) {
  std::mt19937 rng(7);
  const char letters[] = "aAbB_.0";
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    size_t length = 1 + rng() % 20;
    for (size_t k = 0; k < length; ++k) name.push_back(letters[rng() % (sizeof(letters) - 1)]);
    FoundItem item = (rng() % 4 == 0) ? MakeFolder(name, 100 + i) : MakeFile(name + ".txt", i);
    // The last argument, named in other calls, is false here, so these folders get no folder-name
    // record.
    AddItem(store, item, kFat32Root, false);
  }
  std::vector<FoundItem> items;
  ASSERT_EQ(store.ReadFolder(kFat32Root, items), kOk);
  ASSERT_EQ(items.size(), 3000u);
  std::vector<FoundItem> expected;
  for (uint32_t id = 1; id <= 3000; ++id) {
    FoundItem item;
    ASSERT_EQ(store.ReadItem(id, item), kOk);
    expected.push_back(item);
  }
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  std::stable_sort(expected.begin(), expected.end(), [&](const FoundItem& a, const FoundItem& b) {
    // When only one of the two is a folder, the file sorts first.
    if ((a.isFolder != 0) != (b.isFolder != 0)) return a.isFolder == 0;
    return lower(a.Name()) < lower(b.Name());
  });
  // The listing is compared by item id, because equal names could hide a wrong order.
  for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(+items[i].itemId, +expected[i].itemId) << i;
}

// A picture whose content check is 0 is left out of both listings and searches. The extension is
// compared ignoring case, so "BAD2.JPG" and "raw.NEF" are hidden too. Any other name is shown
// whatever its check.
TEST_F(StoreTest, DamagedPicturesAreHiddenFromListingsAndSearches) {
  struct Case {
    const char* name;
    uint32_t contentCheck;
    bool shown;
  };
  // Extensions compare whole: "odd.pn" is no picture (".png" is).
  const Case cases[] = {
      {"bad.jpg", 0, false}, {"BAD2.JPG", 0, false}, {"good.jpg", 1, true}, {"odd.pn", 0, true},
      {"note.txt", 0, true}, {"plain", 0, true},     {"dot.", 0, true},     {"raw.NEF", 0, false},
  };
  for (const Case& c : cases) AddItem(store, MakeFile(c.name, 10, c.contentCheck), kFat32Root);
  std::vector<FoundItem> listed, found;
  ASSERT_EQ(store.ReadFolder(kFat32Root, listed), kOk);
  // Every group plus ".other" covers every file name, so only the picture rule can leave a name
  // out.
  ASSERT_EQ(store.SearchItems(AllGroupsPattern() + "|.other", found), 1);
  auto names = Names(listed);
  auto foundNames = Names(found);
  for (const Case& c : cases) {
    bool inListing = std::find(names.begin(), names.end(), c.name) != names.end();
    bool inSearch = std::find(foundNames.begin(), foundNames.end(), c.name) != foundNames.end();
    EXPECT_EQ(inListing, c.shown) << c.name;
    EXPECT_EQ(inSearch, c.shown) << c.name;
  }
}

// A folder with objectId n at depth d lists its contents under key (d + 1, n). Key 0 is the root,
// which holds r1 and, through A and B, a1, a2 and b1: 4 files. Folder A holds 3 files, B holds 1,
// and the empty folder adds none.
TEST_F(StoreTest, CountFolderFilesCountsTheWholeSubtree) {
  AddItem(store, MakeFile("r1"), kFat32Root);
  AddItem(store, MakeFolder("A", 10), kFat32Root);
  AddItem(store, MakeFile("a1"), MakeRelationKey(1, 10));
  AddItem(store, MakeFile("a2"), MakeRelationKey(1, 10));
  AddItem(store, MakeFolder("B", 11), MakeRelationKey(1, 10));
  AddItem(store, MakeFile("b1"), MakeRelationKey(2, 11));
  AddItem(store, MakeFolder("Empty", 12), MakeRelationKey(2, 11));
  uint32_t count = 0;
  ASSERT_EQ(store.CountFolderFiles(0, count), kOk);
  EXPECT_EQ(count, 4u);
  ASSERT_EQ(store.CountFolderFiles(MakeRelationKey(1, 10), count), kOk);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(store.CountFolderFiles(MakeRelationKey(2, 11), count), kOk);
  EXPECT_EQ(count, 1u);
}

// A top-level item has an empty path. Deeper paths run from the root down, with a trailing slash.
// FindParents lists the nearest parent first, so Docs, the outermost parent, is last.
TEST_F(StoreTest, ItemPathNamesTheParentsFromTheRootDown) {
  uint32_t docs = AddItem(store, MakeFolder("Docs", 3), kFat32Root);
  AddItem(store, MakeFolder("Old", 4), MakeRelationKey(1, 3));
  uint32_t deep = AddItem(store, MakeFile("x.txt"), MakeRelationKey(2, 4));
  uint32_t top = AddItem(store, MakeFile("top.txt"), kFat32Root);

  FoundItem item;
  std::string path = "junk";
  ASSERT_EQ(store.ReadItem(top, item), kOk);
  ASSERT_EQ(store.ItemPath(item, path), kOk);
  EXPECT_EQ(path, "");
  ASSERT_EQ(store.ReadItem(deep, item), kOk);
  ASSERT_EQ(store.ItemPath(item, path), kOk);
  EXPECT_EQ(path, "Docs/Old/");
  std::vector<FoundItem> parents;
  ASSERT_EQ(store.FindParents(item, parents), kOk);
  ASSERT_EQ(parents.size(), 2u);
  EXPECT_EQ(+parents[1].itemId, docs);
  EXPECT_EQ(+parents[1].objectId, 3u);
}

// Lookups made after new records are added must see those records. The record "deep" is listed
// under (2, 4) and under (1, 5). The smaller key, (1 << 32) + 5, decides, so its path is "Other/".
TEST_F(StoreTest, ItemPathFollowsLaterAdditionsAndTheSmallestOwningKey) {
  AddItem(store, MakeFolder("Docs", 3), kFat32Root);
  uint32_t first = AddItem(store, MakeFile("a.txt"), MakeRelationKey(1, 3));
  FoundItem item;
  std::string path;
  ASSERT_EQ(store.ReadItem(first, item), kOk);
  ASSERT_EQ(store.ItemPath(item, path), kOk);
  EXPECT_EQ(path, "Docs/");
  // Added after the first lookup: a deeper folder, and a record listed twice
  // (the smaller key is where it lives).
  AddItem(store, MakeFolder("Sub", 4), MakeRelationKey(1, 3));
  uint32_t deep = AddItem(store, MakeFile("b.txt"), MakeRelationKey(2, 4));
  AddItem(store, MakeFolder("Other", 5), kFat32Root);
  store.AddRelation(MakeRelationKey(1, 5), deep, 0, nullptr);
  ASSERT_EQ(store.ReadItem(deep, item), kOk);
  ASSERT_EQ(store.ItemPath(item, path), kOk);
  EXPECT_EQ(path, "Other/");
  Reopen();  // the same answers from the loaded relation
  ASSERT_EQ(store.ItemPath(item, path), kOk);
  EXPECT_EQ(path, "Other/");
  ASSERT_EQ(store.ReadItem(first, item), kOk);
  ASSERT_EQ(store.ItemPath(item, path), kOk);
  EXPECT_EQ(path, "Docs/");
}

TEST_F(StoreTest, ParentWithoutFolderNameIsFoundInTheLog) {
  // MakeFile's last argument gives the file objectId 8, the same as the folder. ItemPath must
  // still pick the folder record.
  AddItem(store, MakeFile("decoy", 0, 1, 8), kFat32Root);  // same objectId, but a file
  // Folder 8 has no DirInfo name, so its name must be found by looking through the log for a
  // folder record.
  AddItem(store, MakeFolder("Lost", 8), kFat32Root, /*named=*/false);
  uint32_t inside = AddItem(store, MakeFile("y.txt"), MakeRelationKey(1, 8));
  AddItem(store, MakeFile("orphan.txt"), MakeRelationKey(1, 99));  // its parent is nowhere
  FoundItem item;
  std::string path;
  ASSERT_EQ(store.ReadItem(inside, item), kOk);
  ASSERT_EQ(store.ItemPath(item, path), kOk);
  EXPECT_EQ(path, "Lost/");
  // The orphan's parent exists nowhere, so ItemPath fails and also clears the path.
  ASSERT_EQ(store.ReadItem(inside + 1, item), kOk);
  EXPECT_EQ(store.ItemPath(item, path), kErrInvalidParameter);
  EXPECT_EQ(path, "");
}

TEST_F(StoreTest, FolderCyclesEndEveryWalk) {
  // A (objectId 20) lists B (21), B lists A again, and a key at the deepest
  // depth points back to depth 0 when its depth is increased.
  AddItem(store, MakeFolder("A", 20), kFat32Root);
  AddItem(store, MakeFolder("B", 21), MakeRelationKey(1, 20));
  AddItem(store, MakeFolder("A", 20), MakeRelationKey(2, 21), /*named=*/false);
  AddItem(store, MakeFile("f.txt"), MakeRelationKey(1, 20));
  // The child key of folder 2 at the deepest depth would have depth 0x100000000, which wraps to
  // key 2, the root. That creates a loop back to the start.
  AddItem(store, MakeFolder("Wrap", 2), MakeRelationKey(0xFFFFFFFFu, 30));
  AddItem(store, MakeFolder("Self", 30), MakeRelationKey(0xFFFFFFFFu, 30));
  uint32_t count = 0;
  // Following folders from the root reaches A, B, A again and Wrap. The only file, f.txt, is still
  // counted once.
  ASSERT_EQ(store.CountFolderFiles(0, count), kOk);
  EXPECT_EQ(count, 1u);
  // Only the return code is checked: the count from the deepest key must finish at all.
  ASSERT_EQ(store.CountFolderFiles(MakeRelationKey(0xFFFFFFFFu, 30), count), kOk);

  // Folder names that make the parent chain a loop: 40 is inside 41, 41 inside 40.
  uint32_t p = AddItem(store, MakeFolder("P", 40), MakeRelationKey(3, 41));
  AddItem(store, MakeFolder("Q", 41), MakeRelationKey(3, 40));
  uint32_t leaf = AddItem(store, MakeFile("leaf"), MakeRelationKey(4, 40));
  FoundItem item;
  ASSERT_EQ(store.ReadItem(leaf, item), kOk);
  std::string path;
  // The chain runs leaf to P (40), P to Q (41), then back to P. The walk stops there, giving
  // "Q/P/" and two parents, nearest first.
  ASSERT_EQ(store.ItemPath(item, path), kOk);
  EXPECT_EQ(path, "Q/P/");  // cut where the chain comes back to P
  std::vector<FoundItem> parents;
  ASSERT_EQ(store.FindParents(item, parents), kOk);
  ASSERT_EQ(parents.size(), 2u);
  EXPECT_EQ(+parents[0].itemId, p);
}

// "*.ext" matches a whole extension, ignoring case. ".other" matches files whose extension belongs
// to no group, including names with none or an empty one. Folders never match, so "Folder.doc" is
// absent. Results come sorted by name, ignoring case.
TEST_F(StoreTest, SearchFollowsTheSubstringRules) {
  const char* names[] = {"report.doc", "report.docx", "pic.jpg",   "song.mp3",  "readme",
                         "a.",         "data.xyz",    "UPPER.PDF", "Folder.doc"};
  for (const char* n : names) {
    if (std::string(n) == "Folder.doc")
      AddItem(store, MakeFolder(n, 50), kFat32Root);
    else
      AddItem(store, MakeFile(n, 1), kFat32Root);
  }
  struct Case {
    std::string pattern;
    std::vector<std::string> expected;  // sorted as the search returns them
  };
  const Case cases[] = {
      {"*.docx", {"report.docx"}},  // a whole extension: ".doc" is not ".docx"
      {"*.doc", {"report.doc"}},
      {"*.pdf", {"UPPER.PDF"}},
      {".other", {"a.", "data.xyz", "readme"}},
      {"*.jpg|.other", {"a.", "data.xyz", "pic.jpg", "readme"}},
      {AllGroupsPattern(), {"pic.jpg", "report.doc", "report.docx", "song.mp3", "UPPER.PDF"}},
      {"*.zip", {}},
  };
  for (const Case& c : cases) {
    std::vector<FoundItem> found;
    ASSERT_EQ(store.SearchItems(c.pattern, found), 1) << c.pattern;
    EXPECT_EQ(Names(found), c.expected) << c.pattern;
  }
}

// The file is resized while closed, and Open then takes the sparse size as zero-filled records.
// From 128 MiB on, ".other" is skipped, so "readme" drops out and only the picture is found.
TEST_F(StoreTest, OthersAreNotSearchedInLogsOf128MiBOrMore) {
  AddItem(store, MakeFile("readme", 5), kFat32Root);
  AddItem(store, MakeFile("pic.jpg", 5), kFat32Root);
  store.Close();
  fs::resize_file(LogFile(), 128ull << 20);  // sparse: empty-named records that would count as others
  ASSERT_EQ(store.Open(folder, name), kOk);
  std::vector<FoundItem> found;
  ASSERT_EQ(store.SearchItems("*.jpg|.other", found), 1);
  EXPECT_EQ(Names(found), (std::vector<std::string>{"pic.jpg"}));
}

TEST_F(StoreTest, OthersLimitLiesExactlyAt128MiB) {
  // 387,912 records end 526 bytes below 128 MiB; one record more reaches past it.
  const uint64_t below = (128ull << 20) / kFoundItemSize;
  AddItem(store, MakeFile("readme", 5), kFat32Root);
  for (uint64_t i = 1; i < below; ++i) {
    uint32_t id;
    FoundItem* slot = store.AppendItem(id);
    // Marking each slot as a folder keeps these records out of ".other", so "readme" remains the
    // only match.
    slot->isFolder = 1;
  }
  std::vector<FoundItem> found;
  ASSERT_EQ(store.SearchItems(".other", found), 1);
  EXPECT_EQ(Names(found), (std::vector<std::string>{"readme"}));
  uint32_t id;
  // One more record takes the log past 128 MiB, and ".other" then finds nothing.
  store.AppendItem(id)->isFolder = 1;
  found.clear();
  ASSERT_EQ(store.SearchItems(".other", found), 1);
  EXPECT_TRUE(found.empty());
  EXPECT_GE(SizeOf(LogFile()), 128ull << 20);
}

TEST_F(StoreTest, GarbageRecordsNeverBreakTheReaders) {
  std::mt19937 rng(99);
  store.Close();
  // 64 random records, with every third one's byte 6 forced to 1 so that it claims to be a folder.
  std::vector<uint8_t> log(64 * kFoundItemSize);
  for (uint8_t& b : log) b = static_cast<uint8_t>(rng());
  for (size_t r = 0; r < 64; r += 3) log[r * kFoundItemSize + 6] = 1;  // some claim to be folders
  test::WriteFile(LogFile(), log);
  std::string relation;
  for (int e = 0; e < 40; ++e) {
    // Every entry is well formed: depth 0 to 3, object 0 to 7, and ids 1 to 64, all within the
    // log. The relation loads with no error and only the record contents are garbage.
    relation += " | " + std::to_string((uint64_t(rng() % 4) << 32) | (rng() % 8)) + " - [";
    for (int k = 0, n = 1 + rng() % 6; k < n; ++k)
      relation += (k ? "," : "") + std::to_string(1 + rng() % 64);
    relation += "]";
  }
  test::WriteFile(RelationFile(), relation.data(), relation.size());
  ASSERT_EQ(store.Open(folder, name), kOk);
  EXPECT_EQ(store.LoadErrors(), 0u);
  for (const auto& [key, ids] : store.Relations()) {
    std::vector<FoundItem> items;
    EXPECT_EQ(store.ReadFolder(key, items), kOk);
    uint32_t count;
    EXPECT_EQ(store.CountFolderFiles(key, count), kOk);
  }
  for (uint32_t id = 1; id <= 64; ++id) {
    FoundItem item;
    ASSERT_EQ(store.ReadItem(id, item), kOk);
    // A random record carries a random itemId, so it is set to the id it was read from before
    // ItemPath walks its parents.
    item.itemId = id;
    std::string path;
    store.ItemPath(item, path);
    // However the random parents link, a path must stay finite and below 4096 names of 260 bytes.
    EXPECT_LT(path.size(), 4096u * 260u);
  }
  std::vector<FoundItem> found;
  EXPECT_EQ(store.SearchItems(AllGroupsPattern() + "|.other", found), 1);
}

// Records each percent the search reports. stopAfter is the call number on which the callback asks
// to stop; -1 never stops.
struct CallbackLog {
  std::vector<int32_t> percents;
  int32_t stopAfter = -1;
};

// A nonzero return asks the search to stop. An error passed in would fail the test.
int32_t SearchCallback(void* context, int32_t percent, int32_t error) {
  auto* log = static_cast<CallbackLog*>(context);
  log->percents.push_back(percent);
  EXPECT_EQ(error, 0);
  return static_cast<int32_t>(log->percents.size()) == log->stopAfter ? 1 : 0;
}

// Progress comes after each 200-record block: 200 × 100 / 450 = 44, then 400 × 100 / 450 = 88, and
// 100 at the end.
TEST_F(StoreTest, SearchCallbackReportsEachBlockAndCanStop) {
  for (int i = 0; i < 450; ++i) AddItem(store, MakeFile("f" + std::to_string(i) + ".txt"), kFat32Root);
  CallbackLog log;
  store.SetSearchCallback(&SearchCallback, &log);
  std::vector<FoundItem> found;
  ASSERT_EQ(store.SearchItems("*.txt", found), 1);
  EXPECT_EQ(found.size(), 450u);
  EXPECT_EQ(log.percents, (std::vector<int32_t>{200 * 100 / 450, 400 * 100 / 450, 100}));

  // Stopping on the first call keeps the first block's 200 matches, and the search still returns
  // 1.
  log = CallbackLog{{}, 1};
  found.clear();
  ASSERT_EQ(store.SearchItems("*.txt", found), 1);
  EXPECT_EQ(found.size(), 200u);  // stopped after the first block
  EXPECT_EQ(log.percents.size(), 1u);
}

TEST_F(StoreTest, RecordOffsetsAreSixtyFourBit) {
  // A sparse log of 12.5 million records passes 4 GiB: the next record lies
  // where a 32-bit offset would wrap around.
  store.Close();
  // 12,500,000 records of 346 bytes take 4,325,000,000 bytes, which is more than the 4,294,967,296
  // of 4 GiB.
  const uint64_t existing = 12'500'000;
  { test::WriteFile(LogFile(), "", 0); }
  // Resizing an empty file leaves it sparse, so the test does not write gigabytes. The record
  // count follows from the size alone.
  fs::resize_file(LogFile(), existing * kFoundItemSize);
  ASSERT_EQ(store.Open(folder, name), kOk);
  EXPECT_EQ(store.RecordCount(), existing);
  uint32_t id = AddItem(store, MakeFile("far.txt", 7), kFat32Root);
  EXPECT_EQ(id, existing + 1);
  ASSERT_EQ(store.Flush(), kOk);
  EXPECT_EQ(SizeOf(LogFile()), (existing + 1) * kFoundItemSize);
  FoundItem item;
  ASSERT_EQ(store.ReadItem(id, item), kOk);
  EXPECT_EQ(item.Name(), "far.txt");
  std::vector<FoundItem> items;
  ASSERT_EQ(store.ReadFolder(kFat32Root, items), kOk);
  ASSERT_EQ(items.size(), 1u);
  // A size of 7 shows the record was read from its offset beyond 4 GiB.
  EXPECT_EQ(+items[0].size, 7u);
}

TEST_F(StoreTest, ReadingPastTheEndOfTheLogFails) {
  AddItem(store, MakeFile("a"), kFat32Root);
  FoundItem item;
  // Ids start at 1, so 0 is refused as a parameter. Id 2 is one past the only record and fails as
  // a read.
  EXPECT_EQ(store.ReadItem(0, item), kErrInvalidParameter);
  EXPECT_EQ(store.ReadItem(2, item), kErrReadFault);
}

TEST_F(StoreTest, TornLastRecordIsCountedAndOverwritten) {
  AddItem(store, MakeFile("whole"), kFat32Root);
  store.Close();
  {
    std::FILE* f = std::fopen(LogFile().c_str(), "ab");
    // Four stray bytes make a torn record after the one whole record.
    std::fwrite("torn", 1, 4, f);
    std::fclose(f);
  }
  ASSERT_EQ(store.Open(folder, name), kOk);
  // The torn tail costs one load error. The next record gets id 2 and is written over the tail, so
  // the file ends at exactly two records.
  EXPECT_EQ(store.LoadErrors(), 1u);
  uint32_t id = AddItem(store, MakeFile("next"), kFat32Root);
  EXPECT_EQ(id, 2u);
  ASSERT_EQ(store.Flush(), kOk);
  EXPECT_EQ(SizeOf(LogFile()), 2 * kFoundItemSize);
  FoundItem item;
  ASSERT_EQ(store.ReadItem(2, item), kOk);
  EXPECT_EQ(item.Name(), "next");
}

}  // namespace
}  // namespace nuvarin
