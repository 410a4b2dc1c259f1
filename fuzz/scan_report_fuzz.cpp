// libFuzzer target: the reader of the report a stopped deep scan keeps beside
// its logs ("ScanReport"). The input is the file's bytes. What was loaded is
// written and read again: it must come back the same.
#include <cstdint>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "storage/scan_report.h"

using namespace nuvarin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseScratchDataFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const std::filesystem::path file = fuzz::ScratchLogRoot() / kScanReportFileName;
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ScanReport loaded;
  if (!LoadScanReport(file, loaded)) {
    fuzz::Check(loaded.Clean(), "a file that is no report added to the report");
    fuzz::ClearScratchLogs();
    return 0;
  }
  fuzz::Keep(loaded.UnreadableBytes());
  fuzz::Check(SaveScanReport(file, loaded) == 0, "the report could not be written back");
  ScanReport again;
  fuzz::Check(LoadScanReport(file, again), "a written report does not read");
  fuzz::Check(again.UnreadableRanges() == loaded.UnreadableRanges(), "ranges changed on the way back");
  fuzz::Check(again.UnreadableBytes() == loaded.UnreadableBytes(), "unreadable bytes changed on the way back");
  fuzz::Check(again.MalformedRecords() == loaded.MalformedRecords() &&
                  again.MalformedClusters() == loaded.MalformedClusters(),
              "malformed counts changed on the way back");
  fuzz::Check(again.FailedPhase() == loaded.FailedPhase() && again.FailedPhaseCode() == loaded.FailedPhaseCode(),
              "the failed phase changed on the way back");
  fuzz::ClearScratchLogs();
  return 0;
}
