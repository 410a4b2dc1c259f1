// Shared pieces of the fuzz targets: a scratch scan-log folder in memory-backed
// storage, a sink that keeps results live, checks that stop the run, and a walk
// over what an engine found, done the way the result views and the preview do.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "storage/recovery_engine.h"

namespace nuvarin::fuzz {

// Points the per-user data folder (and so every scan log) at a folder of this
// process under /dev/shm (the temporary folder where /dev/shm is missing).
// Call once, before any engine or scan-log index is used.
void UseScratchDataFolder();
// The scan-log root inside the scratch folder.
const std::filesystem::path& ScratchLogRoot();
// The scan folder inside the scratch root that the engines of a fuzz target
// are made with.
std::filesystem::path ScratchScanFolder();
// Removes every scan log and preview file the last input left behind, so that
// each input starts from an empty scan-log folder.
void ClearScratchLogs();

// Folds a value into a global that the optimiser must keep.
void Keep(uint64_t value);
void Keep(const FoundItem& item);

// Ends the run with a message when an invariant does not hold (a finding).
[[noreturn]] void Fail(const char* what);
inline void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// Little-endian reads from the fuzz input; 0 past its end.
uint32_t InputU16(const uint8_t* data, size_t size, size_t offset);

// Walks the findings of an opened and scanned engine: the folder tree from the
// root (at most `maxItems` items), each item's path and subtree count, the
// search for every file, and a preview into memory of the first `maxPreviews`
// files. Checks that listings only show what the log holds.
void ExploreFindings(IFileRecoveryParse& engine, size_t maxItems, size_t maxPreviews);

}  // namespace nuvarin::fuzz
