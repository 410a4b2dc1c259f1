// ScanReport: what a scan could not read or decode, kept beside its findings so
// that a scan of damaged media says what it missed instead of ending or keeping
// quiet: the byte ranges of the source that stayed unreadable, the file records
// and directory clusters skipped as malformed, and a phase that failed while
// the scan went on without it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

namespace nuvarin {

// A stretch of the source in bytes (sector sizes differ between the source
// and the file systems inside it; bytes mean the same to all of them).
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// What the copies of a FAT volume's allocation table told a scan.
struct FatCopyFacts {
  uint32_t copies = 0;               // copies compared (0: none)
  uint64_t disagreeingClusters = 0;  // clusters whose entries differ between them
  uint32_t usedMask = 0;             // bit k: copy k (0 the first) was followed where they differ
  uint64_t replacedSectors = 0;      // sectors of the first copy that could not be read, read in another
  bool operator==(const FatCopyFacts&) const = default;
  // Nothing worth saying: the copies agree and the first could be read.
  bool Quiet() const { return disagreeingClusters == 0 && replacedSectors == 0; }
};

// A carved file put together from two pieces with other data between them:
// where it starts, and where the gap between its pieces lies and how long
// it is, in bytes of the source. Such a file is a guess, shown as uncertain.
struct JoinedFile {
  uint64_t offset = 0;
  uint64_t gapOffset = 0;
  uint64_t gapLength = 0;
  bool operator==(const JoinedFile&) const = default;
};

// The phases of a deep scan that can fail while the scan goes on.
enum class ScanPhase : uint32_t { kNone = 0, kFastScan = 1 };

class ScanReport {
 public:
  // Distinct ranges kept; beyond this a failing disk's further ranges are
  // only counted in bytes.
  static constexpr size_t kMaxRanges = 65536;

  // Adds an unreadable stretch; overlapping and touching ranges merge.
  void AddUnreadable(uint64_t offset, uint64_t length);
  void AddMalformedRecords(uint64_t count = 1) { malformedRecords_ += count; }
  void AddMalformedClusters(uint64_t count = 1) { malformedClusters_ += count; }
  // Unreadable bytes past the range limit, counted without their place.
  void AddUncountedUnreadable(uint64_t bytes) { uncountedBytes_ += bytes; }
  // The first failed phase is kept with its result code.
  void SetFailedPhase(ScanPhase phase, int32_t code);
  // Adds what a FAT volume's table copies told the scan (several volumes:
  // their counts add up).
  void AddFatCopies(const FatCopyFacts& facts);
  // Notes a file joined across a gap (at most kMaxRanges are kept; a file
  // that starts where a kept one starts is not kept again).
  void AddJoinedFile(const JoinedFile& file);
  // Adds everything `other` holds (ranges merge with this report's).
  void Merge(const ScanReport& other);
  void Clear();

  std::vector<ByteRange> UnreadableRanges() const;
  size_t UnreadableRangeCount() const { return ranges_.size() + (uncountedBytes_ ? 1 : 0); }
  uint64_t UnreadableBytes() const;
  uint64_t UncountedUnreadableBytes() const { return uncountedBytes_; }
  uint64_t MalformedRecords() const { return malformedRecords_; }
  uint64_t MalformedClusters() const { return malformedClusters_; }
  // In the order of their offsets.
  std::vector<JoinedFile> JoinedFiles() const;
  ScanPhase FailedPhase() const { return failedPhase_; }
  int32_t FailedPhaseCode() const { return failedPhaseCode_; }
  const FatCopyFacts& FatCopies() const { return fatCopies_; }
  // Nothing unreadable, nothing skipped, no phase failed (files joined across
  // gaps are findings, not faults of the scan).
  bool Clean() const;

 private:
  std::map<uint64_t, uint64_t> ranges_;  // offset -> end (exclusive)
  uint64_t uncountedBytes_ = 0;          // ranges past kMaxRanges
  uint64_t malformedRecords_ = 0;
  uint64_t malformedClusters_ = 0;
  ScanPhase failedPhase_ = ScanPhase::kNone;
  int32_t failedPhaseCode_ = 0;
  FatCopyFacts fatCopies_;
  std::map<uint64_t, JoinedFile> joined_;  // by offset
};

// A scan that is stopped and continued keeps what its earlier runs met in a
// small text file of its own beside its logs, so that the report of the last
// run covers the whole scan. One item a line: a first line naming the format,
// then "records N", "clusters N", "phase P CODE", "uncounted BYTES", one
// "range OFFSET LENGTH" per unreadable range, "fatcopies COPIES DISAGREEING
// USEDMASK REPLACED" when a FAT's copies had something to say, and one
// "joined OFFSET GAPOFFSET GAPLENGTH" per file joined across a gap.
inline constexpr const char* kScanReportFileName = "ScanReport";
// 0, or the write error.
int32_t SaveScanReport(const std::filesystem::path& file, const ScanReport& report);
// Adds what the file holds to `report`. False when there is no such file or
// it is not one (an older scan folder): nothing is added then. Lines that do
// not read are passed over; the file is read up to a bounded size.
bool LoadScanReport(const std::filesystem::path& file, ScanReport& report);

// Engines that keep a ScanReport hand it out through this small interface, so
// that jobs can show it without knowing the engine.
class IScanReporting {
 public:
  virtual ~IScanReporting() = default;
  // The report of the engine's last scan.
  virtual ScanReport Report() const = 0;
};

}  // namespace nuvarin
