// The inode (128 bytes, or larger with the extra fields: nanoseconds, the
// creation time and the upper half of the checksum).
#pragma once
#include <cstdint>

#include "storage/byte_reader.h"

namespace nuvarin::ext4 {

constexpr uint32_t kInodeFlagIndex = 0x1000;        // hashed directory
constexpr uint32_t kInodeFlagHugeFile = 0x40000;
constexpr uint32_t kInodeFlagExtents = 0x80000;
constexpr uint32_t kInodeFlagInlineData = 0x10000000;

constexpr uint16_t kModeTypeMask = 0xF000;
constexpr uint16_t kModeDirectory = 0x4000;
constexpr uint16_t kModeRegular = 0x8000;
constexpr uint16_t kModeSymlink = 0xA000;

constexpr size_t kInodeBlockBytes = 60;  // i_block: extent root, block map or inline bytes

struct Inode {
  uint16_t mode = 0;
  uint16_t links = 0;
  uint32_t flags = 0;
  uint64_t size = 0;
  uint32_t dtime = 0;
  uint32_t generation = 0;
  uint64_t fileAcl = 0;
  uint16_t extraSize = 0;  // bytes of extra fields after the first 128
  // FILETIMEs (0 when the inode has no such time).
  uint64_t accessTime = 0;
  uint64_t changeTime = 0;
  uint64_t modificationTime = 0;
  uint64_t creationTime = 0;
  uint8_t block[kInodeBlockBytes] = {};

  uint16_t Type() const { return mode & kModeTypeMask; }
  bool IsDirectory() const { return Type() == kModeDirectory; }
  bool IsRegular() const { return Type() == kModeRegular; }
  // Linked and not deleted: a file or folder of the volume.
  bool InUse() const { return mode != 0 && links > 0 && dtime == 0; }
  bool UsesExtents() const { return flags & kInodeFlagExtents; }
  bool HasInlineData() const { return flags & kInodeFlagInlineData; }
};

// `bytes` holds one inode of `inodeSize` bytes (fewer when the copy is cut).
bool DecodeInode(ByteReader bytes, Inode& out);

// The start value of the checksums of everything an inode owns (its own,
// its extent blocks', its directory blocks').
uint32_t InodeChecksumSeed(uint32_t volumeSeed, uint32_t inodeNumber, uint32_t generation);
// The inode's own checksum; true when it matches.
bool InodeChecksumOk(ByteReader bytes, uint32_t inodeSize, uint32_t volumeSeed, uint32_t inodeNumber);

// Seconds since 1970 with the extra word (2 epoch bits, 30 nanosecond bits)
// as a FILETIME.
uint64_t Ext4TimeToFileTime(uint32_t seconds, uint32_t extra, bool haveExtra);

// The file type of a directory entry (1 file, 2 folder, 7 link...) for a mode.
uint8_t DirEntryTypeOfMode(uint16_t mode);

}  // namespace nuvarin::ext4
