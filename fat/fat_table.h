// The file allocation table of a volume as the scans read it: the copies the
// boot sector declares, compared once, and one view over them. Where the
// copies agree the view is simply the table. Where they disagree, the copy
// under which a folder's or file's chain holds is taken for that chain; a
// cluster counts as free only when no copy gives it to a chain; and an entry
// no copy can read is unknown, never free.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "fat/boot_values.h"
#include "fat/fat_copy.h"
#include "storage/retrying_read.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

class FatTable {
 public:
  static constexpr size_t kWindowBytes = 16u * 1024 * 1024;      // the first copy's window
  static constexpr size_t kCopyWindowBytes = 1024u * 1024;       // each further copy's
  static constexpr uint32_t kMaxCopies = 4;                      // copies read at most
  static constexpr size_t kMaxTrackedClusters = 1u << 20;        // disagreements kept by number
  static constexpr size_t kMaxChosenEntries = 1u << 20;          // entries taken from a chosen copy

  FatTable() = default;
  FatTable(const FatTable&) = delete;
  FatTable& operator=(const FatTable&) = delete;

  // Binds the table to the FATs of `geometry` on `device` and reads the first
  // window of the first copy. Without memory for it, chains are taken to be
  // contiguous.
  void Attach(const SectorDevice* device, const FatGeometry& geometry);
  void Release();
  // Sectors of the FATs that cannot be read are noted here while a report is
  // set.
  void SetReport(ScanReport* report);

  // The entry of `cluster` as the view gives it (FAT32 entries without their
  // 4 reserved bits). 87 for a cluster the FAT has no entry for; 30 when no
  // copy can be read there.
  int32_t ReadFatEntry(uint32_t cluster, uint32_t& value);
  // The entry exactly as copy `copy` holds it.
  int32_t ReadCopyEntry(uint32_t copy, uint32_t cluster, uint32_t& value);

  // True for an entry that marks the end of a chain.
  bool IsEndOfChain(uint32_t value) const;
  // True for the bad-cluster mark.
  bool IsBadMark(uint32_t value) const;
  // True when the entry of `cluster` reads as 0 (an unknown entry is not free).
  bool IsFree(uint32_t cluster) {
    uint32_t v;
    return ReadFatEntry(cluster, v) == 0 && v == 0;
  }

  // Next cluster of a chain, or 0 when the chain ends. A free entry (a
  // deleted file's cleared chain) continues into cluster + 1 when that is free
  // too. Numbers outside the volume's clusters and unknown entries end the
  // chain.
  uint32_t NextCluster(uint32_t cluster);

  const FatGeometry& Geometry() const { return geometry_; }
  uint32_t CopyCount() const { return static_cast<uint32_t>(copies_.size()); }

  // Reads every copy once, whole, and notes the clusters whose entries differ
  // (done on first need; the scans ask for it before they walk).
  void CompareCopies();
  bool Compared() const { return compared_; }
  // Clusters whose entries differ between the copies (each counted once).
  uint64_t DisagreeingClusters() const { return disagreeing_; }
  // The last cluster that some copy gives to a chain (or cannot say of); 0
  // before the comparison or on an empty volume.
  uint32_t LastInUse() const { return lastInUse_; }
  bool Disagrees(uint32_t cluster);

  // Which copy a chain is followed in. `expectedClusters` is the length the
  // chain must have (a file's size in clusters), 0 when unknown (a folder);
  // `fits` says whether a cluster may belong to the chain at all (a folder's
  // clusters read as directory entries), `isFirst` for its first one. Among
  // the copies whose chains differ, the first under which the chain holds
  // (every entry in use, an end mark at the end, the right length, every
  // cluster fitting) is taken, and the view follows it from then on.
  struct ChainChoice {
    bool copiesDiffer = false;  // the copies give this chain differently
    bool holds = false;         // the chosen copy's chain holds
    uint32_t copy = 0;          // the copy followed
  };
  using ClusterFits = std::function<bool(uint32_t cluster, bool isFirst)>;
  ChainChoice ChooseChain(uint32_t first, uint64_t expectedClusters, const ClusterFits& fits);

  // What the copies told the scan: for the scan report.
  FatCopyFacts Facts() const;

 private:
  // The copies whose entries look like a FAT at all (a copy overwritten
  // with other data is compared, but never followed).
  bool Credible(uint32_t copy) const { return copy < credible_.size() && credible_[copy]; }
  void NoteUse(uint32_t copy) { usedMask_ |= 1u << copy; }
  struct Walk {
    bool holds = false;
    bool touchesDisagreement = false;
    std::vector<std::pair<uint32_t, uint32_t>> differing;  // cluster, value in this copy
  };
  Walk WalkChain(uint32_t copy, uint32_t first, uint64_t expectedClusters, const ClusterFits& fits);

  const SectorDevice* device_ = nullptr;
  FatGeometry geometry_;
  ScanReport* report_ = nullptr;
  std::vector<std::unique_ptr<FatCopy>> copies_;

  bool compared_ = false;
  bool overflow_ = false;              // more disagreements than kept by number
  std::vector<uint32_t> disagreement_;  // sorted, while !overflow_
  uint64_t disagreeing_ = 0;
  uint32_t lastInUse_ = 0;
  std::vector<bool> credible_;
  // Entries of chains followed in another copy than the first.
  std::unordered_map<uint32_t, uint32_t> chosen_;
  uint32_t usedMask_ = 0;          // copies followed where the copies disagree
  uint64_t replacedSectors_ = 0;   // sectors of the first copy unreadable, read in another
};

}  // namespace nuvarin
