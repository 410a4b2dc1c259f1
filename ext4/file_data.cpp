/*
 * Streams a finding's bytes in file order from a RunEntry. The extents are sorted by logical block
 * once. Each Next call then maps the current position to the extent that holds it, reads whole
 * blocks through a BlockReadFn, or fills holes and unwritten extents with zeros. Inline entries
 * are copied straight from their stored bytes. ReadFirstBytes drives Next to collect a bounded
 * prefix.
 */
#include "ext4/file_data.h"

#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"

namespace nuvarin::ext4 {

FileDataReader::FileDataReader(const Volume& volume, const RunEntry& entry, uint64_t size)
    : FileDataReader([&volume](uint64_t first, uint64_t count, uint8_t* out) { return volume.ReadBlocks(first, count, out); },
                     volume.BlockSize(), entry, size) {}

FileDataReader::FileDataReader(BlockReadFn read, uint32_t blockSize, const RunEntry& entry, uint64_t size)
    : read_(std::move(read)), blockSize_(blockSize), entry_(entry), extents_(entry.extents), size_(size) {
  // Sorted so Next can binary-search for the extent that holds a logical block.
  std::sort(extents_.begin(), extents_.end(), [](const Extent& a, const Extent& b) { return a.logical < b.logical; });
  // Inline data never yields more than the record holds, whatever the size says.
  if (entry.flags & kRunInline) size_ = std::min<uint64_t>(size_, entry.inlineData.size());
}

int32_t FileDataReader::Next(uint8_t* buffer, size_t capacity, size_t& got) {
  got = 0;
  if (position_ >= size_) return kOk;
  if (entry_.flags & kRunInline) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, size_ - position_));
    std::memcpy(buffer, entry_.inlineData.data() + position_, n);
    position_ += n;
    got = n;
    return kOk;
  }
  const uint64_t bs = blockSize_;
  // A block read needs room for at least one whole block.
  if (bs == 0 || capacity < bs) return kErrInvalidParameter;
  const uint64_t maxBlocks = capacity / bs;
  const uint64_t logical = position_ / bs;  // position_ stays block-aligned until the end
  auto it = std::upper_bound(extents_.begin(), extents_.end(), logical,
                             [](uint64_t l, const Extent& e) { return l < e.logical; });
  uint64_t blocks;
  bool hole = true;
  uint64_t physical = 0;
  // The last extent starting at or before `logical` holds it only when the offset is within its
  // length; otherwise the block lies in a gap before the next extent.
  if (it != extents_.begin() && logical - std::prev(it)->logical < std::prev(it)->length) {
    const Extent& e = *std::prev(it);
    blocks = std::min<uint64_t>(maxBlocks, e.length - (logical - e.logical));
    hole = e.uninitialized;
    physical = e.physical + (logical - e.logical);
  } else {
    const uint64_t next = it == extents_.end() ? UINT64_MAX : it->logical;
    blocks = std::min<uint64_t>(maxBlocks, next - logical);
  }
  // Blocks the file still needs. With size 10000, 4096-byte blocks and position 8192, one block is
  // read but only 1808 bytes count.
  const uint64_t left = (size_ - position_ + bs - 1) / bs;
  blocks = std::min(blocks, left);
  const size_t bytes = static_cast<size_t>(std::min<uint64_t>(blocks * bs, size_ - position_));
  if (hole) {
    std::memset(buffer, 0, static_cast<size_t>(blocks * bs));
  } else if (!read_(physical, blocks, buffer)) {
    return kErrReadFault;
  }
  position_ += bytes;
  got = bytes;
  return kOk;
}

std::vector<uint8_t> ReadFirstBytes(FileDataReader& reader, uint32_t blockSize, size_t limit) {
  std::vector<uint8_t> out;
  const size_t bs = blockSize;
  std::vector<uint8_t> buffer(std::max(bs, limit + bs));
  size_t got = 0;
  // Asks for the bytes still wanted, rounded up to whole blocks: limit 300 with 4096-byte blocks
  // asks for 4096.
  while (out.size() < limit && reader.Next(buffer.data(), std::max(bs, limit - out.size() + bs - 1) / bs * bs, got) == kOk &&
         got > 0) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::vector<uint8_t> ReadFirstBytes(const Volume& volume, const RunEntry& entry, uint64_t size, size_t limit) {
  FileDataReader reader(volume, entry, size);
  return ReadFirstBytes(reader, volume.BlockSize(), limit);
}

}  // namespace nuvarin::ext4
