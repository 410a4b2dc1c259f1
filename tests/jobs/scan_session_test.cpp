// The scan-then-search session on the sample card: each phase reports to its
// own face, the search lists the chosen groups with the target that found
// them, and a cancelled scan is still searched.
#include "jobs/scan_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "storage/scan_log_index.h"
#include "tests/jobs/job_test_support.h"

namespace nuvarin {
namespace {

using test::RecordingView;

class ScanSearchSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CommandResult made = test::RunCommand(test::ShellQuote(test::FixtureScript("sample_fat32.sh").string()) +
                                                " " + test::ShellQuote(img_));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    target_.area.imagePath = img_;
    target_.description = "image card.img";
  }
  std::set<std::string> Names(const ScanSearchSession& session) {
    std::set<std::string> out;
    for (const FindingView& f : session.Findings()) {
      EXPECT_EQ(f.target, &target_);
      out.insert(std::string(f.item.Name()));
    }
    return out;
  }
  test::TempDir dir_{"nuvarin-session"};
  std::string img_ = (dir_ / "card.img").string();
  JobTarget target_;
};

TEST_F(ScanSearchSessionTest, ScanThenSearchEachPhaseWithItsOwnFace) {
  ScanSearchSession session;
  ASSERT_EQ(session.Prepare({&target_}, false), kJobFinished);
  EXPECT_TRUE(session.Plan().Resumable().empty());
  JobControl scanControl, searchControl;
  RecordingView scanView(&scanControl), searchView(&searchControl);
  ASSERT_EQ(session.RunScan(scanView, scanControl), kJobFinished);
  ASSERT_EQ(session.RunSearch(searchView, searchControl, {FileGroup::kPhoto}), kJobFinished);
  EXPECT_EQ(Names(session), (std::set<std::string>{"Holiday Beach 2024.jpg", "Birthday Party.png"}));
  EXPECT_TRUE(session.SearchReachedEnd());
  EXPECT_FALSE(session.Cancelled());
  EXPECT_EQ(session.ScanError(), 0);
  ASSERT_EQ(scanView.Stages().size(), 1u);
  EXPECT_EQ(scanView.Stages()[0].job, JobKind::kScan);
  ASSERT_EQ(searchView.Stages().size(), 1u);
  EXPECT_EQ(searchView.Stages()[0].job, JobKind::kSearch);
  EXPECT_EQ(searchView.Stages()[0].description, "image card.img");

  // Another choice of groups searches the same logs again.
  JobControl again;
  RecordingView quiet;
  session.RunSearch(quiet, again, {FileGroup::kDocument});
  EXPECT_EQ(Names(session),
            (std::set<std::string>{"Quarterly Report.pdf", "Meeting Notes.txt", "Letter to Anna.txt"}));
}

TEST_F(ScanSearchSessionTest, ACancelledScanIsStillSearched) {
  ScanSearchSession session;
  ASSERT_EQ(session.Prepare({&target_}, true), kJobFinished);
  JobControl scanControl, searchControl;
  RecordingView scanView, searchView;
  // Stopped at the first report: the session tells where it stopped (the
  // face says the list may be partial).
  int32_t lastSeen = -1;
  scanView.onProgress = [&](const JobProgress& p) {
    lastSeen = p.percent;
    scanControl.RequestCancel();
  };
  EXPECT_EQ(session.RunScan(scanView, scanControl), kJobFinished);
  EXPECT_TRUE(session.ScanCancelled());
  EXPECT_GE(lastSeen, 0);
  EXPECT_EQ(session.StoppedAtPercent(), lastSeen);
  EXPECT_LT(session.StoppedAtPercent(), 100);
  EXPECT_EQ(session.RunSearch(searchView, searchControl, {FileGroup::kPhoto}), kJobFinished);
  EXPECT_TRUE(session.SearchReachedEnd());
  EXPECT_FALSE(session.SearchCancelled());
  EXPECT_TRUE(session.Cancelled());
  EXPECT_EQ(session.ScanError(), 0);
  EXPECT_EQ(searchView.Finished(), std::vector<int>{kJobFinished});
}

// What became of the earlier deleted-file scan of the card, and whether a
// session that may reuse finished scans takes it.
struct EarlierScan {
  const char* name;
  bool cancel;                 // the earlier scan was stopped half way
  bool truncateLog;            // its log lost its last record since
  bool reused;
  ScanReuse reason;
};

const EarlierScan kEarlierScans[] = {
    {"finished", false, false, true, ScanReuse::kReusable},
    {"stopped half way", true, false, false, ScanReuse::kUnfinished},
    {"log cut short", false, true, false, ScanReuse::kLogsIncomplete},
};

