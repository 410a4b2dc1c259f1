/*
 * Opens an ext4 volume inside a sector area and serves its blocks and inodes. Open reads the
 * superblock and the group descriptors of the groups that start inside the area. It also builds a
 * sorted list of inode-table starts so that a block can be mapped back to its group. ReadBlocks is
 * the raw reader, bounded by both the volume and the area. ReadBlock and ReadInode first look in
 * replayed_, which sends a volume block to the journal block that holds its newer copy. Open
 * resets all state and must succeed before the other calls.
 */
#include "ext4/ext4_volume.h"

#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"
#include "storage/retrying_read.h"

namespace nuvarin::ext4 {

int32_t Volume::Open(const SectorDevice* device, uint64_t startSector, uint64_t sectorCount, ScanReport* report) {
  device_ = nullptr;
  groups_.clear();
  tables_.clear();
  replayed_.clear();
  // Every failure leaves device_ null, so ReadBlocks refuses until a later Open succeeds.
  if (!device || !device->IsOpen()) return kErrInvalidHandle;
  bps_ = device->bytesPerSector ? device->bytesPerSector : 512;
  start_ = startSector;
  areaSectors_ = sectorCount;
  report_ = report;
  device_ = device;
  std::vector<uint8_t> sbBytes(kSuperblockBytes);
  // The superblock as bytes 1,024 to 2,047 of the volume, whatever the sector size.
  const uint64_t firstSector = kSuperblockOffset / bps_;
  // At 512 bytes per sector this reads sectors 2 and 3; at 4096 it reads sector 0 and copies from
  // offset 1024.
  const uint64_t sectors = (kSuperblockOffset + kSuperblockBytes + bps_ - 1) / bps_ - firstSector;
  std::vector<uint8_t> raw(sectors * bps_);
  RetriedRead read = ReadSectorsRetrying(sectors, *device, raw.data(), start_ + firstSector, bps_, report_);
  if (read.result == kErrInvalidParameter || read.unreadableSectors) {
    device_ = nullptr;
    return read.result == kErrInvalidParameter ? kErrInvalidParameter : kErrReadFault;
  }
  std::memcpy(sbBytes.data(), raw.data() + (kSuperblockOffset - firstSector * bps_), kSuperblockBytes);
  if (!DecodeSuperblock(ByteReader(sbBytes.data(), sbBytes.size()), sb_) || sb_.groupCount > kMaxGroups) {
    device_ = nullptr;
    return kErrInvalidParameter;
  }
  const uint64_t perBlock = sb_.blockSize / sb_.descSize;
  // Groups that start past the end of the area hold nothing this program
  // can read (a cut image, or a superblock that claims too much): they are
  // not kept, whatever the superblock counts.
  const uint64_t areaBlocks = areaSectors_ * bps_ / sb_.blockSize;
  // 1,000,000 sectors of 512 with 4096-byte blocks gives 125,000 blocks, so with 32,768 blocks per
  // group 4 groups are kept.
  const uint64_t inArea =
      areaBlocks > sb_.firstDataBlock ? (areaBlocks - sb_.firstDataBlock + sb_.blocksPerGroup - 1) / sb_.blocksPerGroup : 0;
  const uint64_t groupCount = std::min<uint64_t>(sb_.groupCount, inArea);
  const uint64_t descBlocks = (groupCount + perBlock - 1) / perBlock;
  std::vector<uint8_t> block(sb_.blockSize);
  try {
    // A huge group count fails with a memory error instead of throwing.
    groups_.resize(groupCount);
  } catch (...) {
    device_ = nullptr;
    return kErrNotEnoughMemory;
  }
  for (uint64_t i = 0; i < descBlocks; ++i) {
    bool damaged = false;
    // An unreadable descriptor block does not fail the open. Its groups are decoded from zeros,
    // and the damage flag is ignored.
    if (!ReadBlocks(DescriptorBlock(sb_, i), 1, block.data(), &damaged)) std::fill(block.begin(), block.end(), 0);
    for (uint64_t k = 0; k < perBlock; ++k) {
      const uint64_t g = i * perBlock + k;
      if (g >= groupCount) break;
      DecodeGroupDescriptor(ByteReader(block.data() + k * sb_.descSize, sb_.descSize), sb_.Has64Bit(), groups_[g]);
    }
  }
  const uint64_t tableBlocks = InodeTableBlocks(sb_);
  for (uint32_t g = 0; g < groups_.size(); ++g) {
    const uint64_t t = groups_[g].inodeTable;
    // Only tables whose whole length fits in the volume are listed, as (start block, group).
    if (t != 0 && t < sb_.blocksCount && tableBlocks <= sb_.blocksCount - t) tables_.emplace_back(t, g);
  }
  // Sorted by start block for the binary search in InodeTableGroup.
  std::sort(tables_.begin(), tables_.end());
  return kOk;
}

bool Volume::ReadBlocks(uint64_t first, uint64_t count, uint8_t* out, bool* damaged) const {
  if (!device_ || count == 0) return false;
  const uint64_t bs = sb_.blockSize;
  // Written as a subtraction so that first + count cannot overflow.
  if (first >= sb_.blocksCount || count > sb_.blocksCount - first) return false;
  const uint64_t byteStart = first * bs, bytes = count * bs;
  const uint64_t sector0 = byteStart / bps_;
  const uint64_t sectorEnd = (byteStart + bytes + bps_ - 1) / bps_;
  if (sectorEnd > areaSectors_) return false;
  const uint64_t lead = byteStart - sector0 * bps_;
  RetriedRead read;
  // An aligned read goes straight into `out`; any other is read into a copy of the covering
  // sectors.
  if (lead == 0 && bytes % bps_ == 0) {
    read = ReadSectorsRetrying(sectorEnd - sector0, *device_, out, start_ + sector0, bps_, report_);
  } else {
    std::vector<uint8_t> tmp((sectorEnd - sector0) * bps_);
    read = ReadSectorsRetrying(sectorEnd - sector0, *device_, tmp.data(), start_ + sector0, bps_, report_);
    std::memcpy(out, tmp.data() + lead, bytes);
  }
  if (read.result == kErrInvalidParameter) return false;
  // Unreadable sectors still return true; only `damaged` tells the caller.
  if (damaged) *damaged = read.unreadableSectors != 0;
  return true;
}

bool Volume::ReadBlock(uint64_t block, std::vector<uint8_t>& out) const {
  out.resize(sb_.blockSize);
  auto it = replayed_.find(block);
  if (it != replayed_.end()) {
    if (!ReadBlocks(it->second.volumeBlock, 1, out.data())) return false;
    // An escaped copy gets its first four bytes replaced by this constant before use.
    if (it->second.escaped) {
      const uint8_t magic[4] = {0xC0, 0x3B, 0x39, 0x98};
      std::memcpy(out.data(), magic, 4);
    }
    return true;
  }
  return ReadBlocks(block, 1, out.data());
}

bool Volume::InodePlace(uint32_t ino, uint64_t& block, uint32_t& offset) const {
  if (ino == 0 || ino > sb_.inodesCount) return false;
  const uint32_t group = (ino - 1) / sb_.inodesPerGroup;
  if (group >= groups_.size()) return false;
  // With 8192 inodes per group, 256-byte inodes and 4096-byte blocks, inode 8195 is group 1, byte
  // 512: table block 0, offset 512.
  const uint64_t byteInTable = uint64_t{(ino - 1) % sb_.inodesPerGroup} * sb_.inodeSize;
  block = groups_[group].inodeTable + byteInTable / sb_.blockSize;
  offset = static_cast<uint32_t>(byteInTable % sb_.blockSize);
  return groups_[group].inodeTable != 0 && block < sb_.blocksCount;
}

bool Volume::ReadInode(uint32_t ino, std::vector<uint8_t>& raw) const {
  uint64_t block;
  uint32_t offset;
  std::vector<uint8_t> bytes;
  if (!InodePlace(ino, block, offset) || !ReadBlock(block, bytes)) return false;
  raw.assign(bytes.begin() + offset, bytes.begin() + offset + sb_.inodeSize);
  return true;
}

bool Volume::InodeTableGroup(uint64_t block, uint32_t& group) const {
  // Finds the first table starting after `block`; the one before it is the only one that can
  // contain it.
  auto it = std::upper_bound(tables_.begin(), tables_.end(), std::make_pair(block, UINT32_MAX));
  if (it == tables_.begin()) return false;
  --it;
  if (block - it->first >= InodeTableBlocks(sb_)) return false;
  group = it->second;
  return true;
}

uint32_t Volume::FirstInodeOfTableBlock(uint32_t group, uint64_t block) const {
  // The caller must pass a block inside the group's table: block 3 of group 1, with 16 inodes per
  // block and 8192 per group, starts at inode 8241.
  const uint64_t index = (block - groups_[group].inodeTable) * (sb_.blockSize / sb_.inodeSize);
  return static_cast<uint32_t>(uint64_t{group} * sb_.inodesPerGroup + index + 1);
}

int32_t ReadVolumeSpace(const SectorDevice& device, uint64_t startSector, uint64_t sectorCount, VolumeSpace& out) {
  out = VolumeSpace{};
  Volume volume;
  // A temporary volume is opened only to get the superblock's space figures.
  const int32_t rc = volume.Open(&device, startSector, sectorCount, nullptr);
  if (rc != kOk) return rc;
  out = SpaceOf(volume.Super());
  return kOk;
}

}  // namespace nuvarin::ext4
