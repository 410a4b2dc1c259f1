// The scan-then-search session that both faces run: the targets are prepared
// (engines created, earlier deep scans offered), scanned, and their logs
// searched for the chosen file groups. The search follows a cancelled scan
// too, so that what was found so far is listed. Each phase runs with the
// view and control of its own face (the scan window, then the search window;
// the command line passes the same view twice).
#pragma once
#include <cstdint>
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

  // On the worker: the scan job over the prepared targets.
  int RunScan(IJobView& view, JobControl& control);
  // On the worker: the search job over the targets for `groups`. It ends
  // early at a target without an engine (SearchReachedEnd false).
  int RunSearch(IJobView& view, JobControl& control, const std::vector<FileGroup>& groups);

  const SearchFindings& Findings() const { return findings_; }
  bool ScanFailed() const { return scanCode_ == kJobFailed; }
  bool ScanCancelled() const { return scanCancelled_; }
  bool SearchCancelled() const { return searchCancelled_; }
  bool Cancelled() const { return scanCancelled_ || searchCancelled_; }
  // The search went through every target (false after an early end).
  bool SearchReachedEnd() const { return searchReachedEnd_; }
  // The first scan result that is neither 0 nor the cancel code: the findings
  // may be incomplete. 0 when every scan ran through.
  int32_t ScanError() const;
  // What the scans of every target could not read or decode, together.
  ScanReport Report() const;

 private:
  std::vector<JobTarget*> Targets() const;
  ScanPlan plan_;
  SearchFindings findings_;
  int scanCode_ = 0;
  bool scanCancelled_ = false;
  bool searchCancelled_ = false;
  bool searchReachedEnd_ = false;
};

}  // namespace nuvarin
