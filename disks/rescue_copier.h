// Rescue copy of a failing disk: the image is filled in phases that read the
// good areas first and the difficult ones later, and every step is kept in a
// mapfile (disks/rescue_map.h) so that a stopped copy continues where it was
// and never reads again what it already has.
//
//   copying   up to three passes over the non-tried areas in large reads
//             (64 KiB, aligned to 64 KiB of the area): forwards jumping over
//             the area behind a failed read, backwards, then forwards without
//             jumping; a failed read leaves its block non-trimmed
//   trimming  each non-trimmed block is read sector by sector from its
//             leading edge up to the first bad sector and from its trailing
//             edge back to the first bad sector; the middle is left
//             non-scraped
//   scraping  each non-scraped block is read sector by sector
//   retrying  the bad sectors are read again, `retries` passes
//
// Unreadable sectors stay zero in the image and are listed in the map as
// bad sectors. The one-pass mode reads the area once from start to end and
// reads a failed chunk again sector by sector right away.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "disks/rescue_map.h"
#include "platform/file_io.h"

namespace nuvarin {

// Large reads of the copying phase, and the grid they are aligned to.
constexpr uint64_t kRescueClusterBytes = 65536;

struct RescueOptions {
  // The part of the area to work on, in bytes from the area's start (whole
  // sectors); a size of 0 means up to the end. The map and the image always
  // cover the whole area; the rest stays as it was.
  uint64_t rangeStart = 0;
  uint64_t rangeSize = 0;
  uint32_t retries = 0;   // passes over the bad sectors after scraping
  bool reverse = false;   // retry passes run from the end backwards
  bool onePass = false;   // one forward pass, failed chunks read sector by sector at once
  // The last phase to run: kCopying leaves the failed blocks non-trimmed,
  // kTrimming leaves them non-scraped, kScraping runs no retries;
  // kFinished runs everything.
  RescuePhase lastPhase = RescuePhase::kFinished;
  uint64_t mapSaveIntervalMs = 10000;
  std::string commandLine;  // recorded in the map's heading
};

struct RescueProgress {
  RescuePhase phase = RescuePhase::kCopying;
  int pass = 1;
  bool forward = true;
  uint64_t position = 0;   // byte of the area being read
  uint64_t areaBytes = 0;
  uint64_t rangeBytes = 0;  // bytes to work on in this run
  // The whole map as it stands.
  uint64_t rescuedBytes = 0;
  uint64_t nonTriedBytes = 0;
  uint64_t nonTrimmedBytes = 0;
  uint64_t nonScrapedBytes = 0;
  uint64_t badBytes = 0;
  uint64_t badAreas = 0;
  // This run.
  uint64_t readErrors = 0;      // reads that failed
  uint64_t rescuedThisRun = 0;  // bytes copied into the image
  uint64_t bytesPerSecond = 0;  // average rate of rescued bytes, 0 before the first estimate
  int32_t etaSeconds = -1;      // -1 while unknown
  int32_t percent = 0;          // share of the range that is rescued or known bad
  uint64_t elapsedMs = 0;
};

// Called after every read. 0 goes on; any other value (the cancel code) stops
// the copy: the map is saved and the value returned.
using RescueProgressCallback = int32_t (*)(void* context, const RescueProgress& progress);

struct RescueCopier {
  RescueOptions options;
  RescueProgressCallback callback = nullptr;
  void* context = nullptr;
  // Test hooks: called with the source handle right after it was opened; the
  // millisecond clock (null: the system's).
  void (*onSourceOpened)(platform::FileHandle source, void* context) = nullptr;
  uint64_t (*clockMs)() = nullptr;

  // Results of the last run.
  RescueProgress progress;     // the last figures
  uint32_t sectorSize = 512;
  bool resumed = false;        // an existing map was continued
  bool directReads = false;    // the source was read past the page cache
  std::string problem;         // why the run could not start (a bad map, a mismatched image, ...)
  uint64_t errorPos = 0;       // byte of the area where the source went away
  int32_t readError = 0;       // the system's code for it
  bool sourceVanished = false;
};

// Copies `sectorCount` sectors of `sourcePath` from `firstSector` on (0: up to
// the end) into `imagePath`, keeping the state in `mapPath`. An existing map
// is continued (its image must exist, unless the map lists nothing rescued);
// without one the image is created anew. Returns 0, 87 when the area, range,
// map or image do not fit together (`problem` says why), the system error of
// an open or write, 30 when the source went away or ended early, or the
// callback's non-zero result. The map is saved on every return after the
// start.
int32_t RescueImage(RescueCopier& copier, const std::filesystem::path& sourcePath, uint64_t firstSector,
                    uint64_t sectorCount, const std::filesystem::path& imagePath,
                    const std::filesystem::path& mapPath);

}  // namespace nuvarin
