// Reads of damaged media that cost only the sectors that cannot be read: a run
// that fails is read again sector by sector from the point of failure; sectors
// that stay unreadable are filled with zeros, noted, and passed over.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

// Sectors in the caller's sector size, absolute on the source.
struct SectorRange {
  uint64_t first = 0;
  uint64_t count = 0;
  bool operator==(const SectorRange&) const = default;
};

struct RetriedRead {
  // 0: every sector arrived. 30: some stayed unreadable (zeros in their
  // place, the rest of the buffer holds what was read). 87: the run lies past
  // the end of the source; nothing was read.
  int32_t result = 0;
  uint64_t unreadableSectors = 0;
  std::vector<SectorRange> unreadable;  // in ascending order, adjacent ones joined
  // True when [first, first + count) holds an unreadable sector.
  bool Touches(uint64_t first, uint64_t count) const;
};

// One plain read of `count` sectors at `start`: the result code and the whole
// sectors that arrived, as ReadSectors gives them.
using SectorReadFn = std::function<int32_t(uint64_t count, void* buffer, uint64_t start, uint64_t& sectorsRead)>;

// The retry over any plain read of `bytesPerSector`-byte sectors (sectors
// absolute on the source, so that sector x size is the byte offset).
RetriedRead ReadRetrying(uint64_t count, uint32_t bytesPerSector, uint64_t startSector, void* buffer,
                         const SectorReadFn& read, ScanReport* report);

// Reads `count` sectors of `bytesPerSector` bytes at `startSector` into
// `buffer` (count x bytesPerSector bytes). Unreadable sectors go to `report`
// as byte ranges when one is given.
RetriedRead ReadSectorsRetrying(uint64_t count, const SectorDevice& device, void* buffer, uint64_t startSector,
                                uint32_t bytesPerSector, ScanReport* report);

}  // namespace nuvarin
