// Reads of an exFAT volume by byte offset on the source, whatever sector size
// the source has: the volume's structures are addressed in bytes here, and
// sectors that cannot be read cost only their own bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

struct ByteRead {
  // 0: every byte arrived. 30: some sectors stayed unreadable (zeros in their
  // place). 87: the stretch lies past the end of the source; nothing read.
  int32_t result = 0;
  std::vector<ByteRange> unreadable;  // ascending, on the source
  // True when [offset, offset + length) holds unreadable bytes.
  bool Touches(uint64_t offset, uint64_t length) const;
};

// Reads `length` bytes at byte `offset` of the source into `out`. A read that
// fails is read again sector by sector; what stays unreadable becomes zeros
// and goes to `report` when one is given.
ByteRead ReadSourceBytes(const SectorDevice& device, uint64_t offset, size_t length, uint8_t* out,
                         ScanReport* report);

// Bytes the source holds.
uint64_t SourceBytes(const SectorDevice& device);

}  // namespace nuvarin
