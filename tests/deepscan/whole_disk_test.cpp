// One deep scan of a whole disk (its partition table and both its FAT32
// partitions swept as one area): every file comes back whole from each
// partition, the one formatted again and the one still in use, by carving,
// each ending where its own structure ends although the next file follows in
// the next cluster.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "deepscan/professional_recovery.h"
#include "deepscan/engine_factory.h"
#include "storage/file_type_groups.h"
#include "storage/scan_log_index.h"
#include "tests/support/test_support.h"

namespace nuvarin {
namespace {

namespace fs = std::filesystem;

TEST(WholeDisk, DeepScanOfTwoPartitionsBringsBackEveryIntactFile) {
  test::TempDir dir("nuvarin-whole-disk");
  const fs::path samples = dir.path() / "samples";
  const fs::path image = dir.path() / "disk.img";
  auto made = test::RunCommand(test::FixtureScript("carve_make_samples.sh").string() + " " +
                               test::ShellQuote(samples.string()) + " && " +
                               test::FixtureScript("deepscan_make_two_partition_disk.sh").string() + " " +
                               test::ShellQuote(samples.string()) + " " + test::ShellQuote(image.string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;

  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 1, true, NoLogFolder());
  ASSERT_NE(engine, nullptr);
  if (auto* resumable = dynamic_cast<IResumableScan*>(engine.get()); resumable && resumable->Resuming()) {
    ScanLogIndex::Instance().RemoveEntry(resumable->PreviousScanFolder());
    resumable->ClearResuming();
  }
  engine->SetProgressCallback(nullptr, nullptr, nullptr, 100);
  ASSERT_EQ(engine->OpenLog(nullptr), 0);
  std::vector<FoundItem> found;
  ASSERT_EQ(engine->SearchItems(PatternForGroups({FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo,
                                                   FileGroup::kDocument, FileGroup::kArchive, FileGroup::kOthers}),
                                 found),
            0);

  // Every finding's bytes, and how many findings hold them.
  std::map<std::vector<uint8_t>, int> recovered;
  for (const FoundItem& item : found) {
    if (item.isFolder) continue;
    const fs::path out = dir.path() / "out" / (std::to_string(item.sourceKind) + "-" + std::to_string(item.itemId));
    if (engine->RecoverItem(&item, out, 0) == 0) ++recovered[test::ReadFile(out)];
  }
  // Kinds whose structure tells no end (a Photoshop file, Matroska written
  // live) run on to the next file's sector, whole but with a tail.
  const std::set<std::string> endless = {"picture.psd", "live.mkv"};
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(samples)) {
    const std::string name = entry.path().filename().string();
    if (name == "list" || endless.count(name)) continue;
    ++files;
    SCOPED_TRACE(name);
    const auto it = recovered.find(test::ReadFile(entry.path()));
    const int copies = it == recovered.end() ? 0 : it->second;
    // Once from each partition, carved (the live files of the other
    // partition are no deleted files, which its directory entries would
    // list).
    EXPECT_GE(copies, 2);
  }
  EXPECT_GT(files, 50u);
}

}  // namespace
}  // namespace nuvarin
