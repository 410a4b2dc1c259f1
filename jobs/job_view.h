// The face of a job: what a job reports while it runs. The command line is one
// view, the desktop program's job windows are another; the job logic is the
// same for both. Jobs hand events with their arguments, never sentences: each
// face words them (the command line in English, the windows from the language
// table).
//
// Threads: every call comes from the job's worker thread, never while the
// job's lock is held. A window only posts the event to its own thread and
// returns; it must not wait for its thread inside these calls. Progress
// arrives at most about ten times a second (the final state of each stage is
// always delivered); file results arrive one by one, every one of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace nuvarin {

enum class JobKind : uint8_t { kScan, kSearch, kRecover, kImage, kPreview };

// How a scan or search stage names its target.
enum class StageArea : uint8_t {
  kVolume,    // a disk area the user knows by name (JobStage::name): "scanning %s"
  kNumbered,  // an area without a name, by its number in the disk list (JobStage::number)
  kImage,     // an image file (JobStage::path)
  kNone,      // recover, image and preview stages
};

// What a job starts working on.
//   scan, search: one event per target; area, number, name, path (image), description
//   recover:      path = destination folder, count = findings to write
//   image:        path = the image file being written
//   preview:      path = the finding's name
struct JobStage {
  JobKind job = JobKind::kScan;
  StageArea area = StageArea::kNone;
  size_t targetIndex = 0;  // position among the job's targets
  size_t targetCount = 0;
  uint32_t number = 0;      // the area's number in the disk list (ScanTarget::driveLetter)
  std::string name;         // the area's name ("/dev/sdb1"), kVolume only
  std::string path;         // image path, destination folder or file name (UTF-8)
  std::string description;  // the target's English description, for the command line
  uint64_t count = 0;
};

// The phases of an image copy kept in a map (rescue copy of a failing disk).
enum class ImagePhase : uint8_t { kNone, kCopying, kTrimming, kScraping, kRetrying, kFinished };

struct JobProgress {
  int32_t percent = 0;        // shown share: engine percent x weight / 100
  int32_t etaSeconds = -1;    // -1 while unknown
  uint64_t sectorsDone = 0;
  uint64_t sectorsTotal = 0;  // 0: the engine reports no totals (hide the counters)
  uint64_t filesFound = 0;
  // Image copies with a map: the phase and pass, what the image holds, what
  // is known unreadable, the reads that failed and the average rate.
  ImagePhase imagePhase = ImagePhase::kNone;
  int32_t imagePass = 0;
  uint64_t bytesRescued = 0;
  uint64_t bytesBad = 0;
  uint64_t readErrors = 0;
  uint64_t bytesPerSecond = 0;
};

struct RecoverCounts {
  uint64_t processed = 0;
  uint64_t failed = 0;
  uint64_t total = 0;
  uint64_t Succeeded() const { return processed - failed; }
};

class IJobView {
 public:
  virtual ~IJobView() = default;
  // A stage begins (a target, the recovery, the image, the preview).
  virtual void OnStage(const JobStage& stage) = 0;
  // Scan, search, image and preview progress (throttled).
  virtual void OnProgress(const JobProgress& progress) = 0;
  // Recovery: the file being written and its share done (throttled).
  virtual void OnFileProgress(const std::string& path, int32_t percent, const RecoverCounts& counts) = 0;
  // Recovery: one file finished, error 0 for success, else its code (words:
  // ErrorMessage in platform/error_codes.h). Never throttled.
  virtual void OnFileDone(const std::string& path, int32_t error, const RecoverCounts& counts) = 0;
  // The job has ended with its close code (kJobFinished, kJobCancelled,
  // kJobFailed); the control's done flag is already set. The worker's last
  // call into the view.
  virtual void OnFinished(int code) = 0;
};

// A view that ignores everything (tests, background work).
class NullJobView : public IJobView {
 public:
  void OnStage(const JobStage&) override {}
  void OnProgress(const JobProgress&) override {}
  void OnFileProgress(const std::string&, int32_t, const RecoverCounts&) override {}
  void OnFileDone(const std::string&, int32_t, const RecoverCounts&) override {}
  void OnFinished(int) override {}
};

// Passes every event on to `inner`; `beforeEnd` runs on the worker just
// before the end is passed on. Whoever runs a job keeps its result there (the
// job knows it before it reports its end), so that the face can read it once
// the end has arrived.
class EndHookView : public IJobView {
 public:
  EndHookView(IJobView& inner, std::function<void()> beforeEnd) : inner_(inner), beforeEnd_(std::move(beforeEnd)) {}
  void OnStage(const JobStage& s) override { inner_.OnStage(s); }
  void OnProgress(const JobProgress& p) override { inner_.OnProgress(p); }
  void OnFileProgress(const std::string& path, int32_t percent, const RecoverCounts& c) override {
    inner_.OnFileProgress(path, percent, c);
  }
  void OnFileDone(const std::string& path, int32_t error, const RecoverCounts& c) override {
    inner_.OnFileDone(path, error, c);
  }
  void OnFinished(int code) override {
    if (beforeEnd_) beforeEnd_();
    inner_.OnFinished(code);
  }

 private:
  IJobView& inner_;
  std::function<void()> beforeEnd_;
};

}  // namespace nuvarin
