// The scan job through the real factory: an engine per target, failure when
// an area cannot be opened, a fresh scan folder before a deleted-file scan,
// and the preparation that tells which deep scans can be continued.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "jobs/scan_job.h"
#include "jobs/search_job.h"
#include "storage/file_type_groups.h"
#include "storage/scan_log_index.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace nuvarin {
namespace {

class RecordingView : public NullJobView {
 public:
  std::vector<JobStage> stages;
  void OnStage(const JobStage& stage) override { stages.push_back(stage); }
};

TEST(ScanJob, Ext4TargetGetsAnEngineAndAnEmptyScan) {
  test::TempDir dir("nuvarin-scanjob");
  std::string img = (dir / "ext4.img").string();
  ASSERT_EQ(test::RunCommand("truncate -s 4M " + test::ShellQuote(img) + " && mkfs.ext4 -q -F " +
                             test::ShellQuote(img)).exitCode, 0);
  JobTarget target;
  target.area.imagePath = img;
  target.description = "image";
  std::vector<JobTarget*> targets = {&target};
  RecordingView view;
  JobControl control;
  ScanJob job(view, control);
  EXPECT_EQ(job.Run(targets, false), kJobFinished);
  ASSERT_NE(target.engine, nullptr);
  EXPECT_TRUE(target.scanned);
  EXPECT_EQ(target.scanResult, 0);
  EXPECT_EQ(target.engine->GetItemCount(), 0u);
  EXPECT_TRUE(control.Done());
  ASSERT_EQ(view.stages.size(), 1u);
}

TEST(ScanJob, UnopenableTargetFailsAndLaterTargetsAreNotScanned) {
  test::TempDir dir("nuvarin-scanjob");
  std::string good = (dir / "ext4.img").string();
  ASSERT_EQ(test::RunCommand("truncate -s 4M " + test::ShellQuote(good) + " && mkfs.ext4 -q -F " +
                             test::ShellQuote(good)).exitCode, 0);
  JobTarget missing, later;
  missing.area.imagePath = dir / "missing.img";
  later.area.imagePath = good;
  std::vector<JobTarget*> targets = {&missing, &later};
  NullJobView view;
  JobControl control;
  ScanJob job(view, control);
  EXPECT_EQ(job.Run(targets, false), kJobFailed);
  EXPECT_EQ(missing.engine, nullptr);
  EXPECT_FALSE(later.scanned);
  EXPECT_TRUE(control.Done());
}

// The search job hands out each finding with its condition, judged on its
// worker from the volume as it is now (a FAT volume where a new file was
// written over part of a deleted one).
TEST(SearchJob, FindingsCarryTheirCondition) {
  test::TempDir dir("nuvarin-searchjob");
  const std::string img = (dir / "states.img").string();
  test::CommandResult made = test::RunCommand(test::ShellQuote(test::FixtureScript("finding_condition.sh").string()) +
                                              " fat16 " + test::ShellQuote(img));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  JobTarget target;
  target.area.imagePath = img;
  NullJobView quiet;
  JobControl scanControl, searchControl;
  ASSERT_EQ(ScanJob(quiet, scanControl).Run({&target}, false), kJobFinished);
  SearchFindings found;
  SearchJob(quiet, searchControl).Run({&target}, AllGroupsPattern(), found);
  std::map<std::string, std::string> conditions;
  for (const FindingView& f : found) conditions[std::string(f.item.Name())] = FindingStateText(f.condition);
  const std::map<std::string, std::string> want = {{"old report.txt", "overwritten 42%"},
                                                   {"intact photo.jpg", "good"},
                                                   {"not a document.pdf", "damaged"},
                                                   {"written around.txt", "uncertain"}};
  for (const auto& [name, text] : want) EXPECT_EQ(conditions[name], text) << name;
}

// A 2 MiB area of zeros holding one picture of type `ext` at sector 128.
std::string MakeImageWithPicture(const test::TempDir& dir, const std::string& name, const std::string& ext) {
  std::string img = (dir / name).string(), pic = (dir / ("picture." + ext)).string();
  test::CommandResult made = test::RunCommand(
      "rm -f " + test::ShellQuote(img) + " && truncate -s 2M " + test::ShellQuote(img) +
      " && convert -size 64x64 gradient:red-blue " + test::ShellQuote(pic) + " && dd if=" + test::ShellQuote(pic) +
      " of=" + test::ShellQuote(img) + " bs=512 seek=128 conv=notrunc status=none");
  EXPECT_EQ(made.exitCode, 0) << made.output;
  return img;
}

// The extensions of the pictures the search lists for `target`.
std::set<std::string> PictureKinds(JobTarget& target) {
  NullJobView quiet;
  JobControl control;
  SearchFindings found;
  SearchJob(quiet, control).Run({&target}, PatternForGroups({FileGroup::kPhoto}), found);
  std::set<std::string> kinds;
  for (const FindingView& f : found) kinds.insert(std::filesystem::path(std::string(f.item.Name())).extension());
  return kinds;
}

// The folder of the index entry recorded for an image; empty when none.
std::filesystem::path RecordedFolder(const std::string& img) {
  for (const ScanIndexEntry& e : ScanLogIndex::Instance().Entries()) {
    if (e.imagePath == platform::Utf8ToUtf16(img)) return platform::Utf16ToUtf8(e.scanFolder);
  }
  return {};
}

// Deep scans of two images are recorded; a second scan of both is prepared:
// both can continue, and the answer decides per target. A target continued
// goes on in its own earlier folder with its own logs (the preparation of the
// other target must not send it elsewhere); a target started afresh loses its
// earlier folder. Either way each lists its own picture.
TEST(ScanJob, PreparedDeepScansContinueOrStartAfreshAsAnswered) {
  test::TempDir dir("nuvarin-scanjob");
  struct Case {
    bool continueFirst, continueSecond;
  } cases[] = {{true, true}, {false, true}, {true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.continueFirst) + std::to_string(c.continueSecond));
    JobTarget first, second;
    first.area.imagePath = MakeImageWithPicture(dir, "first.img", "jpg");
    second.area.imagePath = MakeImageWithPicture(dir, "second.img", "png");
    std::vector<JobTarget*> targets = {&first, &second};
    NullJobView quiet;
    {
      JobControl control;
      ScanPlan plan = PrepareScan(targets, true);
      ASSERT_TRUE(plan.AllCreated());
      EXPECT_TRUE(plan.Resumable().empty());
      ASSERT_EQ(ScanJob(quiet, control).Run(plan), kJobFinished);
    }
    const std::filesystem::path before[2] = {RecordedFolder(first.area.imagePath.string()),
                                             RecordedFolder(second.area.imagePath.string())};
    ASSERT_FALSE(before[0].empty());
    ASSERT_FALSE(before[1].empty());
    ASSERT_NE(before[0], before[1]);

    RecordingView view;
    JobControl control;
    ScanPlan plan = PrepareScan(targets, true);
    ASSERT_TRUE(plan.AllCreated());
    ASSERT_EQ(plan.Resumable(), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(plan.targets[0].previousFolder, before[0]);
    EXPECT_EQ(plan.targets[1].previousFolder, before[1]);
    plan.SetContinue(0, c.continueFirst);
    plan.SetContinue(1, c.continueSecond);
    ASSERT_EQ(ScanJob(view, control).Run(plan), kJobFinished);
    EXPECT_EQ(first.scanResult, 0);
    EXPECT_EQ(second.scanResult, 0);
    const bool continued[2] = {c.continueFirst, c.continueSecond};
    const std::string imgs[2] = {first.area.imagePath.string(), second.area.imagePath.string()};
    for (int i = 0; i < 2; ++i) {
      std::filesystem::path now = RecordedFolder(imgs[i]);
      if (continued[i]) {
        EXPECT_EQ(now, before[i]) << i;
      } else {
        EXPECT_NE(now, before[i]) << i;
        EXPECT_FALSE(std::filesystem::exists(before[i])) << i;
      }
    }
    EXPECT_EQ(PictureKinds(first), std::set<std::string>{".jpg"});
    EXPECT_EQ(PictureKinds(second), std::set<std::string>{".png"});
    ASSERT_EQ(view.stages.size(), 2u);
    EXPECT_EQ(view.stages[1].area, StageArea::kImage);
    EXPECT_EQ(view.stages[1].targetIndex, 1u);
    EXPECT_EQ(view.stages[1].targetCount, 2u);
    EXPECT_EQ(view.stages[1].path, imgs[1]);
  }
}

// An area that cannot be opened is reported by the preparation; the run scans
// the targets before it and then ends with the failure.
TEST(ScanJob, PreparationReportsTheTargetWithoutAnEngine) {
  test::TempDir dir("nuvarin-scanjob");
  std::string good = (dir / "ext4.img").string();
  ASSERT_EQ(test::RunCommand("truncate -s 4M " + test::ShellQuote(good) + " && mkfs.ext4 -q -F " +
                             test::ShellQuote(good)).exitCode, 0);
  JobTarget scanned, missing, later;
  scanned.area.imagePath = good;
  missing.area.imagePath = dir / "missing.img";
  later.area.imagePath = good;
  RecordingView view;
  JobControl control;
  ScanPlan plan = PrepareScan({&scanned, &missing, &later}, false);
  EXPECT_FALSE(plan.AllCreated());
  EXPECT_TRUE(plan.targets[0].created);
  EXPECT_FALSE(plan.targets[1].created);
  EXPECT_TRUE(plan.targets[2].created);
  EXPECT_EQ(ScanJob(view, control).Run(plan), kJobFailed);
  EXPECT_TRUE(scanned.scanned);
  EXPECT_FALSE(later.scanned);
  EXPECT_TRUE(control.Done());
}

}  // namespace
}  // namespace nuvarin