TEST_F(ScanSearchSessionTest, AFinishedDeletedFileScanStandsForTheNext) {
  for (const EarlierScan& c : kEarlierScans) {
    SCOPED_TRACE(c.name);
    std::set<std::string> first;
    {
      ScanSearchSession session;
      ASSERT_EQ(session.Prepare({&target_}, false), kJobFinished);
      EXPECT_FALSE(session.Plan().targets[0].foundEarlier);  // no reuse asked for
      JobControl scanControl, searchControl;
      RecordingView scanView, searchView;
      if (c.cancel) scanView.onProgress = [&](const JobProgress&) { scanControl.RequestCancel(); };
      ASSERT_EQ(session.RunScan(scanView, scanControl), kJobFinished);
      ASSERT_EQ(session.ScanCancelled(), c.cancel);
      session.RunSearch(searchView, searchControl, {FileGroup::kPhoto});
      first = Names(session);
    }
    const std::filesystem::path folder = ScanLogIndex::Instance().CurrentLogFolder();
    if (c.truncateLog) {
      std::string log;
      ASSERT_TRUE(ScanLogIndex::Instance().FindLogInFolder("Fast_", folder, log));
      std::filesystem::resize_file(folder / log, std::filesystem::file_size(folder / log) - 346);
    }

    ScanSearchSession session;
    ASSERT_EQ(session.Prepare({&target_}, false, /*reuseFinished=*/true), kJobFinished);
    const PreparedScan& p = session.Plan().targets[0];
    EXPECT_TRUE(p.foundEarlier);
    EXPECT_EQ(p.reuse, c.reused);
    EXPECT_EQ(p.earlierScan, c.reason);
    JobControl scanControl, searchControl;
    RecordingView scanView, searchView;
    ASSERT_EQ(session.RunScan(scanView, scanControl), kJobFinished);
    // A reused scan reads nothing: no stage, no progress.
    EXPECT_EQ(scanView.Stages().size(), c.reused ? 0u : 1u);
    ASSERT_EQ(session.RunSearch(searchView, searchControl, {FileGroup::kPhoto}), kJobFinished);
    EXPECT_EQ(Names(session), (std::set<std::string>{"Holiday Beach 2024.jpg", "Birthday Party.png"}));
    if (c.reused) {
      EXPECT_EQ(Names(session), first);
      EXPECT_EQ(ScanLogIndex::Instance().CurrentLogFolder(), p.reuseFolder);
    }
  }
}

// Two areas scanned together are reused together or not at all: when one
// of them was written since, both are scanned again (a new scan folder may
// take the number of the other's folder).
TEST_F(ScanSearchSessionTest, AreasScannedTogetherAreReusedTogether) {
  const std::string second = (dir_ / "card2.img").string();
  std::filesystem::copy_file(img_, second);
  JobTarget other;
  other.area.imagePath = second;
  other.description = "image card2.img";
  {
    ScanSearchSession session;
    ASSERT_EQ(session.Prepare({&target_, &other}, false), kJobFinished);
    JobControl control;
    RecordingView view;
    ASSERT_EQ(session.RunScan(view, control), kJobFinished);
  }
  {
    ScanSearchSession session;
    ASSERT_EQ(session.Prepare({&target_, &other}, false, true), kJobFinished);
    EXPECT_TRUE(session.Plan().AllReused());
  }
  // The second image written since (one byte of its free space, its time moves on).
  {
    std::fstream f(second, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(30 * 1024 * 1024);
    f.put('x');
  }
  ScanSearchSession session;
  ASSERT_EQ(session.Prepare({&target_, &other}, false, true), kJobFinished);
  const ScanPlan& plan = session.Plan();
  EXPECT_FALSE(plan.targets[0].reuse);
  EXPECT_EQ(plan.targets[0].earlierScan, ScanReuse::kWithOthers);
  EXPECT_FALSE(plan.targets[1].reuse);
  EXPECT_EQ(plan.targets[1].earlierScan, ScanReuse::kImageWritten);
  JobControl control;
  RecordingView view;
  ASSERT_EQ(session.RunScan(view, control), kJobFinished);
  EXPECT_EQ(view.Stages().size(), 2u);
  JobControl searchControl;
  RecordingView searchView;
  ASSERT_EQ(session.RunSearch(searchView, searchControl, {FileGroup::kPhoto}), kJobFinished);
  EXPECT_EQ(session.Findings().size(), 4u);
}

}  // namespace
}  // namespace nuvarin
