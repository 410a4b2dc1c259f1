// Random access to a non-resident stream through its run list: a byte range
// of the stream read from the clusters its runs name, holes as zeros.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/run_list.h"
#include "storage/sector_device.h"

namespace nuvarin {

struct StreamExtent {
  uint64_t vcn = 0;    // first cluster of the stream it maps
  uint64_t count = 0;  // clusters
  uint64_t lcn = 0;    // first cluster on the volume (not for holes)
  bool sparse = false;
};

// The runs as absolute extents; false when an offset leaves the volume's
// cluster numbers (negative or overflowing), in which case `out` ends there.
bool ExtentsOfRuns(const std::vector<DataRun>& runs, std::vector<StreamExtent>& out);

class RunReader {
 public:
  RunReader(const SectorDevice& device, uint32_t bytesPerSector, uint64_t volumeStart, uint64_t clusterSize,
            const std::vector<DataRun>& runs);
  // False when the geometry is unusable (cluster size not a multiple of the sector size).
  bool Valid() const { return valid_; }
  // Clusters the runs map.
  uint64_t MappedClusters() const { return mapped_; }
  const std::vector<StreamExtent>& Extents() const { return extents_; }
  uint64_t ClusterSize() const { return clusterSize_; }
  // Reads `length` bytes from stream offset `offset`. Holes read as zeros.
  // 0; the read error; 30 when the device returns nothing; kErrExtentsLost
  // when the range passes the end of the map.
  int32_t Read(uint64_t offset, uint8_t* out, size_t length) const;
  // Reads `count` clusters from volume cluster `lcn` into `out`.
  int32_t ReadClusters(uint64_t lcn, uint64_t count, uint8_t* out) const;

 private:
  const SectorDevice& device_;
  uint32_t bps_;
  uint64_t volumeStart_;
  uint64_t clusterSize_;
  std::vector<StreamExtent> extents_;
  uint64_t mapped_ = 0;
  bool valid_ = false;
};

}  // namespace nuvarin
