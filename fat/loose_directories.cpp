// Directory clusters in the free space that no walk of the tree reached: the
// later clusters of deleted folders whose chains are gone, which the search
// next to each folder did not find (they lie before it, or past what that
// search may read). The free clusters up to where the volume was written are
// read once, in long sequential runs; each cluster that reads as directory
// entries without a "." entry at its start is joined to the deleted folder
// whose listing it continues, told by a long name that runs across the
// boundary, by data that begins where the folder's data ends, or, for a
// folder whose last cluster is full without an end mark, by nearness. The
// files of the clusters no folder can be proved for are listed in the
// volume's lost-files folder.
#include <algorithm>

#include "storage/fat_entry.h"
#include "fat/entry_walk.h"
#include "fat/fast_fat_recovery.h"
#include "fat/volume_io.h"
#include "platform/error_codes.h"

namespace nuvarin {
namespace {

// Reads are at least this long (shorter runs of free clusters are read with
// the clusters around them), and at most the longer one.
constexpr uint64_t kMinRunBytes = 64 * 1024;
constexpr uint64_t kMaxRunBytes = 1024 * 1024;
// Rounds of joining: a folder joined to a loose cluster may run on again.
constexpr int kMaxJoinRounds = 64;
// Loose clusters looked at in all, whatever the volume holds.
constexpr uint64_t kMaxJoinSteps = 1u << 24;

struct Loose {
  uint32_t cluster = 0;
  bool claimed = false;
};

}  // namespace

int32_t CFastFatRecovery::SearchLooseDirectories() {
  const FatGeometry& g = geometry_;
  if (!g.valid || g.clusterBytes == 0) return 0;
  const auto started = std::chrono::steady_clock::now();
  looseFacts_.ran = true;
  struct Timing {
    LooseSearchFacts& facts;
    std::chrono::steady_clock::time_point started;
    ~Timing() { facts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); }
  } timing{looseFacts_, started};
  const uint64_t clusterBytes = g.clusterBytes;
  // Where the volume was written: its last cluster in use, the data of the
  // files listed, and the directory clusters read, with room after them for
  // the directory clusters written last.
  uint64_t written = std::max<uint64_t>(fat_.LastInUse(), subtreeEnd_);
  for (uint32_t c : directoryClusters_) written = std::max<uint64_t>(written, c);
  const uint64_t margin = std::max<uint64_t>(1024, g.clusterCount / 100);
  const uint64_t last = std::min<uint64_t>(g.MaxCluster(), written + margin);

  std::vector<Loose> loose;
  std::vector<LooseDirectoryCluster> info;
  std::vector<uint8_t> buffer(kMaxRunBytes + clusterBytes);
  auto usable = [&](uint64_t c) {
    return fat_.IsFree(static_cast<uint32_t>(c)) && directoryClusters_.count(static_cast<uint32_t>(c)) == 0;
  };
  const uint64_t gapClusters = std::max<uint64_t>(1, kMinRunBytes / clusterBytes);
  const uint64_t maxClusters = std::max<uint64_t>(1, kMaxRunBytes / clusterBytes);
  for (uint64_t at = 2; at <= last;) {
    while (at <= last && !usable(at)) ++at;
    if (at > last) break;
    // One read: free clusters with gaps of less than 64 KiB between them,
    // at most 1 MiB, at least 64 KiB where the volume has it.
    uint64_t end = at + 1, lastFree = at;
    while (end <= last && end - at < maxClusters && end - lastFree <= gapClusters) {
      if (usable(end)) lastFree = end;
      ++end;
    }
    end = lastFree + 1;
    while (end <= g.MaxCluster() && (end - at) * clusterBytes < kMinRunBytes && end - at < maxClusters) ++end;
    const uint64_t first = g.ClusterToSector(static_cast<uint32_t>(at));
    const uint64_t sectors = (end - at) * g.sectorsPerCluster;
    RetriedRead read = ReadVolumeSectorsRetrying(device_, g.bytesPerSector, first, sectors, buffer.data(), &report_);
    ++looseFacts_.reads;
    looseFacts_.bytesRead += sectors * g.bytesPerSector;
    if (read.result != kErrInvalidParameter) {
      for (uint64_t c = at; c < end && loose.size() < kMaxLooseClusters; ++c) {
        if (!usable(c)) continue;
        const uint64_t sector = first + (c - at) * g.sectorsPerCluster;
        if (read.Touches(sector, g.sectorsPerCluster)) continue;  // its unreadable sectors are reported
        const uint8_t* bytes = buffer.data() + (c - at) * clusterBytes;
        if (bytes[0] == 0 || StartsWithDotPair(bytes, clusterBytes) ||
            !MayBeDirectorySector(bytes, clusterBytes) || !LooksLikeDirectorySector(bytes, clusterBytes))
          continue;
        loose.push_back({static_cast<uint32_t>(c), false});
        info.push_back(DescribeLooseCluster(bytes, clusterBytes));
      }
    }
    at = end;
    if (int32_t answer = Tick(); answer != 0) return answer;
  }

