// FindingSelection: the findings a recovery writes. Either copies (one
// finding, a short list) or, for a large choice out of the search results,
// the indexes of the chosen findings in those results: four bytes each
// instead of a second copy of every finding. The results must stay unchanged
// (and alive) while the selection is used.
#pragma once
#include <cstdint>
#include <vector>

#include "jobs/search_findings.h"

namespace nuvarin {

class FindingSelection {
 public:
  FindingSelection() = default;
  FindingSelection(std::vector<JobFinding> copies) : copies_(std::move(copies)) {}  // NOLINT: copies convert
  FindingSelection(const SearchFindings& results, std::vector<uint32_t> indexes)
      : results_(&results), indexes_(std::move(indexes)) {}

  size_t size() const { return results_ ? indexes_.size() : copies_.size(); }
  bool empty() const { return size() == 0; }
  // A copy of finding `i` (0 .. size() - 1).
  JobFinding operator[](size_t i) const { return results_ ? (*results_)[indexes_[i]].Copy() : copies_[i]; }

 private:
  const SearchFindings* results_ = nullptr;
  std::vector<uint32_t> indexes_;
  std::vector<JobFinding> copies_;
};

}  // namespace nuvarin
