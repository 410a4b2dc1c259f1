// The copies of the allocation table side by side: one sequential read of
// every copy to find the clusters whose entries differ, and the choice of the
// copy a chain is followed in where they do.
#include <algorithm>
#include <new>

#include "fat/fat_table.h"
#include "fat/volume_io.h"
#include "platform/error_codes.h"

namespace nuvarin {
namespace {

constexpr size_t kCompareChunkBytes = 1024u * 1024;
// A folder has at most 65,536 entries of 32 bytes.
constexpr uint64_t kMaxDirectoryBytes = 65536ull * 32;

}  // namespace

bool FatTable::Disagrees(uint32_t cluster) {
  if (!compared_ || disagreeing_ == 0) return false;
  if (!overflow_) return std::binary_search(disagreement_.begin(), disagreement_.end(), cluster);
  // Too many to keep: the copies are asked again.
  bool any = false;
  uint32_t seen = 0;
  for (uint32_t k = 0; k < copies_.size(); ++k) {
    if (!Credible(k)) continue;
    uint32_t v;
    if (copies_[k]->ReadEntry(cluster, v) != kOk) continue;
    if (any && v != seen) return true;
    any = true;
    seen = v;
  }
  return false;
}

void FatTable::CompareCopies() {
  if (compared_ || !geometry_.valid || copies_.empty()) return;
  compared_ = true;
  const size_t n = copies_.size();
  credible_.assign(n, true);
  if (device_ == nullptr) return;
  const FatGeometry& g = geometry_;
  const uint32_t bps = g.bytesPerSector;
  const size_t width = FatEntryWidth(g.type);
  // Only the entries of clusters the volume has are read. A single copy is
  // read as well: where the last cluster in use lies.
  uint64_t lastCluster = g.MaxCluster();
  for (const auto& copy : copies_) lastCluster = std::min<uint64_t>(lastCluster, copy->Entries() - 1);
  if (lastCluster < 2) return;
  const uint64_t neededBytes = FatEntryOffset(g.type, static_cast<uint32_t>(lastCluster)) + width;
  const uint64_t neededSectors = std::min<uint64_t>((neededBytes + bps - 1) / bps, g.sectorsPerFat);
  // A 12-bit entry may span two sectors: such a table is read in one piece
  // (it holds at most 4,084 clusters).
  const uint64_t chunkSectors =
      g.type == FatType::kFat12 ? neededSectors : std::max<uint64_t>(1, kCompareChunkBytes / bps);

  std::vector<std::unique_ptr<uint8_t[]>> buffers(n);
  for (auto& b : buffers) {
    b.reset(new (std::nothrow) uint8_t[chunkSectors * bps]);
    if (!b) return;  // no memory: the copies stay uncompared
  }
  std::vector<uint64_t> invalid(n, 0);
  // Clusters free in the first copy that another gives to a chain: the view
  // takes them as in use, which follows that copy.
  std::vector<uint64_t> inUseElsewhere(n, 0);
  std::vector<RetriedRead> reads(n);
  std::vector<bool> readable(n);
  std::vector<uint32_t> values(n);
  const uint64_t sourceSectors = VolumeSectorsOf(*device_, bps);
  uint64_t compared = 0;
  for (uint64_t at = 0; at < neededSectors; at += chunkSectors) {
    const uint64_t count = std::min(chunkSectors, neededSectors - at);
    for (size_t k = 0; k < n; ++k) {
      const uint64_t first = copies_[k]->FirstSector() + at;
      if (first >= sourceSectors || count > sourceSectors - first) {
        reads[k] = RetriedRead();
        reads[k].result = kErrInvalidParameter;  // past the end of the source: unknown
        continue;
      }
      reads[k] = ReadVolumeSectorsRetrying(*device_, bps, first, count, buffers[k].get(), report_);
    }
    // Sectors of the first copy that could not be read, but could in another.
    if (reads[0].result != kErrInvalidParameter) {
      for (const SectorRange& r : reads[0].unreadable) {
        for (uint64_t s = r.first; s < r.first + r.count; ++s) {
          const uint64_t rel = s - copies_[0]->FirstSector();
          for (size_t k = 1; k < n; ++k) {
            if (reads[k].result != kErrInvalidParameter && !reads[k].Touches(copies_[k]->FirstSector() + rel, 1)) {
              ++replacedSectors_;
              break;
            }
          }
        }
      }
    }
    const uint64_t base = at * bps;
    const uint64_t end = base + count * bps;
    uint64_t cluster = g.type == FatType::kFat12 ? 2 : std::max<uint64_t>(2, base / width);
    for (; cluster <= lastCluster; ++cluster) {
      const uint64_t offset = FatEntryOffset(g.type, static_cast<uint32_t>(cluster));
      if (offset + width > end) break;
      const uint64_t firstRel = offset / bps, lastRel = (offset + width - 1) / bps;
      size_t known = 0;
      for (size_t k = 0; k < n; ++k) {
        readable[k] = reads[k].result != kErrInvalidParameter &&
                      !reads[k].Touches(copies_[k]->FirstSector() + firstRel, lastRel - firstRel + 1) &&
                      DecodeFatEntry(g.type, buffers[k].get(), static_cast<size_t>(count * bps), base,
                                     static_cast<uint32_t>(cluster), values[k]);
        // Unknown entries may be in use as well.
        if (!readable[k] || values[k] != 0) lastInUse_ = static_cast<uint32_t>(cluster);
        if (!readable[k]) continue;
        ++known;
        const uint32_t v = values[k];
        if (v != 0 && !IsEndOfChain(v) && !IsBadMark(v) && !g.IsDataCluster(v)) ++invalid[k];
      }
      ++compared;
      if (known < 2) continue;
      bool differ = false;
      const uint32_t* reference = nullptr;
      for (size_t k = 0; k < n && !differ; ++k) {
        if (!readable[k]) continue;
        if (reference == nullptr) {
          reference = &values[k];
        } else {
          differ = values[k] != *reference;
        }
      }
      if (!differ) continue;
      ++disagreeing_;
      if (readable[0] && values[0] == 0) {
        for (size_t k = 1; k < n; ++k) inUseElsewhere[k] += readable[k] && values[k] != 0 ? 1 : 0;
      }
      if (overflow_) continue;
      if (disagreement_.size() >= kMaxTrackedClusters) {
        overflow_ = true;
        disagreement_.clear();
        disagreement_.shrink_to_fit();
        continue;
      }
      disagreement_.push_back(static_cast<uint32_t>(cluster));
    }
  }
  // A copy with many numbers no chain can hold is not a copy of this table
  // any more (other data was written over it).
  const uint64_t tolerated = std::max<uint64_t>(16, compared / 1000);
  for (size_t k = 1; k < n; ++k) {
    credible_[k] = invalid[k] <= tolerated;
    if (credible_[k] && inUseElsewhere[k] != 0) NoteUse(static_cast<uint32_t>(k));
  }
}

FatTable::Walk FatTable::WalkChain(uint32_t copy, uint32_t first, uint64_t expectedClusters,
                                   const ClusterFits& fits) {
  Walk w;
  const FatGeometry& g = geometry_;
  const uint64_t limit = expectedClusters != 0
                             ? expectedClusters
                             : std::max<uint64_t>(1, kMaxDirectoryBytes / std::max<uint32_t>(g.clusterBytes, 1));
  uint32_t c = first;
  w.holds = true;
  for (uint64_t steps = 1;; ++steps) {
    uint32_t v;
    if (copies_[copy]->ReadEntry(c, v) != kOk) {
      w.holds = false;
      break;
    }
    if (Disagrees(c)) {
      w.touchesDisagreement = true;
      if (w.differing.size() < kMaxChosenEntries) w.differing.emplace_back(c, v);
    }
    if (IsEndOfChain(v)) {
      if (expectedClusters != 0 && steps != expectedClusters) w.holds = false;
      break;
    }
    // Free, bad, outside the volume, longer than the file or the format
    // allows (which a loop is too), or a cluster that cannot be this chain's.
    if (v == 0 || IsBadMark(v) || !g.IsDataCluster(v) || steps >= limit || (fits && !fits(v, false))) {
      w.holds = false;
      break;
    }
    c = v;
  }
  return w;
}

FatTable::ChainChoice FatTable::ChooseChain(uint32_t first, uint64_t expectedClusters, const ClusterFits& fits) {
  ChainChoice choice;
  if (!geometry_.valid || !geometry_.IsDataCluster(first)) return choice;
  CompareCopies();
  if (copies_.size() < 2 || disagreeing_ == 0) return choice;
  // First the entries alone: most chains lie where the copies agree.
  bool touches = false;
  for (uint32_t k = 0; k < copies_.size() && !touches; ++k)
    if (Credible(k)) touches = WalkChain(k, first, expectedClusters, nullptr).touchesDisagreement;
  if (!touches) return choice;
  choice.copiesDiffer = true;
  const bool firstFits = !fits || fits(first, true);
  std::vector<Walk> walks(copies_.size());
  for (uint32_t k = 0; k < copies_.size(); ++k) {
    if (!Credible(k)) continue;
    walks[k] = WalkChain(k, first, expectedClusters, fits);
    walks[k].holds = walks[k].holds && firstFits;
    if (walks[k].holds && !choice.holds) {
      choice.holds = true;
      choice.copy = k;
    }
  }
  // The view follows the chosen copy along this chain from now on.
  for (const auto& [cluster, value] : walks[choice.copy].differing) {
    if (chosen_.size() >= kMaxChosenEntries) break;
    chosen_[cluster] = value;
  }
  NoteUse(choice.copy);
  return choice;
}

FatCopyFacts FatTable::Facts() const {
  FatCopyFacts facts;
  if (!compared_) return facts;
  facts.copies = static_cast<uint32_t>(copies_.size());
  facts.disagreeingClusters = disagreeing_;
  facts.usedMask = usedMask_;
  facts.replacedSectors = replacedSectors_;
  return facts;
}

}  // namespace nuvarin
