// The up-case table of an exFAT volume: how the volume folds names to upper
// case (for the name hash that each Stream Extension carries). Stored
// compressed: the value 0xFFFF followed by a count stands for that many
// characters that map to themselves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nuvarin {

class UpcaseTable {
 public:
  // Tables longer than this (65,536 characters, uncompressed) are cut.
  static constexpr size_t kMaxTableBytes = 65536 * 2;

  // Without a table of its own a volume's names fold as ASCII and Latin-1
  // letters do, which covers the names of most cards.
  UpcaseTable();
  // Decodes a table as stored; false (and the fallback kept) when it holds
  // no mapping at all.
  bool Load(const uint8_t* data, size_t length);
  bool FromVolume() const { return fromVolume_; }

  char16_t Upcase(char16_t c) const;

  // The checksum the volume's up-case entry carries for its stored table.
  static uint32_t Checksum(const uint8_t* data, size_t length);

 private:
  std::vector<char16_t> map_;  // index: character; missing entries map to themselves
  bool fromVolume_ = false;
};

// The hash of a name as its Stream Extension stores it: over the up-cased
// name's UTF-16 units, low byte first.
uint16_t ExfatNameHash(const std::u16string& name, const UpcaseTable& table);

}  // namespace nuvarin
