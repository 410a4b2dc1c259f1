#include "exfat/boot_region.h"

#include <vector>

#include "exfat/volume_io.h"
#include "storage/boot_probes.h"
#include "platform/error_codes.h"

namespace nuvarin {
namespace {

constexpr uint32_t kMinSectorShift = 9;
constexpr uint32_t kMaxSectorShift = 12;
constexpr uint32_t kMaxClusterCount = 0xFFFFFFF5u;

// The engine factory's test: the name, the zero bytes where FAT keeps its
// values, the signature, the shifts and the FAT count.
bool HeaderHolds(const ByteReader& r) { return r.has(0, 512) && ProbeExfatBoot(r.data(), 512); }

}  // namespace

bool LooksLikeExfatBootSector(const uint8_t* sector, size_t length) {
  if (sector == nullptr || length < 512) return false;
  return HeaderHolds(ByteReader(sector, 512));
}

bool ParseExfatBootSector(const ByteReader& r, uint64_t volumeOffset, ExfatGeometry& out) {
  out = ExfatGeometry();
  if (!r.has(0, 512) || !HeaderHolds(r)) return false;
  ExfatGeometry g;
  g.bytesPerSectorShift = r.u8(108);
  g.sectorsPerClusterShift = r.u8(109);
  g.bytesPerSector = 1u << g.bytesPerSectorShift;
  g.clusterBytes = 1u << (g.bytesPerSectorShift + g.sectorsPerClusterShift);
  g.volumeOffset = volumeOffset;
  g.volumeSectors = r.le64(72);
  g.fatOffset = r.le32(80);
  g.fatLength = r.le32(84);
  g.fatCount = r.u8(110);
  g.heapOffset = r.le32(88);
  g.clusterCount = r.le32(92);
  g.rootCluster = r.le32(96);
  g.serial = r.le32(100);
  g.volumeFlags = r.le16(106);
  g.percentInUse = r.u8(112);
  // Every value bounds the next: the FATs lie after the boot regions, the
  // heap after the FATs, the clusters inside the volume, and each FAT has an
  // entry for every cluster.
  if (g.volumeSectors == 0 || g.volumeSectors > (UINT64_MAX >> g.bytesPerSectorShift)) return false;
  if (g.fatOffset < 2 * kExfatBootRegionSectors || g.fatLength == 0) return false;
  const uint64_t fatsEnd = uint64_t{g.fatOffset} + uint64_t{g.fatLength} * g.fatCount;
  if (g.heapOffset < fatsEnd || g.heapOffset >= g.volumeSectors) return false;
  if (g.clusterCount == 0 || g.clusterCount > kMaxClusterCount) return false;
  if (uint64_t{g.clusterCount} > ((g.volumeSectors - g.heapOffset) >> g.sectorsPerClusterShift)) return false;
  if ((uint64_t{g.clusterCount} + 2) * 4 > (uint64_t{g.fatLength} << g.bytesPerSectorShift)) return false;
  if (!g.IsHeapCluster(g.rootCluster)) return false;
  uint64_t end = 0;
  if (!CheckedAdd<uint64_t>(volumeOffset, g.VolumeBytes(), end)) return false;
  g.valid = true;
  out = g;
  return true;
}

uint32_t ExfatBootChecksum(const uint8_t* region, size_t bytesPerSector) {
  uint32_t sum = 0;
  const size_t length = bytesPerSector * 11;
  for (size_t i = 0; i < length; ++i) {
    // The volume flags (106, 107) and percent in use (112) change as the
    // volume is used; the checksum leaves them out.
    if (i == 106 || i == 107 || i == 112) continue;
    sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
  }
  return sum;
}

bool ExfatBootChecksumHolds(const uint8_t* region, size_t length, size_t bytesPerSector) {
  if (region == nullptr || bytesPerSector < 512 || length < bytesPerSector * kExfatBootRegionSectors) return false;
  const uint32_t sum = ExfatBootChecksum(region, bytesPerSector);
  ByteReader checksums(region + bytesPerSector * 11, bytesPerSector);
  for (size_t at = 0; at < bytesPerSector; at += 4) {
    if (checksums.le32(at) != sum) return false;
  }
  return true;
}

bool ReadExfatBootRegion(const SectorDevice& device, uint64_t volumeOffset, uint64_t areaBytes, ExfatGeometry& out,
                         ScanReport* report) {
  out = ExfatGeometry();
  // Reads a region of `bytesPerSector`-byte sectors at `offset`; false when
  // it lies past the area or cannot be read at its boot sector.
  std::vector<uint8_t> region;
  auto readRegion = [&](uint64_t offset, size_t bytesPerSector) {
    const size_t length = bytesPerSector * kExfatBootRegionSectors;
    if (offset - volumeOffset + length > areaBytes) return false;
    region.assign(length, 0);
    ByteRead read = ReadSourceBytes(device, offset, length, region.data(), report);
    return read.result != kErrInvalidParameter && !read.Touches(offset, 512);
  };
  ExfatGeometry main;
  bool mainChecked = false;
  if (areaBytes >= 512 && readRegion(volumeOffset, 512) &&
      ParseExfatBootSector(ByteReader(region.data(), 512), volumeOffset, main)) {
    if (readRegion(volumeOffset, main.bytesPerSector) &&
        ExfatBootChecksumHolds(region.data(), region.size(), main.bytesPerSector)) {
      mainChecked = true;
    }
  }
  if (mainChecked) {
    out = main;
    return true;
  }
  // The backup region: with the main boot sector damaged its sector size is
  // not known, so each size is tried; the backup must name the size it is
  // found at.
  for (uint32_t shift = kMinSectorShift; shift <= kMaxSectorShift; ++shift) {
    const size_t bps = size_t{1} << shift;
    const uint64_t at = volumeOffset + bps * kExfatBootRegionSectors;
    if (!readRegion(at, bps)) continue;
    ExfatGeometry backup;
    if (!ParseExfatBootSector(ByteReader(region.data(), 512), volumeOffset, backup)) continue;
    if (backup.bytesPerSectorShift != shift) continue;
    if (!ExfatBootChecksumHolds(region.data(), region.size(), bps)) continue;
    backup.fromBackup = true;
    out = backup;
    return true;
  }
  if (main.valid) {
    out = main;
    return true;
  }
  return false;
}

}  // namespace nuvarin
