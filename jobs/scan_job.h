// The scan job in two steps, so that the run never stops to ask:
//
//   PrepareScan           each target gets a fresh engine from the factory;
//                         the plan tells which targets failed and which can
//                         continue an unfinished earlier deep scan, and
//                         (when asked for) which earlier finished scans of
//                         unchanged areas stand for new ones.
//   the caller asks       continue or start afresh, per resumable target
//                         (a window on its own thread, the command line from
//                         --resume/--fresh or the terminal): SetContinue.
//   ScanJob::Run          on the worker, for each target: an earlier scan's
//                         logs reopened, or its stage, a new scan folder
//                         and record before a deleted-file scan, the answer
//                         applied before a deep one, then the scan with
//                         progress and cancel.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/job_control.h"
#include "jobs/job_reporter.h"
#include "jobs/job_target.h"
#include "jobs/job_view.h"
#include "storage/scan_record.h"

namespace nuvarin {

// What the preparation found for one target.
struct PreparedScan {
  JobTarget* target = nullptr;
  bool created = false;       // false: no engine (the area cannot be opened or read)
  bool canContinue = false;   // an unfinished earlier deep scan of this area exists
  bool continueIt = true;     // the caller's answer (default: continue)
  std::filesystem::path previousFolder;  // that scan's folder
  // With ScanPlan::reuseFinished: an earlier scan of this area in this mode
  // that ran to its end, the area unchanged since. Its logs are reopened
  // instead of scanning again (a finished deep scan is continued, which
  // reads nothing again).
  bool reuse = false;
  std::filesystem::path reuseFolder;
  uint64_t reuseTime = 0;     // FILETIME (UTC) that scan ended, 0 when unknown
  std::string reuseLog;       // deleted-file scans: the log reopened
  // An earlier deleted-file scan of the area was found; when it is not
  // reused, `earlierScan` says why.
  bool foundEarlier = false;
  ScanReuse earlierScan = ScanReuse::kReusable;
};

// The prepared scan of a list of targets, ready to run.
struct ScanPlan {
  bool professional = false;
  // Earlier finished scans may stand for new ones (the command line's
  // recover right after a scan). Deleted-file scans are reused for every
  // target or for none, so that no new scan folder replaces one in use.
  bool reuseFinished = false;
  std::vector<PreparedScan> targets;
  // The scan-log folder lies on the area of `refusedTarget` (the partition
  // or any partition of the disk): logs written there would land in the free
  // space that holds the lost files. No engine was made and nothing written;
  // the caller asks for another folder (platform::SetScanLogRoot).
  bool logFolderOnScannedArea = false;
  std::filesystem::path logFolder;
  JobTarget* refusedTarget = nullptr;

  // Every target got its engine.
  bool AllCreated() const;
  // Indexes of the targets that can continue an earlier deep scan.
  std::vector<size_t> Resumable() const;
  // The answer for target `index`: continue the earlier scan, or start afresh
  // (its folder is removed when the run reaches the target).
  void SetContinue(size_t index, bool continueIt);
  // Every target reopens an earlier scan.
  bool AllReused() const;
};

// The first target whose area holds `logs` (its partition, or any partition
// of a scanned disk): logs written there would land in the free space that
// holds the lost files. Null when the folder lies elsewhere.
JobTarget* TargetHoldingScanLogs(const std::vector<JobTarget*>& targets, const std::filesystem::path& logs);

// Releases each target's earlier engine and creates a new one (deep-scan
// engines when `professional`). Reads the start of every area; runs on any
// thread, but not while a job uses the targets' engines. First of all it
// checks that the scan-log folder lies on none of the areas.
// With `reuseFinished`, finished earlier scans of unchanged areas are taken
// instead of new ones (PreparedScan::reuse).
ScanPlan PrepareScan(const std::vector<JobTarget*>& targets, bool professional, bool reuseFinished = false);

class ScanJob {
 public:
  ScanJob(IJobView& view, JobControl& control) : report_(view, control) {}

  // Scans the plan's targets in order and reports OnFinished. kJobFailed on
  // reaching a target without an engine (later targets are not scanned);
  // otherwise kJobFinished, also after a cancel: what was found is kept.
  int Run(ScanPlan& plan);
  // PrepareScan then Run, every earlier deep scan continued.
  int Run(const std::vector<JobTarget*>& targets, bool professional);
  bool Cancelled() const { return cancelled_; }
  // The share of its target the scan had reached at its last report (after
  // a cancel: where it stopped).
  int32_t LastPercent() const { return lastPercent_; }

 private:
  static int32_t OnProgress(void* context, int32_t percent, int32_t weight, int32_t etaSeconds,
                            uint64_t sectorsDone, uint64_t sectorsTotal, uint64_t filesFound,
                            uint32_t reserved);
  JobReporter report_;
  bool cancelled_ = false;
  int32_t lastPercent_ = 0;
};

}  // namespace nuvarin
