// The recover job: destinations by group with unique names, per-file counting,
// failures, cancel, and hostile names that must stay inside the destination.
#include <gtest/gtest.h>

#include "jobs/recover_job.h"
#include "jobs/scan_job.h"
#include "jobs/search_job.h"
#include "tests/jobs/job_test_support.h"

namespace nuvarin {
namespace {

namespace fs = std::filesystem;

using test::FakeEngine;
using test::MakeFile;

// Asks for a cancel as soon as the first file is reported done.
class CancelAfterFirstFile : public NullJobView {
 public:
  explicit CancelAfterFirstFile(JobControl& c) : control_(c) {}
  void OnFileDone(const std::string&, int32_t, const RecoverCounts&) override { control_.RequestCancel(); }

 private:
  JobControl& control_;
};

class RecoverJobTest : public ::testing::Test {
 protected:
  // The target owns the engine, and the raw pointer is kept so tests can configure failures on it.
  RecoverJobTest() {
    target_.engine = std::make_unique<FakeEngine>();
    engine_ = static_cast<FakeEngine*>(target_.engine.get());
  }
  // Ids count up from 1 in list order, so failWith[2] hits the second name.
  std::vector<JobFinding> Findings(const std::vector<std::string>& names) {
    std::vector<JobFinding> out;
    uint32_t id = 1;
    for (const auto& n : names) out.push_back(JobFinding{MakeFile(n, id++), &target_});
    return out;
  }
  test::TempDir dir_{"nuvarin-recover"};
  JobTarget target_;
  FakeEngine* engine_;
  JobControl control_;
  NullJobView view_;
};

// Both "a.jpg" go to photo, the second one as "a(1).jpg". A name with no extension, an empty one
// or an unknown one goes to others, and "MP3" in capitals still goes to audio.
TEST_F(RecoverJobTest, SortsIntoGroupFoldersWithUniqueNames) {
  RecoverJob job(view_, control_);
  auto findings = Findings({"a.jpg", "a.jpg", "readme", "Song.MP3", "report.docx", "a.", "x.qqq"});
  ASSERT_EQ(job.Run(findings, dir_.path(), RecoverLayout::kByType), kJobFinished);
  for (const char* rel : {"photo/a.jpg", "photo/a(1).jpg", "others/readme", "audio/Song.MP3",
                          "document/report.docx", "others/a.", "others/x.qqq"}) {
    EXPECT_TRUE(fs::is_regular_file(dir_.path() / rel)) << rel;
  }
  EXPECT_EQ(job.Counts().processed, 7u);
  EXPECT_EQ(job.Counts().failed, 0u);
  EXPECT_TRUE(control_.Done());
}

TEST_F(RecoverJobTest, CountsAndListsFailures) {
  engine_->failWith[2] = kErrReadFault;
  test::RecordingView view(&control_);
  RecoverJob job(view, control_);
  auto findings = Findings({"one.txt", "two.txt", "three.txt"});
  ASSERT_EQ(job.Run(findings, dir_.path(), RecoverLayout::kByType), kJobFinished);
  EXPECT_EQ(job.Counts().processed, 3u);
  EXPECT_EQ(job.Counts().failed, 1u);
  ASSERT_EQ(job.Failures().size(), 1u);
  EXPECT_EQ(job.Failures()[0].error, kErrReadFault);
  // The failure holds the destination path, which carries the item's name.
  EXPECT_NE(job.Failures()[0].path.find("two.txt"), std::string::npos);
  // Every file's result reaches the view with its code, and the counts.
  auto files = view.Files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].second, 0);
  EXPECT_EQ(files[1].second, kErrReadFault);
  EXPECT_NE(files[1].first.find("two.txt"), std::string::npos);
  EXPECT_EQ(files[2].second, 0);
  RecoverCounts last = view.LastCounts();
  EXPECT_EQ(last.total, 3u);
  // Succeeded is the total less the failures: 3 − 1 = 2.
  EXPECT_EQ(last.Succeeded(), 2u);
  EXPECT_EQ(last.failed, 1u);
  EXPECT_FALSE(view.CalledUnderLock());
}

// Checked findings of two targets: each is written by the engine of its own
// target (only the second engine fails its item 1).
TEST_F(RecoverJobTest, FindingsOfSeveralTargetsUseTheirOwnEngines) {
  JobTarget other;
  auto otherEngine = std::make_unique<FakeEngine>();
  otherEngine->failWith[1] = kErrWriteFault;
  other.engine = std::move(otherEngine);
  // Two findings share id 1, so only the other engine's failure list makes "there.jpg" fail. The
  // third finding has no target at all.
  std::vector<JobFinding> findings = {JobFinding{MakeFile("here.jpg", 1), &target_},
                                      JobFinding{MakeFile("there.jpg", 1), &other},
                                      JobFinding{MakeFile("nowhere.jpg", 2), nullptr}};
  test::RecordingView view(&control_);
  RecoverJob job(view, control_);
  ASSERT_EQ(job.Run(findings, dir_.path(), RecoverLayout::kByType), kJobFinished);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "photo/here.jpg"));
  // The failing engine writes nothing, so no file exists under that name.
  EXPECT_FALSE(fs::exists(dir_.path() / "photo/there.jpg"));
  auto files = view.Files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].second, 0);
  EXPECT_EQ(files[1].second, kErrWriteFault);
  EXPECT_EQ(files[2].second, kErrInvalidParameter);  // a finding without an engine fails, the job goes on
  EXPECT_EQ(job.Counts().processed, 3u);
  EXPECT_EQ(job.Counts().failed, 2u);
}

