/*
 * Implements CarveState's helpers: resetting between scans, buffers sized on demand, the
 * sector-size check, device reads and progress reports.
 */
#include "signature/carve_state.h"

#include <algorithm>

#include "platform/error_codes.h"
#include "storage/retrying_read.h"

namespace nuvarin {

// The sector size, device, callback, report and buffers are not touched and stay as they are.
void CarveState::Reset() {
  tsExtents.clear();
  tsFollow = false;
  m2tsFollow = false;
  callbackResult = 0;
  sizingKind = 49;
  probeOnly = false;
  ownSector = nullptr;
  ownSectorContext = nullptr;
  endGuessed = false;
  sureBytes = 0;
  gapOffset = 0;
  gapLength = 0;
  continuations.clear();
}

uint8_t* CarveState::WorkBuffer() {
  if (work_.size() < WorkBufferSize()) work_.resize(WorkBufferSize());
  return work_.data();
}

size_t CarveState::WorkBufferSize() const { return std::max<size_t>(kWorkBufferBytes, sectorSize); }

uint8_t* CarveState::Scratch(size_t bytes) {
  // Grows to at least 16448 bytes: Scratch(100) allocates 16448, and a later Scratch(20000) grows
  // it to 20000; growing moves the buffer.
  if (scratch_.size() < bytes) scratch_.resize(std::max<size_t>(bytes, 4 * 4096 + 64));
  return scratch_.data();
}

bool CarveState::SetSectorSize(uint32_t size) {
  if (size == 0 || size > (1u << 20)) return false;
  sectorSize = size;
  return true;
}

bool CarveState::ReadDeviceSectors(uint64_t sector, uint64_t count, uint8_t* out) const {
  if (device == nullptr || count == 0) return false;
  RetriedRead read = ReadSectorsRetrying(count, *device, out, sector, sectorSize, report);
  // Only kErrInvalidParameter from the retrying read counts as a failure.
  return read.result != kErrInvalidParameter;
}

int32_t CarveState::ReportProgress(uint64_t sectorsReadByRule) {
  if (progress == nullptr) return 0;
  uint64_t done = sectorsDone + sectorsReadByRule;
  int32_t percent = 10;
  // The percentage is done * 100 / total + 10, with the first term capped at 1000: 500 of 1000
  // sectors give 60, and no total gives 10.
  if (totalSectors != 0) percent = static_cast<int32_t>(std::min<uint64_t>(done * 100 / totalSectors, 1000)) + 10;
  callbackResult = progress(progressContext, percent, progressWeight, etaSeconds, done, totalSectors,
                            itemsFound, 0);
  return callbackResult;
}

}  // namespace nuvarin
