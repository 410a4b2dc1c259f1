// libFuzzer target: the deleted-file scan of a FAT12/16/32 volume held in
// memory: the boot sector, the FAT, the root directory and the directory
// clusters the scan walks, then listings and previews of what it found.
//
// Input: byte 0 holds options (bit 0: the source has 4,096-byte sectors; bit 1:
// the volume starts 64 KiB into the source); the rest is the volume from its
// boot sector on, zero-padded to at least 256 KiB.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fat/fast_fat_recovery.h"
#include "fuzz/fuzz_support.h"
#include "storage/sector_device.h"

using namespace nuvarin;

namespace {

int32_t Progress(void*, int32_t percent, int32_t, int32_t, uint64_t, uint64_t, uint64_t, uint32_t) {
  fuzz::Check(percent >= 0 && percent <= 100, "progress outside 0..100 %");
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseScratchDataFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1024 * 1024) return 0;
  const uint32_t deviceBps = (data[0] & 1) ? 4096 : 512;
  const size_t lead = (data[0] & 2) ? 65536 : 0;
  const size_t body = size - 1;
  size_t imageBytes = std::max<size_t>(lead + body, 256 * 1024);
  imageBytes = (imageBytes + deviceBps - 1) / deviceBps * deviceBps;
  std::vector<uint8_t> image(imageBytes, 0);
  if (body) std::memcpy(&image[lead], data + 1, body);
  {
    SectorDevice device;
    if (OpenMemoryImage(std::move(image), deviceBps, device) != kOk) return 0;
    const uint64_t start = lead / deviceBps;
    const uint64_t sectors = device.sectorCount - start;
    CFastFatRecovery engine{fuzz::ScratchScanFolder()};
    engine.SetProgressCallback(&Progress, nullptr, nullptr, 100);
    if (engine.OpenDevice(std::move(device), start, sectors, 2) == kOk) {
      fuzz::Keep(static_cast<uint32_t>(engine.OpenLog(nullptr)));
      fuzz::ExploreFindings(engine, 4096, 32);
      if (engine.LoadAllocationBitmap() == kOk) {
        uint64_t position = start, length = 0;
        for (int i = 0; i < 256; ++i) {
          const uint64_t before = position;
          if (engine.NextFreeExtent(position, length) != 1) break;
          fuzz::Check(position >= before, "a free extent before the position asked for");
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
