// libFuzzer target: the "_Relation" reader. The input is the companion's text
// (" | key - [id,id,...]" entries); the log and "_DirInfo" beside it are a
// small well-formed sample. The loaded folder tree is read as the result views
// read it, then written back and read again: what was loaded must come back.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/log_store_exercise.h"

using namespace nuvarin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseScratchDataFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  static const std::vector<uint8_t> log = fuzz::SampleLog(40);
  static const std::vector<uint8_t> dirInfo = fuzz::SampleDirInfo(40);
  fuzz::ExerciseLogStore(std::string_view(reinterpret_cast<const char*>(data), size), dirInfo, log);
  fuzz::ClearScratchLogs();
  return 0;
}
