// One engine serves one call at a time (storage/recovery_engine.h). The
// preview's workers (the panel's preparation, the thumbnails) hold this lock
// around every call they make into an engine, so that they take turns.
#pragma once
#include <mutex>

namespace nuvarin::preview {

std::mutex& EngineGate();

}  // namespace nuvarin::preview
