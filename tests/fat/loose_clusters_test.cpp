// Later clusters of deleted folders that no walk from the folder's first
// cluster reaches (tests/fixtures/fat_loose_clusters.sh): one lies in a gap
// before its folder, where the writer started again at the front; others
// belong to a folder whose first cluster a new file took. And a deleted file
// written where the allocator wrapped around the end of the volume. The
// Sleuth Kit finds the loose clusters' files only as orphans; the scan must
// bring back each of them, byte for byte, in its folder where one can be
// proved and in the volume's lost-files folder otherwise.
#include <gtest/gtest.h>

#include <set>

#include "fat/fast_fat_recovery.h"
#include "tests/fat/fat_image_fixture.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

using test::TempDir;

class LooseClusters : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RequireTools({"mkfs.fat", "mcopy", "mdeltree", "mshowfat", "faketime", "python3", "fls", "icat"});
    test::CommandResult r = test::RunCommand(test::ShellQuote(test::FixtureScript("fat_loose_clusters.sh").string()) +
                                             " " + test::ShellQuote(image_.string()) + " " +
                                             test::ShellQuote(originals_.string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    engine_.SetProgressCallback(nullptr, &test::FileReports::Callback, &reports_, 100);
    ASSERT_EQ(test::OpenAndScan(engine_, image_), 0);
    tree_ = test::WalkTree(engine_);
    std::vector<uint8_t> list = test::ReadFile(originals_ / "deleted.txt");
    for (const std::string& path : test::Lines(std::string(list.begin(), list.end()))) deleted_.insert(path);
  }

  std::vector<uint8_t> Recover(const FoundItem& item) {
    const std::filesystem::path out = dir_ / "out" / std::to_string(item.itemId);
    EXPECT_EQ(engine_.RecoverItem(&item, out, 0), 0) << item.Name();
    return test::ReadFile(out);
  }

  TempDir dir_{"fatloose"};
  std::filesystem::path image_ = dir_ / "loose.img";
  std::filesystem::path originals_ = dir_ / "originals";
  CFastFatRecovery engine_{test::NewScanFolder()};
  test::FileReports reports_;
  std::map<std::string, FoundItem> tree_;
  std::set<std::string> deleted_;
};

TEST_F(LooseClusters, EveryFileComesBackInItsFolderOrInTheLostFilesFolder) {
  std::set<std::string> files;
  for (const auto& [path, item] : tree_)
    if (!item.isFolder) files.insert(path);
  // The gap's own file, whose clusters the later files took, is listed too.
  std::set<std::string> expected = deleted_;
  expected.insert("!arly.bin");
  EXPECT_EQ(files, expected);
  ASSERT_EQ(tree_.count("LostFiles/"), 1u);
  EXPECT_EQ(uint32_t{tree_.at("LostFiles/").isDeleted}, 1u);

  for (const std::string& path : deleted_) {
    SCOPED_TRACE(path);
    auto it = tree_.find(path);
    ASSERT_NE(it, tree_.end());
    EXPECT_EQ(Recover(it->second), test::ReadFile(originals_ / path));
    // Past the end of the volume the data goes on at the front: a guess.
    EXPECT_EQ(engine_.ConditionOf(it->second).condition,
              path == "Later/Wrapped around.txt" ? FindingCondition::kUncertain : FindingCondition::kGood);
  }
  EXPECT_TRUE(engine_.Report().Clean());
}

TEST_F(LooseClusters, WhatTheOracleFindsOnlyAsOrphansComesBackByteExact) {
  std::multiset<std::vector<uint8_t>> ours;
  for (const auto& [path, item] : tree_)
    if (!item.isFolder && path != "!arly.bin") ours.insert(Recover(item));
  test::CommandResult r = test::RunCommand("fls -rdp " + test::ShellQuote(image_.string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  size_t orphans = 0;
  for (const std::string& line : test::Lines(r.output)) {
    if (line.find("$OrphanFiles/") == std::string::npos) continue;
    const size_t star = line.find("* ");
    ASSERT_NE(star, std::string::npos) << line;
    const std::string inode = line.substr(star + 2, line.find(':', star) - star - 2);
    SCOPED_TRACE(line);
    EXPECT_EQ(ours.count(test::OracleBytes(image_, inode)), 1u);
    ++orphans;
  }
  // The snapshots of the folder's second and third clusters (its chain is
  // gone), and the thirteen notes behind the lost first cluster.
  EXPECT_EQ(orphans, 21u);
}

}  // namespace
}  // namespace nuvarin
