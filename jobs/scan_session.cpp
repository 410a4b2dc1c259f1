#include "jobs/scan_session.h"

#include "storage/scan_log_index.h"

namespace nuvarin {

int ScanSearchSession::Prepare(const std::vector<JobTarget*>& targets, bool professional, bool reuseFinished) {
  findings_.clear();
  scanCode_ = 0;
  scanCancelled_ = searchCancelled_ = searchReachedEnd_ = false;
  stoppedAt_ = 0;
  plan_ = PrepareScan(targets, professional, reuseFinished);
  return plan_.AllCreated() ? kJobFinished : kJobFailed;
}

std::vector<JobTarget*> ScanSearchSession::Targets() const {
  std::vector<JobTarget*> out;
  out.reserve(plan_.targets.size());
  for (const PreparedScan& p : plan_.targets) out.push_back(p.target);
  return out;
}

int ScanSearchSession::RunScan(IJobView& view, JobControl& control) {
  // What the face reads once the end has arrived is noted before the end
  // is passed on: a window reads it on its own thread as soon as it can.
  ScanJob* running = nullptr;
  EndHookView noting(view, [this, &running] {
    scanCancelled_ = running->Cancelled();
    stoppedAt_ = scanCancelled_ ? running->LastPercent() : 0;
    // The index names the folder of the scan that ran last: a deleted-file
    // scan's folder goes with its engine before the next scan.
    lastFastFolder_.clear();
    if (!plan_.professional && !plan_.targets.empty())
      lastFastFolder_ = ScanLogIndex::Instance().CurrentLogFolder();
  });
  ScanJob scan(noting, control);
  running = &scan;
  scanCode_ = scan.Run(plan_);
  return scanCode_;
}

int ScanSearchSession::RunSearch(IJobView& view, JobControl& control, const std::vector<FileGroup>& groups) {
  return RunSearch(view, control, PatternForGroups(groups));
}

int ScanSearchSession::RunSearch(IJobView& view, JobControl& control, const std::string& pattern) {
  findings_.clear();
  SearchJob* running = nullptr;
  EndHookView noting(view, [this, &running] {
    searchCancelled_ = running->Cancelled();
    searchReachedEnd_ = running->ReachedEnd();
  });
  SearchJob search(noting, control);
  running = &search;
  // The job takes its callback back from every engine when it ends.
  return search.Run(Targets(), pattern, findings_);
}

int32_t ScanSearchSession::ScanError() const {
  for (const PreparedScan& p : plan_.targets) {
    const int32_t rc = p.target->scanResult;
    if (p.target->scanned && rc != 0 && rc != kCancelCode) return rc;
  }
  return 0;
}

ScanReport ScanSearchSession::Report() const {
  ScanReport report;
  for (const PreparedScan& p : plan_.targets) {
    if (p.target->scanned) report.Merge(p.target->scanReport);
  }
  return report;
}

void ScanSearchSession::ReleaseLastScan(JobTarget* lastTarget) {
  if (lastTarget && lastTarget->engine) {
    lastTarget->engine.reset();
    if (!lastFastFolder_.empty()) ScanLogIndex::Instance().RemoveEntry(lastFastFolder_);
  }
  lastFastFolder_.clear();
}

void ScanSearchSession::Forget() {
  findings_.clear();
  plan_ = ScanPlan{};
  scanCode_ = 0;
  scanCancelled_ = searchCancelled_ = searchReachedEnd_ = false;
  stoppedAt_ = 0;
}

}  // namespace nuvarin
