// The bytes of a finding, read from its extents in file order: holes and
// unwritten extents read as zeros, inline data from the record itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ext4/ext4_volume.h"
#include "ext4/run_store.h"

namespace nuvarin::ext4 {

// Reads `count` blocks from volume block `first`; false when they cannot be had.
using BlockReadFn = std::function<bool(uint64_t first, uint64_t count, uint8_t* out)>;

class FileDataReader {
 public:
  FileDataReader(const Volume& volume, const RunEntry& entry, uint64_t size);
  // Blocks read through `read` (a volume known only from its extents).
  FileDataReader(BlockReadFn read, uint32_t blockSize, const RunEntry& entry, uint64_t size);
  uint64_t Remaining() const { return size_ - position_; }
  // The next bytes, at most `capacity` (at least one block); `got` is 0 at
  // the end. 30 when a block cannot be read (what was read stays in `got`).
  int32_t Next(uint8_t* buffer, size_t capacity, size_t& got);

 private:
  BlockReadFn read_;
  uint32_t blockSize_;
  const RunEntry& entry_;
  std::vector<Extent> extents_;  // by logical block
  uint64_t size_;
  uint64_t position_ = 0;
};

// Up to `limit` first bytes of the finding (fewer when it is shorter or
// cannot be read).
std::vector<uint8_t> ReadFirstBytes(FileDataReader& reader, uint32_t blockSize, size_t limit);
std::vector<uint8_t> ReadFirstBytes(const Volume& volume, const RunEntry& entry, uint64_t size, size_t limit);

}  // namespace nuvarin::ext4
