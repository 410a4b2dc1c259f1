// The carving context: everything the header tests and size rules share while
// one signature scan (or one extension check) runs. It is passed to every test
// and rule; nothing about carving is process-wide.
//
// Ownership:
//  - Each CFileTypeRecovery owns the context of its scans (CFileTypeRecovery::
//    Carving()); the deep scan's sweep feeds that one engine sector by sector.
//  - MatchesExtension (the content check of the NTFS and FAT engines) runs on a
//    context of its own, so a check made in the middle of a sweep leaves the
//    sweep's follow flags, extent list and cursor as they were.
//  - Reset() starts a new scan: the deep scan calls it when its sweep starts
//    (CFileTypeRecovery::BeginScan). It empties the transport-stream extent
//    list and clears the follow flags and the stored callback result; the
//    callback stays installed.
//  - IdentifyAndSize and MatchesExtension fill the per-candidate fields.
// The buffers are allocated on first use, so a context that never sizes a file
// costs nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/recovery_engine.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

class CarveState;

// Asked by the stop-sector test about a sector that would end the file being
// sized: true when the size rule knows the sector to be part of that file (a
// ZIP entry's own local header, say). `sector` is absolute; `bytes` holds it.
using OwnSectorFn = bool (*)(CarveState& st, void* context, uint64_t sector, const uint8_t* bytes,
                             size_t length);

// First and last absolute sector of one transport stream already carved.
struct TsExtent {
  uint64_t first = 0;
  uint64_t last = 0;
};

class CarveState {
 public:
  static constexpr size_t kWorkBufferBytes = 65536;

  CarveState() = default;
  CarveState(const CarveState&) = delete;
  CarveState& operator=(const CarveState&) = delete;

  // A new scan begins: see the file comment.
  void Reset();

  // Work buffer of the chunked read (kWorkBufferBytes, or one sector when sectors are larger).
  uint8_t* WorkBuffer();
  size_t WorkBufferSize() const;
  // Scratch for the header tests that read the device; never the work buffer,
  // because the stop-sector test runs them while a chunk sits in it.
  uint8_t* Scratch(size_t bytes);

  // Makes the buffers fit `sectorSize`; false when no sizing is possible with it.
  bool SetSectorSize(uint32_t sectorSize);

  // Reads `count` sectors at `sector` of the device into `out`; false when the
  // run lies past the end of the device. A sector that stays unreadable reads
  // as zeros and is noted in `report`: a bad sector inside a file costs that
  // sector, not the file.
  bool ReadDeviceSectors(uint64_t sector, uint64_t count, uint8_t* out) const;
  // Invokes the progress callback (when one is installed) and stores its answer.
  int32_t ReportProgress(uint64_t sectorsReadByRule);

  // --- inputs of the running identification ---
  uint32_t sectorSize = 512;
  const SectorDevice* device = nullptr;
  uint64_t fileStart = 0;     // first sector of the candidate file
  uint64_t cursorSector = 0;  // sector under test; advanced by the stop-sector test
  uint64_t sectorsDone = 0;
  uint64_t totalSectors = 0;
  int32_t etaSeconds = -1;
  uint64_t itemsFound = 0;

  // --- installed by the engine ---
  ProgressCallback progress = nullptr;
  void* progressContext = nullptr;
  int32_t progressWeight = 0;
  int32_t callbackResult = 0;
  ScanReport* report = nullptr;  // unreadable sectors met while sizing

  // --- carried from one identification to the next ---
  bool tsFollow = false;    // transport-stream continuation checks apply
  bool m2tsFollow = false;  // M2TS starts with a time code are not new files
  std::vector<TsExtent> tsExtents;

  // --- set while a size rule runs ---
  uint32_t sizingKind = 49;  // kind being sized (the MPEG exception of the stop test)
  bool probeOnly = false;    // header tests only need to say "some kind", not which
  bool extensionCheck = false;  // the tests run for MatchesExtension, not for a sweep
  OwnSectorFn ownSector = nullptr;  // installed by a rule that walks its file's structure
  void* ownSectorContext = nullptr;
  // Where the sized file ends, as sure as the rule can be: a rule that could
  // not prove its end (it ran on to a stop sector, the cap or the end of the
  // source) leaves `endGuessed` set. Its structure still vouches for the
  // first `sureBytes` bytes (at least the first sector); the sweep looks
  // through the rest again, for files that start inside the guess.
  bool endGuessed = false;
  uint64_t sureBytes = 0;
  // A file found in two pieces: the bytes of its first piece and of the other
  // data between the pieces (0: one piece).
  uint64_t gapOffset = 0;
  uint64_t gapLength = 0;
  // Time a rule may spend looking for the second piece of one file.
  uint32_t joinBudgetMs = 3000;

  // --- the sweep looks through a guessed stretch again ---
  // While the sweep is inside the guessed stretch of an earlier file, sectors
  // of that file's own family (its frames, packs or local headers, which its
  // rule let pass) are not new files. Noted by the engine for each guessed
  // file; IdentifyAndSize drops the stretches behind the candidate and turns
  // such a sector away before it sizes anything.
  struct Continuation {
    uint64_t until = 0;  // first sector past the stretch
    uint32_t family = 49;
  };
  static constexpr size_t kMaxContinuations = 16;
  std::vector<Continuation> continuations;

 private:
  std::vector<uint8_t> work_;
  std::vector<uint8_t> scratch_;
};

}  // namespace nuvarin
