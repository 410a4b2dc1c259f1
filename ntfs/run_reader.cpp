/*
 * Turns a run list's relative cluster offsets into absolute extents and serves byte-range reads of
 * the stream over them. The constructor builds the extents once and records how many stream
 * clusters they cover. Read finds the extent holding each offset by binary search and zero-fills
 * holes. It reads stored clusters through ReadClusters, which converts volume clusters into
 * sectors past volumeStart and loops until the device has delivered them all. Read refuses to run
 * when the constructor's geometry check failed.
 */
#include "ntfs/run_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"
#include "storage/byte_reader.h"

namespace nuvarin {

// Every run's delta is accumulated, empty and sparse runs included, so the next delta starts from
// it: deltas 100 then -30 give lcn 100 then 70. VCNs are handed out consecutively from 0, so the
// extents are sorted by vcn with no gaps.
bool ExtentsOfRuns(const std::vector<DataRun>& runs, std::vector<StreamExtent>& out) {
  out.clear();
  int64_t lcn = 0;
  uint64_t vcn = 0;
  for (const DataRun& run : runs) {
    if (!CheckedAdd(lcn, run.lcnDelta, lcn)) return false;
    if (run.clusterCount == 0) continue;
    StreamExtent e;
    e.vcn = vcn;
    e.count = run.clusterCount;
    e.sparse = run.sparse;
    if (!run.sparse) {
      // A stored run whose running lcn is negative stops the conversion, and the extents pushed so
      // far remain in out.
      if (lcn < 0) return false;
      e.lcn = static_cast<uint64_t>(lcn);
    }
    if (!CheckedAdd(vcn, e.count, vcn)) return false;
    out.push_back(e);
  }
  return true;
}

RunReader::RunReader(const SectorDevice& device, uint32_t bps, uint64_t volumeStart, uint64_t clusterSize,
                     const std::vector<DataRun>& runs)
    : device_(device), bps_(bps), volumeStart_(volumeStart), clusterSize_(clusterSize) {
  // Requiring clusterSize to be a multiple of bps keeps the sectors-per-cluster division in
  // ReadClusters exact.
  valid_ = bps != 0 && clusterSize != 0 && clusterSize % bps == 0;
  ExtentsOfRuns(runs, extents_);
  // Because vcns start at 0 and run contiguously, the last extent's end is the total count of
  // mapped clusters.
  mapped_ = extents_.empty() ? 0 : extents_.back().vcn + extents_.back().count;
}

int32_t RunReader::ReadClusters(uint64_t lcn, uint64_t count, uint8_t* out) const {
  // With 4096-byte clusters and 512-byte sectors, spc is 8, so lcn 10 starts at sector 80 plus
  // volumeStart.
  const uint64_t spc = clusterSize_ / bps_;
  uint64_t first, sectors;
  if (!CheckedMul(lcn, spc, first) || !CheckedAdd(first, volumeStart_, first) || !CheckedMul(count, spc, sectors))
    return kErrInvalidParameter;
  uint64_t done = 0;
  while (done < sectors) {
    uint64_t got = 0;
    // The device may deliver fewer sectors than asked, so the loop resumes where the last call
    // stopped.
    int32_t rc = ReadSectors(sectors - done, device_, out + done * bps_, first + done, bps_, got);
    if (rc != kOk) return rc;
    if (got == 0) return kErrReadFault;
    done += got;
  }
  return kOk;
}

int32_t RunReader::Read(uint64_t offset, uint8_t* out, size_t length) const {
  if (!valid_) return kErrInvalidParameter;
  std::vector<uint8_t> cluster(clusterSize_);
  while (length > 0) {
    const uint64_t vcn = offset / clusterSize_;
    const uint64_t inside = offset % clusterSize_;
    // upper_bound returns the first extent starting after vcn, so only the extent before it can
    // contain vcn.
    auto it = std::upper_bound(extents_.begin(), extents_.end(), vcn,
                               [](uint64_t v, const StreamExtent& e) { return v < e.vcn; });
    if (it == extents_.begin()) return kErrExtentsLost;
    --it;
    if (vcn >= it->vcn + it->count) return kErrExtentsLost;
    // Whole clusters straight into the output where they fit, else one cluster through a buffer.
    const uint64_t clustersLeft = it->vcn + it->count - vcn;
    // piece runs to the extent's end, capped at length: for an extent covering vcn 4..7 with
    // 4096-byte clusters and offset 5*4096+100, clustersLeft is 3 and piece is at most 12188.
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, clustersLeft * clusterSize_ - inside));
    if (it->sparse) {
      std::memset(out, 0, piece);
    } else if (inside == 0 && piece % clusterSize_ == 0) {
      int32_t rc = ReadClusters(it->lcn + (vcn - it->vcn), piece / clusterSize_, out);
      if (rc != kOk) return rc;
    } else {
      // Only the rest of the current cluster is copied, so the next pass starts cluster-aligned
      // and can take the direct path.
      const size_t part = static_cast<size_t>(std::min<uint64_t>(piece, clusterSize_ - inside));
      int32_t rc = ReadClusters(it->lcn + (vcn - it->vcn), 1, cluster.data());
      if (rc != kOk) return rc;
      std::memcpy(out, cluster.data() + inside, part);
      out += part;
      offset += part;
      length -= part;
      continue;
    }
    out += piece;
    offset += piece;
    length -= piece;
  }
  return kOk;
}

}  // namespace nuvarin
