// libFuzzer target: the deleted-file scan of an NTFS volume held in memory.
// The input is the volume from its MFT on; the boot sector is made here, so
// every input reaches the record decoding: fixups, attribute walks, run lists,
// attribute lists, file names, the folder pass and the data reads of previews.
//
// Input: byte 0 picks the geometry (bits 0-1: 1, 2, 4 or 8 sectors per
// cluster; bit 2: 4,096-byte sectors instead of 512); the rest is laid down at
// the MFT's first cluster (cluster 32 of a 512-byte-cluster volume, as mkntfs
// places it on a small volume), followed by a few zero sectors.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ntfs/fast_ntfs_recovery.h"
#include "storage/sector_device.h"

using namespace nuvarin;

namespace {

int32_t Progress(void*, int32_t percent, int32_t, int32_t, uint64_t, uint64_t, uint64_t, uint32_t) {
  fuzz::Check(percent >= 0 && percent <= 100, "progress outside 0..100 %");
  return 0;
}

void PutLe(std::vector<uint8_t>& image, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseScratchDataFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 512 * 1024) return 0;
  const uint32_t bps = (data[0] & 4) ? 4096 : 512;
  const uint32_t spc = 1u << (data[0] & 3);
  const uint64_t clusterBytes = uint64_t{bps} * spc;
  const uint64_t mftLcn = std::max<uint64_t>(1, 16384 / clusterBytes);
  const size_t mftOffset = static_cast<size_t>(mftLcn * clusterBytes);
  const size_t body = size - 1;
  const size_t imageBytes = (mftOffset + body + bps - 1) / bps * bps + 16 * size_t{bps};

  std::vector<uint8_t> image(imageBytes, 0);
  std::memcpy(&image[3], "NTFS    ", 8);
  PutLe(image, 0x0B, bps, 2);
  image[0x0D] = static_cast<uint8_t>(spc);
  PutLe(image, 0x28, imageBytes / bps - 1, 8);  // sectors in the volume
  PutLe(image, 0x30, mftLcn, 8);
  PutLe(image, 0x38, imageBytes / clusterBytes / 2, 8);  // $MFTMirr
  image[0x40] = 0xF6;  // 1,024-byte records
  image[0x44] = 0x01;
  image[510] = 0x55;
  image[511] = 0xAA;
  if (body) std::memcpy(&image[mftOffset], data + 1, body);

  {
    SectorDevice device;
    if (OpenMemoryImage(std::move(image), bps, device) != kOk) return 0;
    const uint64_t sectors = device.sectorCount;
    CFastNtfsRecovery engine{fuzz::ScratchScanFolder()};
    engine.SetProgressCallback(&Progress, nullptr, nullptr, 100);
    if (engine.OpenDevice(std::move(device), 0, sectors, 3) == kOk) {
      fuzz::Keep(static_cast<uint32_t>(engine.OpenLog(nullptr)));
      fuzz::ExploreFindings(engine, 4096, 32);
      if (engine.LoadAllocationBitmap() == kOk) {
        uint64_t position = 0, length = 0;
        for (int i = 0; i < 256 && position < sectors; ++i) {
          const uint64_t before = position;
          if (engine.NextFreeExtent(position, length) != 1) break;
          fuzz::Check(position >= before, "a free extent before the position asked for");
          // Free bits past the volume's last cluster may move the position past
          // its end; the extent is empty then.
          fuzz::Check(length == 0 || position + length <= sectors, "a free extent past the end of the volume");
          if (length == 0) break;
          position += length;
        }
        fuzz::Keep(position);
      }
    }
  }
  fuzz::ClearScratchLogs();
  return 0;
}
