// Where the bytes of a file or folder lie: the clusters its entry set leads
// to. A set marked "no FAT chain" is its first cluster and the clusters that
// follow it. Otherwise the FAT chain is taken where it still holds: exactly
// as many clusters as the length needs, ending with the end mark, and for a
// deleted object none of them in use again. Where it does not hold, the
// clusters are guessed: from the first cluster on, passing over clusters
// that live files hold now.
#pragma once
#include <cstdint>
#include <vector>

#include "exfat/allocation_bitmap.h"
#include "exfat/boot_region.h"
#include "exfat/exfat_table.h"

namespace nuvarin {

struct ClusterPlan {
  std::vector<ClusterRun> runs;
  uint64_t clusters = 0;  // in the runs
  bool guessed = false;   // the chain did not hold: the runs are a guess
  bool cut = false;       // fewer clusters than the length needs lie in the heap
};

// Clusters for `bytes` bytes from `first`. `table` and `bitmap` may be
// absent (a volume known only from its boot sector, or not at all): then a
// chained object is guessed as contiguous. Never more than the heap holds.
ClusterPlan PlanObjectClusters(const ExfatGeometry& geometry, ExfatTable* table, const ExfatBitmap* bitmap,
                               uint32_t first, uint64_t bytes, bool noFatChain, bool deleted);

// The clusters of a live directory whose length is not known (the root):
// its FAT chain, at most `maxClusters` long.
ClusterPlan PlanChain(const ExfatGeometry& geometry, ExfatTable& table, uint32_t first, uint64_t maxClusters);

}  // namespace nuvarin
