/*
 * Maps reads counted in a volume's own sector size onto the device's sector size.
 * ReadVolumeSectors turns the run into a byte range, then either reads device sectors straight
 * into the caller's buffer when that range falls on device-sector boundaries, or reads the
 * covering device sectors into a temporary buffer and copies out the part asked for.
 * ReadVolumeSectorsRetrying wraps it in ReadRetrying.
 */
#include "fat/volume_io.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/error_codes.h"
#include "storage/byte_reader.h"

namespace nuvarin {

// Example: 1,000 device sectors of 512 bytes at a volume sector size of 4,096 give 125. A zero
// size or an overflowing byte count gives 0.
uint64_t VolumeSectorsOf(const SectorDevice& device, uint32_t bytesPerSector) {
  if (bytesPerSector == 0 || device.bytesPerSector == 0) return 0;
  uint64_t bytes;
  if (!CheckedMul<uint64_t>(device.sectorCount, device.bytesPerSector, bytes)) return 0;
  return bytes / bytesPerSector;
}

int32_t ReadVolumeSectors(const SectorDevice& device, uint32_t bytesPerSector, uint64_t sector, uint64_t count,
                          void* buffer, uint64_t& sectorsRead) {
  sectorsRead = 0;
  const uint32_t devBps = device.bytesPerSector;
  if (bytesPerSector == 0 || devBps == 0 || buffer == nullptr) return kErrInvalidParameter;
  if (count == 0) return kOk;
  uint64_t offset, length, end;
  if (!CheckedMul<uint64_t>(sector, bytesPerSector, offset) || !CheckedMul<uint64_t>(count, bytesPerSector, length) ||
      !CheckedAdd(offset, length, end))
    return kErrInvalidParameter;
  if (offset % devBps == 0 && length % devBps == 0) {
    uint64_t got = 0;
    int32_t rc = ReadSectors(length / devBps, device, buffer, offset / devBps, devBps, got);
    // Example: volume sectors of 4,096 and device sectors of 512, sector 3, count 2, read device
    // sectors 24 to 39; a short read drops any partial volume sector.
    sectorsRead = got * devBps / bytesPerSector;
    return rc;
  }
  // Volume sectors smaller than the device's: read the covering device
  // sectors and copy the part asked for.
  uint64_t firstDev = offset / devBps;
  // Rounds the end up. Example: a volume sector of 512 on a 4,096 device, sector 9, gives firstDev
  // 1, lastDev 2 and skip 512.
  uint64_t lastDev = (end + devBps - 1) / devBps;
  std::vector<uint8_t> temp;
  try {
    temp.resize((lastDev - firstDev) * devBps);
  } catch (...) {
    return kErrNotEnoughMemory;
  }
  uint64_t got = 0;
  int32_t rc = ReadSectors(lastDev - firstDev, device, temp.data(), firstDev, devBps, got);
  uint64_t skip = offset - firstDev * devBps;
  // Copies only bytes that arrived past the skip, capped at the length asked for.
  uint64_t arrived = got * devBps > skip ? std::min<uint64_t>(got * devBps - skip, length) : 0;
  std::memcpy(buffer, temp.data() + skip, arrived);
  sectorsRead = arrived / bytesPerSector;
  return rc;
}

RetriedRead ReadVolumeSectorsRetrying(const SectorDevice& device, uint32_t bytesPerSector, uint64_t sector,
                                      uint64_t count, void* buffer, ScanReport* report) {
  return ReadRetrying(
      count, bytesPerSector, sector, buffer,
      [&](uint64_t n, void* into, uint64_t at, uint64_t& got) {
        return ReadVolumeSectors(device, bytesPerSector, at, n, into, got);
      },
      report);
}

}  // namespace nuvarin
