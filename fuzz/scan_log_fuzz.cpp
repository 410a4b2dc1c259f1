// libFuzzer target: a whole scan log as it lies in its folder: the records,
// "_Relation" and "_DirInfo" together, read the way the result views and the
// search read them, then extended, flushed and read again.
//
// Input: two little-endian 16-bit lengths (the relation text's, then the
// folder names'), those two companions, then the log's records.
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/log_store_exercise.h"

using namespace nuvarin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseScratchDataFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 512 * 1024) return 0;
  size_t relationBytes = fuzz::InputU16(data, size, 0);
  size_t dirInfoBytes = fuzz::InputU16(data, size, 2);
  size_t at = 4;
  relationBytes = std::min(relationBytes, size - at);
  std::string_view relation(reinterpret_cast<const char*>(data + at), relationBytes);
  at += relationBytes;
  dirInfoBytes = std::min(dirInfoBytes, size - at);
  std::vector<uint8_t> dirInfo(data + at, data + at + dirInfoBytes);
  at += dirInfoBytes;
  std::vector<uint8_t> log(data + at, data + size);
  fuzz::ExerciseLogStore(relation, dirInfo, log);
  fuzz::ClearScratchLogs();
  return 0;
}
