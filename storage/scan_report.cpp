/*
 * Keeps a scan's report of unreadable byte ranges, skipped records and clusters, a failed phase,
 * FAT copy facts and joined files, and saves it to and loads it from a line-based text file.
 * Unreadable ranges live in a map from offset to exclusive end. AddUnreadable keeps those ranges
 * apart, so none overlap or touch, up to kMaxRanges entries, and keeps any overflow only as a byte
 * total. Merge replays another report through the same Add and Set methods, so its limit and
 * first-phase rule hold for merged data too. LoadScanReport parses into a fresh report and merges
 * it into the caller's only after the whole file has been read.
 */
#include "storage/scan_report.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/error_codes.h"
#include "platform/file_io.h"

namespace nuvarin {

void ScanReport::AddUnreadable(uint64_t offset, uint64_t length) {
  if (length == 0) return;
  uint64_t end = offset + length;
  // A length that would wrap past 2^64 is clipped to end at UINT64_MAX instead of giving an end
  // below the offset.
  if (end < offset) end = UINT64_MAX;  // saturate at the end of the address space
  // Join every kept range that overlaps or touches [offset, end).
  auto it = ranges_.upper_bound(offset);
  // upper_bound finds the first range starting after offset, but the one before it may still reach
  // offset. With ranges {0→10, 20→30} and a new [10,15), the range 0→10 ends at 10 >= 10, so the
  // scan starts there and swallows it. It stops at 20 > 15 and leaves {0→15, 20→30}.
  if (it != ranges_.begin()) {
    auto before = std::prev(it);
    if (before->second >= offset) it = before;
  }
  // Each swallowed range widens [offset, end) and is erased, so the map never holds two ranges
  // that overlap or touch.
  while (it != ranges_.end() && it->first <= end) {
    if (it->first < offset) offset = it->first;
    if (it->second > end) end = it->second;
    it = ranges_.erase(it);
  }
  // The limit is checked after erasing, so a range that merges into kept ones can still be stored
  // at the limit. Otherwise the whole merged stretch, including the bytes of the ranges just
  // erased, moves into the byte-only total.
  if (ranges_.size() >= kMaxRanges) {
    uncountedBytes_ += end - offset;
    return;
  }
  ranges_.emplace(offset, end);
}

void ScanReport::SetFailedPhase(ScanPhase phase, int32_t code) {
  // A later failure, or a call with kNone, leaves the first recorded phase and its code in place.
  if (failedPhase_ != ScanPhase::kNone || phase == ScanPhase::kNone) return;
  failedPhase_ = phase;
  failedPhaseCode_ = code;
}

void ScanReport::AddFatCopies(const FatCopyFacts& facts) {
  // The copy count takes the largest seen, the used mask ORs in the copies followed, and the two
  // counts add up across volumes.
  fatCopies_.copies = std::max(fatCopies_.copies, facts.copies);
  fatCopies_.disagreeingClusters += facts.disagreeingClusters;
  fatCopies_.usedMask |= facts.usedMask;
  fatCopies_.replacedSectors += facts.replacedSectors;
}

void ScanReport::AddJoinedFile(const JoinedFile& file) {
  // emplace keeps the existing entry when a file with the same offset is already held; files
  // beyond kMaxRanges are dropped without notice.
  if (joined_.size() < kMaxRanges) joined_.emplace(file.offset, file);
}

std::vector<JoinedFile> ScanReport::JoinedFiles() const {
  std::vector<JoinedFile> out;
  out.reserve(joined_.size());
  for (const auto& [offset, file] : joined_) out.push_back(file);
  return out;
}

void ScanReport::Merge(const ScanReport& other) {
  for (const auto& [offset, file] : other.joined_) AddJoinedFile(file);
  // Each of other's ranges goes through AddUnreadable, so ranges that touch this report's merge,
  // and the range limit applies to the combined set.
  for (const auto& [offset, end] : other.ranges_) AddUnreadable(offset, end - offset);
  uncountedBytes_ += other.uncountedBytes_;
  malformedRecords_ += other.malformedRecords_;
  malformedClusters_ += other.malformedClusters_;
  SetFailedPhase(other.failedPhase_, other.failedPhaseCode_);
  AddFatCopies(other.fatCopies_);
}

void ScanReport::Clear() { *this = ScanReport{}; }

std::vector<ByteRange> ScanReport::UnreadableRanges() const {
  std::vector<ByteRange> out;
  out.reserve(ranges_.size());
  for (const auto& [offset, end] : ranges_) out.push_back({offset, end - offset});
  return out;
}

uint64_t ScanReport::UnreadableBytes() const {
  uint64_t bytes = uncountedBytes_;
  // The ranges are kept disjoint, so adding each end minus offset to the uncounted total counts no
  // byte twice.
  for (const auto& [offset, end] : ranges_) bytes += end - offset;
  return bytes;
}

bool ScanReport::Clean() const {
  return ranges_.empty() && uncountedBytes_ == 0 && malformedRecords_ == 0 && malformedClusters_ == 0 &&
         failedPhase_ == ScanPhase::kNone;
}

}  // namespace nuvarin

