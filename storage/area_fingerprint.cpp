#include "storage/area_fingerprint.h"

#include <algorithm>
#include <vector>

#include "platform/error_codes.h"
#include "storage/byte_reader.h"

namespace nuvarin {
namespace {

constexpr uint64_t kHeadBytes = 65536;
constexpr uint64_t kMftHeadBytes = 16384;

// FNV-1a over 64 bits.
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t Mix(uint64_t hash, const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

uint64_t MixWord(uint64_t hash, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return Mix(hash, bytes, sizeof(bytes));
}

// Reads up to `bytes` from `first` (inside [start, end)) and mixes them in;
// false when nothing could be read.
bool MixSectors(const SectorDevice& device, uint64_t first, uint64_t end, uint64_t bytes, uint64_t& hash) {
  const uint32_t bps = device.bytesPerSector;
  if (first >= end) return false;
  const uint64_t count = std::min<uint64_t>(end - first, std::max<uint64_t>(1, bytes / bps));
  std::vector<uint8_t> buffer(static_cast<size_t>(count) * bps);
  uint64_t got = 0;
  ReadSectors(count, device, buffer.data(), first, bps, got);
  if (got == 0) return false;
  hash = MixWord(hash, got);
  hash = Mix(hash, buffer.data(), static_cast<size_t>(got) * bps);
  return true;
}

// The sector of the MFT of an NTFS boot sector at `start`, or false.
bool MftSector(ByteReader boot, uint64_t start, uint32_t bps, uint64_t& sector) {
  if (!boot.equals(3, "NTFS    ", 8)) return false;
  const uint32_t bootBps = boot.le16(0x0B);
  const uint8_t code = boot.u8(0x0D);
  uint64_t perCluster = code <= 0x80 ? code : (code >= 0xE0 ? 1ull << (256 - code) : 0);
  if (bootBps < 256 || bootBps > 4096 || perCluster == 0) return false;
  uint64_t bytes;
  if (!CheckedMul<uint64_t>(boot.le64(0x30), perCluster * bootBps, bytes)) return false;
  return CheckedAdd<uint64_t>(start, bytes / bps, sector);
}

// Allocation tables are taken whole up to this size (a 2 TiB NTFS volume
// of 4 KiB clusters has a 64 MiB $Bitmap); beyond it their start.
constexpr uint64_t kMaxTableBytes = 64ull << 20;
constexpr size_t kMaxRuns = 4096;

// Mixes in the bytes [offset, offset + length) of the area, read in pieces;
// unreadable pieces count as what they are (their length, no bytes).
void MixBytes(const SectorDevice& device, uint64_t start, uint64_t end, uint64_t offset, uint64_t length,
              uint64_t& hash) {
  const uint32_t bps = device.bytesPerSector;
  // Figures read from the disk: a stretch that does not fit is left out.
  uint64_t endByte, first, last;
  if (!CheckedAdd(offset, length, endByte) || !CheckedAdd(start, offset / bps, first) ||
      !CheckedAdd(start, endByte / bps + (endByte % bps != 0), last))
    return;
  constexpr uint64_t kPiece = 2048;
  std::vector<uint8_t> buffer;
  while (first < std::min(last, end)) {
    const uint64_t count = std::min({kPiece, last - first, end - first});
    buffer.assign(static_cast<size_t>(count) * bps, 0);
    uint64_t got = 0;
    ReadSectors(count, device, buffer.data(), first, bps, got);
    hash = MixWord(hash, got);
    hash = Mix(hash, buffer.data(), static_cast<size_t>(got) * bps);
    first += count;
  }
}

struct NtfsLayout {
  uint64_t clusterBytes = 0;
  uint64_t recordBytes = 0;
  uint64_t mftOffset = 0;  // bytes from the area's start
};

bool ReadNtfsLayout(ByteReader boot, NtfsLayout& out) {
  if (!boot.equals(3, "NTFS    ", 8)) return false;
  const uint32_t bootBps = boot.le16(0x0B);
  const uint8_t code = boot.u8(0x0D);
  const uint64_t perCluster = code <= 0x80 ? code : (code >= 0xE0 ? 1ull << (256 - code) : 0);
  if (bootBps < 256 || bootBps > 4096 || perCluster == 0) return false;
  out.clusterBytes = perCluster * bootBps;
  const int8_t record = static_cast<int8_t>(boot.u8(0x40));
  if (record > 0) {
    out.recordBytes = static_cast<uint64_t>(record) * out.clusterBytes;
  } else if (record >= -31 && record <= -9) {
    out.recordBytes = 1ull << (-record);
  }
  if (out.recordBytes < 512 || out.recordBytes > 65536) return false;
  return CheckedMul<uint64_t>(boot.le64(0x30), out.clusterBytes, out.mftOffset);
}

// MFT record `number` with its update sequence applied; false when it is not
// a whole, consistent file record.
bool ReadRecord(const SectorDevice& device, uint64_t start, uint64_t end, const NtfsLayout& ntfs, uint64_t number,
                std::vector<uint8_t>& record) {
  const uint32_t bps = device.bytesPerSector;
  uint64_t offset, first;
  if (!CheckedAdd(ntfs.mftOffset, number * ntfs.recordBytes, offset) || !CheckedAdd(start, offset / bps, first))
    return false;
  const uint64_t count = (offset % bps + ntfs.recordBytes + bps - 1) / bps;
  if (first >= end || count > end - first) return false;
  std::vector<uint8_t> buffer(static_cast<size_t>(count) * bps);
  uint64_t got = 0;
  if (ReadSectors(count, device, buffer.data(), first, bps, got) != kOk || got != count) return false;
  record.assign(buffer.begin() + static_cast<ptrdiff_t>(offset % bps),
                buffer.begin() + static_cast<ptrdiff_t>(offset % bps + ntfs.recordBytes));
  ByteReader r(record.data(), record.size());
  if (!r.equals(0, "FILE", 4)) return false;
  const uint16_t usaOffset = r.le16(4), usaCount = r.le16(6);
  if (usaCount < 2 || (usaCount - 1) * 512ull != record.size() || !r.has(usaOffset, usaCount * 2ull)) return false;
  const uint16_t usn = r.le16(usaOffset);
  for (uint16_t i = 1; i < usaCount; ++i) {
    const size_t tail = i * 512ull - 2;
    if (r.le16(tail) != usn) return false;
    record[tail] = record[usaOffset + 2 * i];
    record[tail + 1] = record[usaOffset + 2 * i + 1];
  }
  return true;
}

// Mixes in the unnamed attribute `type` of a record: a resident value as it
// is, a non-resident one through its runs, up to kMaxTableBytes.
void MixAttribute(const SectorDevice& device, uint64_t start, uint64_t end, const NtfsLayout& ntfs,
                  const std::vector<uint8_t>& record, uint32_t type, uint64_t& hash) {
  ByteReader r(record.data(), record.size());
  size_t off = r.le16(0x14);
  for (int guard = 0; guard < 64 && r.has(off, 16); ++guard) {
    const uint32_t kind = r.le32(off), length = r.le32(off + 4);
    if (kind == 0xFFFFFFFF || length < 16 || !r.has(off, length)) return;
    const ByteReader a = *r.sub(off, length);
    off += length;
    if (kind != type || a.u8(9) != 0) continue;
    if (a.u8(8) == 0) {
      const uint32_t valueLength = a.le32(0x10);
      const uint16_t valueOffset = a.le16(0x14);
      if (a.has(valueOffset, valueLength)) hash = Mix(hash, a.data() + valueOffset, valueLength);
      return;
    }
    size_t run = a.le16(0x20);
    int64_t lcn = 0;
    uint64_t budget = kMaxTableBytes;
    for (size_t n = 0; n < kMaxRuns && budget > 0 && a.has(run, 1) && a.u8(run) != 0; ++n) {
      const size_t lengthSize = a.u8(run) & 0x0F, offsetSize = a.u8(run) >> 4;
      if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8 || !a.has(run + 1, lengthSize + offsetSize)) return;
      const uint64_t clusters = a.leN(run + 1, lengthSize);
      const int64_t delta = offsetSize ? a.leSignedN(run + 1 + lengthSize, offsetSize) : 0;
      run += 1 + lengthSize + offsetSize;
      hash = MixWord(hash, clusters);
      if (offsetSize == 0) continue;  // sparse
      if (!CheckedAdd(lcn, delta, lcn) || lcn < 0) return;
      uint64_t offset, bytes;
      if (!CheckedMul<uint64_t>(static_cast<uint64_t>(lcn), ntfs.clusterBytes, offset) ||
          !CheckedMul<uint64_t>(clusters, ntfs.clusterBytes, bytes))
        return;
      bytes = std::min(bytes, budget);
      MixBytes(device, start, end, offset, bytes, hash);
      budget -= bytes;
    }
    return;
  }
}

// NTFS: which MFT records are in use ($MFT's $BITMAP) and which clusters
// ($Bitmap's data). Every file made or deleted changes the first; every
// cluster taken or freed the second.
void MixNtfsAllocation(const SectorDevice& device, uint64_t start, uint64_t end, ByteReader boot, uint64_t& hash) {
  NtfsLayout ntfs;
  if (!ReadNtfsLayout(boot, ntfs)) return;
  std::vector<uint8_t> record;
  if (ReadRecord(device, start, end, ntfs, 0, record)) MixAttribute(device, start, end, ntfs, record, 0xB0, hash);
  if (ReadRecord(device, start, end, ntfs, 6, record)) MixAttribute(device, start, end, ntfs, record, 0x80, hash);
}

// FAT: the whole first FAT (every cluster taken or freed) and the root
// directory (fixed on FAT12/16, its first cluster on FAT32).
void MixFatAllocation(const SectorDevice& device, uint64_t start, uint64_t end, ByteReader boot, uint64_t& hash) {
  const uint32_t bps = boot.le16(0x0B);
  const uint32_t perCluster = boot.u8(0x0D);
  const uint32_t reserved = boot.le16(0x0E), fats = boot.u8(0x10), rootEntries = boot.le16(0x11);
  const uint32_t fatSectors = boot.le16(0x16) ? boot.le16(0x16) : boot.le32(0x24);
  const bool validBps = bps == 512 || bps == 1024 || bps == 2048 || bps == 4096;
  const bool validCluster = perCluster != 0 && (perCluster & (perCluster - 1)) == 0;
  if (!validBps || !validCluster || reserved == 0 || fats == 0 || fats > 4 || fatSectors == 0) return;
  if (boot.u8(510) != 0x55 || boot.u8(511) != 0xAA) return;
  const uint64_t fatOffset = static_cast<uint64_t>(reserved) * bps;
  const uint64_t fatBytes = static_cast<uint64_t>(fatSectors) * bps;
  MixBytes(device, start, end, fatOffset, std::min(fatBytes, kMaxTableBytes), hash);
  const uint64_t rootOffset = fatOffset + fats * fatBytes;
  if (boot.le16(0x16) != 0) {
    MixBytes(device, start, end, rootOffset, static_cast<uint64_t>(rootEntries) * 32, hash);
    return;
  }
  const uint32_t rootCluster = boot.le32(0x2C) & 0x0FFFFFFF;
  if (rootCluster < 2) return;
  const uint64_t clusterBytes = static_cast<uint64_t>(perCluster) * bps;
  MixBytes(device, start, end, rootOffset + (rootCluster - 2) * clusterBytes, clusterBytes, hash);
}

// exFAT: the FAT in use (chains), the allocation bitmap (every cluster taken
// or freed, also by files written without a FAT chain, which leave the FAT
// as it was) and the root directory's first cluster.
void MixExfatAllocation(const SectorDevice& device, uint64_t start, uint64_t end, ByteReader boot, uint64_t& hash) {
  if (!boot.equals(3, "EXFAT   ", 8)) return;
  const uint32_t sectorShift = boot.u8(108), clusterShift = boot.u8(109), fats = boot.u8(110);
  if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift || (fats != 1 && fats != 2)) return;
  const uint64_t fatLength = boot.le32(84), clusters = boot.le32(92), root = boot.le32(96);
  uint64_t fat = boot.le32(80);
  if ((boot.le16(106) & 1) && fats == 2) fat += fatLength;
  MixBytes(device, start, end, fat << sectorShift, std::min(fatLength << sectorShift, kMaxTableBytes), hash);
  if (root < 2 || root > clusters + 1) return;
  const uint64_t clusterBytes = uint64_t{1} << (sectorShift + clusterShift);
  const uint64_t heap = uint64_t{boot.le32(88)} << sectorShift;
  const uint64_t rootOffset = heap + (root - 2) * clusterBytes;
  const uint32_t bps = device.bytesPerSector;
  if (rootOffset % bps != 0 || start + rootOffset / bps >= end) return;
  // The root's first cluster, at most 64 KiB of it: its bitmap entry is there.
  const uint64_t count = std::min<uint64_t>(std::min(clusterBytes, kHeadBytes) / bps, end - (start + rootOffset / bps));
  std::vector<uint8_t> dir(static_cast<size_t>(std::max<uint64_t>(count, 1)) * bps, 0);
  uint64_t got = 0;
  ReadSectors(count, device, dir.data(), start + rootOffset / bps, bps, got);
  hash = MixWord(hash, got);
  hash = Mix(hash, dir.data(), static_cast<size_t>(got) * bps);
  const ByteReader entries(dir.data(), static_cast<size_t>(got) * bps);
  for (size_t at = 0; at + 32 <= entries.size(); at += 32) {
    if (entries.u8(at) == 0) break;
    if (entries.u8(at) != 0x81 || (entries.u8(at + 1) & 1) != 0) continue;
    const uint64_t first = entries.le32(at + 20), length = entries.le64(at + 24);
    if (first < 2 || first > clusters + 1) return;
    MixBytes(device, start, end, heap + (first - 2) * clusterBytes, std::min(length, kMaxTableBytes), hash);
    return;
  }
}

}  // namespace

