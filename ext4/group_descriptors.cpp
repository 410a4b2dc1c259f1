/*
 * Decodes block group descriptors and finds the volume blocks that hold them.
 */
#include "ext4/group_descriptors.h"

namespace nuvarin::ext4 {

void DecodeGroupDescriptor(ByteReader r, bool wide, GroupDescriptor& d) {
  d = GroupDescriptor{};
  d.blockBitmap = r.le32(0x00);
  d.inodeBitmap = r.le32(0x04);
  d.inodeTable = r.le32(0x08);
  d.freeBlocks = r.le16(0x0C);
  d.freeInodes = r.le16(0x0E);
  d.flags = r.le16(0x12);
  d.itableUnused = r.le16(0x1C);
  // 64-bit volumes keep the upper halves from 0x20 on; they are read only when the record has all
  // 64 bytes.
  if (wide && r.size() >= 64) {
    d.blockBitmap |= uint64_t{r.le32(0x20)} << 32;
    d.inodeBitmap |= uint64_t{r.le32(0x24)} << 32;
    d.inodeTable |= uint64_t{r.le32(0x28)} << 32;
    d.freeBlocks |= uint32_t{r.le16(0x2C)} << 16;
    d.freeInodes |= uint32_t{r.le16(0x2E)} << 16;
    d.itableUnused |= uint32_t{r.le16(0x32)} << 16;
  }
}

uint64_t DescriptorBlockCount(const Superblock& sb) {
  const uint64_t perBlock = sb.blockSize / sb.descSize;
  // Rounded up: 100 groups at 64 descriptors a block need 2 blocks.
  return (uint64_t{sb.groupCount} + perBlock - 1) / perBlock;
}

uint64_t DescriptorBlock(const Superblock& sb, uint64_t index) {
  const uint64_t base = uint64_t{sb.firstDataBlock} + 1;
  if (!sb.HasMetaBg() || index < sb.firstMetaBg) return base + index;
  const uint64_t perBlock = sb.blockSize / sb.descSize;
  // With meta_bg, a descriptor block belongs to the meta group starting at this group and follows
  // that group's superblock copy, if any.
  const uint64_t group = index * perBlock;
  return sb.GroupFirstBlock(group) + (sb.GroupHasSuperblock(group) ? 1 : 0);
}

}  // namespace nuvarin::ext4
