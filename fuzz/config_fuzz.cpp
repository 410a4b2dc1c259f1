// libFuzzer target: the reader of the scan-log index "config" (an 8-byte
// counter, then 1,120-byte entries with two UTF-16 paths). Every loaded entry
// is looked up as a continued scan of its area would look it up; the index is
// then saved, a scan recorded, and each saved state loaded again, which must
// give back exactly the entries in memory.
//
// No lookup here may delete a folder: stale entries (which a lookup removes
// with their folder) are never asked for, so that paths from the input never
// reach a removal. Lookups are answered with the free bytes and fingerprint
// of the entry they must find.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/text.h"
#include "storage/scan_log_index.h"

using namespace nuvarin;

namespace {

uint64_t g_freeBytes = 0;
uint64_t FreeSpace(uint32_t, uint64_t, uint16_t) { return g_freeBytes; }
// No disk is read: the area's fingerprint is what the lookup is told.
uint32_t g_fingerprint = 0;
uint32_t Fingerprint(uint32_t, uint64_t, uint64_t) { return g_fingerprint; }

bool SameEntries(const std::vector<ScanIndexEntry>& a, const std::vector<ScanIndexEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const ScanIndexEntry& x = a[i];
    const ScanIndexEntry& y = b[i];
    if (x.diskIndex != y.diskIndex || x.startSector != y.startSector || x.sectorCount != y.sectorCount ||
        x.resume != y.resume || x.freeBytes != y.freeBytes || x.fingerprint != y.fingerprint ||
        x.imageWriteTime != y.imageWriteTime ||
        x.imagePath != y.imagePath || x.scanFolder != y.scanFolder)
      return false;
  }
  return true;
}

void ExpectReloadEquals(const ScanLogIndex& index) {
  ScanLogIndex again(index.Root());
  fuzz::Check(again.LoadErrors() == 0, "a saved index reads back with errors");
  fuzz::Check(again.Counter() == index.Counter(), "the saved counter reads back changed");
  fuzz::Check(SameEntries(again.Entries(), index.Entries()), "the saved entries read back changed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseScratchDataFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1120) return 0;
  const std::filesystem::path root = fuzz::ScratchLogRoot() / "index";
  std::filesystem::create_directories(root);
  {
    std::ofstream out(root / "config", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  {
    ScanLogIndex index(root);
    index.SetFreeSpaceSource(&FreeSpace);
    index.SetFingerprintSource(&Fingerprint);
    fuzz::Keep(index.Counter());
    fuzz::Keep(index.LoadErrors());
    fuzz::Keep(index.CurrentLogFolder().native().size());
    const std::vector<ScanIndexEntry> entries = index.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      const ScanIndexEntry& e = entries[i];
      if (!e.imagePath.empty()) continue;
      // The first disk entry of this area is the one the lookup stops at; answer
      // with its free bytes so that it is taken and never removed as stale.
      size_t first = i;
      for (size_t k = 0; k < i; ++k) {
        const ScanIndexEntry& o = entries[k];
        if (o.imagePath.empty() && o.diskIndex == e.diskIndex && o.startSector == e.startSector &&
            o.sectorCount == e.sectorCount) {
          first = k;
          break;
        }
      }
      // An entry without a fingerprint that free bytes cannot vouch for (an
      // older index's unmounted area) is stale by design: not asked for.
      if (entries[first].fingerprint == 0 && entries[first].freeBytes == 0) continue;
      g_freeBytes = entries[first].freeBytes;
      g_fingerprint = entries[first].fingerprint;
      ScanIndexEntry found;
      fuzz::Check(index.FindPreviousForDisk(e.diskIndex, e.startSector, e.sectorCount, 1, found),
                  "an entry of the index is not found for its own area");
      fuzz::Check(found.scanFolder == entries[first].scanFolder, "the lookup took another entry than the first");
      fuzz::Check(index.HasSelection(), "a found scan is not selected");
      fuzz::Keep(index.CurrentLogFolder().native().size());
      index.ClearSelection();
    }
    fuzz::Check(index.Entries().size() == entries.size(), "a lookup changed the index");
    if (index.Save() == kOk) ExpectReloadEquals(index);
    g_freeBytes = 12345;
    g_fingerprint = 0x5EED;
    if (index.RecordScan(1, 7, 2048, 4096, ResumeState{1, 2, 3, 4, 5}, root / "99", {}) == kOk)
      ExpectReloadEquals(index);
  }
  fuzz::ClearScratchLogs();
  return 0;
}
