// The geometry side of the FAT directory search: where a layout's clusters
// lie, which layout places a sector, the root of each volume, and the layouts
// inferred from pairs of subdirectory starts.
#include <algorithm>

#include "fat/fat_directory_search.h"
#include "storage/byte_reader.h"

namespace nuvarin {
namespace {

// The 512 entries of the usual FAT12/16 root directory.
constexpr uint32_t kFixedRootSectors = 32;

bool IsPowerOfTwoClusterSize(uint64_t spc) {
  return spc >= 1 && spc <= 128 && (spc & (spc - 1)) == 0;
}

}  // namespace

uint32_t CProfessionalFatRecovery::ClusterBytes(int layout) const {
  if (layout < 0 || static_cast<size_t>(layout) >= layouts_.size()) return 0;
  uint64_t bytes = static_cast<uint64_t>(layouts_[layout].sectorsPerCluster) * bytesPerSector_;
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

// Sectors of the fixed root directory in front of a layout's data area: the
// boot sector's own count for its layout (none on FAT32), else the 32 sectors
// of the usual 512 root entries, where an old FAT12/16 root may survive; on
// a volume known to be FAT12/16 whose data starts sooner, at most what lies
// in front of its data.
uint32_t CProfessionalFatRecovery::RootAreaSectors(int layout) const {
  if (layout < 0 || static_cast<size_t>(layout) >= layouts_.size()) return 0;
  if (layout == 0 && bootLayout_) return rootAreaSectors_;
  const FatLayout& l = layouts_[layout];
  if (l.rootCluster == 0) return std::min(kFixedRootSectors, l.dataStart);
  return l.dataStart >= kFixedRootSectors ? kFixedRootSectors : 0;
}

bool CProfessionalFatRecovery::ClusterStart(int layout, uint32_t cluster, uint64_t& sector) const {
  if (layout < 0 || static_cast<size_t>(layout) >= layouts_.size()) return false;
  const FatLayout& l = layouts_[layout];
  uint64_t base = l.volumeStart + l.dataStart;
  if (cluster == 0 && RootAreaSectors(layout) != 0) {
    sector = base - RootAreaSectors(layout);
    return true;
  }
  if (cluster < 2) return false;
  uint64_t offset;
  if (!CheckedMul<uint64_t>(cluster - 2, l.sectorsPerCluster, offset)) return false;
  return CheckedAdd(base, offset, sector);
}

int CProfessionalFatRecovery::LayoutForClusterAt(uint32_t cluster, uint64_t sector) const {
  for (size_t i = 0; i < layouts_.size(); ++i) {
    uint64_t s;
    if (ClusterStart(static_cast<int>(i), cluster, s) && s == sector) return static_cast<int>(i);
  }
  return kNoLayout;
}

// How surely a directory sector without a "." entry that starts cluster `c`
// of a layout (0: in front of its data area) is that volume's root: 2 for its
// root as known (the fixed area of a FAT12/16 volume, the root cluster of
// another), 1 for the fixed area of a volume whose root is taken to be a
// cluster (where an old FAT12/16 root may survive), 0 for any other cluster.
int CProfessionalFatRecovery::RootRank(int layout, uint32_t c) const {
  const uint32_t root = RootOf(layout);
  if (c == 0) return root == 0 ? 2 : 1;
  return c == root ? 2 : 0;
}

int CProfessionalFatRecovery::LayoutStartingClusterAt(uint64_t sector, uint32_t& cluster) const {
  int best = kNoLayout;
  int bestRank = 0;
  for (size_t i = 0; i < layouts_.size(); ++i) {
    const FatLayout& l = layouts_[i];
    uint64_t base = l.volumeStart + l.dataStart;
    uint32_t c = 0;
    if (sector < base) {
      // Every sector of a fixed root area belongs to the root directory.
      if (base - sector > RootAreaSectors(static_cast<int>(i))) continue;
    } else {
      uint64_t d = sector - base;
      if (d % l.sectorsPerCluster != 0) continue;
      uint64_t n = d / l.sectorsPerCluster + 2;
      if (n > UINT32_MAX) continue;
      c = static_cast<uint32_t>(n);
    }
    // A sector without a "." entry starts no directory but a root: a layout
    // that puts it in its root directory comes first (RootRank). Then the
    // first candidate, unless a later one has placed more directories;
    // between equals, the one whose data area begins nearest before the
    // sector (the volumes of an area lie one after the other).
    const int rank = RootRank(static_cast<int>(i), c);
    if (best == kNoLayout || rank > bestRank ||
        (rank == bestRank &&
         (votes_[i] > votes_[best] || (votes_[i] == votes_[best] && base <= sector &&
                                       base > layouts_[best].volumeStart + layouts_[best].dataStart)))) {
      best = static_cast<int>(i);
      bestRank = rank;
      cluster = c;
    }
  }
  return best;
}

int CProfessionalFatRecovery::LayoutContaining(uint64_t sector, uint32_t& cluster) const {
  for (size_t i = 0; i < layouts_.size(); ++i) {
    const FatLayout& l = layouts_[i];
    uint64_t base = l.volumeStart + l.dataStart;
    if (sector < base) continue;
    uint64_t c = (sector - base) / l.sectorsPerCluster + 2;
    if (c > UINT32_MAX) continue;
    cluster = static_cast<uint32_t>(c);
    return static_cast<int>(i);
  }
  return kNoLayout;
}

int CProfessionalFatRecovery::LayoutForPendingEntry(uint64_t sector) const {
  if (layouts_.empty()) return kNoLayout;
  if (layouts_.size() >= 2) {
    int best = kNoLayout;
    uint64_t bestBase = 0;
    for (size_t i = bootLayout_ ? 1 : 0; i < layouts_.size(); ++i) {
      uint64_t base = layouts_[i].volumeStart + layouts_[i].dataStart;
      if (base <= sector && (best == kNoLayout || base > bestBase)) {
        best = static_cast<int>(i);
        bestBase = base;
      }
    }
    if (best != kNoLayout) return best;
  }
  return 0;
}

// The root of a layout inferred from anchors, whose cluster 2 lies at
// `cluster2`: a subdirectory starting at its cluster 2 shows a FAT12/16
// volume, whose root is the fixed area; else, inside the boot sector's
// volume, its kind of root (a volume formatted again mostly keeps its kind);
// else cluster 2, as on FAT32.
uint32_t CProfessionalFatRecovery::RootOfNewLayout(uint32_t cluster, uint64_t sector, uint64_t cluster2) const {
  if (cluster == 2 && sector == cluster2) return 0;
  for (const DirAnchor& a : anchors_) {
    if (a.cluster == 2 && a.sector == cluster2) return 0;
  }
  return bootLayout_ && cluster2 < bootVolumeEnd_ ? rootCluster_ : 2;
}

void CProfessionalFatRecovery::AddAnchor(uint32_t cluster, uint64_t sector) {
  // Past the cap (a disk full of stray "." entries) nothing more is inferred,
  // so that each subdirectory start costs at most one pass over the list.
  if (cluster < 2 || anchors_.size() >= kMaxAnchors) return;
  for (const DirAnchor& other : anchors_) {
    if (other.cluster == cluster) continue;
    const DirAnchor& a = other.cluster > cluster ? other : DirAnchor{cluster, sector};
    const DirAnchor& b = other.cluster > cluster ? DirAnchor{cluster, sector} : other;
    if (a.sector <= b.sector) continue;
    uint64_t sectors = a.sector - b.sector;
    uint64_t clusters = a.cluster - b.cluster;
    if (sectors % clusters != 0) continue;
    uint64_t spc = sectors / clusters;
    if (!IsPowerOfTwoClusterSize(spc)) continue;
    uint64_t before = spc * (b.cluster - 2);
    if (before > b.sector) continue;
    uint64_t cluster2 = b.sector - before;
    if (cluster2 < areaStart_) continue;
    FatLayout layout{static_cast<uint32_t>(spc), 0, areaStart_, RootOfNewLayout(cluster, sector, cluster2)};
    if (cluster2 - areaStart_ <= UINT32_MAX) {
      layout.dataStart = static_cast<uint32_t>(cluster2 - areaStart_);
    } else {
      layout.volumeStart = cluster2;
    }
    bool known = std::any_of(layouts_.begin(), layouts_.end(), [&](const FatLayout& l) {
      return l.sectorsPerCluster == layout.sectorsPerCluster &&
             l.volumeStart + l.dataStart == layout.volumeStart + layout.dataStart;
    });
    if (!known && layouts_.size() < kMaxLayouts) {
      layouts_.push_back(layout);
      votes_.push_back(1);  // the earlier anchor; the new one votes when it is placed
    }
    break;
  }
  anchors_.push_back(DirAnchor{cluster, sector});
}

}  // namespace nuvarin
