// A job points an engine's callbacks at itself only while it drives that
// engine. The engine outlives the job (it stays with its target for later
// searches, folder listings and recoveries), so a callback left behind would
// call into a job that has ended. These guards take the callbacks back on
// every way out of the job's use of the engine.
#pragma once
#include "storage/recovery_engine.h"

namespace nuvarin {

// Clears the search callback when it goes out of scope.
class SearchCallbackGuard {
 public:
  explicit SearchCallbackGuard(IFileRecoveryParse* engine) : engine_(engine) {}
  ~SearchCallbackGuard() {
    if (engine_) engine_->SetSearchCallback(nullptr, nullptr);
  }
  SearchCallbackGuard(const SearchCallbackGuard&) = delete;
  SearchCallbackGuard& operator=(const SearchCallbackGuard&) = delete;

 private:
  IFileRecoveryParse* engine_;
};

// Clears the progress and per-file callbacks when it goes out of scope.
class ProgressCallbackGuard {
 public:
  explicit ProgressCallbackGuard(IFileRecoveryParse* engine) : engine_(engine) {}
  ~ProgressCallbackGuard() {
    if (engine_) engine_->SetProgressCallback(nullptr, nullptr, nullptr, 100);
  }
  ProgressCallbackGuard(const ProgressCallbackGuard&) = delete;
  ProgressCallbackGuard& operator=(const ProgressCallbackGuard&) = delete;

 private:
  IFileRecoveryParse* engine_;
};

}  // namespace nuvarin
