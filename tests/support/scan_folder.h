// The scan folder a test hands to an engine it makes by hand, as a scan job
// hands one to the engine of each scan.
#pragma once
#include <filesystem>

#include "storage/scan_log_index.h"

namespace nuvarin::test {

// A new numbered scan folder of the process's scan-log index (two scans in one
// minute would otherwise share a log name).
inline std::filesystem::path NewScanFolder() { return ScanLogIndex::Instance().NewScanFolder(); }

}  // namespace nuvarin::test
