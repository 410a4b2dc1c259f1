// libFuzzer target: the LZNT1 decoder of NTFS compressed files.
//
// Input: byte 0 picks the size of the unit decoded into ((byte & 15) + 1
// chunks of 4 KiB: the 64 KiB units Windows writes and smaller ones); the
// rest is the unit's stored clusters. Whatever the bytes, the decoder writes
// inside the unit only and fills it whole (zeros after what decoded).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ntfs/lznt1.h"

using namespace nuvarin;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  const size_t unitBytes = (static_cast<size_t>(data[0] & 15) + 1) * kLznt1ChunkBytes;
  // Guard bytes on both sides catch a write outside the unit even without a sanitizer.
  std::vector<uint8_t> out(unitBytes + 64, 0xA5);
  const Lznt1Result r = DecompressLznt1(data + 1, size - 1, out.data() + 32, unitBytes);
  fuzz::Check(r.produced <= unitBytes, "more output than the unit holds");
  fuzz::Check(r.produced % kLznt1ChunkBytes == 0 || r.produced == unitBytes, "a chunk left half filled");
  for (size_t i = 0; i < 32; ++i) {
    fuzz::Check(out[i] == 0xA5 && out[32 + unitBytes + i] == 0xA5, "a write outside the unit");
  }
  for (size_t i = r.produced; i < unitBytes; ++i) fuzz::Check(out[32 + i] == 0, "output after the data not zeroed");
  uint32_t sum = static_cast<uint32_t>(r.status);
  for (size_t i = 0; i < unitBytes; i += 64) sum += out[32 + i];
  fuzz::Keep(sum);
  return 0;
}
