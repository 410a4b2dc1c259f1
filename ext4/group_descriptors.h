// Block group descriptors (32 bytes, or 64 on 64-bit volumes): where each
// group keeps its block bitmap, inode bitmap and inode table.
#pragma once
#include <cstdint>
#include <vector>

#include "ext4/superblock.h"
#include "storage/byte_reader.h"

namespace nuvarin::ext4 {

constexpr uint16_t kGroupInodeUninit = 0x1;
constexpr uint16_t kGroupBlockUninit = 0x2;

struct GroupDescriptor {
  uint64_t blockBitmap = 0;
  uint64_t inodeBitmap = 0;
  uint64_t inodeTable = 0;
  uint32_t freeBlocks = 0;
  uint32_t freeInodes = 0;
  uint32_t itableUnused = 0;
  uint16_t flags = 0;
};

void DecodeGroupDescriptor(ByteReader bytes, bool wide, GroupDescriptor& out);

// Block number of descriptor block `index` (each block holds blockSize /
// descSize descriptors): after the superblock, or with meta_bg in the first
// group of each meta group from firstMetaBg on.
uint64_t DescriptorBlock(const Superblock& sb, uint64_t index);
// Descriptor blocks the volume has.
uint64_t DescriptorBlockCount(const Superblock& sb);

// Blocks one group's inode table takes.
inline uint64_t InodeTableBlocks(const Superblock& sb) {
  return (uint64_t{sb.inodesPerGroup} * sb.inodeSize + sb.blockSize - 1) / sb.blockSize;
}

}  // namespace nuvarin::ext4
