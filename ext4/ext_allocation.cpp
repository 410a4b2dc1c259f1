// The volume's allocation as its block bitmaps tell it: the free extents a
// deep scan sweeps, and how much of a finding live files hold now.
#include <algorithm>
#include <cstring>

#include "ext4/fast_ext_recovery.h"
#include "ext4/group_descriptors.h"
#include "platform/error_codes.h"
#include "storage/cluster_bitmap.h"

namespace nuvarin {
namespace {

constexpr uint64_t kMaxBitmapBytes = uint64_t{1} << 31;

// Blocks at the start of group `g` that hold a copy of the superblock and of
// the descriptor table (with the blocks reserved for its growth), counted as
// the file system counts them.
uint64_t BaseMetadataBlocks(const ext4::Superblock& sb, uint64_t g) {
  const bool super = sb.GroupHasSuperblock(g);
  uint64_t blocks = super ? 1 : 0;
  const uint64_t perBlock = sb.blockSize / sb.descSize;
  if (!sb.HasMetaBg() || g < uint64_t{sb.firstMetaBg} * perBlock) {
    if (super) blocks += (sb.HasMetaBg() ? uint64_t{sb.firstMetaBg} : ext4::DescriptorBlockCount(sb)) + sb.reservedGdtBlocks;
  } else {
    // meta_bg: one descriptor block in the first, second and last group of each meta group.
    const uint64_t i = g % perBlock;
    if (i == 0 || i == 1 || i == perBlock - 1) blocks += 1;
  }
  return blocks;
}

}  // namespace

void CFastExtRecovery::MarkUninitGroup(uint32_t g) {
  // A group whose block bitmap was never written (BLOCK_UNINIT) holds no file
  // data, but its bitmap would hold its copies of the superblock and the
  // descriptor table, and its own bitmaps and inode table where they lie
  // inside it (with flex_bg they usually lie in the flex group's first group).
  const ext4::Superblock& sb = volume_.Super();
  const ext4::GroupDescriptor& d = volume_.Groups()[g];
  const uint64_t groupFirst = sb.GroupFirstBlock(g);
  const uint64_t groupEnd = std::min<uint64_t>(groupFirst + sb.blocksPerGroup, sb.blocksCount);
  auto mark = [&](uint64_t block, uint64_t count) {
    if (block >= groupEnd) return;  // also what a damaged descriptor places past the volume
    const uint64_t from = std::max(block, groupFirst);
    const uint64_t to = block + std::min(count, groupEnd - block);
    for (uint64_t b = from; b < to; ++b) {
      const uint64_t unit = (b - sb.firstDataBlock) / sb.BlocksPerCluster();
      if (unit < bitmapBits_) bitmap_[unit >> 3] |= static_cast<uint8_t>(1u << (unit & 7));
    }
  };
  mark(groupFirst, BaseMetadataBlocks(sb, g));
  mark(d.blockBitmap, 1);
  mark(d.inodeBitmap, 1);
  mark(d.inodeTable, ext4::InodeTableBlocks(sb));
}

int32_t CFastExtRecovery::LoadAllocationBitmap() {
  bitmapTried_ = true;
  bitmap_.clear();
  bitmapBits_ = 0;
  if (!opened_) return openError_;
  const ext4::Superblock& sb = volume_.Super();
  // One bit per cluster (per block without bigalloc) from the first data
  // block on; whatever the superblock claims, no more than the area holds.
  const uint64_t areaBlocks = std::min<uint64_t>(sb.blocksCount, sectorCount_ * device_.bytesPerSector / sb.blockSize);
  if (areaBlocks <= sb.firstDataBlock) return kErrInvalidParameter;
  const uint64_t units = (areaBlocks - sb.firstDataBlock + sb.BlocksPerCluster() - 1) / sb.BlocksPerCluster();
  if ((units + 7) / 8 > kMaxBitmapBytes) return kErrNotEnoughMemory;
  try {
    bitmap_.assign(static_cast<size_t>((units + 7) / 8), 0);
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
  bitmapBits_ = units;
  std::vector<uint8_t> block;
  const uint64_t perGroup = sb.clustersPerGroup;
  for (uint32_t g = 0; g < volume_.Groups().size(); ++g) {
    const ext4::GroupDescriptor& d = volume_.Groups()[g];
    const uint64_t first = uint64_t{g} * perGroup;
    if (first >= units) break;
    if (d.flags & ext4::kGroupBlockUninit) {
      MarkUninitGroup(g);
      continue;
    }
    // An unreadable bitmap reads as free: the sweep then reads those blocks too.
    if (!volume_.ReadBlock(d.blockBitmap, block)) continue;
    const uint64_t count = std::min<uint64_t>(perGroup, units - first);
    if (first % 8 == 0) {
      std::memcpy(bitmap_.data() + first / 8, block.data(), static_cast<size_t>(count / 8));
      for (uint64_t i = count / 8 * 8; i < count; ++i) {
        if (BitSet(block.data(), i)) bitmap_[(first + i) >> 3] |= static_cast<uint8_t>(1u << ((first + i) & 7));
      }
    } else {
      for (uint64_t i = 0; i < count; ++i) {
        if (BitSet(block.data(), i)) bitmap_[(first + i) >> 3] |= static_cast<uint8_t>(1u << ((first + i) & 7));
      }
    }
  }
  return kOk;
}

bool CFastExtRecovery::HaveBitmap() {
  if (!bitmapTried_) (void)LoadAllocationBitmap();
  return bitmapBits_ != 0;
}

bool CFastExtRecovery::ClustersInUse(uint64_t offset, uint64_t length, uint64_t& inUse, uint64_t& total) {
  inUse = total = 0;
  if (!opened_ || length == 0 || !HaveBitmap()) return false;
  const ext4::Superblock& sb = volume_.Super();
  const uint64_t volumeStart = start_ * device_.bytesPerSector;
  if (offset < volumeStart) return false;
  const uint64_t unitBytes = uint64_t{sb.clusterSize};
  const uint64_t firstBlock = (offset - volumeStart) / sb.blockSize;
  const uint64_t endBlock = (offset - volumeStart + length + sb.blockSize - 1) / sb.blockSize;
  if (firstBlock < sb.firstDataBlock || endBlock > sb.blocksCount) return false;
  const uint64_t from = (firstBlock - sb.firstDataBlock) * sb.blockSize / unitBytes;
  const uint64_t to = ((endBlock - sb.firstDataBlock) * sb.blockSize + unitBytes - 1) / unitBytes;
  if (to > bitmapBits_) return false;
  total = to - from;
  inUse = CountSetBits(bitmap_.data(), from, to);
  return true;
}

int32_t CFastExtRecovery::NextFreeExtent(uint64_t& position, uint64_t& length) {
  length = 0;
  if (position > sectorCount_) {
    position = sectorCount_;
    return 1;
  }
  if (!opened_ || bitmapBits_ == 0) return 1;
  const ext4::Superblock& sb = volume_.Super();
  const uint64_t bps = device_.bytesPerSector;
  const uint64_t unitBytes = sb.clusterSize;
  const uint64_t base = uint64_t{sb.firstDataBlock} * sb.blockSize;  // byte of bit 0 in the volume
  const uint64_t volumeBytes = sb.blocksCount * uint64_t{sb.blockSize};
  const uint64_t byte = position * bps;
  uint64_t unit = byte > base ? (byte - base) / unitBytes : 0;
  // Free runs shorter than one sector of the source (small blocks on large
  // sectors) are passed over.
  while (unit < bitmapBits_) {
    const uint64_t freeAt = FindBit(bitmap_.data(), unit, bitmapBits_, false);
    if (freeAt >= bitmapBits_) break;
    const uint64_t usedAt = FindBit(bitmap_.data(), freeAt, bitmapBits_, true);
    const uint64_t startByte = std::max(byte, base + freeAt * unitBytes);
    const uint64_t endByte = std::min(volumeBytes, base + usedAt * unitBytes);
    const uint64_t first = (startByte + bps - 1) / bps;
    const uint64_t end = endByte / bps;
    // A volume that claims more than the area holds ends with the area.
    if (first >= sectorCount_) {
      position = sectorCount_;
      return 1;
    }
    if (end > first) {
      position = first;
      length = std::min(end, sectorCount_) - first;
      return 1;
    }
    unit = usedAt;
  }
  // No free block from here on: the area past the volume's end (another
  // volume may lie there) is swept whole.
  const uint64_t volumeEnd = (volumeBytes + bps - 1) / bps;
  const uint64_t from = std::max(position, volumeEnd);
  if (from < sectorCount_) {
    position = from;
    length = sectorCount_ - from;
  } else {
    position = sectorCount_;
  }
  return 1;
}

FindingState CFastExtRecovery::ConditionOf(const FoundItem& item) {
  FindingState state;
  if (item.isFolder) return state;
  const ext4::RunEntry* runs = RunsOf(item);
  if (!runs) {
    if (item.contentCheck == 0) state.condition = FindingCondition::kDamaged;
    return state;
  }
  if (runs->flags & ext4::kRunDoubt) {
    state.condition = FindingCondition::kUncertain;
    return state;
  }
  if (runs->flags & ext4::kRunInline) {
    state.condition = item.contentCheck ? FindingCondition::kGood : FindingCondition::kDamaged;
    return state;
  }
  const uint64_t bs = volume_.BlockSize();
  const uint64_t volumeStart = start_ * device_.bytesPerSector;
  const uint64_t blocks = (item.size + bs - 1) / bs;
  std::vector<SourceStretch> stretches;
  for (const ext4::Extent& e : runs->extents) {
    if (e.uninitialized || e.logical >= blocks) continue;
    const uint64_t length = std::min<uint64_t>(e.length, blocks - e.logical);
    stretches.push_back({volumeStart + e.physical * bs, length * bs});
  }
  return ConditionOfStretches(this, item, stretches);
}

}  // namespace nuvarin
