// The scan log store meets damaged companion files and failing writes: what is
// well formed loads, the rest is counted, and a failed write is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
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

// Reads the whole file as raw bytes into a string, so a relation file can be compared character
// for character.
std::string ReadText(const fs::path& p) {
  auto bytes = test::ReadFile(p);
  return std::string(bytes.begin(), bytes.end());
}

// Damaged "_Relation" texts: what is well formed loads, the rest is counted.
TEST(StoreDamage, DamagedRelationLoadsWhatIsWellFormed) {
  // Each case holds the exact text written as the relation file, the relations the reopened store
  // should hold, and how many load errors it should count.
  struct Case {
    const char* text;
    std::map<RelationKey, std::vector<uint32_t>> expected;
    size_t errors;
  };
  // Worked case: with three records in the log, " | 2 - [4,1,0,-5]" keeps only id 1. Id 4 lies
  // past the end, 0 is no valid id and -5 is negative, which gives three errors. A run of text
  // before the first separator, as in "garbage | 2 - [1]", costs one error but leaves the entry
  // after it intact.
  const Case cases[] = {
      {" | 2 - [1,2] | 7 - [3]", {{2, {1, 2}}, {7, {3}}}, 0},
      {"garbage | 2 - [1]", {{2, {1}}}, 1},
      {"garbage without any entry", {}, 1},
      {" | 2 - [1,2 | 7 - [3]", {{7, {3}}}, 1},            // unbalanced bracket
      {" | 2 - 1,2] | 7 - [3]", {{7, {3}}}, 1},            // no opening bracket
      {" | 2 - [1]] | 7 - [3]", {{2, {1}}, {7, {3}}}, 1},  // stray text after a list
      {" | 99999999999999999999999 - [1]", {}, 1},         // key does not fit 64 bits
      {" | 2 - [1,99999999999,3]", {{2, {1, 3}}}, 1},      // id does not fit 32 bits
      {" | 2 - [1,x,,3]", {{2, {1, 3}}}, 2},
      {" | 2 - [4,1,0,-5]", {{2, {1}}}, 3},  // past the end (3 records), 0, negative
      {" | 2 - []", {}, 1},
      {" | abc - [1]", {}, 1},
      {" | 2 - [1] | 2 - [3]", {{2, {1, 3}}}, 0},  // a key written twice is merged
      {"", {}, 0},
  };
  // Each case gets a fresh folder, so no file from an earlier case is read again.
  for (const Case& c : cases) {
    test::TempDir dir{"relation"};
    {
      // A first store builds a real log of three records under key 2. Its scope ends before the
      // relation file is replaced, so the reopened store sees only the planted text.
      ScanLogStore store;
      ASSERT_EQ(store.Open(dir.path(), "log"), kOk);
      // Three records make ids 1 to 3 valid, which is why 4 counts as past the end.
      for (int i = 0; i < 3; ++i) AddItem(store, MakeFile("f"), 2);
    }
    // The length comes from strlen, so the empty case writes an empty file rather than a lone NUL.
    test::WriteFile(dir / "log_Relation", c.text, std::strlen(c.text));
    ScanLogStore store;
    // Damage never fails Open: a bad entry is skipped and counted in LoadErrors.
    ASSERT_EQ(store.Open(dir.path(), "log"), kOk) << c.text;
    EXPECT_EQ(store.Relations(), c.expected) << c.text;
    EXPECT_EQ(store.LoadErrors(), c.errors) << c.text;
  }
}

// After a damaged load, the next Flush rewrites the relation file from memory. The unclosed entry
// for key 3 and its trailing text disappear, and the new record joins key 2.
TEST(StoreDamage, RewriteAfterDamageLeavesACleanRelationFile) {
  test::TempDir dir{"relation"};
  {
    ScanLogStore store;
    ASSERT_EQ(store.Open(dir.path(), "log"), kOk);
    AddItem(store, MakeFile("a"), 2);
    AddItem(store, MakeFile("b"), 2);
  }
  // The second entry never closes its bracket, so key 3 is dropped as one error while key 2 keeps
  // [1].
  const std::string damaged = " | 2 - [1] | 3 - [2, trailing text that is long and damaged";
  test::WriteFile(dir / "log_Relation", damaged.data(), damaged.size());
  ScanLogStore store;
  ASSERT_EQ(store.Open(dir.path(), "log"), kOk);
  EXPECT_EQ(store.LoadErrors(), 1u);
  // Two records already exist in the log, so this one gets id 3, which is the 3 expected in the
  // rewritten text.
  AddItem(store, MakeFile("c"), 2);
  ASSERT_EQ(store.Flush(), kOk);
  // An exact match shows the file was replaced whole rather than appended to.
  EXPECT_EQ(ReadText(dir / "log_Relation"), " | 2 - [1,3]");
}

