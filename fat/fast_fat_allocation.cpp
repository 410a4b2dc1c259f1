// The FAT volume's allocation as the file allocation table tells it: the
// bitmap of clusters in use, the free extents a deep scan sweeps, and how
// much of a finding live files hold now.
#include <algorithm>

#include "fat/fast_fat_recovery.h"
#include "fat/volume_io.h"
#include "platform/error_codes.h"
#include "storage/cluster_bitmap.h"

namespace nuvarin {

int32_t CFastFatRecovery::LoadAllocationBitmap() {
  const FatGeometry& g = geometry_;
  bitmap_.clear();
  unknown_.clear();
  bitmapClusters_ = 0;
  // A volume that could not be opened has no table to tell: no bitmap (and
  // nobody may take "nothing free" from it).
  if (!g.valid) return kErrInvalidParameter;
  bitmapClusters_ = g.clusterCount;
  try {
    bitmap_.assign((bitmapClusters_ + 7) / 8, 0);
  } catch (...) {
    bitmapClusters_ = 0;
    return kErrNotEnoughMemory;
  }
  auto setBit = [&](uint64_t bit) { bitmap_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8)); };
  for (uint64_t i = 2; i <= g.MaxCluster(); ++i) {
    uint32_t value;
    const int32_t rc = fat_.ReadFatEntry(static_cast<uint32_t>(i), value);
    // An entry no copy of the table can read is unknown: the sweep reads its
    // cluster, but no finding takes it for its own.
    if (rc == kErrReadFault) {
      if (unknown_.empty()) unknown_.assign(bitmap_.size(), 0);
      unknown_[(i - 2) / 8] |= static_cast<uint8_t>(1u << ((i - 2) % 8));
    }
    if (rc != kOk || value == 0) continue;
    setBit(i - 2);
    // A chain that points at a cluster marks it taken as well.
    if (!fat_.IsEndOfChain(value) && g.IsDataCluster(value)) setBit(value - 2);
  }
  return kOk;
}

int32_t CFastFatRecovery::NextFreeExtent(uint64_t& position, uint64_t& length) {
  length = 0;
  if (position > sectorCount_) {
    position = sectorCount_;
    return 1;
  }
  const FatGeometry& g = geometry_;
  if (!g.valid || bitmap_.empty()) return 1;
  const uint64_t requested = position;
  // Positions count the source's sectors, which may be smaller than the volume's.
  const uint64_t ratio = g.bytesPerSector % device_.bytesPerSector == 0 ? g.bytesPerSector / device_.bytesPerSector : 1;
  const uint64_t spc = static_cast<uint64_t>(g.sectorsPerCluster) * ratio;
  const uint64_t dataStart = g.firstDataSector * ratio;
  // Work inside the data area; a position in front of it starts at cluster 2.
  uint64_t rel = position > dataStart ? position - dataStart : 0;
  uint64_t c = rel / spc;
  const uint8_t* map = bitmap_.data();
  if (c < bitmapClusters_) {
    uint64_t k = FindBit(map, c, bitmapClusters_, false);  // the first free cluster at or after c
    if (k < bitmapClusters_) {
      if (k != c) rel = k * spc;  // the start of the first free cluster
      c = k;
    }
  }
  uint64_t free = 0;
  if (c < bitmapClusters_ && !BitSet(map, c)) {
    uint64_t k = FindBit(map, c, bitmapClusters_, true);
    free = (k - c) * spc - (rel - c * spc);
  }
  uint64_t absolute = rel + dataStart;
  if (absolute >= sectorCount_) {
    length = 0;
  } else {
    length = std::min(free, sectorCount_ - absolute);
  }
  position = absolute;
  // No free cluster from here on: what the area holds past the end of the
  // volume belongs to no file of it (another volume may lie there).
  const uint64_t volumeEnd = g.totalSectors * ratio;
  if (free == 0 && volumeEnd < sectorCount_) {
    const uint64_t from = std::max(requested, volumeEnd);
    if (from < sectorCount_) {
      position = from;
      length = sectorCount_ - from;
    }
  }
  return 1;
}

bool CFastFatRecovery::HaveBitmap() {
  // Built once on first use; a volume whose FAT gives none is not asked again.
  if (bitmap_.empty() && !bitmapTried_) {
    bitmapTried_ = true;
    LoadAllocationBitmap();
  }
  return !bitmap_.empty();
}

