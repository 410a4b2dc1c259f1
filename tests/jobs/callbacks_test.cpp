// A job points an engine's callbacks at itself only while it drives the
// engine: the engine stays with its target after the job has ended (a deep
// scan searches its own log again when a folder is listed), so a callback
// left behind would call into a job that no longer exists. Every way out of
// the scan, search and recover jobs takes the callbacks back.
#include <gtest/gtest.h>

#include <memory>

#include "jobs/recover_job.h"
#include "jobs/scan_job.h"
#include "jobs/search_job.h"
#include "tests/jobs/job_test_support.h"

namespace nuvarin {
namespace {

using test::FakeEngine;
using test::MakeFile;

// An engine that remembers the callbacks it holds now.
class HookedEngine : public FakeEngine {
 public:
  int32_t SetSearchCallback(ShortCallback callback, void* context) override {
    searchHooked = callback != nullptr || context != nullptr;
    return FakeEngine::SetSearchCallback(callback, context);
  }
  int32_t SetProgressCallback(ProgressCallback progress, FileCallback file, void* context, int32_t weight) override {
    progressHooked = progress != nullptr || file != nullptr || context != nullptr;
    return FakeEngine::SetProgressCallback(progress, file, context, weight);
  }
  int32_t OpenLog(const char*) override {
    scansSeenHooked = progressHooked;
    return openLogResult;
  }
  bool searchHooked = false;
  bool progressHooked = false;
  bool scansSeenHooked = false;
  int32_t openLogResult = 0;
};

JobTarget Target(std::unique_ptr<HookedEngine> engine) {
  JobTarget t;
  t.description = "fake";
  t.engine = std::move(engine);
  return t;
}

HookedEngine& Engine(JobTarget& t) { return static_cast<HookedEngine&>(*t.engine); }

TEST(JobCallbacks, TheSearchTakesItsCallbackBackOnEveryWayOut) {
  struct Case {
    const char* name;
    bool cancelAtFirstReport;
    bool secondWithoutEngine;
  };
  const Case cases[] = {
      {"finished", false, false},
      {"cancelled", true, false},
      {"ended early at a target without an engine", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_unique<HookedEngine>();
    engine->searchReports = 4;
    engine->searchResults = {MakeFile("a.jpg", 1)};
    JobTarget first = Target(std::move(engine));
    JobTarget second = Target(std::make_unique<HookedEngine>());
    if (c.secondWithoutEngine) second.engine.reset();
    JobControl control;
    test::RecordingView view;
    if (c.cancelAtFirstReport) view.onProgress = [&](const JobProgress&) { control.RequestCancel(); };
    SearchFindings found;
    SearchJob(view, control).Run({&first, &second}, "*.jpg", found);
    EXPECT_FALSE(Engine(first).searchHooked);
    if (second.engine) EXPECT_FALSE(Engine(second).searchHooked);
    EXPECT_EQ(found.size(), 1u);
  }
}

TEST(JobCallbacks, TheScanAndTheRecoveryTakeTheirCallbacksBack) {
  // The scan: hooked while the engine scans, free after, also when the scan
  // ends with an error.
  for (int32_t result : {0, kErrReadFault}) {
    auto engine = std::make_unique<HookedEngine>();
    engine->openLogResult = result;
    JobTarget target = Target(std::move(engine));
    ScanPlan plan;
    plan.professional = true;  // no scan folder of a deleted-file scan
    PreparedScan p;
    p.target = &target;
    p.created = true;
    plan.targets.push_back(p);
    JobControl control;
    NullJobView view;
    EXPECT_EQ(ScanJob(view, control).Run(plan), kJobFinished);
    EXPECT_TRUE(Engine(target).scansSeenHooked) << result;
    EXPECT_FALSE(Engine(target).progressHooked) << result;
  }

  // The recovery: free after each file, a failed one and a cancel included.
  test::TempDir dir("job-callbacks");
  for (bool cancel : {false, true}) {
    auto engine = std::make_unique<HookedEngine>();
    engine->failWith[2] = kErrReadFault;
    JobTarget target = Target(std::move(engine));
    std::vector<JobFinding> findings;
    for (uint32_t id : {1u, 2u, 3u}) findings.push_back(JobFinding{MakeFile("f" + std::to_string(id) + ".txt", id), &target, {}});
    JobControl control;
    test::RecordingView view;
    if (cancel) view.onFileDone = [&](const std::string&, int32_t) { control.RequestCancel(); };
    RecoverJob(view, control).Run(findings, dir / (cancel ? "c" : "f"), RecoverLayout::kByType);
    EXPECT_FALSE(Engine(target).progressHooked) << cancel;
  }
}

}  // namespace
}  // namespace nuvarin
