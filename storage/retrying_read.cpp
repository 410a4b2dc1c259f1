/*
 * Reads a run in one call. Unless that call succeeds or answers kErrInvalidParameter, it rereads
 * sector by sector from the first sector the plain read did not deliver. Sectors that still fail
 * become zeros and are gathered into ascending, joined ranges. Touches answers overlap queries on
 * those ranges by binary search.
 */
#include "storage/retrying_read.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/error_codes.h"

namespace nuvarin {

bool RetriedRead::Touches(uint64_t first, uint64_t count) const {
  // An empty query, or a read with no unreadable ranges, touches nothing.
  if (count == 0 || unreadable.empty()) return false;
  // The ranges are ascending and apart: the last one that starts before the
  // end of [first, first + count) is the only one that can reach into it.
  auto after = std::upper_bound(unreadable.begin(), unreadable.end(), first + count - 1,
                                [](uint64_t sector, const SectorRange& r) { return sector < r.first; });
  // Every range starts after the query's last sector.
  if (after == unreadable.begin()) return false;
  const SectorRange& r = *std::prev(after);
  // Example: with ranges {10,3} and a query of first 12, count 5, the last sector is 16. The upper
  // bound passes {10,3}, and 12 < 13 gives true.
  return first < r.first + r.count;
}

RetriedRead ReadRetrying(uint64_t count, uint32_t bytesPerSector, uint64_t startSector, void* buffer,
                         const SectorReadFn& read, ScanReport* report) {
  RetriedRead out;
  uint64_t got = 0;
  int32_t rc = read(count, buffer, startSector, got);
  // kErrInvalidParameter marks a run past the source's end, where rereading cannot help.
  if (rc == kOk || rc == kErrInvalidParameter) {
    out.result = rc;
    return out;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Sectors before `got` arrived in the first read; min guards against a `got` larger than count.
  for (uint64_t s = std::min(got, count); s < count; ++s) {
    uint8_t* at = bytes + s * bytesPerSector;
    uint64_t one = 0;
    if (read(1, at, startSector + s, one) == kOk && one == 1) continue;
    std::memset(at, 0, bytesPerSector);
    ++out.unreadableSectors;
    const uint64_t sector = startSector + s;
    // A sector right after the last range extends it: failures at 5 and 6 give {5,2}.
    if (!out.unreadable.empty() && out.unreadable.back().first + out.unreadable.back().count == sector) {
      ++out.unreadable.back().count;
    } else {
      out.unreadable.push_back({sector, 1});
    }
  }
  if (report) {
    for (const SectorRange& r : out.unreadable) {
      // Sectors are absolute, so sector times size is the byte offset.
      report->AddUnreadable(r.first * bytesPerSector, r.count * bytesPerSector);
    }
  }
  out.result = out.unreadableSectors == 0 ? kOk : kErrReadFault;
  return out;
}

RetriedRead ReadSectorsRetrying(uint64_t count, const SectorDevice& device, void* buffer, uint64_t startSector,
                                uint32_t bytesPerSector, ScanReport* report) {
  return ReadRetrying(
      count, bytesPerSector, startSector, buffer,
      [&](uint64_t n, void* into, uint64_t at, uint64_t& got) {
        return ReadSectors(n, device, into, at, bytesPerSector, got);
      },
      report);
}

}  // namespace nuvarin
