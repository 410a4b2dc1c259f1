/*
 * Binds the allocation table's copies on a device and answers entry reads through one view over
 * them. A chain's entries already chosen by a copy are answered first; otherwise the first copy is
 * used, and another credible copy is asked where the first cannot be read or reads free at a
 * cluster where the copies disagree. NextCluster steps chains on top of this view, carrying a
 * deleted file's cleared chain into the next free cluster. The copies are compared on the first
 * read.
 */
#include "fat/fat_table.h"

#include <algorithm>

#include "platform/error_codes.h"

namespace nuvarin {

void FatTable::Attach(const SectorDevice* device, const FatGeometry& geometry) {
  ScanReport* report = report_;
  Release();
  report_ = report;
  device_ = device;
  geometry_ = geometry;
  if (!geometry.valid || device == nullptr) return;
  // At least one copy is read and at most four: a fatCount of 0 gives 1, and 6 gives 4.
  const uint32_t count = std::min<uint32_t>(std::max<uint32_t>(geometry.fatCount, 1), kMaxCopies);
  for (uint32_t k = 0; k < count; ++k) {
    auto copy = std::make_unique<FatCopy>();
    // The first copy, which most reads go to, gets the 16 MiB window; each further copy gets 1
    // MiB.
    copy->Attach(device, geometry, k, k == 0 ? kWindowBytes : kCopyWindowBytes, report_);
    copies_.push_back(std::move(copy));
  }
  copies_.front()->Usable();
}

void FatTable::Release() {
  copies_.clear();
  device_ = nullptr;
  geometry_ = FatGeometry();
  compared_ = overflow_ = false;
  disagreement_.clear();
  disagreement_.shrink_to_fit();
  disagreeing_ = 0;
  lastInUse_ = 0;
  credible_.clear();
  chosen_.clear();
  usedMask_ = 0;
  replacedSectors_ = 0;
}

void FatTable::SetReport(ScanReport* report) {
  report_ = report;
  for (auto& copy : copies_) copy->SetReport(report);
}

int32_t FatTable::ReadCopyEntry(uint32_t copy, uint32_t cluster, uint32_t& value) {
  value = 0;
  if (copy >= copies_.size()) return kErrInvalidParameter;
  return copies_[copy]->ReadEntry(cluster, value);
}

int32_t FatTable::ReadFatEntry(uint32_t cluster, uint32_t& value) {
  value = 0;
  if (!geometry_.valid || copies_.empty()) return kErrInvalidParameter;
  // The copies are compared before the first entry is given out, so that
  // every reader of the view sees the same table.
  if (!compared_) CompareCopies();
  if (!chosen_.empty()) {
    if (auto it = chosen_.find(cluster); it != chosen_.end()) {
      value = it->second;
      return kOk;
    }
  }
  uint32_t first = 0;
  const int32_t rc = copies_[0]->ReadEntry(cluster, first);
  // With no entry for this cluster, the other copies are not asked.
  if (rc == kErrInvalidParameter) return rc;
  // A non-zero entry in the first copy is kept even where the copies disagree.
  if (rc == kOk && (first != 0 || !Disagrees(cluster))) {
    value = first;
    return kOk;
  }
  // Unreadable in the first copy, or free there while the copies disagree:
  // a cluster another copy gives to a chain is not free.
  for (uint32_t k = 1; k < copies_.size(); ++k) {
    if (compared_ && !Credible(k)) continue;
    uint32_t other = 0;
    if (copies_[k]->ReadEntry(cluster, other) != kOk) continue;
    if (rc != kOk || other != 0) {
      // Records that this copy was followed where the first copy gave the cluster as free.
      if (rc == kOk) NoteUse(k);
      value = other;
      return kOk;
    }
  }
  // If the first copy read the cluster as free and no other copy gives it to a chain, this is kOk
  // with value 0.
  return rc;
}

bool FatTable::IsEndOfChain(uint32_t value) const {
  switch (geometry_.type) {
    case FatType::kFat12: return value >= 0x0FF8;
    case FatType::kFat16: return value >= 0xFFF8;
    default: return value >= 0x0FFFFFF8;
  }
}

bool FatTable::IsBadMark(uint32_t value) const {
  switch (geometry_.type) {
    case FatType::kFat12: return value == 0x0FF7;
    case FatType::kFat16: return value == 0xFFF7;
    default: return value == 0x0FFFFFF7;
  }
}

uint32_t FatTable::NextCluster(uint32_t cluster) {
  uint32_t value;
  if (ReadFatEntry(cluster, value) != kOk) return 0;
  if (value == 0) {
    uint32_t following;
    // The sum is widened so that the largest cluster number cannot wrap to 0.
    if (!geometry_.IsDataCluster(static_cast<uint64_t>(cluster) + 1)) return 0;
    // For example, free 100 with free 101 gives 101; if 101 is in use, the chain ends at 100.
    if (ReadFatEntry(cluster + 1, following) != kOk || following != 0) return 0;
    return cluster + 1;
  }
  if (IsEndOfChain(value)) return 0;
  // Bad-cluster marks and numbers past the last cluster end the chain.
  if (!geometry_.IsDataCluster(value)) return 0;
  return value;
}

}  // namespace nuvarin
