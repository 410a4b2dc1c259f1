// How intact a finding is, judged when the findings are listed from the
// volume as it is now: its content check and the volume's allocation bitmap.
// Engines that can tell implement IFindingCondition beside
// IFileRecoveryParse; callers ask for it with dynamic_cast and show
// "unknown" for engines without it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "storage/found_item.h"

namespace nuvarin {

enum class FindingCondition : uint8_t {
  kUnknown,      // the engine cannot tell (no bitmap, a folder, no clusters known)
  kGood,         // the content check passes and no cluster belongs to a live file
  kOverwritten,  // some of its clusters now belong to live files (see share)
  kDamaged,      // its first bytes do not match its type
  kUncertain,    // recovery skips clusters in use to complete it: a guess
  kEncrypted,    // encrypted with its owner's key: not readable without it
  kUnsupported,  // compressed by Windows in a form this program cannot read back
};

struct FindingState {
  FindingCondition condition = FindingCondition::kUnknown;
  // Overwritten: the share of its clusters that live files hold, in percent
  // (1 to 100; a share below one percent counts as 1). 0 otherwise.
  uint32_t overwrittenPercent = 0;
};

// "good", "overwritten", "damaged", "uncertain", "unknown", "encrypted",
// "compressed by Windows (not supported)".
const char* FindingConditionName(FindingCondition condition);
// The name, with the share for an overwritten finding: "overwritten 40%".
std::string FindingStateText(const FindingState& state);
// Percent of `part` in `whole`, rounded up so that any part shows (0 for none).
uint32_t SharePercent(uint64_t part, uint64_t whole);

class IFindingCondition {
 public:
  virtual ~IFindingCondition() = default;
  // The condition of a finding this engine wrote (or, for a composite engine,
  // one of its member engines). Reads the volume; never fails: what cannot be
  // judged is unknown.
  virtual FindingState ConditionOf(const FoundItem& item) = 0;
};

// Engines that know their volume's allocation say how much of a stretch of
// the source live files hold now (the deep scan asks them for the findings of
// its searches, which know no bitmap of their own).
class IAllocationQuery {
 public:
  virtual ~IAllocationQuery() = default;
  // The clusters that the bytes [offset, offset + length) of the source
  // touch, and how many of them are in use. False without a bitmap or when
  // the stretch lies outside the volume's clusters.
  virtual bool ClustersInUse(uint64_t offset, uint64_t length, uint64_t& inUse, uint64_t& total) = 0;
};

// The condition of a finding whose data lies in one stretch of the source
// (a carved file, a file read as contiguous clusters): overwritten when live
// files hold part of it, else by its content check.
FindingState ConditionOfStretch(IAllocationQuery* query, const FoundItem& item, uint64_t offset, uint64_t length);
// The same for data in several stretches (the runs of an NTFS record).
struct SourceStretch {
  uint64_t offset = 0;
  uint64_t length = 0;
};
FindingState ConditionOfStretches(IAllocationQuery* query, const FoundItem& item,
                                  const std::vector<SourceStretch>& stretches);

// The condition of `item` from what its engine offers: its IFindingCondition
// when `engine` has one, else unknown (damaged when the content check failed).
class IFileRecoveryParse;
FindingState ConditionOfFinding(IFileRecoveryParse* engine, const FoundItem& item);

}  // namespace nuvarin
