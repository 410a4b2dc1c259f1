/*
 * Stands between a worker and its view: the cancel check comes first, then throttled updates.
 * Flush delivers what the throttles held back before each new stage and before the end.
 */
#include "jobs/job_reporter.h"

#include "platform/clock.h"

namespace nuvarin {

void JobReporter::Stage(const JobStage& stage) {
  // The previous stage's held-back progress goes out before the throttles restart, so its final
  // state is not lost.
  Flush();
  progress_.Restart();
  files_.Restart();
  view_.OnStage(stage);
}

int32_t JobReporter::Progress(const JobProgress& progress) {
  if (control_.Check() != 0) return kCancelCode;
  if (progress_.Offer(progress, platform::TickMs())) view_.OnProgress(progress);
  return 0;
}

int32_t JobReporter::FileProgress(const std::string& path, int32_t percent, const RecoverCounts& counts) {
  if (control_.Check() != 0) return kCancelCode;
  if (files_.Offer(FileUpdate{path, percent, counts}, platform::TickMs())) {
    view_.OnFileProgress(path, percent, counts);
  }
  return 0;
}

void JobReporter::FileDone(const std::string& path, int32_t error, const RecoverCounts& counts) {
  // A held-back progress of an earlier moment would arrive after this result.
  files_.TakePending();
  view_.OnFileDone(path, error, counts);
}

void JobReporter::Flush() {
  if (auto p = progress_.TakePending()) view_.OnProgress(*p);
  if (auto f = files_.TakePending()) view_.OnFileProgress(f->path, f->percent, f->counts);
}

int JobReporter::Finish(int code) {
  Flush();
  // The done flag is set before OnFinished, so a face reacting to it sees Done() true and its
  // WaitDone returns at once.
  control_.MarkDone(code);
  view_.OnFinished(code);
  return code;
}

}  // namespace nuvarin
