// Carving as the program does it: a deep scan of a raw image (no file system,
// so the whole area is swept once and every sector that no NTFS or FAT search
// claims goes to the signature engine).
#pragma once
#include <filesystem>
#include <memory>
#include <vector>

#include "deepscan/professional_recovery.h"
#include "signature/file_type_recovery.h"
#include "storage/scan_log_index.h"

namespace nuvarin::test {

struct DeepSweep {
  std::unique_ptr<CProfessionalRecovery> engine;
  int32_t result = -1;
  std::vector<FoundItem> carved;  // the signature engine's findings, in log order

  CFileTypeRecovery& Carver() { return engine->Carver(); }
  const FoundItem* Named(const std::string& name) const {
    for (const FoundItem& i : carved)
      if (i.Name() == name) return &i;
    return nullptr;
  }
};

// Deep-scans `image` from its start (an earlier scan of the same image is
// not continued) with `progress`, if given.
inline DeepSweep SweepImage(const std::filesystem::path& image, uint16_t driveLetter = 0,
                            ProgressCallback progress = nullptr, void* context = nullptr) {
  DeepSweep out;
  ScanLogIndex::Instance().NewScanFolder();
  out.engine = std::make_unique<CProfessionalRecovery>();
  out.result = out.engine->OpenImage(image, driveLetter);
  if (out.result != kOk) return out;
  if (out.engine->Resuming()) {
    const std::filesystem::path previous = out.engine->PreviousScanFolder();
    out.engine->ClearResuming();
    ScanLogIndex::Instance().RemoveEntry(previous);
  }
  out.engine->SetProgressCallback(progress, nullptr, context, 100);
  out.result = out.engine->OpenLog(nullptr);
  const int32_t listed = out.engine->Carver().ReadFolder(nullptr, 0, out.carved);
  if (out.result == kOk) out.result = listed;
  return out;
}

}  // namespace nuvarin::test
