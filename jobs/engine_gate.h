// One engine serves one call at a time (storage/recovery_engine.h). The
// workers that may call into the same engine at once (the recovery, and the
// preview's panel, window and thumbnails) each hold this lock around the
// engine calls they make for one finding, so that they take turns.
#pragma once
#include <mutex>

namespace nuvarin {

std::mutex& EngineGate();

}  // namespace nuvarin
