// The deep scan's folder tree, as the desktop program's folder view walks it:
// a file that the fast phase found in the live tree and the sweep's directory
// search found again is shown once, under its real folder, as in the merged
// listing.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "deepscan/engine_factory.h"
#include "storage/resumable_scan.h"
#include "storage/scan_log_index.h"
#include "tests/support/test_support.h"

namespace nuvarin {
namespace {

namespace fs = std::filesystem;

TEST(DeepScanTree, AFileOfTheFastPhaseIsNotShownAgainUnderLostFolders) {
  test::TempDir dir("nuvarin-deep-tree");
  const fs::path image = dir / "card.img", manifest = dir / "card.manifest";
  auto made = test::RunCommand(test::ShellQuote(test::FixtureScript("sample_fat32.sh").string()) + " " +
                               test::ShellQuote(image.string()) + " " + test::ShellQuote(manifest.string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;

  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 1, true, NoLogFolder());
  ASSERT_NE(engine, nullptr);
  if (auto* resumable = dynamic_cast<IResumableScan*>(engine.get()); resumable && resumable->Resuming()) {
    const fs::path previous = resumable->PreviousScanFolder();
    resumable->ClearResuming();
    ScanLogIndex::Instance().RemoveEntry(previous);
  }
  engine->SetProgressCallback(nullptr, nullptr, nullptr, 100);
  ASSERT_EQ(engine->OpenLog(nullptr), 0);

  // Every file of the tree by name, with the folder path it is shown under.
  std::map<std::string, std::vector<std::string>> shown;
  std::function<void(const FoundItem*, uint32_t, const std::string&)> walk =
      [&](const FoundItem* folder, uint32_t level, const std::string& path) {
        std::vector<FoundItem> items;
        ASSERT_EQ(engine->ReadFolder(folder, level, items), 0) << path;
        for (const FoundItem& item : items) {
          const std::string name(item.Name());
          const std::string at = path.empty() ? name : path + "/" + name;
          if (!item.isFolder) {
            shown[name].push_back(at);
          } else if (level < 8) {
            walk(&item, level + 1, at);
          }
        }
      };
  walk(nullptr, 0, "");

  const std::vector<uint8_t> bytes = test::ReadFile(manifest);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::string onCard = line.substr(1, line.find('\t') - 1);  // without the leading "/"
    const std::string name = onCard.substr(onCard.rfind('/') + 1);
    SCOPED_TRACE(onCard);
    ASSERT_EQ(shown[name].size(), 1u) << testing::PrintToString(shown[name]);
    // Folders with a short name only ("DCIM") are shown in lower case.
    EXPECT_EQ(platform::AsciiLower(shown[name][0]), platform::AsciiLower(onCard));
    ++checked;
  }
  EXPECT_EQ(checked, 5);
}

// A live folder whose first cluster both FATs call free: the sweep reads that
// cluster, and the directory search, which never sees the folder's entry in
// the root (allocated space is not swept), reads it from the root through
// the folder's ".." entry: the folder keeps its name and place instead of
// becoming "LostFolder<cluster>", and no file is shown twice.
TEST(DeepScanTree, AFolderTheTableLostKeepsItsNameAndPlace) {
  test::TempDir dir("nuvarin-deep-table");
  auto built = test::RunCommand(test::ShellQuote(test::FixtureScript("fat_damaged_table.sh").string()) + " build " +
                                test::ShellQuote(dir.path().string()));
  ASSERT_EQ(built.exitCode, 0) << built.output;
  const fs::path image = dir / "both-copies.img";
  auto damaged = test::RunCommand(test::ShellQuote(test::FixtureScript("fat_damaged_table.sh").string()) + " damage " +
                                  test::ShellQuote(dir.path().string()) + " both-copies " +
                                  test::ShellQuote(image.string()));
  ASSERT_EQ(damaged.exitCode, 0) << damaged.output;

  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 1, true, NoLogFolder());
  ASSERT_NE(engine, nullptr);
  if (auto* resumable = dynamic_cast<IResumableScan*>(engine.get()); resumable && resumable->Resuming()) {
    const fs::path previous = resumable->PreviousScanFolder();
    resumable->ClearResuming();
    ScanLogIndex::Instance().RemoveEntry(previous);
  }
  engine->SetProgressCallback(nullptr, nullptr, nullptr, 100);
  ASSERT_EQ(engine->OpenLog(nullptr), 0);
  std::map<std::string, int> shown;
  std::function<void(const FoundItem*, uint32_t, const std::string&)> walk =
      [&](const FoundItem* folder, uint32_t level, const std::string& path) {
        std::vector<FoundItem> items;
        ASSERT_EQ(engine->ReadFolder(folder, level, items), 0) << path;
        for (const FoundItem& item : items) {
          const std::string at = path + std::string(item.Name());
          if (!item.isFolder) {
            ++shown[at];
          } else if (level < 8) {
            walk(&item, level + 1, at + "/");
          }
        }
      };
  walk(nullptr, 0, "");
  for (const auto& [path, count] : shown) {
    EXPECT_EQ(path.find("LostFolder"), std::string::npos) << path;
    EXPECT_EQ(count, 1) << path;
  }
  // The folder's first cluster lists files 0 to 2: the deleted one and the
  // two live ones the sweep found there.
  for (const char* path : {"Old Projects/Project plan number 0 of the year.txt",
                           "Old Projects/Project plan number 1 of the year.txt",
                           "Old Projects/Project plan number 2 of the year.txt",
                           "Old Projects/Project plan number 9 of the year.txt"})
    EXPECT_EQ(shown.count(path), 1u) << path;
}

}  // namespace
}  // namespace nuvarin
