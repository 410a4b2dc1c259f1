// libFuzzer target: the ext4 superblock and group descriptors. The input is
// the start of a volume (its first 64 KiB at most: boot area, superblock,
// descriptor blocks), zero-padded to 1 MiB; the volume is opened, its block
// bitmaps loaded and its free extents walked.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ext4/ext4_volume.h"
#include "ext4/fast_ext_recovery.h"
#include "fuzz/fuzz_support.h"

using namespace nuvarin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseScratchDataFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<uint8_t> image(1u << 20, 0);
  std::memcpy(image.data(), data, size);
  SectorDevice device;
  if (OpenMemoryImage(std::move(image), 512, device) != kOk) return 0;
  const uint64_t sectors = device.sectorCount;
  {
    ext4::Volume volume;
    if (volume.Open(&device, 0, sectors, nullptr) == kOk) {
      const ext4::VolumeSpace space = ext4::SpaceOf(volume.Super());
      fuzz::Check(space.usedBytes + space.freeBytes == space.totalBytes, "used and free do not add up");
      uint64_t block;
      uint32_t offset;
      for (uint32_t ino : {1u, 2u, 11u, volume.Super().inodesCount}) {
        if (volume.InodePlace(ino, block, offset)) {
          fuzz::Check(offset + volume.Super().inodeSize <= volume.BlockSize(), "inode past its block");
          fuzz::Keep(block);
        }
      }
    }
  }
  CFastExtRecovery engine{NoLogFolder()};  // reads the allocation bitmap, writes no log
  if (engine.OpenDevice(std::move(device), 0, sectors, 3) == kOk && engine.LoadAllocationBitmap() == kOk) {
    uint64_t position = 0, length = 0;
    for (int i = 0; i < 256; ++i) {
      const uint64_t before = position;
      if (engine.NextFreeExtent(position, length) != 1) break;
      fuzz::Check(position >= before, "a free extent before the position asked for");
      fuzz::Check(position + length <= sectors, "a free extent past the area");
      if (length == 0) break;
      position += length;
    }
    fuzz::Keep(position);
  }
  return 0;
}
