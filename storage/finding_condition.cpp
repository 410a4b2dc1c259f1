/*
 * Turns allocation answers and a finding's content check into a FindingState and its display text.
 * ConditionOfFinding prefers an engine's own IFindingCondition judgement. Engines that only answer
 * IAllocationQuery go through ConditionOfStretch or ConditionOfStretches, which sum the in-use and
 * total clusters over the finding's stretches; any cluster in use marks the finding overwritten.
 */
#include "storage/finding_condition.h"

#include <algorithm>

#include "storage/recovery_engine.h"

namespace nuvarin {

// kUnknown and any value outside the enumeration both give "unknown".
const char* FindingConditionName(FindingCondition condition) {
  switch (condition) {
    case FindingCondition::kGood: return "good";
    case FindingCondition::kOverwritten: return "overwritten";
    case FindingCondition::kDamaged: return "damaged";
    case FindingCondition::kUncertain: return "uncertain";
    case FindingCondition::kEncrypted: return "encrypted";
    case FindingCondition::kUnsupported: return "compressed by Windows (not supported)";
    case FindingCondition::kUnknown: break;
  }
  return "unknown";
}

std::string FindingStateText(const FindingState& state) {
  std::string text = FindingConditionName(state.condition);
  if (state.condition == FindingCondition::kOverwritten) text += " " + std::to_string(state.overwrittenPercent) + "%";
  return text;
}

// Examples: 1 of 1000 gives (100 + 999) / 1000 = 1; 999 of 1000 rounds up to 100 and is held at
// 99.
uint32_t SharePercent(uint64_t part, uint64_t whole) {
  if (part == 0 || whole == 0) return 0;
  if (part >= whole) return 100;
  // Rounded up, and never 100 while some part is left.
  uint64_t percent = (part * 100 + whole - 1) / whole;
  return static_cast<uint32_t>(percent >= 100 ? 99 : percent);
}

FindingState ConditionOfStretch(IAllocationQuery* query, const FoundItem& item, uint64_t offset, uint64_t length) {
  std::vector<SourceStretch> one;
  // A zero length leaves the list empty, so the result rests on the content check alone.
  if (length != 0) one.push_back({offset, length});
  return ConditionOfStretches(query, item, one);
}

FindingState ConditionOfStretches(IAllocationQuery* query, const FoundItem& item,
                                  const std::vector<SourceStretch>& stretches) {
  FindingState state;
  // Folders stay unknown.
  if (item.isFolder) return state;
  const bool contentAgrees = item.contentCheck != 0;
  uint64_t inUse = 0;
  uint64_t total = 0;
  for (const SourceStretch& s : stretches) {
    uint64_t used = 0, clusters = 0;
    // The first stretch that cannot be answered ends the judgement: unknown, or damaged when the
    // content check failed.
    if (query == nullptr || !query->ClustersInUse(s.offset, s.length, used, clusters)) {
      // A part of the data the bitmap cannot speak for: no judgement.
      if (!contentAgrees) state.condition = FindingCondition::kDamaged;
      return state;
    }
    inUse += used;
    total += clusters;
  }
  if (inUse > 0) {
    state.condition = FindingCondition::kOverwritten;
    // The floor of 1 covers a total of 0, for which SharePercent reports 0. Example: 3 of 10 and 1
    // of 10 clusters in use give 4 of 20, which is 20%.
    state.overwrittenPercent = std::max<uint32_t>(1, SharePercent(inUse, total));
  } else {
    state.condition = contentAgrees ? FindingCondition::kGood : FindingCondition::kDamaged;
  }
  return state;
}

FindingState ConditionOfFinding(IFileRecoveryParse* engine, const FoundItem& item) {
  if (auto* judge = dynamic_cast<IFindingCondition*>(engine)) return judge->ConditionOf(item);
  FindingState state;
  // Without a judge, only a failed content check is known; everything else is unknown.
  if (!item.isFolder && item.contentCheck == 0) state.condition = FindingCondition::kDamaged;
  return state;
}

}  // namespace nuvarin
