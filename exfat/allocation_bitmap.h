// The allocation bitmap of an exFAT volume: one bit per heap cluster, bit 0
// of its first byte for cluster 2, set while a file or folder holds the
// cluster. Unlike FAT, exFAT frees a deleted file's clusters here and may
// leave its chain in the FAT.
#pragma once
#include <cstdint>
#include <vector>

#include "exfat/entry_set.h"
#include "exfat/exfat_table.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

class ExfatBitmap {
 public:
  // Reads the bitmap that `entry` (the root directory's bitmap entry)
  // names, through its FAT chain where that holds, else as contiguous
  // clusters. Bytes that cannot be read count as free (so that a sweep of
  // the free space still reads them). 0, 87 for an entry that cannot name
  // this volume's bitmap, 8 without the memory.
  int32_t Load(const SectorDevice& device, ExfatTable& table, const ExfatBitmapEntry& entry, ScanReport* report);
  // Takes the bits as given (tests): bit i for cluster i + 2.
  void Assign(std::vector<uint8_t> bits, uint64_t clusters);
  void Clear();

  bool Loaded() const { return clusters_ != 0; }
  uint64_t Clusters() const { return clusters_; }
  const uint8_t* Bits() const { return bits_.data(); }
  // Whether heap cluster `cluster` (2 and up) is in use; false outside the heap.
  bool InUse(uint64_t cluster) const;
  // Clusters in use among the numbers [first, end).
  uint64_t CountInUse(uint64_t first, uint64_t end) const;
  // The first free cluster number at or after `from`; 0 when none.
  uint64_t NextFree(uint64_t from) const;

 private:
  std::vector<uint8_t> bits_;
  uint64_t clusters_ = 0;
};

}  // namespace nuvarin