// The preview's Recover button: one finding, total 1; pressed twice, the
// second copy gets a name of its own.
TEST_F(RecoverJobTest, SingleFindingTwiceGetsASecondName) {
  test::RecordingView view(&control_);
  RecoverJob job(view, control_);
  JobFinding finding{MakeFile("a.jpg", 1), &target_};
  ASSERT_EQ(job.RunOne(finding, dir_.path()), kJobFinished);
  // The control is already done after the first run, so it is reset before the same job runs
  // again.
  control_.Reset();
  ASSERT_EQ(job.RunOne(finding, dir_.path()), kJobFinished);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "photo/a.jpg"));
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "photo/a(1).jpg"));
  // The counts hold only the latest run: a total of 1, not 2.
  EXPECT_EQ(job.Counts().total, 1u);
  EXPECT_EQ(job.Counts().processed, 1u);
  auto stages = view.Stages();
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[1].job, JobKind::kRecover);
  EXPECT_EQ(stages[1].count, 1u);
  // The recover stage names the destination folder as its path.
  EXPECT_EQ(stages[1].path, dir_.path().string());
  EXPECT_EQ(view.Finished(), (std::vector<int>{kJobFinished, kJobFinished}));
}

TEST_F(RecoverJobTest, CancelStopsAfterTheCurrentFile) {
  CancelAfterFirstFile view(control_);
  RecoverJob job(view, control_);
  auto findings = Findings({"one.txt", "two.txt", "three.txt"});
  EXPECT_EQ(job.Run(findings, dir_.path(), RecoverLayout::kByType), kJobCancelled);
  // Text files go to the document folder. The first file is whole, and the third is never written.
  EXPECT_TRUE(fs::exists(dir_.path() / "document/one.txt"));
  EXPECT_FALSE(fs::exists(dir_.path() / "document/three.txt"));
  EXPECT_TRUE(control_.Done());
}

TEST_F(RecoverJobTest, HostileNamesStayInsideTheDestination) {
  // The folder path and the names try to climb out with ".." and "/". Both layouts write into the
  // same out folder.
  engine_->folderPath = "../../escape/../";
  RecoverJob job(view_, control_);
  auto findings = Findings({"../../evil.txt", "..", "a/b.jpg"});
  ASSERT_EQ(job.Run(findings, dir_.path() / "out", RecoverLayout::kByFolder), kJobFinished);
  ASSERT_EQ(job.Run(findings, dir_.path() / "out", RecoverLayout::kByType), kJobFinished);
  // weakly_canonical resolves "..", so a climbing path shows where it really lies. The trailing
  // "/" keeps a sibling such as "out2" from passing the prefix test.
  const std::string root = fs::weakly_canonical(dir_.path() / "out").string() + "/";
  size_t files = 0;
  // The whole temporary folder is walked, not just out, so any file written outside out is found
  // and fails the prefix test.
  for (auto& e : fs::recursive_directory_iterator(dir_.path())) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(fs::weakly_canonical(e.path()).string().rfind(root, 0), 0u) << e.path();
  }
  // Three findings in two layouts give six files, so every name was written somewhere inside out.
  EXPECT_EQ(files, 6u);
}

// A deleted FAT file whose guessed clusters run past the end of its volume
// (mkfs.fat and mtools made the card; its entry claims more than the volume
// holds): the job says so, and the part that could be read stays under a
// name that tells it is partial.
TEST(RecoverJobCard, DataPastTheVolumesEndIsSaidAndKeptAsPartial) {
  test::TempDir dir("nuvarin-past-end");
  const fs::path image = dir / "card.img";
  const fs::path original = dir / "original.bin";
  auto made = test::RunCommand(test::ShellQuote(test::FixtureScript("fat_past_end.sh").string()) + " " +
                               test::ShellQuote(image.string()) + " " + test::ShellQuote(original.string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  JobTarget target;
  target.area.imagePath = image;
  JobControl scanControl, searchControl, recoverControl;
  NullJobView quiet;
  ASSERT_EQ(ScanJob(quiet, scanControl).Run({&target}, false), kJobFinished);
  SearchFindings found;
  SearchJob(quiet, searchControl).Run({&target}, ".other", found);
  // The search must return exactly one finding, the damaged deleted file.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].item.Name(), "Broken part.bin");

  test::RecordingView view;
  RecoverJob(view, recoverControl).Run(found.Copies(), dir / "out", RecoverLayout::kByType);
  const auto files = view.Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].second, kErrDataPastVolumeEnd);
  EXPECT_NE(ErrorMessage(kErrDataPastVolumeEnd).find("runs past the end of the volume"), std::string::npos);
  // " (partial)" goes before the extension, and no file is left under the full name.
  const fs::path partial = dir / "out" / "others" / "Broken part (partial).bin";
  EXPECT_EQ(fs::path(files[0].first), partial);
  EXPECT_FALSE(fs::exists(dir / "out" / "others" / "Broken part.bin"));
  // It starts with the file's own bytes.
  const std::vector<uint8_t> want = test::ReadFile(original);
  std::vector<uint8_t> got = test::ReadFile(partial);
  // The partial file may be longer than the original, so it is cut to the original's length and
  // must then match it byte for byte.
  ASSERT_GE(got.size(), want.size());
  got.resize(want.size());
  EXPECT_EQ(got, want);
}

// A trailing slash is not counted: "/out/a" and "/out/a/" both give 2, and a bare name gives 0.
TEST(RecoverJobPaths, BaseDepthCountsSlashesOfTheFolder) {
  EXPECT_EQ(RecoverJob::BaseDepth("/out/a"), 2u);
  EXPECT_EQ(RecoverJob::BaseDepth("/out/a/"), 2u);
  EXPECT_EQ(RecoverJob::BaseDepth("out"), 0u);
}

}  // namespace
}  // namespace nuvarin
