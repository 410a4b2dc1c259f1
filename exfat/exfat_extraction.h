// Reading the data of an exFAT finding back from the source, for recovery
// and for preview: the clusters its plan names, up to its valid data length,
// and zeros from there to its length (space a program reserved but never
// wrote).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "exfat/boot_region.h"
#include "exfat/cluster_plan.h"
#include "storage/found_item.h"
#include "storage/recovery_engine.h"
#include "storage/sector_device.h"

namespace nuvarin {

class ExfatDataReader {
 public:
  ExfatDataReader(const SectorDevice& device, const ExfatGeometry& geometry, const ClusterPlan& plan, uint64_t size,
                  uint64_t validSize);
  // Reads the next piece, at most `capacity` bytes (at least one cluster).
  // `got` = 0 with result 0: the clusters ran out before the size was reached.
  int32_t ReadNext(uint8_t* buffer, size_t capacity, size_t& got);
  uint64_t Remaining() const { return size_ - done_; }

 private:
  const SectorDevice& device_;
  const ExfatGeometry& geometry_;
  const ClusterPlan& plan_;
  uint64_t size_;
  uint64_t validSize_;
  uint64_t done_ = 0;
  size_t run_ = 0;         // run being read
  uint64_t inRun_ = 0;     // clusters of it already read
};

// The file part of RecoverOne: writes the item's data to `path`, reporting
// through the file callback; an incomplete file is reported with error 30.
int32_t RecoverExfatFileData(const SectorDevice& device, const ExfatGeometry& geometry, const ClusterPlan& plan,
                             const FoundItem& item, uint64_t validSize, const std::filesystem::path& path,
                             FileCallback callback, void* context);

// PreviewItem of an exFAT finding: to the scan-log folder by the item's
// group, or into `buffer`.
int32_t PreviewExfatData(const SectorDevice& device, const ExfatGeometry& geometry, const ClusterPlan& plan,
                         const FoundItem& item, uint64_t validSize, std::filesystem::path& outPath, uint8_t* buffer,
                         uint32_t& bufferSize, ShortCallback callback, void* context);

}  // namespace nuvarin
