// An ext2/3/4 volume on a sector device: its superblock and group
// descriptors, reads of its blocks (through the newest copies of a journal
// that was never replayed, where it has one), and where each inode lies.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ext4/group_descriptors.h"
#include "ext4/inode.h"
#include "ext4/superblock.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin::ext4 {

// Most groups a volume may have here (a 512 TiB volume of 4 KiB blocks).
constexpr uint64_t kMaxGroups = uint64_t{1} << 22;

// Where the journal keeps the newest copy of a block that replay would write.
struct ReplayedCopy {
  uint64_t volumeBlock = 0;  // the journal block holding the copy
  bool escaped = false;      // its first four bytes stand for the journal's magic
};

class Volume {
 public:
  // Reads and checks the superblock and the group descriptors of the volume
  // that starts at `startSector` of `device` (which must outlive this
  // object). 0, or 87 when there is no volume this program can read, 30 when
  // the superblock cannot be read.
  int32_t Open(const SectorDevice* device, uint64_t startSector, uint64_t sectorCount, ScanReport* report);
  bool IsOpen() const { return device_ != nullptr; }

  const Superblock& Super() const { return sb_; }
  const std::vector<GroupDescriptor>& Groups() const { return groups_; }
  uint32_t BlockSize() const { return sb_.blockSize; }
  uint64_t StartSector() const { return start_; }
  uint32_t DeviceSectorSize() const { return bps_; }
  const SectorDevice& Device() const { return *device_; }

  // Reads `count` blocks from `first` as they lie on the device. False when
  // they lie outside the volume or the area; unreadable sectors are zeros
  // (noted in the report) and make `damaged` true.
  bool ReadBlocks(uint64_t first, uint64_t count, uint8_t* out, bool* damaged = nullptr) const;
  // One block as the volume holds it now: a replayed journal copy where the
  // journal has one, else the block itself.
  bool ReadBlock(uint64_t block, std::vector<uint8_t>& out) const;
  void SetReplayed(std::unordered_map<uint64_t, ReplayedCopy> replayed) { replayed_ = std::move(replayed); }

  // Block and byte offset of inode `ino`; false for numbers outside the volume.
  bool InodePlace(uint32_t ino, uint64_t& block, uint32_t& offset) const;
  // The raw bytes of inode `ino` as they are now.
  bool ReadInode(uint32_t ino, std::vector<uint8_t>& raw) const;
  // The group whose inode table holds `block`; false when none does.
  bool InodeTableGroup(uint64_t block, uint32_t& group) const;
  // First inode number of the inode table block `block` of group `group`.
  uint32_t FirstInodeOfTableBlock(uint32_t group, uint64_t block) const;

  // Device sector (absolute) where block `block` begins.
  uint64_t BlockSector(uint64_t block) const { return start_ + block * sb_.blockSize / bps_; }

 private:
  const SectorDevice* device_ = nullptr;
  ScanReport* report_ = nullptr;
  uint64_t start_ = 0;
  uint64_t areaSectors_ = 0;
  uint32_t bps_ = 512;
  Superblock sb_;
  std::vector<GroupDescriptor> groups_;
  std::vector<std::pair<uint64_t, uint32_t>> tables_;  // inode table start, group; sorted
  std::unordered_map<uint64_t, ReplayedCopy> replayed_;
};

// Used and free space of the ext2/3/4 volume at `startSector` of `device`,
// from its superblock's counts: for volumes that are not mounted, where the
// system cannot say. 0, 87 when the area holds no such volume, 30 when its
// superblock cannot be read.
int32_t ReadVolumeSpace(const SectorDevice& device, uint64_t startSector, uint64_t sectorCount, VolumeSpace& out);

}  // namespace nuvarin::ext4
