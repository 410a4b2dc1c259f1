// The 32-byte FAT directory entry: its constants, its time stamps and the
// plausibility tests shared by the FAT directory scans, the directory search
// and the carver's stop-sector test (which is why they live here, below both).
#pragma once
#include <cstddef>
#include <cstdint>

#include "storage/byte_reader.h"

namespace nuvarin {

constexpr size_t kFatEntrySize = 32;
constexpr uint8_t kFatDeletedMark = 0xE5;
constexpr uint8_t kFatAttrReadOnly = 0x01;
constexpr uint8_t kFatAttrVolumeLabel = 0x08;
constexpr uint8_t kFatAttrDirectory = 0x10;
constexpr uint8_t kFatAttrArchive = 0x20;
constexpr uint8_t kFatAttrLongName = 0x0F;

// FILETIME (100 ns units since 1601-01-01) of a FAT date and time word, read
// as UTC. An impossible date or time gives 0.
uint64_t FatDateTimeToFiletime(uint16_t date, uint16_t time, uint32_t milliseconds = 0);

struct EntryTimeValues {
  uint64_t creation = 0;
  uint64_t access = 0;
  uint64_t modification = 0;
  bool operator==(const EntryTimeValues&) const = default;
};
// The creation, last-access and last-write times of a short entry.
EntryTimeValues EntryTimes(const ByteReader& entry);

// `entry` points at a 32-byte entry; `available` is the number of bytes
// readable from `entry` (the dot-pair test looks at the next 32 bytes only when
// available >= 64). Fewer than 32 bytes: false.
bool IsPlausibleEntry(const uint8_t* entry, size_t available);
// "." and ".." directory entries with equal times, at entry and entry + 32.
bool IsDotPair(const uint8_t* entry, size_t available);
// The checksum of an entry's 11 short-name bytes that its long-name parts carry
// in their byte 13.
uint8_t ShortNameChecksum(const ByteReader& entry);
// Whether a buffer of whole entries looks like a directory cluster's sector.
bool LooksLikeDirectorySector(const uint8_t* buffer, size_t length);

// Quick necessary conditions of the two tests above, inline for a sweep that
// asks them of every sector. A dot pair starts with '.'. A directory sector's
// first entry is not the end mark (0), and its attribute byte has neither of
// its two high bits set: every plausible entry but a dot pair needs that, and
// a sector starting with a dot pair fails the sector test by its name's dot.
inline bool MayBeDotPair(const uint8_t* entry, size_t available) {
  return entry != nullptr && available >= 1 && entry[0] == '.';
}
inline bool MayBeDirectorySector(const uint8_t* buffer, size_t length) {
  if (length < 32) return true;  // no whole entry: the sector test passes it
  return buffer != nullptr && buffer[0] != 0 && (buffer[11] & 0xC0) == 0;
}

}  // namespace nuvarin
