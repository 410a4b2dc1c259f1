// One copy of the file allocation table, read through a window: 12-, 16- and
// 32-bit entries exactly as that copy holds them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fat/boot_values.h"
#include "storage/retrying_read.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

class FatCopy {
 public:
  FatCopy() = default;
  FatCopy(const FatCopy&) = delete;
  FatCopy& operator=(const FatCopy&) = delete;

  // Binds to copy `index` (0 = the first FAT) of `geometry` on `device`. The
  // window of `windowBytes` is allocated and filled on first use, clipped to
  // the FAT and to the end of the source.
  void Attach(const SectorDevice* device, const FatGeometry& geometry, uint32_t index, size_t windowBytes,
              ScanReport* report);
  void Release();
  void SetReport(ScanReport* report) { report_ = report; }

  // The entry of `cluster` (FAT32 entries without their 4 reserved bits).
  // 87 for a cluster the FAT has no entry for; 30 when this copy cannot be
  // read there: an entry in a sector that stayed unreadable is unknown, never
  // free.
  int32_t ReadEntry(uint32_t cluster, uint32_t& value);
  // Without memory for a window the first copy takes every chain to be
  // contiguous (value = cluster + 1); other copies are then unknown.
  bool HasWindow() const { return window_ != nullptr; }
  // Whether the window could be allocated (tried on first use).
  bool Usable();

  uint32_t Index() const { return index_; }
  uint64_t FirstSector() const { return fatStart_; }  // absolute, in volume sectors
  uint64_t Entries() const { return entryLimit_; }    // clusters the copy has entries for

 private:
  bool LoadWindow(uint64_t firstFatSector);

  const SectorDevice* device_ = nullptr;
  FatGeometry geometry_;
  uint32_t index_ = 0;
  ScanReport* report_ = nullptr;
  size_t windowBytes_ = 0;
  bool windowTried_ = false;
  std::unique_ptr<uint8_t[]> window_;
  uint64_t fatStart_ = 0;     // absolute volume sector of this copy
  uint64_t fatSectors_ = 0;   // sectors of one FAT
  uint64_t windowStart_ = 0;  // first window byte, as an offset into the FAT
  uint64_t windowValid_ = 0;  // bytes of the window that hold FAT data
  uint64_t entryLimit_ = 0;   // clusters the FAT has entries for
  // Sectors of the window that stayed unreadable (absolute volume sectors).
  RetriedRead windowRead_;
};

// The entry of `cluster` in a buffer that holds the FAT from byte `base` on;
// false when its bytes are not all in the buffer.
bool DecodeFatEntry(FatType type, const uint8_t* buffer, size_t length, uint64_t base, uint32_t cluster,
                    uint32_t& value);
// Byte offset of a cluster's entry in the FAT and the bytes it spans.
uint64_t FatEntryOffset(FatType type, uint32_t cluster);
size_t FatEntryWidth(FatType type);

}  // namespace nuvarin
