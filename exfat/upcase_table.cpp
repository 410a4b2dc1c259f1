/*
 * Builds the up-case mapping that name hashes use. The constructor's fallback covers the first 256
 * characters, Load replaces it with the volume's decompressed table, and ExfatNameHash folds each
 * character through Upcase before hashing.
 */
#include "exfat/upcase_table.h"

#include <algorithm>

#include "storage/byte_reader.h"

namespace nuvarin {

UpcaseTable::UpcaseTable() {
  map_.resize(0x100);
  for (size_t c = 0; c < map_.size(); ++c) map_[c] = static_cast<char16_t>(c);
  for (char16_t c = u'a'; c <= u'z'; ++c) map_[c] = static_cast<char16_t>(c - 0x20);
  // Latin-1 lower-case letters, but for the division sign and y with diaeresis.
  for (char16_t c = 0xE0; c <= 0xFE; ++c) {
    if (c != 0xF7) map_[c] = static_cast<char16_t>(c - 0x20);
  }
}

bool UpcaseTable::Load(const uint8_t* data, size_t length) {
  if (data == nullptr) return false;
  // Input is cut to 2 × kMaxTableBytes bytes, and the map never grows past 0x10000 entries.
  // Example: the units 0x0041, 0xFFFF, 3 give the entries 0x41, 1, 2, 3. A lone 0xFFFF as the last
  // unit is stored as a plain value.
  ByteReader r(data, std::min(length, kMaxTableBytes * 2));
  std::vector<char16_t> map;
  map.reserve(0x10000);
  const size_t units = r.size() / 2;
  for (size_t i = 0; i < units && map.size() < 0x10000; ++i) {
    const uint16_t v = r.le16(i * 2);
    if (v == 0xFFFF && i + 1 < units) {
      // A run of characters that map to themselves.
      const size_t run = r.le16(++i * 2);
      for (size_t k = 0; k < run && map.size() < 0x10000; ++k) map.push_back(static_cast<char16_t>(map.size()));
      continue;
    }
    map.push_back(static_cast<char16_t>(v));
  }
  if (map.empty()) return false;
  map_ = std::move(map);
  fromVolume_ = true;
  return true;
}

// Characters past the table's end map to themselves.
char16_t UpcaseTable::Upcase(char16_t c) const { return c < map_.size() ? map_[c] : c; }

uint32_t UpcaseTable::Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  // Rotates the 32-bit sum right by one bit, then adds the byte.
  for (size_t i = 0; data != nullptr && i < length; ++i) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + data[i];
  return sum;
}

uint16_t ExfatNameHash(const std::u16string& name, const UpcaseTable& table) {
  uint16_t hash = 0;
  for (char16_t c : name) {
    const char16_t u = table.Upcase(c);
    // Each character takes two rotate-and-add steps, low byte first, then high byte.
    hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (u & 0xFF));
    hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (u >> 8));
  }
  return hash;
}

}  // namespace nuvarin
