/*
 * Decodes inodes from raw bytes, converts their timestamps to FILETIME, verifies the CRC32C inode
 * checksum and maps modes to directory-entry file types.
 */
#include "ext4/inode.h"

#include <vector>

#include "ext4/crc32c.h"

namespace nuvarin::ext4 {

uint64_t Ext4TimeToFileTime(uint32_t seconds, uint32_t extra, bool haveExtra) {
  // Seconds are signed, so values before 1970 stay negative unless the epoch bits extend them.
  int64_t s = static_cast<int32_t>(seconds);
  uint64_t nsec = 0;
  if (haveExtra) {
    s += static_cast<int64_t>(extra & 3) << 32;
    nsec = extra >> 2;
    // An out-of-range nanosecond field is dropped rather than carried into seconds.
    if (nsec > 999999999) nsec = 0;
  }
  const int64_t unixToFileTime = 11644473600LL;
  // Times before the FILETIME epoch give 0; second 0 with no extra word gives 116444736000000000.
  if (s + unixToFileTime < 0) return 0;
  return static_cast<uint64_t>(s + unixToFileTime) * 10000000ULL + nsec / 100;
}

bool DecodeInode(ByteReader r, Inode& in) {
  in = Inode{};
  if (r.size() < 128) return false;
  in.mode = r.le16(0x00);
  in.size = r.le32(0x04) | (uint64_t{r.le32(0x6C)} << 32);
  in.dtime = r.le32(0x14);
  in.links = r.le16(0x1A);
  in.flags = r.le32(0x20);
  r.copy(0x28, in.block, kInodeBlockBytes);
  in.generation = r.le32(0x64);
  in.fileAcl = r.le32(0x68) | (uint64_t{r.le16(0x76)} << 32);
  if (r.size() > 128) {
    in.extraSize = r.le16(0x80);
    // An extra size that runs past the bytes given counts as no extra fields.
    if (128u + in.extraSize > r.size()) in.extraSize = 0;
  }
  // A field at `offset` exists when the extra fields reach its end: the creation time at 0x90
  // needs an extra size of at least 20.
  auto has = [&](size_t offset) { return in.extraSize >= offset + 4 - 128; };
  in.accessTime = Ext4TimeToFileTime(r.le32(0x08), r.le32(0x8C), has(0x8C));
  in.changeTime = Ext4TimeToFileTime(r.le32(0x0C), r.le32(0x84), has(0x84));
  in.modificationTime = Ext4TimeToFileTime(r.le32(0x10), r.le32(0x88), has(0x88));
  if (has(0x90)) in.creationTime = Ext4TimeToFileTime(r.le32(0x90), r.le32(0x94), has(0x94));
  return true;
}

uint32_t InodeChecksumSeed(uint32_t volumeSeed, uint32_t inodeNumber, uint32_t generation) {
  return Crc32cLe32(Crc32cLe32(volumeSeed, inodeNumber), generation);
}

bool InodeChecksumOk(ByteReader r, uint32_t inodeSize, uint32_t volumeSeed, uint32_t ino) {
  if (inodeSize < 128 || r.size() < inodeSize) return false;
  std::vector<uint8_t> copy(r.data(), r.data() + inodeSize);
  const uint16_t extra = inodeSize > 128 ? r.le16(0x80) : 0;
  const bool hasHigh = inodeSize > 128 && extra >= 4;
  const uint32_t stored = r.le16(0x7C) | (hasHigh ? uint32_t{r.le16(0x82)} << 16 : 0);
  // Both checksum halves are summed as zeros; without the upper half, only the low 16 bits are
  // compared.
  copy[0x7C] = copy[0x7D] = 0;
  if (hasHigh) copy[0x82] = copy[0x83] = 0;
  const uint32_t seed = InodeChecksumSeed(volumeSeed, ino, r.le32(0x64));
  uint32_t crc = Crc32c(seed, copy.data(), inodeSize);
  if (!hasHigh) crc &= 0xFFFF;
  return crc == stored;
}

uint8_t DirEntryTypeOfMode(uint16_t mode) {
  switch (mode & kModeTypeMask) {
    case kModeRegular: return 1;
    case kModeDirectory: return 2;
    case 0x2000: return 3;
    case 0x6000: return 4;
    case 0x1000: return 5;
    case 0xC000: return 6;
    case kModeSymlink: return 7;
  }
  return 0;
}

}  // namespace nuvarin::ext4
