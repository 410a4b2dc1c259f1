// libFuzzer target: the boot region of an exFAT volume held in memory, its
// checksum and its backup, and what is read from the root on the way (the
// bitmap, up-case and label entries), then the used and free space the
// bitmap gives.
//
// Input: byte 0 holds options (bit 0: the source has 4,096-byte sectors; bit 1:
// the volume starts 64 KiB into the source); the rest is the volume from its
// boot sector on, zero-padded to at least 128 KiB.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exfat/boot_region.h"
#include "exfat/exfat_volume.h"
#include "fuzz/fuzz_support.h"
#include "storage/boot_probes.h"
#include "storage/sector_device.h"

using namespace nuvarin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseScratchDataFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  const uint32_t deviceBps = (data[0] & 1) ? 4096 : 512;
  const size_t lead = (data[0] & 2) ? 65536 : 0;
  const size_t body = size - 1;
  size_t imageBytes = std::max<size_t>(lead + body, 128 * 1024);
  imageBytes = (imageBytes + deviceBps - 1) / deviceBps * deviceBps;
  std::vector<uint8_t> image(imageBytes, 0);
  if (body) std::memcpy(&image[lead], data + 1, body);
  fuzz::Keep(ProbeExfatBootArea(image.data() + lead, std::min<size_t>(kProbeBytes, image.size() - lead)));
  if (body >= 12 * 512) fuzz::Keep(ExfatBootChecksumHolds(data + 1, body, 512));
  SectorDevice device;
  if (OpenMemoryImage(std::move(image), deviceBps, device) != kOk) return 0;
  const uint64_t area = device.sectorCount * deviceBps - lead;
  ExfatGeometry g;
  if (ReadExfatBootRegion(device, lead, area, g, nullptr)) {
    fuzz::Check(g.valid && g.IsHeapCluster(g.rootCluster), "a volume whose root lies outside its heap");
    fuzz::Check(g.clusterBytes >= 512 && g.clusterBytes <= (1u << 25), "a cluster size outside 512 B .. 32 MiB");
    fuzz::Keep(g.HeapByteOffset() + g.ActiveFatByteOffset());
  }
  ExfatVolume volume;
  if (volume.Open(&device, lead, area, nullptr)) {
    fuzz::Keep(volume.Label().size());
    if (const ExfatBitmap* bitmap = volume.Bitmap()) fuzz::Keep(bitmap->CountInUse(2, bitmap->Clusters() + 2));
    fuzz::Keep(volume.Upcase().Upcase(u'a'));
  }
  uint64_t total = 0, free = 0;
  if (ReadExfatSpace(device, lead, area, total, free) == kOk) fuzz::Check(free <= total, "more free space than space");
  return 0;
}
