// A short fingerprint of a disk area, to tell whether the area was written
// since a scan: its size, its first 64 KiB (boot sector, FAT reserved sectors
// and the start of the FATs, a partition table) and, on NTFS, the first 16
// KiB of the MFT ($MFT, $MFTMirr, $LogFile, $Volume and $Bitmap records, which
// every write to the volume touches), and the allocation tables of NTFS, FAT
// and exFAT volumes. Unlike free bytes it works for areas that are not
// mounted.
#pragma once
#include <cstdint>

#include "storage/sector_device.h"

namespace nuvarin {

// 0 is never a fingerprint (it stands for "none recorded"); 1 is the
// fingerprint of an area whose first sectors cannot be read.
constexpr uint32_t kNoFingerprint = 0;
constexpr uint32_t kUnreadableFingerprint = 1;

// The fingerprint of the `count` sectors from `start` of an open device.
uint32_t AreaFingerprint(const SectorDevice& device, uint64_t start, uint64_t count);
// The same for an area of disk `diskIndex` (or of an image source number).
uint32_t DiskAreaFingerprint(uint32_t diskIndex, uint64_t start, uint64_t count);

}  // namespace nuvarin
