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
  uint64_t mft;
  if (MftSector(ByteReader(boot.data(), boot.size()), start, bps, mft) && mft >= start && mft < end)
    MixSectors(device, mft, end, kMftHeadBytes, hash);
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
