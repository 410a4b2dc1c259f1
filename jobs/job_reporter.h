// The worker's side of the job protocol in one place: the cancel check under
// the job's lock, the view called only after the lock is released, progress
// throttled, the final state of a stage delivered, and the end reported.
#pragma once
#include <cstdint>
#include <string>

#include "jobs/job_control.h"
#include "jobs/job_view.h"
#include "jobs/progress_throttle.h"

namespace nuvarin {

class JobReporter {
 public:
  JobReporter(IJobView& view, JobControl& control) : view_(view), control_(control) {}

  IJobView& View() { return view_; }
  JobControl& Control() { return control_; }

  // kCancelCode once the job was cancelled, else 0 (pauses while a cancel
  // question holds the lock).
  int32_t Check() { return control_.Check(); }

  // A new stage: the previous stage's last progress first, then the event.
  void Stage(const JobStage& stage);
  // The cancel check, then the update (throttled). kCancelCode or 0.
  int32_t Progress(const JobProgress& progress);
  int32_t FileProgress(const std::string& path, int32_t percent, const RecoverCounts& counts);
  // A finished file: always delivered (after any held-back file progress).
  void FileDone(const std::string& path, int32_t error, const RecoverCounts& counts);
  // Delivers what the throttle held back.
  void Flush();
  // The end: pending progress, the done flag (waking WaitDone), then
  // OnFinished(code). Returns `code`.
  int Finish(int code);

 private:
  struct FileUpdate {
    std::string path;
    int32_t percent = 0;
    RecoverCounts counts;
  };
  IJobView& view_;
  JobControl& control_;
  ProgressThrottle<JobProgress> progress_;
  ProgressThrottle<FileUpdate> files_;
};

}  // namespace nuvarin