bool CFastFatRecovery::ClusterInUse(uint64_t cluster) const {
  if (cluster < 2 || cluster - 2 >= bitmapClusters_) return false;
  return BitSet(bitmap_.data(), cluster - 2);
}

uint64_t CFastFatRecovery::CountInUse(uint64_t first, uint64_t end) const {
  first = std::max<uint64_t>(first, 2) - 2;
  end = std::min<uint64_t>(std::max<uint64_t>(end, 2) - 2, bitmapClusters_);
  return first < end ? CountSetBits(bitmap_.data(), first, end) : 0;
}

bool CFastFatRecovery::ClustersInUse(uint64_t offset, uint64_t length, uint64_t& inUse, uint64_t& total) {
  inUse = total = 0;
  const FatGeometry& g = geometry_;
  if (!g.valid || length == 0 || g.sectorsPerCluster == 0) return false;
  if (!HaveBitmap()) return false;
  const uint64_t dataStart = g.volumeStart + g.firstDataSector;  // in the volume's sectors
  const uint64_t firstSector = offset / g.bytesPerSector;
  uint64_t lastByte = 0;
  if (!CheckedAdd<uint64_t>(offset, length - 1, lastByte)) return false;
  const uint64_t lastSector = lastByte / g.bytesPerSector;
  if (lastSector < dataStart) return false;
  const uint64_t first = (std::max(firstSector, dataStart) - dataStart) / g.sectorsPerCluster + 2;
  const uint64_t last = std::min<uint64_t>((lastSector - dataStart) / g.sectorsPerCluster + 2, g.MaxCluster());
  if (first > last) return false;
  total = last - first + 1;
  inUse = CountInUse(first, last + 1);
  return true;
}

FindingState CFastFatRecovery::ConditionOf(const FoundItem& item) {
  FindingState state = ConditionFromTable(item);
  // Found in a folder cluster the table does not give to its folder: even
  // data that looks whole may belong to another place.
  if (item.Uncertain() && (state.condition == FindingCondition::kGood || state.condition == FindingCondition::kUnknown))
    state.condition = FindingCondition::kUncertain;
  return state;
}

FindingState CFastFatRecovery::ConditionFromTable(const FoundItem& item) {
  FindingState state;
  if (item.isFolder) return state;
  const bool contentAgrees = item.contentCheck != 0;
  const FatGeometry& g = geometry_;
  if (!g.valid || item.clusterSize != g.clusterBytes) {
    if (!contentAgrees) state.condition = FindingCondition::kDamaged;
    return state;
  }
  if (!HaveBitmap()) {
    if (!contentAgrees) state.condition = FindingCondition::kDamaged;
    return state;
  }
  if (item.size == 0) {
    state.condition = contentAgrees ? FindingCondition::kGood : FindingCondition::kDamaged;
    return state;
  }
  if (!g.IsDataCluster(item.objectId)) {
    if (!contentAgrees) state.condition = FindingCondition::kDamaged;
    return state;
  }
  const uint64_t first = item.objectId;
  const uint64_t clusters = (item.size + g.clusterBytes - 1) / g.clusterBytes;
  const uint64_t end = std::min<uint64_t>(first + clusters, uint64_t{g.MaxCluster()} + 1);
  const uint64_t inUse = CountInUse(first, end);
  uint64_t unknown = 0;
  if (!unknown_.empty()) {
    const uint64_t from = first - 2, to = std::min<uint64_t>(end - 2, bitmapClusters_);
    if (from < to) unknown = CountSetBits(unknown_.data(), from, to);
  }
  if (ClusterInUse(first)) {
    // Its first cluster, the one cluster its entry names for certain, is taken.
    state.condition = FindingCondition::kOverwritten;
    state.overwrittenPercent = std::max<uint32_t>(1, SharePercent(inUse, clusters));
  } else if (!contentAgrees) {
    state.condition = FindingCondition::kDamaged;
  } else if (inUse > 0 || unknown > 0 || first + clusters > uint64_t{g.MaxCluster()} + 1) {
    // Recovery steps over the clusters in use (or that may be), or goes on at
    // the start of the data area: the file was written around them, or they
    // took its place.
    state.condition = FindingCondition::kUncertain;
  } else {
    state.condition = FindingCondition::kGood;
  }
  return state;
}

}  // namespace nuvarin
