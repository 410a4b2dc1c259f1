/*
 * Holds the exFAT allocation bitmap in memory, where bit i stands for cluster i + 2, and answers
 * in-use, count and next-free questions about it. Load sizes the buffer from the heap's cluster
 * count, follows the bitmap's FAT chain, and falls back to contiguous clusters when the chain
 * comes up short. Each query subtracts the first cluster number and clips to clusters_, so before
 * any load it answers false or 0.
 */
#include "exfat/allocation_bitmap.h"

#include <algorithm>

#include "exfat/volume_io.h"
#include "platform/error_codes.h"
#include "storage/cluster_bitmap.h"

namespace nuvarin {

void ExfatBitmap::Clear() {
  bits_.clear();
  clusters_ = 0;
}

void ExfatBitmap::Assign(std::vector<uint8_t> bits, uint64_t clusters) {
  // The count is clamped to the bits supplied: 2 bytes with 20 clusters gives 16.
  clusters_ = std::min<uint64_t>(clusters, uint64_t{bits.size()} * 8);
  bits_ = std::move(bits);
}

int32_t ExfatBitmap::Load(const SectorDevice& device, ExfatTable& table, const ExfatBitmapEntry& entry,
                          ScanReport* report) {
  Clear();
  const ExfatGeometry& g = table.Geometry();
  if (!g.valid || !g.IsHeapCluster(entry.firstCluster)) return kErrInvalidParameter;
  const uint64_t bytes = (uint64_t{g.clusterCount} + 7) / 8;
  // The bitmap is at least as long as the heap needs; what lies beyond is not read.
  if (entry.dataLength < bytes) return kErrInvalidParameter;
  try {
    bits_.assign(static_cast<size_t>(bytes), 0);
  } catch (...) {
    return kErrNotEnoughMemory;
  }
  // Clusters the bitmap spans, rounded up: 5,000 bytes in 4,096-byte clusters is 2.
  const uint64_t clusters = (bytes + g.clusterBytes - 1) / g.clusterBytes;
  std::vector<ClusterRun> runs;
  bool complete = false;
  table.Chain(entry.firstCluster, clusters, runs, complete);
  uint64_t chained = 0;
  for (const ClusterRun& r : runs) chained += r.count;
  if (chained < clusters) runs = {{entry.firstCluster, static_cast<uint32_t>(clusters)}};
  uint64_t done = 0;
  for (const ClusterRun& r : runs) {
    if (done >= bytes) break;
    // A run leaving the heap ends the read; bytes not read stay zero, that is free.
    if (!g.IsHeapCluster(r.first) || !g.IsHeapCluster(uint64_t{r.first} + r.count - 1)) break;
    const uint64_t length = std::min<uint64_t>(uint64_t{r.count} * g.clusterBytes, bytes - done);
    ByteRead read = ReadSourceBytes(device, g.ClusterByteOffset(r.first), static_cast<size_t>(length),
                                    bits_.data() + done, report);
    // Only an invalid-parameter result stops the loop; other results still advance past the run.
    if (read.result == kErrInvalidParameter) break;
    done += length;
  }
  // A bitmap cut short by the end of the source leaves the rest free.
  clusters_ = g.clusterCount;
  return kOk;
}

bool ExfatBitmap::InUse(uint64_t cluster) const {
  if (cluster < kExfatFirstCluster || cluster - kExfatFirstCluster >= clusters_) return false;
  return BitSet(bits_.data(), cluster - kExfatFirstCluster);
}

uint64_t ExfatBitmap::CountInUse(uint64_t first, uint64_t end) const {
  first = std::max<uint64_t>(first, kExfatFirstCluster) - kExfatFirstCluster;
  end = std::min<uint64_t>(std::max<uint64_t>(end, kExfatFirstCluster) - kExfatFirstCluster, clusters_);
  return first < end ? CountSetBits(bits_.data(), first, end) : 0;
}

uint64_t ExfatBitmap::NextFree(uint64_t from) const {
  from = std::max<uint64_t>(from, kExfatFirstCluster) - kExfatFirstCluster;
  // 0 can mean none because cluster numbers start at 2.
  if (from >= clusters_) return 0;
  const uint64_t at = FindBit(bits_.data(), from, clusters_, false);
  return at < clusters_ ? at + kExfatFirstCluster : 0;
}

}  // namespace nuvarin
