/*
 * Passes the unmounted-volume free-space read straight on to ReadVolumeFreeSpace.
 */
#include "jobs/volume_space.h"

#include "deepscan/engine_factory.h"

namespace nuvarin {

int32_t ReadUnmountedFreeSpace(const ScanTarget& target, uint64_t& freeBytes) {
  return ReadVolumeFreeSpace(target, freeBytes);
}

}  // namespace nuvarin
