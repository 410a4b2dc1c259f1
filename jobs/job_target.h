// One scan target of the jobs: the area, how the user knows it, and the engine
// of its last scan (owned by the target).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "jobs/job_view.h"
#include "storage/recovery_engine.h"
#include "storage/scan_report.h"

namespace nuvarin {

struct JobTarget {
  ScanTarget area;
  // The name the user knows a volume by ("/dev/sdb1"); empty for a gap or an
  // unnamed area, which stages then name by area.driveLetter, its number.
  std::string name;
  std::string description;  // English: "image /path/x.img", "partition 2 (/dev/sdb2)"
  std::unique_ptr<IFileRecoveryParse> engine;
  int32_t scanResult = 0;   // OpenLog's result of the last scan
  // What the last scan could not read or decode (unreadable ranges, records
  // and directory clusters skipped as malformed, a phase that failed).
  ScanReport scanReport;
  bool scanned = false;
};

// The stage event of a scan or search of `target`.
inline JobStage TargetStage(JobKind job, const JobTarget& target, size_t index, size_t count) {
  JobStage s;
  s.job = job;
  s.targetIndex = index;
  s.targetCount = count;
  s.number = target.area.driveLetter;
  s.description = target.description;
  if (target.area.IsImage()) {
    s.area = StageArea::kImage;
    s.path = target.area.imagePath.string();
  } else if (!target.name.empty()) {
    s.area = StageArea::kVolume;
    s.name = target.name;
  } else {
    s.area = StageArea::kNumbered;
  }
  return s;
}

}  // namespace nuvarin
