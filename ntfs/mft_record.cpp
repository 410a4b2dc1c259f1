/*
 * Reads one MFT record into a fixed 8 KiB buffer from a sector device, and restores the sector-end
 * words that the update sequence array saved. ReadMftRecord only loads bytes; ApplyFixups works on
 * the loaded buffer as a separate step.
 */
#include "ntfs/mft_record.h"

#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"
#include "storage/retrying_read.h"

namespace nuvarin {

int32_t ReadMftRecord(const SectorDevice& device, const NtfsGeometry& geometry, uint64_t lba, uint8_t* buffer,
                      ScanReport* report) {
  // Zeroing first makes sectors that are missing or not read stay zero.
  std::memset(buffer, 0, kMftReadBytes);
  uint32_t bps = geometry.bytesPerSector;
  if (bps == 0 || bps > kMftReadBytes) return kErrInvalidParameter;
  uint64_t count = kMftReadBytes / bps;
  if (lba >= device.sectorCount) return kErrInvalidParameter;
  // The record itself must exist; only the padding beyond it may be missing.
  uint64_t available = device.sectorCount - lba;
  // Example: with 512-byte sectors and 2 sectors per record, an lba two sectors before the end
  // gives `available` 2, so 2 sectors are read instead of 16.
  if (available < geometry.sectorsPerRecord) return kErrInvalidParameter;
  count = std::min(count, available);
  // Unreadable sectors past the record cost nothing; the record's own must be read.
  RetriedRead read = ReadSectorsRetrying(count, device, buffer, lba, bps, report);
  if (read.result == kErrInvalidParameter) return read.result;
  // Only failed sectors inside the record's own span fail the read.
  if (read.Touches(lba, geometry.sectorsPerRecord)) return kErrReadFault;
  return kOk;
}

void ApplyFixups(uint8_t* record, size_t size, const NtfsGeometry& geometry) {
  ByteReader r(record, size);
  for (uint32_t i = 0; i < geometry.sectorsPerRecord; ++i) {
    size_t target = static_cast<size_t>(geometry.bytesPerSector) * (i + 1) - 2;
    size_t source = MftRecordHeader::kUpdateSequenceArray + 2 * static_cast<size_t>(i);
    // Stops at the first sector whose target word or saved word would lie outside `size`.
    if (!r.has(target, 2) || !r.has(source, 2)) return;
    std::memmove(record + target, record + source, 2);
  }
}

}  // namespace nuvarin
