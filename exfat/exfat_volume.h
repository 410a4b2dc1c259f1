// An exFAT volume opened for reading: its boot region, its FAT, and what the
// root directory says of the volume itself (the allocation bitmap, the
// up-case table, the label). The bitmap and the up-case table are read on
// first use.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "exfat/allocation_bitmap.h"
#include "exfat/boot_region.h"
#include "exfat/cluster_plan.h"
#include "exfat/entry_set.h"
#include "exfat/exfat_table.h"
#include "exfat/upcase_table.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

class ExfatVolume {
 public:
  // Directories are at most 256 MiB long; longer ones are read no further.
  static constexpr uint64_t kMaxDirectoryBytes = 256ull * 1024 * 1024;
  // Root entries looked for in at most this many clusters of the root.
  static constexpr uint64_t kRootEntryClusters = 64;

  ExfatVolume() = default;
  ExfatVolume(const ExfatVolume&) = delete;
  ExfatVolume& operator=(const ExfatVolume&) = delete;

  // Reads the boot region of the volume at byte `volumeOffset` of `device`
  // (`areaBytes` long) and the root directory's entries. False when the
  // boot region gives no volume.
  bool Open(const SectorDevice* device, uint64_t volumeOffset, uint64_t areaBytes, ScanReport* report);
  void Close();
  bool IsOpen() const { return geometry_.valid; }

  const ExfatGeometry& Geometry() const { return geometry_; }
  ExfatTable& Table() { return table_; }
  // The allocation bitmap, read on first use; nullptr when it cannot be.
  const ExfatBitmap* Bitmap();
  // The up-case table of the volume (or the fallback), read on first use.
  const UpcaseTable& Upcase();
  const std::string& Label() const { return label_; }
  const std::optional<ExfatBitmapEntry>& BitmapEntry() const { return bitmapEntry_; }

  // Clusters of an object, with the FAT and the bitmap of this volume.
  ClusterPlan PlanObject(uint32_t first, uint64_t bytes, bool noFatChain, bool deleted);
  // Clusters of the root directory.
  ClusterPlan PlanRoot();
  uint64_t MaxDirectoryClusters() const;

 private:
  void ReadRootEntries();

  const SectorDevice* device_ = nullptr;
  ScanReport* report_ = nullptr;
  ExfatGeometry geometry_;
  ExfatTable table_;
  std::optional<ExfatBitmapEntry> bitmapEntry_;
  std::optional<ExfatUpcaseEntry> upcaseEntry_;
  std::string label_;
  ExfatBitmap bitmap_;
  bool bitmapTried_ = false;
  UpcaseTable upcase_;
  bool upcaseTried_ = false;
};

// Size and free space of the exFAT volume at byte `volumeOffset` of `device`
// as its allocation bitmap tells them (for volumes that are not mounted). 0,
// or 87 when the area holds no exFAT volume or its bitmap cannot be read.
int32_t ReadExfatSpace(const SectorDevice& device, uint64_t volumeOffset, uint64_t areaBytes, uint64_t& totalBytes,
                       uint64_t& freeBytes);

}  // namespace nuvarin
