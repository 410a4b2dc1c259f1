// libFuzzer target: the deep scan's exFAT entry-set search over an area held
// in memory. The area's boot region (when there is one) gives the first
// volume; every sector that may hold sets or a boot sector is handed over as
// the sweep does, then the folder pass runs and the findings are listed,
// counted and previewed.
//
// Input: byte 0 holds options (bit 0: 4,096-byte sectors; bit 1: the area
// starts at sector 8 of the source, after a zeroed lead); the rest is the area.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exfat/exfat_entry_search.h"
#include "fuzz/fuzz_support.h"
#include "storage/sector_device.h"

using namespace nuvarin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseScratchDataFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1024 * 1024) return 0;
  const uint32_t bps = (data[0] & 1) ? 4096 : 512;
  const size_t lead = (data[0] & 2) ? 8 * size_t{bps} : 0;
  const size_t body = size - 1;
  const size_t imageBytes = lead + (body + bps - 1) / bps * bps;
  if (imageBytes == lead) return 0;
  std::vector<uint8_t> image(imageBytes, 0);
  std::memcpy(&image[lead], data + 1, body);
  const std::vector<uint8_t> area(image.begin() + static_cast<ptrdiff_t>(lead), image.end());
  {
    SectorDevice device;
    if (OpenMemoryImage(std::move(image), bps, device) != kOk) return 0;
    const uint64_t start = lead / bps;
    const uint64_t sectors = device.sectorCount - start;
    CProfessionalExfatRecovery engine{fuzz::ScratchScanFolder()};
    if (engine.OpenDevice(std::move(device), start, sectors, 6) == kOk && engine.OpenProLog(nullptr) == kOk) {
      fuzz::Keep(static_cast<uint32_t>(engine.PrepareSweep()));
      for (uint64_t s = 0; s < sectors; ++s) {
        const uint8_t* sector = area.data() + s * bps;
        const size_t left = area.size() - s * bps;
        if (CProfessionalExfatRecovery::MayHoldEntries(sector, bps)) fuzz::Keep(engine.HandleSector(sector, left, start + s));
      }
      fuzz::Check(engine.VolumeCount() <= CProfessionalExfatRecovery::kMaxVolumes, "too many volumes kept");
      fuzz::Keep(static_cast<uint32_t>(engine.FinishFolders()));
      fuzz::ExploreFindings(engine, 4096, 32);
    }
  }
  fuzz::ClearScratchLogs();
  return 0;
}
