#include "exfat/exfat_table.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "platform/error_codes.h"
#include "storage/byte_reader.h"

namespace nuvarin {

void ExfatTable::Attach(const SectorDevice* device, const ExfatGeometry& geometry) {
  Release();
  if (!geometry.valid || device == nullptr) return;
  device_ = device;
  geometry_ = geometry;
  // Entries for clusters 0 and 1 come first; the FAT may be longer than the
  // heap needs, never shorter (the boot sector's values were checked).
  fatBytes_ = std::min<uint64_t>(uint64_t{geometry.fatLength} << geometry.bytesPerSectorShift,
                                 (geometry.MaxCluster() + 1) * 4);
}

void ExfatTable::Release() {
  window_.reset();
  device_ = nullptr;
  geometry_ = ExfatGeometry();
  fatBytes_ = windowStart_ = windowValid_ = 0;
  windowRead_ = ByteRead();
  windowTried_ = false;
}

bool ExfatTable::LoadWindow(uint64_t firstByte) {
  if (!window_) {
    window_.reset(new (std::nothrow) uint8_t[kWindowBytes]);
    if (!window_) return false;
  }
  const uint32_t bps = geometry_.bytesPerSector;
  firstByte -= firstByte % bps;
  if (firstByte >= fatBytes_) return false;
  uint64_t length = std::min<uint64_t>(kWindowBytes, fatBytes_ - firstByte);
  // Clip to the source so that a volume cut short still gets its FAT.
  const uint64_t offset = geometry_.ActiveFatByteOffset() + firstByte;
  const uint64_t source = SourceBytes(*device_);
  if (offset >= source) return false;
  length = std::min(length, source - offset);
  length -= length % device_->bytesPerSector;
  if (length == 0) return false;
  windowStart_ = firstByte;
  windowValid_ = 0;
  windowRead_ = ReadSourceBytes(*device_, offset, static_cast<size_t>(length), window_.get(), report_);
  if (windowRead_.result == kErrInvalidParameter) return false;
  windowValid_ = length;
  return true;
}

int32_t ExfatTable::ReadEntry(uint32_t cluster, uint32_t& value) {
  value = 0;
  if (!Attached()) return kErrInvalidParameter;
  const uint64_t offset = uint64_t{cluster} * 4;
  if (offset + 4 > fatBytes_) return kErrInvalidParameter;
  if (offset < windowStart_ || offset + 4 > windowStart_ + windowValid_) {
    // A window that could not be read is not read again for every entry.
    const uint64_t want = offset - offset % kWindowBytes;
    if (windowTried_ && failedWindow_ == want) return kErrReadFault;
    if (!LoadWindow(want) || offset + 4 > windowStart_ + windowValid_) {
      windowTried_ = true;
      failedWindow_ = want;
      return kErrReadFault;
    }
  }
  if (!windowRead_.unreadable.empty() && windowRead_.Touches(geometry_.ActiveFatByteOffset() + offset, 4))
    return kErrReadFault;
  value = ByteReader(window_.get(), windowValid_).le32(static_cast<size_t>(offset - windowStart_));
  return kOk;
}

bool ExfatTable::Chain(uint32_t first, uint64_t maxClusters, std::vector<ClusterRun>& runs, bool& complete) {
  runs.clear();
  complete = false;
  if (!geometry_.IsHeapCluster(first) || maxClusters == 0) return false;
  // Walks the chain; with `seen` it stops where a cluster comes round again.
  auto walk = [&](std::unordered_set<uint32_t>* seen) {
    runs.clear();
    complete = false;
    uint32_t cluster = first;
    for (uint64_t n = 0; n < maxClusters; ++n) {
      if (seen && !seen->insert(cluster).second) return false;
      if (!runs.empty() && runs.back().first + runs.back().count == cluster) {
        ++runs.back().count;
      } else {
        runs.push_back({cluster, 1});
      }
      uint32_t next = 0;
      if (ReadEntry(cluster, next) != kOk) return true;
      if (next == kExfatEndOfChain) {
        complete = true;
        return true;
      }
      if (!geometry_.IsHeapCluster(next)) return true;
      cluster = next;
    }
    return true;
  };
  walk(nullptr);
  // A chain that comes round again holds a cluster twice: its runs overlap.
  // Rare (a damaged or hostile FAT), so the cheap walk comes first and the
  // one that remembers every cluster only then.
  std::vector<ClusterRun> sorted = runs;
  std::sort(sorted.begin(), sorted.end(), [](const ClusterRun& a, const ClusterRun& b) { return a.first < b.first; });
  bool overlap = false;
  for (size_t i = 1; i < sorted.size() && !overlap; ++i) {
    overlap = uint64_t{sorted[i - 1].first} + sorted[i - 1].count > sorted[i].first;
  }
  if (overlap) {
    std::unordered_set<uint32_t> seen;
    walk(&seen);
    complete = false;
  }
  return true;
}

}  // namespace nuvarin
