#include "jobs/scan_job.h"

#include "disks/area_resolver.h"
#include "platform/paths.h"
#include "storage/engine_factory.h"
#include "storage/resumable_scan.h"
#include "storage/scan_log_index.h"

namespace nuvarin {

int32_t ScanJob::OnProgress(void* context, int32_t percent, int32_t weight, int32_t etaSeconds,
                            uint64_t sectorsDone, uint64_t sectorsTotal, uint64_t filesFound,
                            uint32_t /*reserved*/) {
  auto* self = static_cast<ScanJob*>(context);
  JobProgress p;
  p.percent = static_cast<int32_t>(static_cast<int64_t>(percent) * weight / 100);
  p.etaSeconds = etaSeconds;
  p.sectorsDone = sectorsDone;
  p.sectorsTotal = sectorsTotal;
  p.filesFound = filesFound;
  return self->report_.Progress(p);
}

bool ScanPlan::AllCreated() const {
  for (const PreparedScan& p : targets) {
    if (!p.created) return false;
  }
  return true;
}

std::vector<size_t> ScanPlan::Resumable() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].canContinue) out.push_back(i);
  }
  return out;
}

void ScanPlan::SetContinue(size_t index, bool continueIt) {
  if (index < targets.size()) targets[index].continueIt = continueIt;
}

ScanPlan PrepareScan(const std::vector<JobTarget*>& targets, bool professional) {
  ScanPlan plan;
  plan.professional = professional;
  // Before anything is written (the index deletes and saves as soon as an
  // engine looks for an earlier scan), the logs' folder must lie elsewhere.
  const std::filesystem::path logs = platform::ScanLogRoot();
  for (JobTarget* target : targets) {
    if (DestinationOnScannedArea(target->area, logs)) {
      plan.logFolderOnScannedArea = true;
      plan.logFolder = logs;
      plan.refusedTarget = target;
      break;
    }
  }
  for (JobTarget* target : targets) {
    if (plan.logFolderOnScannedArea) {
      target->engine.reset();
      target->scanned = false;
      plan.targets.push_back(PreparedScan{target});
      continue;
    }
    PreparedScan p;
    p.target = target;
    target->engine.reset();
    target->scanned = false;
    target->scanResult = 0;
    target->scanReport.Clear();
    target->engine = CreateEngineForTarget(target->area, professional);
    p.created = target->engine != nullptr;
    if (auto* resumable = dynamic_cast<IResumableScan*>(target->engine.get());
        professional && resumable && resumable->Resuming()) {
      p.canContinue = true;
      p.previousFolder = resumable->PreviousScanFolder();
    }
    plan.targets.push_back(std::move(p));
  }
  return plan;
}

namespace {

// Applies the caller's answer to an earlier deep scan just before the target
// is scanned. False when the target's engine could not be made again.
bool ApplyContinueAnswer(PreparedScan& p) {
  auto* resumable = dynamic_cast<IResumableScan*>(p.target->engine.get());
  if (!p.canContinue || !resumable || !resumable->Resuming()) return true;
  ScanLogIndex& index = ScanLogIndex::Instance();
  if (!p.continueIt) {
    resumable->ClearResuming();
    index.RemoveEntry(p.previousFolder);
    return true;
  }
  if (index.CurrentLogFolder() == p.previousFolder) return true;
  // The index keeps one selected earlier scan for the whole process, and the
  // preparation of a later target moved it: the engine made again selects its
  // own earlier scan (or starts afresh, should the area have changed).
  p.target->engine = CreateEngineForTarget(p.target->area, true);
  return p.target->engine != nullptr;
}

}  // namespace

int ScanJob::Run(ScanPlan& plan) {
  cancelled_ = false;
  const size_t count = plan.targets.size();
  for (size_t i = 0; i < count; ++i) {
    PreparedScan& p = plan.targets[i];
    JobTarget* target = p.target;
    report_.Stage(TargetStage(JobKind::kScan, *target, i, count));
    if (!p.created || !target->engine) return report_.Finish(kJobFailed);
    if (!plan.professional) {
      ScanLogIndex::Instance().NewScanFolder();
    } else if (!ApplyContinueAnswer(p)) {
      return report_.Finish(kJobFailed);
    }
    target->engine->SetProgressCallback(&ScanJob::OnProgress, nullptr, this, 100);
    target->scanResult = target->engine->OpenLog(nullptr);
    target->scanned = true;
    if (const auto* reporting = dynamic_cast<const IScanReporting*>(target->engine.get()))
      target->scanReport = reporting->Report();
    if (target->scanResult == kCancelCode || report_.Control().Cancelled()) {
      cancelled_ = true;
      break;
    }
  }
  return report_.Finish(kJobFinished);
}

int ScanJob::Run(const std::vector<JobTarget*>& targets, bool professional) {
  ScanPlan plan = PrepareScan(targets, professional);
  return Run(plan);
}

}  // namespace nuvarin
