// The scan-then-search session that both faces run: the targets are prepared
// (engines created, earlier deep scans offered), scanned, and their logs
// searched for the chosen file types. The search follows a cancelled scan
// too, so that what was found so far is listed. Each phase runs with the
// view and control of its own face (the scan window, then the search window;
// the command line passes the same view twice). The face asks the questions
// (continue an earlier deep scan?) between Prepare and RunScan and words the
// results; the steps and their order are kept here.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/job_control.h"
#include "jobs/job_view.h"
#include "jobs/scan_job.h"
#include "jobs/search_job.h"
#include "storage/file_type_groups.h"

namespace nuvarin {

class ScanSearchSession {
 public:
  // Creates the engines of `targets` (which stay the caller's: each keeps the
  // engine of its scan) and forgets earlier findings. kJobFinished when every
  // target has an engine, else kJobFailed; Plan() tells more.
  // With `reuseFinished`, finished earlier scans of unchanged areas stand
  // for new ones (Plan() tells which).
  int Prepare(const std::vector<JobTarget*>& targets, bool professional, bool reuseFinished = false);
  // Answer the earlier deep scans here (Plan().Resumable(), SetContinue).
  ScanPlan& Plan() { return plan_; }
  const ScanPlan& Plan() const { return plan_; }

  // On the worker: the scan job over the prepared targets.
  int RunScan(IJobView& view, JobControl& control);
  // On the worker: the search job over the targets for `groups`. It ends
  // early at a target without an engine (SearchReachedEnd false).
  int RunSearch(IJobView& view, JobControl& control, const std::vector<FileGroup>& groups);
  // The same with a pattern of its own ("*.jpg|*.png|.other"): the desktop
  // program's choice of single types.
  int RunSearch(IJobView& view, JobControl& control, const std::string& pattern);

  const SearchFindings& Findings() const { return findings_; }
  bool ScanFailed() const { return scanCode_ == kJobFailed; }
  bool ScanCancelled() const { return scanCancelled_; }
  bool SearchCancelled() const { return searchCancelled_; }
  bool Cancelled() const { return scanCancelled_ || searchCancelled_; }
  // Where a cancelled scan stopped: the share of the target it was scanning
  // (0 to 100). The findings of a cancelled scan may miss files.
  int32_t StoppedAtPercent() const { return stoppedAt_; }
  // The search went through every target (false after an early end).
  bool SearchReachedEnd() const { return searchReachedEnd_; }
  // The first scan result that is neither 0 nor the cancel code: the findings
  // may be incomplete. 0 when every scan ran through.
  int32_t ScanError() const;
  // What the scans of every target could not read or decode, together.
  ScanReport Report() const;

  // Before the next scan of the same face: the last scan's engine goes (that
  // of `lastTarget`, the target scanned last, when it is still there; null
  // when it has gone), and a deleted-file scan's folder is removed from the
  // scan-log index and from disk (its logs are of no use once the engine is
  // gone; a deep scan's folder stays, so that a stopped one can continue).
  void ReleaseLastScan(JobTarget* lastTarget);
  // Forgets the targets and the findings (their targets went away).
  void Forget();

 private:
  std::vector<JobTarget*> Targets() const;
  ScanPlan plan_;
  SearchFindings findings_;
  int scanCode_ = 0;
  bool scanCancelled_ = false;
  bool searchCancelled_ = false;
  bool searchReachedEnd_ = false;
  int32_t stoppedAt_ = 0;
  // The folder of the last deleted-file scan (empty after a deep one).
  std::filesystem::path lastFastFolder_;
};

}  // namespace nuvarin
