// libFuzzer target: the "_DirInfo" reader. The input is the companion's bytes
// (268-byte folder-name records); the log and "_Relation" beside it are a small
// well-formed sample. Folder paths are built from the names, then the
// companions are written back and read again: what was loaded must come back.
#include <cstdint>
#include <vector>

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
  static const std::string relation = fuzz::SampleRelation(40);
  fuzz::ExerciseLogStore(relation, std::vector<uint8_t>(data, data + size), log);
  fuzz::ClearScratchLogs();
  return 0;
}
