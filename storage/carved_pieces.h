// Where a carved file's data lies on the source: one run of sectors from its
// first sector, or two pieces with other data between them (a photo written
// in two pieces). A carved record keeps the pieces in two fields it has no
// other use for: objectId holds the first piece's length in sectors and
// dataStartSector the length of the gap in sectors; both are 0 for a file in
// one piece.
#pragma once
#include <cstdint>
#include <vector>

#include "storage/byte_reader.h"
#include "storage/found_item.h"

namespace nuvarin {

struct CarvedStretch {
  uint64_t offset = 0;  // bytes into the source
  uint64_t length = 0;  // bytes of the file there
};

// True when `item` is a carved file in two pieces.
inline bool IsCarvedInPieces(const FoundItem& item) {
  return item.sourceKind == kSourceSignature && item.objectId != 0 && item.dataStartSector != 0;
}

inline void SetCarvedPieces(FoundItem& item, uint32_t firstSectors, uint64_t gapSectors) {
  item.objectId = firstSectors;
  item.dataStartSector = gapSectors;
}

// The stretches of the source that hold the carved file's bytes, in file
// order; empty when the sector size is 0 or the numbers do not fit.
inline std::vector<CarvedStretch> CarvedStretches(const FoundItem& item, uint32_t sectorSize) {
  const uint64_t first = item.entrySector;
  const uint64_t size = item.size;
  if (sectorSize == 0 || first > UINT64_MAX / sectorSize) return {};
  const uint64_t start = first * sectorSize;
  if (!IsCarvedInPieces(item)) return {{start, size}};
  const uint64_t firstBytes = uint64_t{item.objectId} * sectorSize;
  uint64_t gapBytes = 0, second = 0;
  if (firstBytes >= size || !CheckedMul<uint64_t>(item.dataStartSector, sectorSize, gapBytes) ||
      !CheckedAdd(start, firstBytes, second) || !CheckedAdd(second, gapBytes, second)) {
    return {{start, size}};
  }
  return {{start, firstBytes}, {second, size - firstBytes}};
}

}  // namespace nuvarin
