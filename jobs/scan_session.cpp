#include "jobs/scan_session.h"

namespace nuvarin {

int ScanSearchSession::Prepare(const std::vector<JobTarget*>& targets, bool professional, bool reuseFinished) {
  findings_.clear();
  scanCode_ = 0;
  scanCancelled_ = searchCancelled_ = searchReachedEnd_ = false;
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
  ScanJob scan(view, control);
  scanCode_ = scan.Run(plan_);
  scanCancelled_ = scan.Cancelled();
  return scanCode_;
}

int ScanSearchSession::RunSearch(IJobView& view, JobControl& control, const std::vector<FileGroup>& groups) {
  findings_.clear();
  SearchJob search(view, control);
  int code = search.Run(Targets(), PatternForGroups(groups), findings_);
  // The search's progress callback points into `search`, which ends here:
  // an engine that searches its own log later (a deep scan's folder listing
  // does) must not call it.
  for (JobTarget* target : Targets()) {
    if (target->engine) target->engine->SetSearchCallback(nullptr, nullptr);
  }
  searchCancelled_ = search.Cancelled();
  searchReachedEnd_ = search.ReachedEnd();
  return code;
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

}  // namespace nuvarin
