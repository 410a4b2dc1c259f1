#include "jobs/scan_job.h"

#include <chrono>
#include <ctime>
#include <system_error>

#include "disks/area_resolver.h"
#include "jobs/callback_guard.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "deepscan/engine_factory.h"
#include "storage/recovery_engine_base.h"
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
  const int32_t answer = self->report_.Progress(p);
  // Where the scan stands: the last report that was let through.
  if (answer == 0) self->lastPercent_ = p.percent;
  return answer;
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
    if (targets[i].canContinue && !targets[i].reuse) out.push_back(i);
  }
  return out;
}

bool ScanPlan::AllReused() const {
  for (const PreparedScan& p : targets) {
    if (!p.reuse) return false;
  }
  return !targets.empty();
}

namespace {

uint64_t FolderTime(const std::filesystem::path& folder) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(folder, ec);
  if (ec) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::file_clock::to_sys(t).time_since_epoch())
                .count();
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  return ns < 0 ? 0 : platform::TimespecToFiletime(ts);
}

// The latest deleted-file scan of the target's area, if it can stand for a
// new one.
void LookForFinishedFastScan(PreparedScan& p) {
  const ScanRecord now = CurrentAreaRecord(p.target->area, false);
  ScanRecord earlier;
  std::filesystem::path folder;
  if (!FindLatestScan(ScanLogIndex::Instance().Root(), now, earlier, folder)) return;
  p.foundEarlier = true;
  p.earlierScan = CheckReuse(folder, earlier, now);
  if (p.earlierScan != ScanReuse::kReusable) return;
  p.reuse = true;
  p.reuseFolder = folder;
  p.reuseLog = earlier.log;
  p.reuseTime = earlier.startedAt;
}

// A deep scan that ran to its end is continued without asking: that reads
// nothing again. The index has already told that the area is unchanged.
void LookForFinishedDeepScan(PreparedScan& p, const IResumableScan& resumable) {
  if (!p.canContinue || !resumable.PreviousScanFinished()) return;
  p.reuse = true;
  p.reuseFolder = p.previousFolder;
  p.reuseTime = FolderTime(p.previousFolder);  // its logs were made when the scan started
}

}  // namespace

void ScanPlan::SetContinue(size_t index, bool continueIt) {
  if (index < targets.size()) targets[index].continueIt = continueIt;
}

JobTarget* TargetHoldingScanLogs(const std::vector<JobTarget*>& targets, const std::filesystem::path& logs) {
  for (JobTarget* target : targets)
    if (DestinationOnScannedArea(target->area, logs)) return target;
  return nullptr;
}

ScanPlan PrepareScan(const std::vector<JobTarget*>& targets, bool professional, bool reuseFinished) {
  ScanPlan plan;
  plan.professional = professional;
  plan.reuseFinished = reuseFinished;
  // Before anything is written (the index deletes and saves as soon as an
  // engine looks for an earlier scan), the logs' folder must lie elsewhere.
  const std::filesystem::path logs = platform::ScanLogRoot();
  if (JobTarget* target = TargetHoldingScanLogs(targets, logs)) {
    plan.logFolderOnScannedArea = true;
    plan.logFolder = logs;
    plan.refusedTarget = target;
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
    // The folder is the one a scan would use now; a deleted-file scan is
    // given its own new folder just before it runs, a deep scan picks its own.
    target->engine = CreateEngineForTarget(target->area, professional, ScanLogIndex::Instance().CurrentLogFolder());
    p.created = target->engine != nullptr;
    if (auto* resumable = dynamic_cast<IResumableScan*>(target->engine.get());
        professional && resumable && resumable->Resuming()) {
      p.canContinue = true;
      p.previousFolder = resumable->PreviousScanFolder();
      if (reuseFinished) LookForFinishedDeepScan(p, *resumable);
    }
    if (!professional && reuseFinished && p.created) LookForFinishedFastScan(p);
    plan.targets.push_back(std::move(p));
  }
  // A new scan folder takes the next number, which may be that of an earlier
  // scan still to be reopened: deleted-file scans are reused all or none.
  if (!professional && !plan.AllReused()) {
    for (PreparedScan& p : plan.targets) {
      if (!p.reuse) continue;
      p.reuse = false;
      p.earlierScan = ScanReuse::kWithOthers;
    }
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
  p.target->engine = CreateEngineForTarget(p.target->area, true, index.CurrentLogFolder());
  return p.target->engine != nullptr;
}

// Reopens the logs of the earlier deleted-file scan that stands for this
// one. False when they cannot be opened: the area is then scanned.
bool ReopenFastScan(PreparedScan& p) {
  ScanLogIndex::Instance().UseFolder(p.reuseFolder);
  SetEngineLogFolder(*p.target->engine, p.reuseFolder);
  if (p.target->engine->OpenLog(p.reuseLog.c_str()) == kOk) return true;
  p.reuse = false;
  p.earlierScan = ScanReuse::kLogsIncomplete;
  return false;
}

// A deleted-file scan leaves its record in its folder: "started" before it
// reads anything, "finished" with its log files once it has run to its end.
struct FastScanRecord {
  std::filesystem::path folder;
  ScanRecord record;

  void Start(const JobTarget& target, const std::filesystem::path& scanFolder) {
    folder = scanFolder;
    record = CurrentAreaRecord(target.area, false);
    const int32_t rc = platform::CreateFolders(folder);
    if (rc == kOk || rc == kErrAlreadyExists) (void)WriteScanRecord(folder, record);
  }
  void Finish() {
    if (!ScanLogIndex::Instance().FindLogInFolder("Fast_", folder, record.log)) return;
    record.finished = true;
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    record.finishedAt = platform::TimespecToFiletime(ts);
    ListScanLogs(folder, record);
    (void)WriteScanRecord(folder, record);
  }
};

}  // namespace

int ScanJob::Run(ScanPlan& plan) {
  cancelled_ = false;
  lastPercent_ = 0;
  const size_t count = plan.targets.size();
  for (size_t i = 0; i < count; ++i) {
    PreparedScan& p = plan.targets[i];
    JobTarget* target = p.target;
    // An earlier scan that stands for this one reads nothing: no stage.
    if (!plan.professional && p.reuse && p.created && target->engine && ReopenFastScan(p)) {
      target->scanResult = kOk;
      target->scanned = true;
      continue;
    }
    report_.Stage(TargetStage(JobKind::kScan, *target, i, count));
    if (!p.created || !target->engine) return report_.Finish(kJobFailed);
    FastScanRecord record;
    if (!plan.professional) {
      const std::filesystem::path folder = ScanLogIndex::Instance().NewScanFolder();
      SetEngineLogFolder(*target->engine, folder);
      record.Start(*target, folder);
    } else if (!ApplyContinueAnswer(p)) {
      return report_.Finish(kJobFailed);
    }
    {
      ProgressCallbackGuard unhook(target->engine.get());
      target->engine->SetProgressCallback(&ScanJob::OnProgress, nullptr, this, 100);
      target->scanResult = target->engine->OpenLog(nullptr);
    }
    target->scanned = true;
    if (!plan.professional && target->scanResult == kOk && !report_.Control().Cancelled()) record.Finish();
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
