// libFuzzer target: the reader of the record a deleted-file scan keeps in its
// scan folder (".scan-record"). The input is the file's bytes. A record that
// reads is written and read again: it must come back the same, and the check
// whether its logs can be used again must hold on the scan folder as it is.
#include <cstdint>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "storage/scan_record.h"

using namespace nuvarin;

namespace {

bool Same(const ScanRecord& a, const ScanRecord& b) {
  if (a.files.size() != b.files.size()) return false;
  for (size_t i = 0; i < a.files.size(); ++i) {
    if (a.files[i].name != b.files[i].name || a.files[i].bytes != b.files[i].bytes) return false;
  }
  return a.finished == b.finished && a.professional == b.professional && a.imagePath == b.imagePath &&
         a.diskIndex == b.diskIndex && a.startSector == b.startSector && a.sectorCount == b.sectorCount &&
         a.fingerprint == b.fingerprint && a.imageBytes == b.imageBytes && a.imageWriteTime == b.imageWriteTime &&
         a.startedAt == b.startedAt && a.finishedAt == b.finishedAt && a.log == b.log;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseScratchDataFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::filesystem::path folder = fuzz::ScratchLogRoot() / "scan";
  std::filesystem::create_directories(folder);
  {
    std::ofstream out(folder / kScanRecordName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ScanRecord loaded;
  if (ReadScanRecord(folder, loaded)) {
    for (const ScanLogFile& f : loaded.files) {
      fuzz::Check(!f.name.empty() && f.name.find('/') == std::string::npos && f.name != "." && f.name != "..",
                  "a log name that leaves the scan folder");
    }
    fuzz::Keep(static_cast<uint64_t>(CheckReuse(folder, loaded, loaded)));
    fuzz::Check(WriteScanRecord(folder, loaded) == 0, "the record could not be written back");
    ScanRecord again;
    fuzz::Check(ReadScanRecord(folder, again), "a written record does not read");
    fuzz::Check(Same(again, loaded), "the record changed on the way back");
  }
  fuzz::ClearScratchLogs();
  return 0;
}
