/*
 * Hands out one process-wide mutex, built on first use.
 */
#include "jobs/engine_gate.h"

namespace nuvarin {

std::mutex& EngineGate() {
  static std::mutex gate;
  return gate;
}

}  // namespace nuvarin
