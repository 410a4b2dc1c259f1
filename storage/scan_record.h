// The record a deleted-file scan keeps in its scan folder (".scan-record"),
// so that a later run can reopen the scan's logs instead of reading the area
// again. It is written when the scan starts ("started") and rewritten when it
// has completed ("finished") with the name and length of every log file; a
// scan stopped half way keeps the "started" record and is never reopened.
//
// Whether the area is still as it was is told by its fingerprint
// (storage/area_fingerprint.h) and, for image files, by their length and
// last-write time as well. The record is read back as untrusted text: a line
// that does not parse makes the record unusable.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/recovery_engine.h"

namespace nuvarin {

struct ScanLogFile {
  std::string name;  // a file of the scan folder
  uint64_t bytes = 0;
};

struct ScanRecord {
  bool finished = false;
  bool professional = false;       // the scan's mode: deleted-file scan (false)
  std::string imagePath;           // absolute; empty for a disk area
  uint32_t diskIndex = 0;          // disk areas
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;        // 0 for a whole image file
  uint32_t fingerprint = 0;        // of the area when the scan started
  uint64_t imageBytes = 0;         // image files: length and last write (FILETIME)
  uint64_t imageWriteTime = 0;
  uint64_t startedAt = 0;          // FILETIME (UTC)
  uint64_t finishedAt = 0;
  std::string log;                 // the scan's own log (its companions are in `files`)
  std::vector<ScanLogFile> files;  // every log file of the folder when it finished

  // Same area and mode (not yet: unchanged).
  bool SameArea(const ScanRecord& other) const;
};

inline constexpr const char* kScanRecordName = ".scan-record";

// The record of an area as it is now: its identity, fingerprint and (for an
// image) length and write time; startedAt is now.
ScanRecord CurrentAreaRecord(const ScanTarget& area, bool professional);

int32_t WriteScanRecord(const std::filesystem::path& folder, const ScanRecord& record);
// False when the folder has no record or the record does not parse.
bool ReadScanRecord(const std::filesystem::path& folder, ScanRecord& out);
// Fills `record.files` with every log file now in `folder` (names that start
// with "." are not logs).
void ListScanLogs(const std::filesystem::path& folder, ScanRecord& record);

// The latest scan of the area in this mode among the numbered scan folders
// of `root` (by start time), finished or not. False when there is none.
bool FindLatestScan(const std::filesystem::path& root, const ScanRecord& area, ScanRecord& out,
                    std::filesystem::path& folder);

enum class ScanReuse {
  kReusable,        // finished, every log file present with its length, the area unchanged
  kUnfinished,      // stopped half way (or still running elsewhere)
  kOtherArea,       // another area or mode
  kImageWritten,    // the image file's length or last write changed
  kAreaChanged,     // the area's fingerprint changed (or cannot be read)
  kLogsIncomplete,  // a log file is missing or has another length
  kWithOthers,      // reusable, but another area scanned with it is not
};

// Whether the scan in `folder`, recorded as `recorded`, can stand for a new
// scan of the area as it is now (`now`).
ScanReuse CheckReuse(const std::filesystem::path& folder, const ScanRecord& recorded, const ScanRecord& now);

}  // namespace nuvarin
