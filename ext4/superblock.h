// The ext2/3/4 superblock (1,024 bytes at byte 1,024 of the volume): sizes,
// counts, the feature flags this program reads, the journal's place and the
// checksum seed of the volume's metadata.
#pragma once
#include <cstdint>

#include "storage/byte_reader.h"

namespace nuvarin::ext4 {

constexpr uint64_t kSuperblockOffset = 1024;
constexpr size_t kSuperblockBytes = 1024;
constexpr uint32_t kRootInode = 2;

// Feature flags.
constexpr uint32_t kCompatHasJournal = 0x4;
constexpr uint32_t kIncompatFileType = 0x2;
constexpr uint32_t kIncompatRecover = 0x4;
constexpr uint32_t kIncompatJournalDev = 0x8;
constexpr uint32_t kIncompatMetaBg = 0x10;
constexpr uint32_t kIncompatExtents = 0x40;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kIncompatFlexBg = 0x200;
constexpr uint32_t kIncompatCsumSeed = 0x2000;
constexpr uint32_t kIncompatInlineData = 0x8000;
constexpr uint32_t kRoCompatSparseSuper = 0x1;
constexpr uint32_t kRoCompatHugeFile = 0x8;
constexpr uint32_t kRoCompatGdtCsum = 0x10;
constexpr uint32_t kRoCompatBigalloc = 0x200;
constexpr uint32_t kRoCompatMetadataCsum = 0x400;

struct Superblock {
  uint32_t inodesCount = 0;
  uint64_t blocksCount = 0;
  uint64_t reservedBlocks = 0;
  uint64_t freeBlocks = 0;
  uint32_t freeInodes = 0;
  uint32_t firstDataBlock = 0;
  uint32_t blockSize = 0;     // 1,024 to 65,536
  uint32_t clusterSize = 0;   // equals blockSize unless bigalloc
  uint32_t blocksPerGroup = 0;
  uint32_t clustersPerGroup = 0;
  uint32_t inodesPerGroup = 0;
  uint32_t inodeSize = 128;
  uint32_t descSize = 32;
  uint32_t firstInode = 11;   // first inode of ordinary files
  uint32_t revLevel = 0;
  uint32_t featureCompat = 0;
  uint32_t featureIncompat = 0;
  uint32_t featureRoCompat = 0;
  uint32_t firstMetaBg = 0;
  uint32_t reservedGdtBlocks = 0;  // descriptor blocks kept for growing, after each copy of the table
  uint32_t journalInode = 0;
  uint32_t journalDevice = 0;
  uint16_t state = 0;
  uint8_t uuid[16] = {};
  uint8_t journalUuid[16] = {};
  uint32_t groupCount = 0;
  uint32_t checksumSeed = 0;   // start value of every metadata checksum
  bool checksumValid = true;   // the superblock's own checksum (true without one)

  bool Has64Bit() const { return featureIncompat & kIncompat64Bit; }
  bool HasMetadataCsum() const { return featureRoCompat & kRoCompatMetadataCsum; }
  bool HasJournal() const { return featureCompat & kCompatHasJournal; }
  // A journal on another device: this program reads only an internal one.
  bool HasExternalJournal() const { return HasJournal() && journalInode == 0; }
  bool HasSparseSuper() const { return featureRoCompat & kRoCompatSparseSuper; }
  bool HasMetaBg() const { return featureIncompat & kIncompatMetaBg; }
  uint32_t BlocksPerCluster() const { return clusterSize / blockSize; }
  // True when group `g` holds a copy of the superblock (and so of the descriptors).
  bool GroupHasSuperblock(uint64_t g) const;
  uint64_t GroupFirstBlock(uint64_t g) const { return firstDataBlock + g * uint64_t{blocksPerGroup}; }
};

// Decodes and checks the 1,024 superblock bytes. False when they are not a
// superblock this program can walk (magic, sizes and counts that disagree).
bool DecodeSuperblock(ByteReader bytes, Superblock& out);

// Used and free bytes of the volume as its superblock counts them.
struct VolumeSpace {
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
  uint64_t usedBytes = 0;
};
VolumeSpace SpaceOf(const Superblock& sb);

}  // namespace nuvarin::ext4
