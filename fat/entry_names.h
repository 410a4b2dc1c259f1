// Names of 32-byte FAT directory entries: the 8.3 short name and the long name
// collected from its 0x0F parts (the entry's constants and times are in
// storage/fat_entry.h).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/byte_reader.h"
#include "storage/fat_entry.h"

namespace nuvarin {

// First cluster of an entry: high word << 16 | low word on FAT32, the low word
// otherwise.
inline uint32_t EntryFirstCluster(const ByteReader& entry, bool isFat32) {
  uint32_t low = entry.le16(26);
  return isFat32 ? (static_cast<uint32_t>(entry.le16(20)) << 16) | low : low;
}

// The 8.3 name in lower case: base alone for a directory, "base.ext" for a file
// with an extension. A deleted entry's first byte becomes "!". Bytes of 0x80
// and above are read as code page 437 and given back as UTF-8.
std::string ShortName(const ByteReader& entry, bool isDirectory);

// Gathers the UTF-16 parts of a long name from the 0x0F entries that precede a
// short entry (last part first, as they lie on disk).
class LongName {
 public:
  static constexpr int kCapacity = 260;
  static constexpr int kCharsPerEntry = 13;

  // Stores one part. False when the buffer is full (the 20th part in a row),
  // which ends the directory scan.
  bool Add(const ByteReader& entry);
  bool Empty() const { return position_ == kCapacity; }
  // The first character of the name gathered so far that a short name made
  // from it would keep: leading dots and spaces are passed over (0 when none).
  char16_t FirstKept() const;
  // The name gathered so far, up to its first NUL.
  std::u16string_view Chars() const;
  // The collected name up to its first NUL, as UTF-8.
  std::string Text() const;
  void Reset();

 private:
  std::array<char16_t, kCapacity> chars_{};
  int position_ = kCapacity;
};

}  // namespace nuvarin
