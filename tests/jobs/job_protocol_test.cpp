// The protocol every job follows with its face: the cancel question pauses the
// worker and "no" lets it finish, a confirmed cancel stops it at its next
// report, the view is never called under the job's lock, the end is announced
// (done flag, then OnFinished) without polling, and progress is throttled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "jobs/preview_job.h"
#include "jobs/progress_throttle.h"
#include "jobs/recover_job.h"
#include "jobs/scan_job.h"
#include "jobs/search_job.h"
#include "tests/jobs/job_test_support.h"

namespace nuvarin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeEngine;
using test::MakeFile;
using test::RecordingView;

TEST(ProgressThrottle, PassesTheFirstThenOnePerIntervalAndKeepsTheLast) {
  struct Case {
    uint64_t at;
    bool passes;
  } cases[] = {{1000, true}, {1050, false}, {1099, false}, {1100, true}, {1101, false}, {1350, true}, {1360, false}};
  ProgressThrottle<int> throttle(100);
  for (const Case& c : cases) {
    EXPECT_EQ(throttle.Offer(static_cast<int>(c.at), c.at), c.passes) << c.at;
  }
  std::optional<int> pending = throttle.TakePending();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(*pending, 1360);
  EXPECT_FALSE(throttle.TakePending().has_value());  // taken once
  EXPECT_FALSE(throttle.Offer(1, 1400));
  throttle.Restart();  // a new stage: its first update passes at once
  EXPECT_TRUE(throttle.Offer(2, 1401));
  EXPECT_FALSE(throttle.TakePending().has_value());
}

// A search whose engine reports 2,000 times, a little apart: the view sees
// about ten updates a second, the first at once and the final state last.
TEST(JobProtocol, ProgressIsThrottledAndTheFinalStateDelivered) {
  JobTarget target;
  auto engine = std::make_unique<FakeEngine>();
  engine->searchReports = 2000;
  engine->reportDelay = 150us;
  target.engine = std::move(engine);
  JobControl control;
  RecordingView view;
  SearchJob job(view, control);
  SearchFindings results;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(job.Run({&target}, ".jpg", results), kJobFinished);
  auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  auto progress = view.Progress();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_LE(progress.size(), static_cast<size_t>(elapsedMs.count() / kProgressIntervalMs + 2)) << elapsedMs.count();
  EXPECT_EQ(progress.front().percent, 0);  // 1 of 2000 reports
  EXPECT_EQ(progress.back().percent, 100);
}

// Each job, run to its end on a worker thread: the face learns of the end by
// waiting (no polling) and through OnFinished, which comes after the done
// flag and last of all; no event arrives while the job's lock is held.
TEST(JobProtocol, EveryJobAnnouncesItsEndAndNeverCallsTheViewUnderItsLock) {
  test::TempDir dir("nuvarin-protocol");
  JobTarget target;
  auto owned = std::make_unique<FakeEngine>();
  FakeEngine* engine = owned.get();
  target.engine = std::move(owned);
  engine->searchReports = 5;
  engine->searchResults = {MakeFile("a.jpg", 1)};
  engine->previewBytes.assign(200000, 7);
  SearchFindings found;
  PreviewData preview;

  struct Case {
    const char* name;
    std::function<int(IJobView&, JobControl&)> run;
  } cases[] = {
      {"search",
       [&](IJobView& v, JobControl& c) { return SearchJob(v, c).Run({&target}, ".jpg", found); }},
      {"recover",
       [&](IJobView& v, JobControl& c) {
         return RecoverJob(v, c).Run({JobFinding{MakeFile("a.jpg", 1), &target}, JobFinding{MakeFile("b.txt", 2), &target}},
                                     dir.path(), RecoverLayout::kByType);
       }},
      {"preview",
       [&](IJobView& v, JobControl& c) { return PreviewJob(v, c).Run(*engine, MakeFile("data.bin", 3, 200000), preview); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobControl control;
    RecordingView view(&control);
    EXPECT_FALSE(control.WaitDoneFor(0ms));
    std::promise<void> go;
    std::thread worker([&] {
      go.get_future().wait();
      c.run(view, control);
    });
    auto waiter = std::async(std::launch::async, [&] { return control.WaitDone(); });
    go.set_value();
    EXPECT_EQ(waiter.get(), kJobFinished);
    worker.join();
    EXPECT_TRUE(control.Done());
    EXPECT_EQ(view.Finished(), std::vector<int>{kJobFinished});
    EXPECT_TRUE(view.DoneBeforeFinished());
    std::string order = view.Order();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), 's') << order;
    EXPECT_EQ(order.back(), 'F') << order;
    EXPECT_FALSE(view.CalledUnderLock()) << order;
  }
}

// The cancel question on a running deep scan of a real image: while the face
// holds the lock the worker stands still; "no" lets the scan finish whole,
// "yes" stops it at its next report and keeps what it found.
TEST(JobProtocol, CancelQuestionPausesTheScanAndTheAnswerDecides) {
  test::TempDir dir("nuvarin-protocol");
  const std::string img = (dir / "raw.img").string();
  ASSERT_EQ(test::RunCommand("head -c 8388608 /dev/urandom > " + test::ShellQuote(img)).exitCode, 0);

  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "yes" : "no");
    JobTarget target;
    target.area.imagePath = img;
    JobControl control;
    RecordingView view;
    ScanJob job(view, control);
    ScanPlan plan = PrepareScan({&target}, true);
    ASSERT_TRUE(plan.AllCreated());
    if (!plan.Resumable().empty()) plan.SetContinue(0, false);  // the first round's scan is recorded

    // The first report holds the worker inside the view until the question
    // is up; from then on its next report has to wait for the answer.
    std::promise<void> reported, asking;
    std::shared_future<void> askingFuture = asking.get_future().share();
    std::atomic<bool> first{true};
    view.onProgress = [&](const JobProgress&) {
      if (first.exchange(false)) {
        reported.set_value();
        askingFuture.wait();
      }
    };
    std::thread worker([&] { job.Run(plan); });
    if (reported.get_future().wait_for(120s) != std::future_status::ready) {
      asking.set_value();
      worker.join();
      FAIL() << "the scan never reported progress";
    }

    size_t seenBefore = 0, seenAfter = 0;
    bool finishedWhileAsking = true;
    bool answer = ConfirmCancel(control, [&] {
      asking.set_value();
      std::this_thread::sleep_for(150ms);
      seenBefore = view.ProgressCount();
      std::this_thread::sleep_for(400ms);
      seenAfter = view.ProgressCount();
      finishedWhileAsking = !view.Finished().empty();
      return confirm;
    });
    worker.join();
    EXPECT_EQ(answer, confirm);
    EXPECT_EQ(seenBefore, seenAfter);
    EXPECT_FALSE(finishedWhileAsking);
    EXPECT_EQ(view.Finished(), std::vector<int>{kJobFinished});  // a cancelled scan still ends with 1
    EXPECT_TRUE(target.scanned);
    EXPECT_EQ(job.Cancelled(), confirm);
    EXPECT_EQ(target.scanResult, confirm ? kCancelCode : 0);
    if (confirm) {
      JobProgress last = view.Progress().back();
      EXPECT_LT(last.sectorsDone, last.sectorsTotal);
    }
  }
}

}  // namespace
}  // namespace nuvarin
