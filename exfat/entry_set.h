// exFAT directory entries: the entry set of a file or folder (a File entry,
// its Stream Extension, its File Name entries and any vendor entries), with
// the set checksum, the name hash and the times; and the root directory's
// own entries (allocation bitmap, up-case table, volume label).
//
// Deleting a file clears the in-use bit (0x80) of every entry of its set and
// leaves the rest, checksum included: a deleted set is decoded like a live
// one, with its checksum computed over the type bytes as they were.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/byte_reader.h"

namespace nuvarin {

constexpr size_t kExfatEntrySize = 32;
constexpr uint8_t kExfatInUse = 0x80;
constexpr uint8_t kExfatEndOfDirectory = 0x00;
constexpr uint8_t kExfatTypeFile = 0x85;
constexpr uint8_t kExfatTypeStream = 0xC0;
constexpr uint8_t kExfatTypeName = 0xC1;
constexpr uint8_t kExfatTypeBitmap = 0x81;
constexpr uint8_t kExfatTypeUpcase = 0x82;
constexpr uint8_t kExfatTypeLabel = 0x83;
constexpr uint8_t kExfatDeletedFile = kExfatTypeFile & ~kExfatInUse;      // 0x05
constexpr uint8_t kExfatDeletedStream = kExfatTypeStream & ~kExfatInUse;  // 0x40
constexpr uint8_t kExfatDeletedName = kExfatTypeName & ~kExfatInUse;      // 0x41
constexpr uint16_t kExfatAttrDirectory = 0x10;
// Stream flags.
constexpr uint8_t kExfatAllocationPossible = 0x01;
constexpr uint8_t kExfatNoFatChain = 0x02;
// A set is a File entry, a Stream Extension and 1 to 17 File Name entries (or
// vendor entries): 2 to 18 secondary entries.
constexpr size_t kExfatMinSecondaries = 2;
constexpr size_t kExfatMaxSecondaries = 18;
constexpr size_t kExfatMaxSetBytes = (1 + kExfatMaxSecondaries) * kExfatEntrySize;
constexpr size_t kExfatNameUnitsPerEntry = 15;

struct ExfatTimes {
  uint64_t creation = 0;      // FILETIME, UTC where the entry gives its offset
  uint64_t modification = 0;
  uint64_t access = 0;
};

struct ExfatEntrySet {
  bool deleted = false;          // the in-use bits are clear
  bool checksumHolds = false;    // the stored set checksum matches the entries
  size_t entries = 0;            // 1 + secondary count
  uint16_t attributes = 0;
  ExfatTimes times;
  uint8_t streamFlags = 0;
  uint8_t nameLength = 0;        // UTF-16 units
  uint16_t nameHash = 0;
  uint64_t validDataLength = 0;
  uint32_t firstCluster = 0;
  uint64_t dataLength = 0;
  std::u16string name;

  bool IsDirectory() const { return (attributes & kExfatAttrDirectory) != 0; }
  bool NoFatChain() const { return (streamFlags & kExfatNoFatChain) != 0; }
  // The name as UTF-8 (invalid UTF-16 becomes U+FFFD).
  std::string NameUtf8() const;
};

enum class SetDecode {
  kSet,        // decoded
  kNotASet,    // the bytes at the offset do not begin a set (or a damaged one)
  kTruncated,  // they begin one that runs past the end of the bytes given
};

// Decodes the entry set whose File entry is at offset 0 of `bytes`. Every
// entry of the set must carry the same in-use bit; the Stream Extension
// comes first and the name entries after it, as many as the name length
// needs. The checksum is compared, not required: `checksumHolds` says.
SetDecode DecodeEntrySet(const ByteReader& bytes, ExfatEntrySet& out);

// The set checksum over `entries` entries from offset 0 (its own field,
// bytes 2 and 3 of the File entry, left out), with the type bytes taken as
// in use.
uint16_t EntrySetChecksum(const ByteReader& bytes, size_t entries);

// exFAT times: a 32-bit stamp (date in the high half as FAT has it, time in
// the low half in two-second steps), a 10 ms byte that adds 0 to 1.99 s, a
// UTC offset byte (bit 7: valid; bits 0-6: signed quarter hours). Without a
// valid offset the stamp is taken as UTC. An impossible date gives 0.
uint64_t ExfatStampToFiletime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset);

// The root directory's allocation bitmap and up-case table entries.
struct ExfatBitmapEntry {
  uint8_t flags = 0;  // bit 0: the second bitmap (of the second FAT)
  uint32_t firstCluster = 0;
  uint64_t dataLength = 0;
};
bool DecodeBitmapEntry(const ByteReader& entry, ExfatBitmapEntry& out);
struct ExfatUpcaseEntry {
  uint32_t tableChecksum = 0;
  uint32_t firstCluster = 0;
  uint64_t dataLength = 0;
};
bool DecodeUpcaseEntry(const ByteReader& entry, ExfatUpcaseEntry& out);
// The volume label (up to 11 UTF-16 units) as UTF-8; empty without one.
std::string DecodeLabelEntry(const ByteReader& entry);

}  // namespace nuvarin
