// The exFAT file allocation table, read through one window: 32-bit entries,
// chains followed with a bound on their length whatever the entries say.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "exfat/boot_region.h"
#include "exfat/volume_io.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

// A stretch of consecutive clusters.
struct ClusterRun {
  uint32_t first = 0;
  uint32_t count = 0;
};

class ExfatTable {
 public:
  static constexpr size_t kWindowBytes = 16u * 1024 * 1024;

  ExfatTable() = default;
  ExfatTable(const ExfatTable&) = delete;
  ExfatTable& operator=(const ExfatTable&) = delete;

  // Binds the table to the FAT in use of `geometry` on `device`. The first
  // window is read on first use.
  void Attach(const SectorDevice* device, const ExfatGeometry& geometry);
  void Release();
  // Unreadable FAT sectors are noted here while a report is set.
  void SetReport(ScanReport* report) { report_ = report; }
  bool Attached() const { return device_ != nullptr && geometry_.valid; }

  // The entry of `cluster`: 0 free, a cluster number, or a mark (bad
  // cluster, end of chain). 87 for a number the FAT has no entry for; 30
  // when the entry lies in a sector that cannot be read (its value is lost,
  // never taken as free).
  int32_t ReadEntry(uint32_t cluster, uint32_t& value);

  // The chain from `first`: at most `maxClusters` clusters, as runs. Ends at
  // the end mark, at an entry that is no cluster of the heap, at an
  // unreadable entry, or when a cluster comes round again. `complete` tells
  // whether the chain ended with the end mark within the bound.
  bool Chain(uint32_t first, uint64_t maxClusters, std::vector<ClusterRun>& runs, bool& complete);

  const ExfatGeometry& Geometry() const { return geometry_; }

 private:
  bool LoadWindow(uint64_t firstByte);

  const SectorDevice* device_ = nullptr;
  ExfatGeometry geometry_;
  std::unique_ptr<uint8_t[]> window_;
  ScanReport* report_ = nullptr;
  uint64_t fatBytes_ = 0;     // bytes of one FAT
  uint64_t windowStart_ = 0;  // first window byte, as an offset into the FAT
  uint64_t windowValid_ = 0;  // bytes of the window that hold FAT data
  ByteRead windowRead_;
  bool windowTried_ = false;     // a window load failed ...
  uint64_t failedWindow_ = 0;  // ... at this FAT offset
};

}  // namespace nuvarin
