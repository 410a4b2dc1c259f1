// bench_carve IMAGE [--to DIR] [--quiet]
// Deep-scans a raw image the way the program does (one sweep; the sectors no
// file-system search claims go to the signature carver) and prints every
// carved file (name, size), the totals and the sweep's speed. With --to,
// every carved file is recovered into DIR through RecoverItem.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "deepscan/professional_recovery.h"
#include "platform/error_codes.h"
#include "signature/file_type_recovery.h"
#include "storage/scan_log_index.h"

using namespace nuvarin;

int main(int argc, char** argv) {
  std::string image, to;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--to") == 0 && i + 1 < argc) to = argv[++i];
    else if (std::strcmp(argv[i], "--quiet") == 0) quiet = true;
    else image = argv[i];
  }
  if (image.empty()) {
    std::fprintf(stderr, "usage: bench_carve IMAGE [--to DIR] [--quiet]\n");
    return 2;
  }
  // A fresh scan folder, as a scan job starts one, so that the logs hold this sweep only.
  ScanLogIndex::Instance().NewScanFolder();
  CProfessionalRecovery engine;
  int32_t rc = engine.OpenImage(image, 0);
  if (rc != kOk) {
    std::fprintf(stderr, "cannot open %s: %s\n", image.c_str(), ErrorMessage(rc).c_str());
    return 1;
  }
  if (engine.Resuming()) {  // measure a whole sweep, never the rest of an earlier one
    const std::filesystem::path previous = engine.PreviousScanFolder();
    engine.ClearResuming();
    ScanLogIndex::Instance().RemoveEntry(previous);
  }
  const auto start = std::chrono::steady_clock::now();
  rc = engine.OpenLog(nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<FoundItem> items;
  if (engine.Carver().ReadFolder(nullptr, 0, items) != kOk) return 1;
  uint64_t carvedBytes = 0;
  for (const FoundItem& item : items) {
    carvedBytes += item.size;
    if (!quiet) std::printf("%s %llu\n", std::string(item.Name()).c_str(), static_cast<unsigned long long>(item.size));
  }
  const double mb = static_cast<double>(engine.LastSweep().sectorsDone) * 512 / 1e6;
  std::printf("items %zu, carved bytes %llu, swept %.1f MB in %.3f s, %.1f MB/s\n", items.size(),
              static_cast<unsigned long long>(carvedBytes), mb, seconds, seconds > 0 ? mb / seconds : 0.0);
  if (rc != kOk) return 1;
  if (!to.empty()) {
    int failures = 0;
    for (const FoundItem& item : items) {
      std::filesystem::path dest = std::filesystem::path(to) / std::string(item.Name());
      int32_t r = engine.RecoverItem(&item, dest, 0);
      if (r != kOk) {
        std::fprintf(stderr, "recover %s: %s\n", std::string(item.Name()).c_str(), ErrorMessage(r).c_str());
        ++failures;
      }
    }
    std::printf("recovered %zu files into %s\n", items.size() - failures, to.c_str());
    if (failures) return 1;
  }
  return 0;
}
