/*
 * Reads the entries of one FAT copy through a window of sectors loaded on demand. Attach works out
 * where the copy starts and how many entries it holds, Usable allocates the window on first use,
 * and LoadWindow fills it while noting unreadable sectors. ReadEntry reloads the window whenever
 * an entry falls outside it and decodes 12-, 16- and 32-bit entries with DecodeFatEntry. Release
 * resets all state so the object can be attached again.
 */
#include "fat/fat_copy.h"

#include <algorithm>
#include <new>

#include "fat/volume_io.h"
#include "platform/error_codes.h"
#include "storage/byte_reader.h"

namespace nuvarin {

uint64_t FatEntryOffset(FatType type, uint32_t cluster) {
  switch (type) {
    // FAT12 entries take 1.5 bytes each, so cluster 5 starts at byte 7.
    case FatType::kFat12: return cluster + cluster / 2;
    case FatType::kFat16: return static_cast<uint64_t>(cluster) * 2;
    default: return static_cast<uint64_t>(cluster) * 4;
  }
}

// A 12-bit entry spans two bytes and is read as a 16-bit word.
size_t FatEntryWidth(FatType type) { return type == FatType::kFat32 ? 4 : 2; }

bool DecodeFatEntry(FatType type, const uint8_t* buffer, size_t length, uint64_t base, uint32_t cluster,
                    uint32_t& value) {
  value = 0;
  const uint64_t offset = FatEntryOffset(type, cluster);
  const size_t width = FatEntryWidth(type);
  // The bounds are checked through differences rather than sums, so a large offset cannot
  // overflow.
  if (offset < base || offset - base > length || length - (offset - base) < width) return false;
  ByteReader w(buffer, length);
  const size_t at = static_cast<size_t>(offset - base);
  switch (type) {
    case FatType::kFat12: {
      uint32_t pair = w.le16(at);
      // Odd clusters hold the upper 12 bits of the word and even clusters the lower 12; cluster 5
      // reads bytes 7 and 8 and shifts right by 4.
      value = (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
      break;
    }
    case FatType::kFat16: value = w.le16(at); break;
    // The top 4 bits of a FAT32 entry are reserved and masked off.
    default: value = w.le32(at) & 0x0FFFFFFF; break;
  }
  return true;
}

void FatCopy::Attach(const SectorDevice* device, const FatGeometry& geometry, uint32_t index, size_t windowBytes,
                     ScanReport* report) {
  Release();
  device_ = device;
  geometry_ = geometry;
  index_ = index;
  report_ = report;
  windowBytes_ = windowBytes;
  // An invalid geometry or a missing device leaves the copy unbound, so Usable stays false.
  if (!geometry.valid || device == nullptr) return;
  fatSectors_ = geometry.sectorsPerFat;
  // Copies lie back to back, so copy i starts i FATs after the first.
  fatStart_ = geometry.fatStartSector + static_cast<uint64_t>(index) * fatSectors_;
  const uint64_t fatBytes = fatSectors_ * geometry.bytesPerSector;
  switch (geometry.type) {
    // For example, 9 sectors of 512 bytes give 4608 bytes, which hold 3072 FAT12 entries.
    case FatType::kFat12: entryLimit_ = fatBytes * 2 / 3; break;
    case FatType::kFat16: entryLimit_ = fatBytes / 2; break;
    case FatType::kFat32: entryLimit_ = fatBytes / 4; break;
  }
}

void FatCopy::Release() {
  window_.reset();
  windowTried_ = false;
  device_ = nullptr;
  geometry_ = FatGeometry();
  fatStart_ = fatSectors_ = windowStart_ = windowValid_ = entryLimit_ = 0;
  windowRead_ = RetriedRead();
}

bool FatCopy::Usable() {
  if (!windowTried_ && geometry_.valid && device_ != nullptr) {
    // Allocation is tried only once; a failure stands until Release.
    windowTried_ = true;
    // At least one sector, whatever the caller asked for.
    windowBytes_ = std::max<size_t>(windowBytes_, geometry_.bytesPerSector) / geometry_.bytesPerSector *
                   geometry_.bytesPerSector;
    // A failed allocation leaves window_ null, and ReadEntry falls back to its no-window answers.
    window_.reset(new (std::nothrow) uint8_t[windowBytes_]);
    if (window_) LoadWindow(0);
  }
  return window_ != nullptr;
}

bool FatCopy::LoadWindow(uint64_t firstFatSector) {
  const uint32_t bps = geometry_.bytesPerSector;
  if (firstFatSector >= fatSectors_) return false;
  uint64_t count = std::min<uint64_t>(windowBytes_ / bps, fatSectors_ - firstFatSector);
  // Clip to the source so that a small volume still gets its FAT.
  const uint64_t sourceSectors = VolumeSectorsOf(*device_, bps);
  const uint64_t start = fatStart_ + firstFatSector;
  // windowValid_ is zeroed before the source checks, so a failed load leaves an empty window.
  windowStart_ = firstFatSector * bps;
  windowValid_ = 0;
  if (start >= sourceSectors) return false;
  count = std::min(count, sourceSectors - start);
  // An unreadable FAT sector costs only its own entries, which read as
  // unknown (see ReadEntry).
  windowRead_ = ReadVolumeSectorsRetrying(*device_, bps, start, count, window_.get(), report_);
  // Only a bad parameter empties the window; other failures keep the data along with the list of
  // unreadable sectors.
  windowValid_ = windowRead_.result == kErrInvalidParameter ? 0 : count * bps;
  return windowValid_ != 0;
}

int32_t FatCopy::ReadEntry(uint32_t cluster, uint32_t& value) {
  value = 0;
  if (!geometry_.valid) return kErrInvalidParameter;
  if (!Usable()) {
    if (index_ != 0) return kErrReadFault;
    // The first copy without a window treats every chain as contiguous; other copies report a read
    // fault.
    value = cluster + 1;
    return kOk;
  }
  if (cluster >= entryLimit_) return kErrInvalidParameter;  // the FAT has no such entry
  const uint64_t offset = FatEntryOffset(geometry_.type, cluster);
  const size_t width = FatEntryWidth(geometry_.type);
  const uint32_t bps = geometry_.bytesPerSector;
  if (offset + width > fatSectors_ * bps) return kErrInvalidParameter;
  // The window is reloaded from the sector holding the entry. The second test catches an entry
  // that lies past the end of a window clipped by the source.
  if (offset < windowStart_ || offset + width > windowStart_ + windowValid_) {
    if (!LoadWindow(offset / bps) || offset + width > windowStart_ + windowValid_) return kErrReadFault;
  }
  if (!windowRead_.unreadable.empty()) {
    // A FAT12 entry can straddle two sectors, so both its first and last sector are checked
    // against the unreadable list.
    const uint64_t first = fatStart_ + offset / bps;
    const uint64_t last = fatStart_ + (offset + width - 1) / bps;
    if (windowRead_.Touches(first, last - first + 1)) return kErrReadFault;
  }
  DecodeFatEntry(geometry_.type, window_.get(), static_cast<size_t>(windowValid_), windowStart_, cluster, value);
  return kOk;
}

}  // namespace nuvarin
