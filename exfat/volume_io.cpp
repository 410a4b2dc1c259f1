/*
 * Reads a byte stretch of a sector device into a caller's buffer by turning it into the whole
 * sectors that cover it. Aligned requests read straight into the buffer, while others go through a
 * scratch buffer and copy out only the asked slice. Sector runs the retrying read could not
 * recover are clipped to the stretch and returned as byte ranges, which Touches checks later.
 */
#include "exfat/volume_io.h"

#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"
#include "storage/byte_reader.h"
#include "storage/retrying_read.h"

namespace nuvarin {

bool ByteRead::Touches(uint64_t offset, uint64_t length) const {
  if (length == 0) return false;
  for (const ByteRange& r : unreadable) {
    // Half-open overlap: range [100,110) against a query at 105 of length 15 gives 100 < 120 and
    // 105 < 110, so true.
    if (r.offset < offset + length && offset < r.offset + r.length) return true;
  }
  return false;
}

uint64_t SourceBytes(const SectorDevice& device) {
  uint64_t bytes = 0;
  // On overflow the size is 0, so any non-empty read fails the end check.
  if (!CheckedMul<uint64_t>(device.sectorCount, device.bytesPerSector, bytes)) return 0;
  return bytes;
}

ByteRead ReadSourceBytes(const SectorDevice& device, uint64_t offset, size_t length, uint8_t* out,
                         ScanReport* report) {
  ByteRead result;
  const uint32_t bps = device.bytesPerSector;
  uint64_t end = 0;
  if (out == nullptr || bps == 0 || !CheckedAdd<uint64_t>(offset, length, end) || end > SourceBytes(device)) {
    result.result = kErrInvalidParameter;
    return result;
  }
  if (length == 0) return result;
  const uint64_t first = offset / bps;
  // With bps 512, offset 700 and length 100: end 800, first 1, last 2, count 1.
  const uint64_t last = (end + bps - 1) / bps;
  const uint64_t count = last - first;
  const bool aligned = offset % bps == 0 && length % bps == 0;
  std::vector<uint8_t> temp;
  uint8_t* into = out;
  if (!aligned) {
    try {
      temp.resize(static_cast<size_t>(count * bps));
    } catch (...) {
      result.result = kErrNotEnoughMemory;
      return result;
    }
    into = temp.data();
  }
  RetriedRead read = ReadSectorsRetrying(count, device, into, first, bps, nullptr);
  if (read.result == kErrInvalidParameter) {
    result.result = kErrInvalidParameter;
    return result;
  }
  // Skips the leading bytes of the first sector: 700 - 512 = 188.
  if (!aligned) std::memcpy(out, temp.data() + (offset - first * bps), length);
  for (const SectorRange& r : read.unreadable) {
    // Clips each unreadable sector run to the requested bytes, so neighbours outside it are never
    // reported.
    const uint64_t from = std::max(r.first * bps, offset);
    const uint64_t to = std::min((r.first + r.count) * bps, end);
    if (from >= to) continue;
    result.unreadable.push_back({from, to - from});
    if (report) report->AddUnreadable(from, to - from);
  }
  result.result = result.unreadable.empty() ? kOk : kErrReadFault;
  return result;
}

}  // namespace nuvarin
