/*
 * Reads a primary GPT directly in 512-byte sectors, for sources whose platform table reading lists
 * no entries. ReadSourceTable falls back to ReadGptBeyondEnd, which opens the source, caps its
 * length and calls ReadGpt. ReadGpt accepts the header and the entry array only when both CRC-32s
 * match.
 */
#include "disks/gpt_header.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "platform/error_codes.h"
#include "storage/byte_reader.h"
#include "storage/sector_device.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kMaxEntries = 1024;
constexpr uint32_t kMaxEntrySize = 1024;

// zlib's crc32 takes a uInt length, so larger buffers are fed in pieces of at most 1 GiB; the
// running value carries across pieces.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, data, piece);
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(crc);
}

// "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7": the first three fields are stored
// little-endian, the last two as they are written.
std::string GuidText(const ByteReader& r, size_t off) {
  char text[40];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", r.le32(off), r.le16(off + 4),
                r.le16(off + 6), r.u8(off + 8), r.u8(off + 9), r.u8(off + 10), r.u8(off + 11), r.u8(off + 12),
                r.u8(off + 13), r.u8(off + 14), r.u8(off + 15));
  return text;
}

bool ReadSectorsExactly(const SectorDevice& device, std::vector<uint8_t>& buffer, uint64_t first) {
  uint64_t got = 0;
  return ReadSectors(buffer.size() / kSector, device, buffer.data(), first, kSector, got) == kOk;
}

bool ReadGpt(const SectorDevice& device, std::vector<platform::TableEntry>& entries, uint64_t& describedSectors) {
  const uint64_t sourceSectors = device.sectorCount;
  std::vector<uint8_t> header(kSector);
  // At least three sectors are needed to hold the protective MBR, the header and one sector of
  // entries.
  if (sourceSectors < 3 || !ReadSectorsExactly(device, header, 1)) return false;
  ByteReader hr(header.data(), header.size());
  const uint32_t headerSize = hr.le32(12);
  // Per the GPT layout, the header must carry the signature, a size between 92 bytes and one
  // sector, and its own location at sector 1.
  if (!hr.equals(0, "EFI PART") || headerSize < 92 || headerSize > kSector || hr.le64(24) != 1) return false;
  std::vector<uint8_t> checked(header.begin(), header.begin() + headerSize);
  // The header CRC is computed with its own field at bytes 16–19 zeroed.
  std::fill(checked.begin() + 16, checked.begin() + 20, 0);
  if (Crc32(checked.data(), checked.size()) != hr.le32(16)) return false;

  const uint64_t firstUsable = hr.le64(40), lastUsable = hr.le64(48), entriesAt = hr.le64(72);
  const uint32_t count = hr.le32(80), entrySize = hr.le32(84);
  if (count == 0 || count > kMaxEntries || entrySize < 128 || entrySize > kMaxEntrySize || entrySize % 8 != 0 ||
      firstUsable > lastUsable || entriesAt < 2)
    return false;
  // With the limits above, 1024 entries × 1024 bytes is at most 1 MiB. For example, 128 entries ×
  // 128 bytes = 16384 bytes, which is 32 sectors.
  const uint64_t arrayBytes = static_cast<uint64_t>(count) * entrySize;  // at most 1 MiB
  const uint64_t arraySectors = (arrayBytes + kSector - 1) / kSector;
  // The array must lie wholly inside the source, so a table that runs past a cut-short image is
  // refused here rather than read short.
  if (entriesAt >= sourceSectors || arraySectors > sourceSectors - entriesAt) return false;
  std::vector<uint8_t> array(arraySectors * kSector);
  if (!ReadSectorsExactly(device, array, entriesAt)) return false;
  // The CRC covers only count × entrySize bytes, not the padding that rounds up to a whole sector.
  array.resize(arrayBytes);
  if (Crc32(array.data(), array.size()) != hr.le32(88)) return false;

  ByteReader ar(array.data(), array.size());
  for (uint32_t i = 0; i < count; ++i) {
    const size_t off = static_cast<size_t>(i) * entrySize;
    static const uint8_t kUnused[16] = {};
    if (ar.equals(off, kUnused, sizeof(kUnused))) continue;
    const uint64_t first = ar.le64(off + 32), last = ar.le64(off + 40);
    // Entries whose last sector lies before their first are dropped, but they keep their slot in
    // the numbering, since numbers follow the array index.
    if (last < first) continue;
    platform::TableEntry e;
    e.number = i + 1;
    e.start = first;
    e.size = last - first + 1;
    e.typeGuid = GuidText(ar, off);
    entries.push_back(std::move(e));
  }
  const uint64_t backup = hr.le64(32);
  // The guard keeps backup + 1 from overflowing; with no usable backup location, the length falls
  // back to lastUsable + 1.
  describedSectors = backup != 0 && backup < UINT64_MAX ? backup + 1 : lastUsable + 1;
  return true;
}

}  // namespace

bool ReadGptBeyondEnd(const fs::path& source, uint64_t sourceSectors, std::vector<platform::TableEntry>& entries,
                      uint64_t& describedSectors) {
  entries.clear();
  describedSectors = 0;
  // A disk or an image file: either is read in 512-byte sectors here.
  SectorDevice device;
  if (OpenImageFile(source, device) != kOk) return false;
  // The cap keeps every read within the length the caller gave, even when the file or device is
  // longer.
  device.sectorCount = std::min(device.sectorCount, sourceSectors);
  const bool ok = ReadGpt(device, entries, describedSectors);
  // On failure no partly collected entries are left behind.
  if (!ok) entries.clear();
  return ok;
}

int32_t ReadSourceTable(const fs::path& source, uint64_t sourceBytes, std::string& tableType,
                        std::vector<platform::TableEntry>& entries, std::vector<std::string>& notes) {
  int32_t rc = platform::ReadPartitionTable(source, tableType, entries);
  // A failed platform reading returns its error as is, and a reading that found entries is trusted
  // without looking for a GPT.
  if (rc != kOk || !entries.empty()) return rc;
  std::vector<platform::TableEntry> gpt;
  uint64_t described = 0;
  const uint64_t sectors = sourceBytes / kSector;
  // A missing or unsound GPT is not an error: the call returns kOk with the platform's empty
  // result and table type.
  if (!ReadGptBeyondEnd(source, sectors, gpt, described)) return kOk;
  tableType = "gpt";
  entries = std::move(gpt);
  // For example, a header with its backup at sector 1999999 describes 2000000 sectors. A source of
  // 1000000 sectors then gets the note, but its entries are still used.
  if (described > sectors)
    notes.push_back("The GPT describes a disk of " + std::to_string(described) + " sectors, but only " +
                    std::to_string(sectors) + " are here (an image copied in part?).");
  return kOk;
}

}  // namespace nuvarin
