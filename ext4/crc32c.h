// CRC-32C as ext4 and its journal use it: the raw register, without the
// inversions of the usual iSCSI form, so that a seed from one call is the
// start value of the next (superblock, inode, extent block, directory block,
// journal block checksums all chain this way).
#pragma once
#include <cstddef>
#include <cstdint>

namespace nuvarin::ext4 {

uint32_t Crc32c(uint32_t seed, const void* data, size_t length);
// Over the four little-endian (or big-endian) bytes of `value`.
uint32_t Crc32cLe32(uint32_t seed, uint32_t value);
uint32_t Crc32cBe32(uint32_t seed, uint32_t value);

// The start value `seed` with Crc32c(seed, data, length) == result. The
// register after `length` bytes is the register of a zero start over the
// same bytes plus a fixed linear map of the start value; the map is
// invertible, so the start value of a checksummed block follows from the
// block alone. It names the block's owner where the owner is folded into the
// start value (an inode's number and generation).
class Crc32cSeedSolver {
 public:
  explicit Crc32cSeedSolver(size_t length);
  size_t Length() const { return length_; }
  uint32_t Solve(const void* data, uint32_t result) const;

 private:
  size_t length_;
  uint32_t inverse_[32];  // column i: the start value whose image is bit i
};

}  // namespace nuvarin::ext4