TEST(StoreDamage, RandomRelationTextNeverBreaksTheLoad) {
  // The fixed seed makes a failing round repeat. The alphabet holds the relation syntax, digits
  // and one stray letter, so many texts come close to being well formed.
  std::mt19937 rng(1234);
  const char alphabet[] = " |-[],0123456789x";
  test::TempDir dir{"relation"};
  {
    ScanLogStore store;
    ASSERT_EQ(store.Open(dir.path(), "log"), kOk);
    // Five records make ids 1 to 5 the only ones a loaded list may hold.
    for (int i = 0; i < 5; ++i) AddItem(store, MakeFile("f"), 2);
  }
  for (int round = 0; round < 300; ++round) {
    std::string text;
    size_t length = rng() % 200;
    // The size is taken minus one so that the array's terminating NUL is never picked.
    for (size_t i = 0; i < length; ++i) text.push_back(alphabet[rng() % (sizeof(alphabet) - 1)]);
    test::WriteFile(dir / "log_Relation", text.data(), text.size());
    ScanLogStore store;
    ASSERT_EQ(store.Open(dir.path(), "log"), kOk);
    // Whatever the text, every key that loads has a non-empty list of ids that exist in the log.
    for (const auto& [key, ids] : store.Relations()) {
      EXPECT_FALSE(ids.empty());
      for (uint32_t id : ids) EXPECT_TRUE(id >= 1 && id <= 5) << text;
    }
    std::vector<FoundItem> items;
    // Key 0 and the subtree count must still succeed on whatever relation survived the load.
    EXPECT_EQ(store.ReadFolder(0, items), kOk);
    uint32_t count;
    EXPECT_EQ(store.CountFolderFiles(0, count), kOk);
  }
}

TEST(StoreDamage, DirInfoOfOddSizeLoadsItsWholeRecords) {
  test::TempDir dir{"dirinfo"};
  {
    ScanLogStore store;
    ASSERT_EQ(store.Open(dir.path(), "log"), kOk);
    AddItem(store, MakeFolder("One", 5), 2);
    AddItem(store, MakeFolder("Two", 6), 2);
  }
  auto bytes = test::ReadFile(dir / "log_DirInfo");
  // Each DirInfo record is 268 bytes, and only the two folders have one, so the file is 536 bytes.
  ASSERT_EQ(bytes.size(), 2 * 268u);
  DirInfoRecord past{};
  past.objectId = 7;
  // The first error: the planted record names item 40, and the log has only two items, so the
  // record is rejected.
  past.itemId = 40;  // beyond the two records of the log
  std::memcpy(past.name, "Ghost", 6);
  bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&past), reinterpret_cast<uint8_t*>(&past) + 268);
  // The second error: 100 bytes cannot make up a whole 268-byte record. That leaves the two
  // original names, with "Two" still second.
  bytes.resize(bytes.size() + 100, 0xAB);  // a torn record
  test::WriteFile(dir / "log_DirInfo", bytes);
  ScanLogStore store;
  ASSERT_EQ(store.Open(dir.path(), "log"), kOk);
  ASSERT_EQ(store.FolderNames().size(), 2u);
  EXPECT_STREQ(store.FolderNames()[1].name, "Two");
  EXPECT_EQ(store.LoadErrors(), 2u);
}

TEST(StoreWriteFailure, FailedBlockWriteIsKeptAndReturnedByFlush) {
  test::TempDir dir{"full"};
  // Open follows the link, so the log file itself is /dev/full.
  fs::create_symlink("/dev/full", dir / "log");  // every write fails with "disk full"
  ScanLogStore store;
  ASSERT_EQ(store.Open(dir.path(), "log"), kOk);
  // These 200 records fill one block that is still in memory, so nothing has been written yet and
  // no error is recorded.
  for (int i = 0; i < 200; ++i) AddItem(store, MakeFile("f"), 2);
  EXPECT_EQ(store.FirstWriteError(), kOk);
  uint32_t id = 0;
  // The 201st append pushes out the block and the write fails. The slot is still handed out, and
  // the failure is kept for FirstWriteError and Flush.
  ASSERT_NE(store.AppendItem(id), nullptr);
  EXPECT_EQ(store.FirstWriteError(), kErrDiskFull);
  EXPECT_EQ(store.Flush(), kErrDiskFull);
  // The error is not cleared once it has been reported.
  EXPECT_EQ(store.Flush(), kErrDiskFull);  // still reported once the buffer is empty
}

TEST(StoreOpen, OpenReportsAFolderThatCannotBeCreated) {
  test::TempDir dir{"open"};
  test::WriteFile(dir / "file", "x", 1);
  ScanLogStore store;
  // The folder would have to lie below a regular file, so it cannot be created and Open fails.
  EXPECT_NE(store.Open(dir / "file" / "sub", "log"), kOk);
  EXPECT_FALSE(store.IsOpen());
  uint32_t id = 5;
  // A store that never opened hands out no slot and sets the id to 0, overwriting the 5 it was
  // given.
  EXPECT_EQ(store.AppendItem(id), nullptr);
  EXPECT_EQ(id, 0u);
  std::vector<FoundItem> items;
  // A search returns 0 on a closed store, where a completed search returns 1.
  EXPECT_EQ(store.SearchItems("*.jpg", items), 0);
}

}  // namespace
}  // namespace nuvarin
