// The used and free space of volumes that are not mounted, read from their
// own allocation data by the engine of their file system. Both faces hand it
// to the disk list (disks/disk_map.h, disks/image_layout.h), which lies below
// the engines and cannot reach them itself.
#pragma once
#include <cstdint>

#include "storage/recovery_engine.h"

namespace nuvarin {

// 0 with `freeBytes` set; otherwise the figure is unknown (no reader for the
// file system, the area unreadable, the allocation data damaged).
int32_t ReadUnmountedFreeSpace(const ScanTarget& target, uint64_t& freeBytes);

}  // namespace nuvarin
