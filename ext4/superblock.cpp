/*
 * Decodes the 1,024 superblock bytes into a Superblock and rejects layouts whose sizes and counts
 * cannot be walked. It also tells which groups hold a backup superblock and turns block counts
 * into byte totals. DecodeSuperblock resets its output first and fills it as it checks, so on
 * false the output keeps only the fields decoded before the failing check.
 */
#include "ext4/superblock.h"

#include <cstring>

#include "ext4/crc32c.h"

namespace nuvarin::ext4 {
namespace {

// Repeated division strips the base; 27 with base 3 ends at 1, and 45 ends at 5. An n of 1 counts
// as a power, which puts group 1 among the backup groups.
bool IsPowerOf(uint64_t n, uint64_t base) {
  if (n == 0) return false;
  while (n % base == 0) n /= base;
  return n == 1;
}

bool IsPowerOfTwo(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

bool Superblock::GroupHasSuperblock(uint64_t g) const {
  if (g == 0 || !HasSparseSuper()) return true;
  // Under sparse_super, groups 1, 3, 5, 7, 9, 25, 27 and 49 hold copies, while groups 2, 4 and 6
  // do not.
  return IsPowerOf(g, 3) || IsPowerOf(g, 5) || IsPowerOf(g, 7);
}

bool DecodeSuperblock(ByteReader r, Superblock& sb) {
  sb = Superblock{};
  if (r.size() < kSuperblockBytes || r.le16(0x38) != 0xEF53) return false;
  const uint32_t logBlock = r.le32(0x18);
  const uint32_t logCluster = r.le32(0x1C);
  // A log of 2 gives 4,096-byte blocks; the largest accepted, 6, gives 65,536.
  if (logBlock > 6) return false;  // 64 KiB at most
  sb.blockSize = 1024u << logBlock;
  sb.featureCompat = r.le32(0x5C);
  sb.featureIncompat = r.le32(0x60);
  sb.featureRoCompat = r.le32(0x64);
  sb.revLevel = r.le32(0x4C);
  sb.inodesCount = r.le32(0x00);
  sb.blocksCount = r.le32(0x04);
  sb.reservedBlocks = r.le32(0x08);
  sb.freeBlocks = r.le32(0x0C);
  sb.freeInodes = r.le32(0x10);
  sb.firstDataBlock = r.le32(0x14);
  sb.blocksPerGroup = r.le32(0x20);
  sb.clustersPerGroup = r.le32(0x24);
  sb.inodesPerGroup = r.le32(0x28);
  sb.state = r.le16(0x3A);
  if (sb.Has64Bit()) {
    sb.blocksCount |= uint64_t{r.le32(0x150)} << 32;
    sb.reservedBlocks |= uint64_t{r.le32(0x154)} << 32;
    sb.freeBlocks |= uint64_t{r.le32(0x158)} << 32;
  }
  if (sb.featureRoCompat & kRoCompatBigalloc) {
    // The cluster log may not be below the block log and may reach 16, giving 64 MiB clusters.
    if (logCluster < logBlock || logCluster > 16) return false;
    sb.clusterSize = 1024u << logCluster;
  } else {
    sb.clusterSize = sb.blockSize;
    // Copying blocksPerGroup here lets the check below bound it through clustersPerGroup.
    sb.clustersPerGroup = sb.blocksPerGroup;
  }
  // Revision 0 superblocks keep the defaults of 11 for firstInode and 128 for inodeSize.
  if (sb.revLevel >= 1) {
    sb.firstInode = r.le32(0x54);
    sb.inodeSize = r.le16(0x58);
  }
  if (sb.inodeSize < 128 || sb.inodeSize > sb.blockSize || !IsPowerOfTwo(sb.inodeSize)) return false;
  if (sb.Has64Bit()) {
    sb.descSize = r.le16(0xFE);
    if (sb.descSize < 32 || sb.descSize > 1024 || !IsPowerOfTwo(sb.descSize)) return false;
  }
  // A group's bitmaps are one block each, so a 4,096-byte block limits a group to 32,768 inodes
  // and clusters.
  const uint32_t bitsPerBlock = sb.blockSize * 8;
  if (sb.blocksPerGroup == 0 || sb.inodesPerGroup == 0 || sb.inodesPerGroup > bitsPerBlock) return false;
  if (sb.clustersPerGroup == 0 || sb.clustersPerGroup > bitsPerBlock) return false;
  // Only a first data block of 0 or 1 passes this check.
  if (sb.firstDataBlock != (sb.blockSize == 1024 ? 1u : 0u) && sb.firstDataBlock > 1) return false;
  if (sb.blocksCount <= sb.firstDataBlock || sb.inodesCount == 0) return false;
  // Rounds up: 32,769 blocks, firstDataBlock 1 and 8,192 per group give 4 groups.
  const uint64_t groups = (sb.blocksCount - sb.firstDataBlock + sb.blocksPerGroup - 1) / sb.blocksPerGroup;
  if (groups == 0 || groups > (uint64_t{1} << 32) - 1) return false;
  sb.groupCount = static_cast<uint32_t>(groups);
  if (uint64_t{sb.inodesCount} > groups * sb.inodesPerGroup) return false;
  if (sb.firstInode < 3 || sb.firstInode > sb.inodesCount) return false;
  sb.firstMetaBg = r.le32(0x104);
  sb.reservedGdtBlocks = r.le16(0xCE);
  sb.journalInode = r.le32(0xE0);
  sb.journalDevice = r.le32(0xE4);
  r.copy(0x68, sb.uuid, 16);
  r.copy(0xD0, sb.journalUuid, 16);
  if (sb.featureIncompat & kIncompatCsumSeed) {
    sb.checksumSeed = r.le32(0x270);
  } else {
    sb.checksumSeed = Crc32c(~0u, sb.uuid, 16);
  }
  // The checksum covers the first 0x3FC bytes and is compared with the value stored at 0x3FC.
  if (sb.HasMetadataCsum()) sb.checksumValid = Crc32c(~0u, r.data(), 0x3FC) == r.le32(0x3FC);
  return true;
}

VolumeSpace SpaceOf(const Superblock& sb) {
  VolumeSpace s;
  const uint64_t bs = sb.blockSize;
  s.totalBytes = sb.blocksCount * bs;
  // The free count may run ahead of the blocks on a damaged volume.
  const uint64_t freeBlocks = sb.freeBlocks < sb.blocksCount ? sb.freeBlocks : sb.blocksCount;
  s.freeBytes = freeBlocks * bs;
  // The clamp above keeps this subtraction from going below zero.
  s.usedBytes = s.totalBytes - s.freeBytes;
  return s;
}

}  // namespace nuvarin::ext4
