// The exFAT volume's allocation as its bitmap tells it: the free extents a
// deep scan sweeps, and how much of a finding live files hold now.
#include <algorithm>

#include "exfat/fast_exfat_recovery.h"
#include "platform/error_codes.h"
#include "storage/cluster_bitmap.h"

namespace nuvarin {
namespace {

// The volume's values in the source's sectors; false when its clusters do
// not fall on whole source sectors.
struct SourceLayout {
  uint64_t heapStart = 0;  // relative to the area
  uint64_t spc = 0;
  uint64_t volumeEnd = 0;  // relative to the area
};
bool LayoutInSourceSectors(const ExfatGeometry& g, uint64_t areaStartBytes, uint32_t bps, SourceLayout& out) {
  if (!g.valid || bps == 0 || g.clusterBytes % bps != 0) return false;
  const uint64_t heap = g.HeapByteOffset() - areaStartBytes;
  if (heap % bps != 0) return false;
  out.heapStart = heap / bps;
  out.spc = g.clusterBytes / bps;
  out.volumeEnd = (g.volumeOffset - areaStartBytes + g.VolumeBytes()) / bps;
  return true;
}

}  // namespace

int32_t CFastExfatRecovery::LoadAllocationBitmap() {
  if (!volume_.IsOpen()) return kErrInvalidParameter;
  SourceLayout layout;
  if (!LayoutInSourceSectors(volume_.Geometry(), start_ * device_.bytesPerSector, device_.bytesPerSector, layout))
    return kErrInvalidParameter;
  return volume_.Bitmap() != nullptr ? kOk : kErrInvalidParameter;
}

int32_t CFastExfatRecovery::NextFreeExtent(uint64_t& position, uint64_t& length) {
  length = 0;
  if (position > sectorCount_) {
    position = sectorCount_;
    return 1;
  }
  SourceLayout layout;
  const ExfatBitmap* bitmap = volume_.IsOpen() ? volume_.Bitmap() : nullptr;
  if (bitmap == nullptr ||
      !LayoutInSourceSectors(volume_.Geometry(), start_ * device_.bytesPerSector, device_.bytesPerSector, layout))
    return 1;
  const uint64_t requested = position;
  const uint64_t clusters = bitmap->Clusters();
  const uint8_t* map = bitmap->Bits();
  // Work inside the heap; a position in front of it starts at cluster 2.
  uint64_t rel = position > layout.heapStart ? position - layout.heapStart : 0;
  uint64_t c = rel / layout.spc;
  if (c < clusters) {
    const uint64_t k = FindBit(map, c, clusters, false);  // the first free cluster at or after c
    if (k < clusters) {
      if (k != c) rel = k * layout.spc;
      c = k;
    }
  }
  uint64_t free = 0;
  if (c < clusters && !BitSet(map, c)) {
    const uint64_t k = FindBit(map, c, clusters, true);
    free = (k - c) * layout.spc - (rel - c * layout.spc);
  }
  const uint64_t absolute = rel + layout.heapStart;
  length = absolute >= sectorCount_ ? 0 : std::min(free, sectorCount_ - absolute);
  position = absolute;
  // No free cluster from here on: what the area holds past the end of the
  // volume belongs to no file of it (another volume may lie there).
  if (free == 0 && layout.volumeEnd < sectorCount_) {
    const uint64_t from = std::max(requested, layout.volumeEnd);
    if (from < sectorCount_) {
      position = from;
      length = sectorCount_ - from;
    }
  }
  return 1;
}

bool CFastExfatRecovery::ClustersInUse(uint64_t offset, uint64_t length, uint64_t& inUse, uint64_t& total) {
  inUse = total = 0;
  const ExfatGeometry& g = volume_.Geometry();
  if (!volume_.IsOpen() || length == 0) return false;
  const ExfatBitmap* bitmap = volume_.Bitmap();
  if (bitmap == nullptr) return false;
  const uint64_t heap = g.HeapByteOffset();
  uint64_t last = 0;
  if (!CheckedAdd<uint64_t>(offset, length - 1, last) || last < heap) return false;
  const uint64_t first = (std::max(offset, heap) - heap) / g.clusterBytes + kExfatFirstCluster;
  const uint64_t end = std::min<uint64_t>((last - heap) / g.clusterBytes + kExfatFirstCluster, g.MaxCluster());
  if (first > end) return false;
  total = end - first + 1;
  inUse = bitmap->CountInUse(first, end + 1);
  return true;
}

FindingState CFastExfatRecovery::ConditionOf(const FoundItem& item) {
  FindingState state;
  if (item.isFolder) return state;
  const bool contentAgrees = item.contentCheck != 0;
  const ExfatGeometry& g = volume_.Geometry();
  const ExfatBitmap* bitmap = volume_.IsOpen() ? volume_.Bitmap() : nullptr;
  if (bitmap == nullptr || item.clusterSize != g.clusterBytes) {
    if (!contentAgrees) state.condition = FindingCondition::kDamaged;
    return state;
  }
  if (item.size == 0) {
    state.condition = contentAgrees ? FindingCondition::kGood : FindingCondition::kDamaged;
    return state;
  }
  if (!g.IsHeapCluster(item.objectId)) {
    if (!contentAgrees) state.condition = FindingCondition::kDamaged;
    return state;
  }
  const FileData data = DataOf(item);
  const uint64_t needed = (item.size + g.clusterBytes - 1) / g.clusterBytes;
  uint64_t inUse = 0;
  for (const ClusterRun& r : data.plan.runs) inUse += bitmap->CountInUse(r.first, uint64_t{r.first} + r.count);
  if (bitmap->InUse(item.objectId) || (!data.plan.guessed && inUse > 0)) {
    // Its first cluster, or a cluster it certainly held, is taken.
    state.condition = FindingCondition::kOverwritten;
    state.overwrittenPercent = std::max<uint32_t>(1, SharePercent(inUse, needed));
  } else if (!contentAgrees) {
    state.condition = FindingCondition::kDamaged;
  } else if (data.plan.guessed || data.plan.cut || !data.checksumHolds) {
    // Its clusters are a guess, or its entry set was changed after it was
    // written: what recovery brings back may not be the file.
    state.condition = FindingCondition::kUncertain;
  } else {
    state.condition = FindingCondition::kGood;
  }
  return state;
}

}  // namespace nuvarin
