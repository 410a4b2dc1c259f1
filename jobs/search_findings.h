// What a search found: the records each engine handed back, kept as the
// engine's own lists (one stretch per target, nothing copied), with the
// target and the condition of every finding beside them. A deep scan of a
// large disk finds a million records of 346 bytes; a second copy of them
// would not fit beside the first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "jobs/job_target.h"
#include "storage/finding_condition.h"
#include "storage/found_item.h"

namespace nuvarin {

// A finding together with the target whose engine made it: a copy that does
// not depend on the search results (what a recovery or a preview reads).
struct JobFinding {
  FoundItem item;
  JobTarget* target = nullptr;
  // How intact it is, judged by the search job on its worker (so that a
  // view never reads the source to show it); unknown until then.
  FindingState condition;
};

// One finding of the search results (or of a copy), looked at in place.
// Valid while what it looks at is not changed.
struct FindingView {
  const FoundItem& item;
  JobTarget* target = nullptr;
  FindingState condition;

  FindingView(const FoundItem& i, JobTarget* t, FindingState c) : item(i), target(t), condition(c) {}
  FindingView(const JobFinding& copy) : item(copy.item), target(copy.target), condition(copy.condition) {}  // NOLINT

  JobFinding Copy() const { return JobFinding{item, target, condition}; }
};

class SearchFindings {
 public:
  // The findings of one target, in the order its engine returned them.
  struct Stretch {
    JobTarget* target = nullptr;
    size_t first = 0;  // index of its first finding in the whole list
    std::vector<FoundItem> items;
    std::vector<uint16_t> states;  // packed FindingState, one per item
  };

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear();

  // Takes `items` over whole (the vector is moved, not copied), with the
  // condition of each (`states` is either empty, all unknown, or as long as
  // `items`). A target whose findings come in several pieces gets one stretch
  // per piece.
  void Append(JobTarget* target, std::vector<FoundItem>&& items, const std::vector<FindingState>& states = {});
  // The same with the condition of each item from `judge(item)`.
  template <class Judge>
  void AppendJudged(JobTarget* target, std::vector<FoundItem>&& items, Judge&& judge) {
    if (items.empty()) return;
    Stretch& s = NewStretch(target, std::move(items));
    for (size_t i = 0; i < s.items.size(); ++i) s.states[i] = Pack(judge(s.items[i]));
  }
  // One more finding (short lists: tests, a single result).
  void Add(const JobFinding& finding);
  void Add(const FoundItem& item, JobTarget* target, FindingState state = {});

  const FoundItem& Item(size_t index) const {
    const Stretch& s = StretchOf(index);
    return s.items[index - s.first];
  }
  JobTarget* Target(size_t index) const { return StretchOf(index).target; }
  FindingState Condition(size_t index) const {
    const Stretch& s = StretchOf(index);
    return Unpack(s.states[index - s.first]);
  }
  FindingView operator[](size_t index) const {
    const Stretch& s = StretchOf(index);
    return FindingView{s.items[index - s.first], s.target, Unpack(s.states[index - s.first])};
  }
  JobFinding Copy(size_t index) const { return (*this)[index].Copy(); }
  // Copies of every finding (for a recovery of everything; costs a copy).
  std::vector<JobFinding> Copies() const;

  const std::vector<Stretch>& Stretches() const { return stretches_; }

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FindingView;
    using difference_type = std::ptrdiff_t;
    using reference = FindingView;
    Iterator() = default;
    Iterator(const SearchFindings* owner, size_t stretch, size_t offset)
        : owner_(owner), stretch_(stretch), offset_(offset) {}
    FindingView operator*() const {
      const Stretch& s = owner_->stretches_[stretch_];
      return FindingView{s.items[offset_], s.target, Unpack(s.states[offset_])};
    }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.stretch_ == b.stretch_ && a.offset_ == b.offset_;
    }

   private:
    const SearchFindings* owner_ = nullptr;
    size_t stretch_ = 0;
    size_t offset_ = 0;
  };
  Iterator begin() const;
  Iterator end() const { return Iterator(this, stretches_.size(), 0); }

  static uint16_t Pack(FindingState state);
  static FindingState Unpack(uint16_t packed) {
    FindingState s;
    s.condition = static_cast<FindingCondition>(packed & 0xFF);
    s.overwrittenPercent = packed >> 8;
    return s;
  }

 private:
  const Stretch& StretchOf(size_t index) const {
    if (stretches_.size() == 1) return stretches_.front();
    return FindStretch(index);
  }
  const Stretch& FindStretch(size_t index) const;
  Stretch& NewStretch(JobTarget* target, std::vector<FoundItem>&& items);

  std::vector<Stretch> stretches_;  // none empty
  size_t count_ = 0;
};

}  // namespace nuvarin
