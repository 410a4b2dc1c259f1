// The cancel and done protocol of a running job, shared by its worker and its
// face (a job window or the command line).
//
// Worker: at every progress report it calls Check(), which takes the job's
// lock, reads the cancel flag and releases the lock again; only then does it
// tell the view, so a view is never called while the lock is held. At the end
// it calls MarkDone(code), which wakes everyone waiting for the job.
//
// Face: to ask "really cancel?" it holds Lock() while the question is shown
// (ConfirmCancel does exactly that): the worker pauses at its next report.
// "No" releases the lock and the job goes on; "yes" sets the cancel flag
// before releasing it, and the worker stops at its next report. The face then
// learns of the end from IJobView::OnFinished, or blocks in WaitDone() (never
// while holding Lock()).
//
// One control serves one run; Reset() makes it ready for the next.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/error_codes.h"

namespace nuvarin {

// Close codes of a job, shared by every job kind.
constexpr int kJobFinished = 1;
constexpr int kJobCancelled = 2;
constexpr int kJobFailed = 3;

class JobControl {
 public:
  // Clears both flags and the close code; call before a control is reused.
  void Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    cancel_.store(false);
    done_ = false;
    code_ = 0;
  }
  // The job's lock. Hold it only around a question to the user, never while
  // waiting for the worker.
  std::mutex& Lock() { return lock_; }

  // Worker side: kCancelCode once cancelled, else 0. Blocks while a face holds
  // the lock (the pause of the cancel question) and releases it on return.
  int32_t Check() {
    std::lock_guard<std::mutex> guard(lock_);
    return cancel_.load() ? kCancelCode : 0;
  }
  bool Cancelled() const { return cancel_.load(); }

  // Worker side: the job has ended with `code` (kJobFinished, ...). Wakes
  // WaitDone(). Waits while a cancel question is shown.
  void MarkDone(int code) {
    std::lock_guard<std::mutex> guard(lock_);
    done_ = true;
    code_ = code;
    ended_.notify_all();
  }
  bool Done() {
    std::lock_guard<std::mutex> guard(lock_);
    return done_;
  }

  // Face side: sets the cancel flag. Lock-free, so that a signal handler may
  // call it; a window calls it while holding Lock() (see ConfirmCancel).
  void RequestCancel() { cancel_.store(true); }

  // Face side: blocks until the worker called MarkDone and returns its code.
  // Must not be called while holding Lock().
  int WaitDone() {
    std::unique_lock<std::mutex> guard(lock_);
    ended_.wait(guard, [this] { return done_; });
    return code_;
  }
  // As WaitDone, for at most `timeout`; false when the job has not ended.
  bool WaitDoneFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    return ended_.wait_for(guard, timeout, [this] { return done_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  std::atomic<bool> cancel_{false};
  bool done_ = false;  // under lock_
  int code_ = 0;       // under lock_
};

// The "really cancel?" step of a face: holds the job's lock while `ask` runs
// (the worker pauses at its next report) and sets the cancel flag when `ask`
// answers true. Returns the answer. After a yes, wait for OnFinished (or call
// WaitDone) before the view or the control go away.
template <typename Ask>
bool ConfirmCancel(JobControl& control, Ask&& ask) {
  std::lock_guard<std::mutex> guard(control.Lock());
  const bool yes = ask();
  if (yes) control.RequestCancel();
  return yes;
}

}  // namespace nuvarin
