/*
 * Holds search results as stretches, each recording its first overall index, so an index finds its
 * stretch by binary search; conditions are packed into 16 bits beside the items.
 */
#include "jobs/search_findings.h"

#include <algorithm>

namespace nuvarin {

uint16_t SearchFindings::Pack(FindingState state) {
  // Low byte holds the condition, high byte the percent clamped to 100, so 150 packs as 25600.
  const uint32_t percent = std::min<uint32_t>(state.overwrittenPercent, 100);
  return static_cast<uint16_t>(static_cast<uint8_t>(state.condition) | (percent << 8));
}

void SearchFindings::clear() {
  stretches_.clear();
  count_ = 0;
}

SearchFindings::Stretch& SearchFindings::NewStretch(JobTarget* target, std::vector<FoundItem>&& items) {
  Stretch s;
  s.target = target;
  // Example: after 5 findings, 3 new items get first 5, covering indices 5 to 7, and count_
  // becomes 8.
  s.first = count_;
  s.items = std::move(items);
  s.states.assign(s.items.size(), Pack(FindingState{}));
  count_ += s.items.size();
  stretches_.push_back(std::move(s));
  return stretches_.back();
}

void SearchFindings::Append(JobTarget* target, std::vector<FoundItem>&& items, const std::vector<FindingState>& states) {
  if (items.empty()) return;
  Stretch& s = NewStretch(target, std::move(items));
  if (states.size() == s.items.size()) {
    for (size_t i = 0; i < states.size(); ++i) s.states[i] = Pack(states[i]);
  }
}

void SearchFindings::Add(const FoundItem& item, JobTarget* target, FindingState state) {
  // Only a change of target starts a new stretch; repeated adds for one target extend the last
  // one.
  if (stretches_.empty() || stretches_.back().target != target) {
    Stretch s;
    s.target = target;
    s.first = count_;
    stretches_.push_back(std::move(s));
  }
  Stretch& s = stretches_.back();
  s.items.push_back(item);
  s.states.push_back(Pack(state));
  ++count_;
}

void SearchFindings::Add(const JobFinding& finding) { Add(finding.item, finding.target, finding.condition); }

std::vector<JobFinding> SearchFindings::Copies() const {
  std::vector<JobFinding> out;
  out.reserve(count_);
  for (const FindingView f : *this) out.push_back(f.Copy());
  return out;
}

const SearchFindings::Stretch& SearchFindings::FindStretch(size_t index) const {
  // The last stretch whose first index is at or before `index`.
  auto it = std::upper_bound(stretches_.begin(), stretches_.end(), index,
                             [](size_t i, const Stretch& s) { return i < s.first; });
  // With starts 0 and 5, index 6 finds end, so it steps back to the stretch starting at 5.
  return it == stretches_.begin() ? stretches_.front() : *(it - 1);
}

SearchFindings::Iterator& SearchFindings::Iterator::operator++() {
  // Offset 0 of the next stretch is valid since none is empty; after the last stretch this equals
  // end().
  if (++offset_ >= owner_->stretches_[stretch_].items.size()) {
    ++stretch_;
    offset_ = 0;
  }
  return *this;
}

SearchFindings::Iterator SearchFindings::begin() const { return Iterator(this, 0, 0); }

}  // namespace nuvarin