namespace nuvarin {
namespace {

// The file's first line must equal this exactly; any other first line makes LoadScanReport give up
// without adding anything.
constexpr std::string_view kReportHeader = "nuvarin scan report 1";
// 65,536 ranges of two 20-digit numbers each and as many joined files of
// three, with room to spare.
constexpr uint64_t kMaxReportFileBytes = 8u * 1024 * 1024;

// The unsigned numbers of `line` after its word, separated by single spaces.
template <size_t N>
bool ReadNumbers(std::string_view line, std::string_view word, uint64_t (&out)[N]) {
  // The word must be followed by exactly N numbers, each after a single space. "range 4096 512"
  // fills two numbers, while "range 4096", "range 4096 512 9" or a trailing carriage return fail.
  // from_chars also fails a number too big for uint64_t.
  if (line.size() <= word.size() || line.substr(0, word.size()) != word || line[word.size()] != ' ') return false;
  const char* at = line.data() + word.size();
  const char* end = line.data() + line.size();
  for (size_t i = 0; i < N; ++i) {
    if (at == end || *at != ' ') return false;
    ++at;
    auto [next, error] = std::from_chars(at, end, out[i]);
    if (error != std::errc() || next == at) return false;
    at = next;
  }
  return at == end;
}

}  // namespace

int32_t SaveScanReport(const std::filesystem::path& file, const ScanReport& report) {
  std::string text(kReportHeader);
  text += "\nrecords " + std::to_string(report.MalformedRecords());
  text += "\nclusters " + std::to_string(report.MalformedClusters());
  // The code is written as its unsigned 32-bit value, so -5 becomes 4294967291; LoadScanReport
  // casts it back through uint32_t to get -5.
  text += "\nphase " + std::to_string(static_cast<uint32_t>(report.FailedPhase())) + " " +
          std::to_string(static_cast<uint32_t>(report.FailedPhaseCode()));
  text += "\nuncounted " + std::to_string(report.UncountedUnreadableBytes());
  for (const ByteRange& r : report.UnreadableRanges()) {
    text += "\nrange " + std::to_string(r.offset) + " " + std::to_string(r.length);
  }
  const FatCopyFacts& fat = report.FatCopies();
  // Written only when some copies were compared, so a report without FAT facts loads back with
  // copies 0.
  if (fat.copies != 0) {
    text += "\nfatcopies " + std::to_string(fat.copies) + " " + std::to_string(fat.disagreeingClusters) + " " +
            std::to_string(fat.usedMask) + " " + std::to_string(fat.replacedSectors);
  }
  for (const JoinedFile& f : report.JoinedFiles()) {
    text += "\njoined " + std::to_string(f.offset) + " " + std::to_string(f.gapOffset) + " " +
            std::to_string(f.gapLength);
  }
  text += "\n";
  return platform::ReplaceFile(file, text.data(), text.size());
}

bool LoadScanReport(const std::filesystem::path& file, ScanReport& report) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(file, ec);
  // A missing file shows up as an error code here, and a file over 8 MiB is refused before any of
  // it is read.
  if (ec || size > kMaxReportFileBytes) return false;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kReportHeader) return false;
  ScanReport loaded;
  while (std::getline(in, line)) {
    uint64_t one[1];
    uint64_t two[2];
    uint64_t three[3];
    uint64_t four[4];
    if (ReadNumbers(line, "fatcopies", four)) {
      // Copy counts and masks above 255 are passed over rather than truncated into the 32-bit
      // fields.
      if (four[0] <= 255 && four[2] <= 0xFF) {
        loaded.AddFatCopies(FatCopyFacts{static_cast<uint32_t>(four[0]), four[1], static_cast<uint32_t>(four[2]),
                                         four[3]});
      }
    } else if (ReadNumbers(line, "joined", three)) {
      loaded.AddJoinedFile({three[0], three[1], three[2]});
    } else if (ReadNumbers(line, "range", two)) {
      loaded.AddUnreadable(two[0], two[1]);
    } else if (ReadNumbers(line, "records", one)) {
      loaded.AddMalformedRecords(one[0]);
    } else if (ReadNumbers(line, "clusters", one)) {
      loaded.AddMalformedClusters(one[0]);
    } else if (ReadNumbers(line, "uncounted", one)) {
      loaded.AddUncountedUnreadable(one[0]);
    } else if (ReadNumbers(line, "phase", two)) {
      // Only the fast-scan phase is recognized; any other phase number leaves no failed phase.
      if (two[0] == static_cast<uint32_t>(ScanPhase::kFastScan) && two[1] <= UINT32_MAX)
        loaded.SetFailedPhase(ScanPhase::kFastScan, static_cast<int32_t>(static_cast<uint32_t>(two[1])));
    }
  }
  // Merging rather than assigning keeps what the caller's report already held, and ranges from the
  // file join its ranges.
  report.Merge(loaded);
  return true;
}

}  // namespace nuvarin
