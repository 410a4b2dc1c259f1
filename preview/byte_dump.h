// The two ways the panel shows bytes it cannot show otherwise: the text dump
// (every byte as the character of the same code, 0 as ".", a line break after
// every 1024 characters and at the end) and the hex view (offset, 16 bytes in
// hex, the same 16 as characters).
#pragma once
#include <QString>
#include <cstddef>
#include <cstdint>

namespace nuvarin::preview {

inline constexpr size_t kDumpLine = 1024;
inline constexpr size_t kHexLine = 16;

QString TextDump(const uint8_t* bytes, size_t size);
// `firstOffset` is the offset printed for the first byte.
QString HexDump(const uint8_t* bytes, size_t size, uint64_t firstOffset = 0);

}  // namespace nuvarin::preview
