#include "ext4/crc32c.h"

#include <isa-l/crc.h>

#include <vector>

namespace nuvarin::ext4 {

uint32_t Crc32c(uint32_t seed, const void* data, size_t length) {
  // The library takes an int length: long inputs go in pieces.
  const auto* p = static_cast<const uint8_t*>(data);
  constexpr size_t kPiece = size_t{1} << 30;
  while (length > 0) {
    const size_t n = length < kPiece ? length : kPiece;
    seed = crc32_iscsi(const_cast<uint8_t*>(p), static_cast<int>(n), seed);
    p += n;
    length -= n;
  }
  return seed;
}

uint32_t Crc32cLe32(uint32_t seed, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return Crc32c(seed, b, 4);
}

uint32_t Crc32cBe32(uint32_t seed, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return Crc32c(seed, b, 4);
}

Crc32cSeedSolver::Crc32cSeedSolver(size_t length) : length_(length) {
  // Image of each start bit over `length` zero bytes: the columns of the map.
  std::vector<uint8_t> zeros(length, 0);
  uint32_t column[32];
  for (int i = 0; i < 32; ++i) column[i] = Crc32c(uint32_t{1} << i, zeros.data(), zeros.size());
  // Gauss-Jordan over GF(2): rows of [map | identity] as bit masks.
  uint32_t rows[32], ident[32];
  for (int r = 0; r < 32; ++r) {
    rows[r] = 0;
    for (int c = 0; c < 32; ++c) rows[r] |= ((column[c] >> r) & 1u) << c;
    ident[r] = uint32_t{1} << r;
  }
  for (int c = 0; c < 32; ++c) {
    int pivot = -1;
    for (int r = c; r < 32; ++r) {
      if ((rows[r] >> c) & 1u) {
        pivot = r;
        break;
      }
    }
    if (pivot < 0) continue;  // cannot happen for a CRC register map
    std::swap(rows[c], rows[pivot]);
    std::swap(ident[c], ident[pivot]);
    for (int r = 0; r < 32; ++r) {
      if (r != c && ((rows[r] >> c) & 1u)) {
        rows[r] ^= rows[c];
        ident[r] ^= ident[c];
      }
    }
  }
  // ident now holds the inverse by rows; keep it by columns.
  for (int c = 0; c < 32; ++c) {
    inverse_[c] = 0;
    for (int r = 0; r < 32; ++r) inverse_[c] |= ((ident[r] >> c) & 1u) << r;
  }
}

uint32_t Crc32cSeedSolver::Solve(const void* data, uint32_t result) const {
  const uint32_t image = result ^ Crc32c(0, data, length_);
  uint32_t seed = 0;
  for (int i = 0; i < 32; ++i) {
    if ((image >> i) & 1u) seed ^= inverse_[i];
  }
  return seed;
}

}  // namespace nuvarin::ext4
