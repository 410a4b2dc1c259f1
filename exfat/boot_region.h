// The boot region of an exFAT volume: the boot sector's values (sector and
// cluster shifts, where the FATs and the cluster heap lie, the root
// directory's first cluster, the volume flags), the boot checksum over the
// region's first eleven sectors, and the choice between the main region and
// its backup twelve sectors later.
#pragma once
#include <cstddef>
#include <cstdint>

#include "storage/byte_reader.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

constexpr uint32_t kExfatBootRegionSectors = 12;  // boot sector, 8 extended, OEM, reserved, checksum
constexpr uint32_t kExfatFirstCluster = 2;
// Cluster numbers at and above this are marks in the FAT, never clusters.
constexpr uint32_t kExfatBadCluster = 0xFFFFFFF7u;
constexpr uint32_t kExfatEndOfChain = 0xFFFFFFFFu;
// Volume flags.
constexpr uint16_t kExfatActiveFat = 0x0001;
constexpr uint16_t kExfatVolumeDirty = 0x0002;
constexpr uint16_t kExfatMediaFailure = 0x0004;

struct ExfatGeometry {
  bool valid = false;
  bool fromBackup = false;        // the main boot sector was damaged: the backup's values
  uint32_t bytesPerSectorShift = 9;
  uint32_t sectorsPerClusterShift = 0;
  uint32_t bytesPerSector = 512;  // of the volume, 512 to 4,096
  uint32_t clusterBytes = 0;
  uint64_t volumeOffset = 0;      // byte offset of the boot sector on the source
  uint64_t volumeSectors = 0;     // VolumeLength, in volume sectors
  uint32_t fatOffset = 0;         // volume sectors from the boot sector
  uint32_t fatLength = 0;         // volume sectors of one FAT
  uint32_t fatCount = 1;
  uint32_t heapOffset = 0;        // volume sectors from the boot sector to cluster 2
  uint32_t clusterCount = 0;      // heap clusters: numbers 2 .. clusterCount + 1
  uint32_t rootCluster = 0;
  uint32_t serial = 0;
  uint16_t volumeFlags = 0;
  uint8_t percentInUse = 0xFF;

  uint64_t MaxCluster() const { return uint64_t{clusterCount} + 1; }
  bool IsHeapCluster(uint64_t cluster) const { return cluster >= kExfatFirstCluster && cluster <= MaxCluster(); }
  // Byte offset on the source of the heap's first cluster, and of `cluster`.
  uint64_t HeapByteOffset() const { return volumeOffset + (uint64_t{heapOffset} << bytesPerSectorShift); }
  uint64_t ClusterByteOffset(uint64_t cluster) const {
    return HeapByteOffset() + ((cluster - kExfatFirstCluster) << (bytesPerSectorShift + sectorsPerClusterShift));
  }
  // Byte offset of the FAT in use (the second one when the active-FAT flag
  // says so and there are two).
  uint64_t ActiveFatByteOffset() const {
    uint64_t fat = fatOffset;
    if ((volumeFlags & kExfatActiveFat) && fatCount == 2) fat += fatLength;
    return volumeOffset + (fat << bytesPerSectorShift);
  }
  // Bytes of the volume from its boot sector to its end.
  uint64_t VolumeBytes() const { return volumeSectors << bytesPerSectorShift; }
};

// Whether `sector` (at least 512 bytes) reads as an exFAT boot sector: the
// name "EXFAT   ", the zero field that stands where FAT keeps its values, the
// signature, shifts and counts that describe a volume. Cheap: no checksum.
bool LooksLikeExfatBootSector(const uint8_t* sector, size_t length);

// Decodes a boot sector found at byte `volumeOffset` of the source. False
// when the values do not describe a volume (then `out` is not valid).
bool ParseExfatBootSector(const ByteReader& sector, uint64_t volumeOffset, ExfatGeometry& out);

// The checksum of a boot region's first eleven sectors (`region` holds at
// least 11 x bytesPerSector bytes), which the twelfth repeats. The volume
// flags and the percent-in-use byte change while the volume is used and are
// left out.
uint32_t ExfatBootChecksum(const uint8_t* region, size_t bytesPerSector);
// True when the region's twelfth sector holds its checksum throughout.
bool ExfatBootChecksumHolds(const uint8_t* region, size_t length, size_t bytesPerSector);

// Reads the boot region of the volume that starts at byte `volumeOffset` of
// `device`: the main region when its boot sector decodes and its checksum
// holds, else the backup region (sectors 12 to 23) when that one does, else
// the main boot sector's values alone when they decode. Unreadable sectors go
// to `report` (when given). False when neither region gives a volume.
bool ReadExfatBootRegion(const SectorDevice& device, uint64_t volumeOffset, uint64_t areaBytes, ExfatGeometry& out,
                         ScanReport* report);

}  // namespace nuvarin