uint32_t AreaFingerprint(const SectorDevice& device, uint64_t start, uint64_t count) {
  if (!device.IsOpen() || device.bytesPerSector == 0 || start >= device.sectorCount) return kUnreadableFingerprint;
  const uint64_t end = start + std::min(count, device.sectorCount - start);
  uint64_t hash = MixWord(kFnvOffset, end - start);
  const uint32_t bps = device.bytesPerSector;
  std::vector<uint8_t> boot(bps);
  uint64_t got = 0;
  if (ReadSectors(1, device, boot.data(), start, bps, got) != kOk || got == 0) return kUnreadableFingerprint;
  if (!MixSectors(device, start, end, kHeadBytes, hash)) return kUnreadableFingerprint;
  const ByteReader bootReader(boot.data(), boot.size());
  uint64_t mft;
  if (MftSector(bootReader, start, bps, mft) && mft >= start && mft < end) {
    MixSectors(device, mft, end, kMftHeadBytes, hash);
    MixNtfsAllocation(device, start, end, bootReader, hash);
  } else if (bootReader.equals(3, "EXFAT   ", 8)) {
    MixExfatAllocation(device, start, end, bootReader, hash);
  } else {
    MixFatAllocation(device, start, end, bootReader, hash);
  }
  uint32_t folded = static_cast<uint32_t>(hash ^ (hash >> 32));
  return folded <= kUnreadableFingerprint ? folded + 2 : folded;
}

uint32_t DiskAreaFingerprint(uint32_t diskIndex, uint64_t start, uint64_t count) {
  SectorDevice device;
  if (OpenPhysicalDrive(diskIndex, device) != kOk) return kUnreadableFingerprint;
  FlushVolume(diskIndex, start);
  return AreaFingerprint(device, start, count);
}

}  // namespace nuvarin
