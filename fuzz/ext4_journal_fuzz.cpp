// libFuzzer target: the journal walk and the whole deleted-file scan of an
// ext4 volume held in memory, then listings, previews and the bitmap of what
// it found; then the deep scan's search for extent leaves and folder blocks
// over the same bytes, sector by sector.
//
// Input (a volume packed without its zero blocks): u8 block size (1,024 <<
// (byte % 3)), u16 block count (at most 4,096), then records of u16 block
// number and one block of bytes each, placed in a zeroed volume.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ext4/ext4_record_search.h"
#include "ext4/fast_ext_recovery.h"
#include "fuzz/fuzz_support.h"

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
  if (size < 3 || size > 2u << 20) return 0;
  const size_t bs = size_t{1024} << (data[0] % 3);
  const size_t blocks = std::min<size_t>(4096, std::max<size_t>(64, data[1] | (data[2] << 8)));
  std::vector<uint8_t> image(blocks * bs, 0);
  for (size_t at = 3; at + 2 <= size;) {
    const size_t block = (data[at] | (data[at + 1] << 8)) % blocks;
    at += 2;
    const size_t n = std::min(bs, size - at);
    std::memcpy(image.data() + block * bs, data + at, n);
    at += n;
  }
  std::vector<uint8_t> copy = image;
  {
    SectorDevice device;
    if (OpenMemoryImage(std::move(image), 512, device) != kOk) return 0;
    const uint64_t sectors = device.sectorCount;
    CFastExtRecovery engine{fuzz::ScratchScanFolder()};
    engine.SetProgressCallback(&Progress, nullptr, nullptr, 100);
    if (engine.OpenDevice(std::move(device), 0, sectors, 4) == kOk) {
      fuzz::Keep(static_cast<uint32_t>(engine.OpenLog(nullptr)));
      fuzz::ExploreFindings(engine, 4096, 32);
      std::vector<FoundItem> files;
      engine.SearchItems("*.txt|*.bin|*.jpg|.other", files);
      for (size_t i = 0; i < files.size() && i < 64; ++i) {
        const FindingState state = engine.ConditionOf(files[i]);
        fuzz::Check(state.overwrittenPercent <= 100, "a share above 100 %");
      }
    }
  }
  {
    SectorDevice device;
    const std::vector<uint8_t> bytes = copy;
    if (OpenMemoryImage(std::move(copy), 512, device) == kOk) {
      const uint64_t sectors = device.sectorCount;
      CProfessionalExt4Recovery search{fuzz::ScratchScanFolder()};
      if (search.OpenDevice(std::move(device), 0, sectors, 4) == kOk && search.OpenProLog(nullptr) == kOk) {
        for (uint64_t s = 0; s < sectors; ++s) {
          if (CProfessionalExt4Recovery::MayBeStructure(bytes.data() + s * 512, bytes.size() - s * 512))
            fuzz::Keep(search.HandleSector(bytes.data() + s * 512, bytes.size() - s * 512, s) ? 1u : 0u);
        }
        fuzz::Keep(static_cast<uint32_t>(search.FinishFolders()));
        fuzz::ExploreFindings(search, 1024, 8);
      }
    }
  }
  fuzz::ClearScratchLogs();
  return 0;
}
