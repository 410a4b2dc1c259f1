#include "storage/scan_report.h"

#include <iterator>

namespace nuvarin {

void ScanReport::AddUnreadable(uint64_t offset, uint64_t length) {
  if (length == 0) return;
  uint64_t end = offset + length;
  if (end < offset) end = UINT64_MAX;  // saturate at the end of the address space
  // Join every kept range that overlaps or touches [offset, end).
  auto it = ranges_.upper_bound(offset);
  if (it != ranges_.begin()) {
    auto before = std::prev(it);
    if (before->second >= offset) it = before;
  }
  while (it != ranges_.end() && it->first <= end) {
    if (it->first < offset) offset = it->first;
    if (it->second > end) end = it->second;
    it = ranges_.erase(it);
  }
  if (ranges_.size() >= kMaxRanges) {
    uncountedBytes_ += end - offset;
    return;
  }
  ranges_.emplace(offset, end);
}

void ScanReport::SetFailedPhase(ScanPhase phase, int32_t code) {
  if (failedPhase_ != ScanPhase::kNone || phase == ScanPhase::kNone) return;
  failedPhase_ = phase;
  failedPhaseCode_ = code;
}

void ScanReport::Merge(const ScanReport& other) {
  for (const auto& [offset, end] : other.ranges_) AddUnreadable(offset, end - offset);
  uncountedBytes_ += other.uncountedBytes_;
  malformedRecords_ += other.malformedRecords_;
  malformedClusters_ += other.malformedClusters_;
  SetFailedPhase(other.failedPhase_, other.failedPhaseCode_);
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
  for (const auto& [offset, end] : ranges_) bytes += end - offset;
  return bytes;
}

bool ScanReport::Clean() const {
  return ranges_.empty() && uncountedBytes_ == 0 && malformedRecords_ == 0 && malformedClusters_ == 0 &&
         failedPhase_ == ScanPhase::kNone;
}

}  // namespace nuvarin
