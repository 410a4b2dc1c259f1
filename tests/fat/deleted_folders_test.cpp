// Deleted folders whose entries fill several clusters, on volumes made by
// mkfs.fat and mtools: the folders' chains are cleared, and their later
// clusters lie between the files' data and the clusters of other folders
// written at the same time (tests/fixtures/fat_deleted_folders.sh), or after
// all the data of a folder copied whole with its subfolder
// (tests/fixtures/fat_copied_folder.sh).
#include <gtest/gtest.h>

#include <vector>

#include "fat/fast_fat_recovery.h"
#include "tests/support/bad_sector_image.h"
#include "tests/fat/fat_image_fixture.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

using test::FatVolume;
using test::TempDir;

struct FoldersCase {
  const char* script;
  const char* kind;
  std::vector<const char*> folders;  // every deleted folder, as the tree names it
  const char* probeFolder;           // a folder of several clusters
  const char* probe;                 // a file listed in a later one (null: the last listed)
};

const FoldersCase kCases[] = {
    {"fat_deleted_folders.sh", "16", {"Big Folder/", "Other/", "Big Folder/Inner Part/"}, "Big Folder/",
     "Big Folder/Last letter.txt"},
    {"fat_deleted_folders.sh", "32", {"Big Folder/", "Other/", "Big Folder/Inner Part/"}, "Big Folder/",
     "Big Folder/Last letter.txt"},
    {"fat_copied_folder.sh", "16", {"Holiday Photos 2024/", "Holiday Photos 2024/Edited Copies/"},
     "Holiday Photos 2024/", nullptr},
    {"fat_copied_folder.sh", "32", {"Holiday Photos 2024/", "Holiday Photos 2024/Edited Copies/"},
     "Holiday Photos 2024/", nullptr},
};

FatVolume BuildFoldersVolume(const TempDir& dir, const std::string& script, const std::string& kind) {
  FatVolume v{dir / ("folders" + kind + ".img"), dir / ("originals" + kind)};
  test::CommandResult r = test::RunCommand(test::ShellQuote(test::FixtureScript(script).string()) +
                                           " " + kind + " " + test::ShellQuote(v.image.string()) + " " +
                                           test::ShellQuote(v.originals.string()));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return v;
}

class DeletedFolders : public ::testing::TestWithParam<FoldersCase> {
 protected:
  void SetUp() override {
    test::RequireTools({"mkfs.fat", "mcopy", "mdeltree", "faketime", "fls"});
    volume_ = BuildFoldersVolume(dir_, GetParam().script, GetParam().kind);
    engine_.SetProgressCallback(nullptr, &test::FileReports::Callback, &reports_, 100);
    ASSERT_EQ(test::OpenAndScan(engine_, volume_.image), 0);
    tree_ = test::WalkTree(engine_);
    std::vector<uint8_t> list = test::ReadFile(volume_.originals / "deleted.txt");
    deleted_ = test::Lines(std::string(list.begin(), list.end()));
  }

  TempDir dir_{"fatfolders"};
  FatVolume volume_;
  CFastFatRecovery engine_{test::NewScanFolder()};
  test::FileReports reports_;
  std::map<std::string, FoundItem> tree_;
  std::vector<std::string> deleted_;
};

TEST_P(DeletedFolders, EveryFileComesBackInItsFolder) {
  std::set<std::string> expected(deleted_.begin(), deleted_.end());
  std::set<std::string> files;
  for (const auto& [path, item] : tree_)
    if (!item.isFolder) files.insert(path);
  // The same files, each under its own folder: a cluster of one folder taken
  // for the next cluster of another would move its files.
  EXPECT_EQ(files, expected);
  for (const char* folder : GetParam().folders) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(tree_.count(folder), 1u);
    EXPECT_EQ(uint32_t{tree_.at(folder).isDeleted}, 1u);
  }
  EXPECT_EQ(tree_.count("Kept/"), 0u);
}

TEST_P(DeletedFolders, FindsMoreThanTheOracleNamesAndRecoversThemByteExact) {
  // The Sleuth Kit names only the files of each folder's first cluster; the
  // rest are orphans without names.
  std::map<std::string, test::OracleEntry> oracle = test::OracleDeleted(volume_.image);
  size_t oracleFiles = 0;
  for (const auto& [path, entry] : oracle) {
    if (entry.isFolder) continue;
    ++oracleFiles;
    EXPECT_EQ(tree_.count(path), 1u) << path;
  }
  EXPECT_LT(oracleFiles, deleted_.size() / 2);

  for (const std::string& path : deleted_) {
    SCOPED_TRACE(path);
    auto it = tree_.find(path);
    ASSERT_NE(it, tree_.end());
    const FoundItem& item = it->second;
    std::filesystem::path out = dir_ / "out" / std::to_string(item.itemId);
    reports_.ends.clear();
    EXPECT_EQ(engine_.RecoverItem(&item, out, 0), 0);
    EXPECT_EQ(test::ReadFile(out), test::ReadFile(volume_.originals / path));
  }
}

// A later cluster of a deleted folder that cannot be read is found by no
// walk: the files whose entries it held are missing, no other file moves
// into a wrong folder, and the scan says which sector it could not read
// instead of reporting every sector read.
TEST_P(DeletedFolders, AnUnreadableLaterClusterIsReported) {
  std::string why;
  if (!test::BadSectorImage::Available(why)) GTEST_SKIP() << why;
  const std::string folder = GetParam().probeFolder;
  std::string probe = GetParam().probe != nullptr ? GetParam().probe : "";
  for (const auto& [path, item] : tree_) {
    const bool inFolder = path.rfind(folder, 0) == 0 && path.find('/', folder.size()) == std::string::npos;
    if (GetParam().probe == nullptr && inFolder && !item.isFolder &&
        (probe.empty() || item.entrySector > tree_.at(probe).entrySector))
      probe = path;
  }
  const FoundItem& last = tree_.at(probe);
  const uint64_t bad = last.entrySector;
  const uint32_t firstCluster = tree_.at(folder).objectId;
  const uint64_t folderStart = last.volumeStartSector + last.dataStartSector +
                               uint64_t{firstCluster - 2} * (last.clusterSize / 512);
  ASSERT_GE(bad, folderStart + last.clusterSize / 512) << "the entry lies in a later cluster of its folder";
  ASSERT_TRUE(engine_.Report().Clean());

  test::BadSectorImage served;
  ASSERT_TRUE(served.Start(volume_.image, {{bad, 1}}));
  CFastFatRecovery damaged{test::NewScanFolder()};
  ASSERT_EQ(test::OpenAndScan(damaged, served.file()), 0);
  EXPECT_EQ(damaged.Report().UnreadableRanges(), (std::vector<ByteRange>{{bad * 512, 512}}));
  std::map<std::string, FoundItem> tree = test::WalkTree(damaged);
  EXPECT_EQ(tree.count(probe), 0u);
  EXPECT_GE(tree.size(), tree_.size() / 2);
  for (const auto& [path, item] : tree) {
    SCOPED_TRACE(path);
    ASSERT_EQ(tree_.count(path), 1u);
    const uint64_t was = tree_.at(path).entrySector, now = item.entrySector;
    EXPECT_EQ(now, was);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeletedFolders, ::testing::ValuesIn(kCases), [](const auto& info) {
  const std::string script = info.param.script;
  return (script == "fat_copied_folder.sh" ? std::string("copied_fat") : std::string("fat")) + info.param.kind;
});

}  // namespace
}  // namespace nuvarin
