// Keeps a busy worker from flooding its view: an engine may report every
// 64 KiB, a window wants about ten updates a second. The first update passes,
// then at most one per interval; what is held back is kept, so that the end of
// a stage can deliver the final state.
#pragma once
#include <cstdint>
#include <optional>

namespace nuvarin {

constexpr uint64_t kProgressIntervalMs = 100;

template <typename Update>
class ProgressThrottle {
 public:
  explicit ProgressThrottle(uint64_t intervalMs = kProgressIntervalMs) : interval_(intervalMs) {}

  // True when `update` should go to the view now; otherwise it is kept as
  // the pending update (replacing an older one).
  bool Offer(const Update& update, uint64_t nowMs) {
    if (started_ && nowMs - last_ < interval_) {
      pending_ = update;
      return false;
    }
    started_ = true;
    last_ = nowMs;
    pending_.reset();
    return true;
  }
  // The last update held back since the last delivery, if any; taking it
  // clears it. Called at the end of a stage.
  std::optional<Update> TakePending() {
    std::optional<Update> out = pending_;
    pending_.reset();
    return out;
  }
  // Forget the timing and anything pending (a new stage).
  void Restart() {
    started_ = false;
    pending_.reset();
  }

 private:
  uint64_t interval_;
  bool started_ = false;
  uint64_t last_ = 0;
  std::optional<Update> pending_;
};

}  // namespace nuvarin