  looseFacts_.clusters = loose.size();
  // Nearness counts forward from a folder's last cluster, round the end of
  // the volume (a writer that starts again at the front puts the rest there).
  uint64_t steps = 0;
  for (int round = 0; round < kMaxJoinRounds && !openDirectories_.empty(); ++round) {
    std::vector<OpenDirectory> open = std::move(openDirectories_);
    openDirectories_.clear();
    std::vector<int64_t> chosen(open.size(), -1);
    auto taken = [&](size_t k) { return loose[k].claimed || directoryClusters_.count(loose[k].cluster) != 0; };
    // The nearest loose cluster ahead of folder i that `fits` (they are in
    // the order of their clusters): after the data of the files its last
    // cluster lists, which the folder grew after.
    auto pick = [&](size_t i, auto&& fits) {
      if (loose.empty()) return;
      const uint32_t from = static_cast<uint32_t>(
          std::min<uint64_t>(std::max<uint64_t>(open[i].walk.cluster, open[i].listed.filesEnd), g.MaxCluster()));
      const size_t start = static_cast<size_t>(
          std::upper_bound(loose.begin(), loose.end(), from,
                           [](uint32_t c, const Loose& l) { return c < l.cluster; }) -
          loose.begin());
      for (size_t step = 0; step < loose.size() && steps < kMaxJoinSteps; ++step, ++steps) {
        const size_t k = (start + step) % loose.size();
        if (taken(k) || !fits(k)) continue;
        chosen[i] = static_cast<int64_t>(k);
        loose[k].claimed = true;
        return;
      }
    };
    // A long name that runs across the boundary, then data that begins where
    // the folder's data ends, then nearness; a cluster that goes on with a
    // long name no open folder began is some other folder's.
    for (size_t i = 0; i < open.size(); ++i) {
      if (!open[i].openChecksum) continue;
      pick(i, [&](size_t k) { return info[k].leadChecksum && *info[k].leadChecksum == *open[i].openChecksum; });
    }
    for (size_t i = 0; i < open.size(); ++i) {
      if (chosen[i] >= 0) continue;
      pick(i, [&](size_t k) { return !info[k].leadOpen && FollowsFiles(loose[k].cluster, info[k], open[i].listed); });
    }
    for (size_t i = 0; i < open.size(); ++i) {
      if (chosen[i] >= 0 || open[i].openChecksum) continue;
      pick(i, [&](size_t k) { return !info[k].leadOpen; });
    }
    // No other walk may take a chosen cluster before its folder goes on there.
    for (size_t i = 0; i < open.size(); ++i)
      if (chosen[i] >= 0) directoryClusters_.insert(loose[static_cast<size_t>(chosen[i])].cluster);
    bool joined = false;
    for (size_t i = 0; i < open.size(); ++i) {
      if (chosen[i] < 0) continue;
      joined = true;
      ResumeDirectory(std::move(open[i]), loose[static_cast<size_t>(chosen[i])].cluster);
      if (int32_t answer = Tick(); answer != 0) return answer;
    }
    if (!joined) break;
  }
  openDirectories_.clear();

  // What no folder can be proved for, in the lost-files folder.
  for (size_t k = 0; k < loose.size(); ++k) {
    if (directoryClusters_.count(loose[k].cluster) != 0) {
      ++looseFacts_.joined;
      continue;
    }
    ++looseFacts_.lost;
    ListLostCluster(loose[k].cluster);
    if (int32_t answer = Tick(); answer != 0) return answer;
  }
  openDirectories_.clear();
  return 0;
}

void CFastFatRecovery::ResumeDirectory(OpenDirectory open, uint32_t cluster) {
  DirectoryWalk& d = open.walk;
  d.cluster = cluster;
  ++d.clustersRead;
  // Found by its content alone, not through a chain.
  d.uncertain = d.uncertain || !d.inheritedDeleted;
  WalkDirectory(d);
}

void CFastFatRecovery::ListLostCluster(uint32_t cluster) {
  if (folders_.find(kLostFilesId) == folders_.end()) {
    FolderInfo& lost = folders_[kLostFilesId];
    lost.parentId = geometry_.rootCluster;
    lost.deleted = true;
    lost.name = kLostFilesName;
    levelCache_[kLostFilesId] = 1;
  }
  DirectoryWalk d;
  d.cluster = cluster;
  d.parentId = kLostFilesId;
  d.inheritedDeleted = true;
  // Its subfolders are scanned as their turn comes, not ahead of it.
  d.depth = kMaxAheadDepth;
  d.walk = EntryWalk(nullptr, 0, geometry_.isFat32);
  d.continuationBudget = kMaxContinuationReadsPerDirectory;
  WalkDirectory(d);
}

}  // namespace nuvarin
