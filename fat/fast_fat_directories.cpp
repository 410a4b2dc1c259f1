// The directory walk of the deleted-file scan: one directory from its first
// cluster on, cluster by cluster, with the chain taken from the allocation
// table where it holds and found again where it does not (a deleted folder's
// cleared chain, a live folder's chain that damage to the table broke).
#include <algorithm>

#include "storage/fat_entry.h"
#include "fat/entry_walk.h"
#include "fat/fast_fat_recovery.h"
#include "fat/volume_io.h"
#include "platform/error_codes.h"

namespace nuvarin {

bool CFastFatRecovery::TableHoldsCluster(uint32_t cluster) {
  uint32_t value;
  if (fat_.ReadFatEntry(cluster, value) != kOk || value == 0 || fat_.IsBadMark(value)) return false;
  return fat_.IsEndOfChain(value) || geometry_.IsDataCluster(value);
}

// The first sector of a folder's first cluster: "." naming the cluster itself
// and ".." naming the folder it lies in (0 or the root cluster for the root).
bool CFastFatRecovery::DotsName(uint32_t cluster, uint32_t parent, const std::vector<uint8_t>& sector) const {
  if (!StartsWithDotPair(sector.data(), sector.size())) return false;
  ByteReader r(sector.data(), sector.size());
  const bool fat32 = geometry_.isFat32;
  if (EntryFirstCluster(r, fat32) != cluster) return false;
  const uint32_t dotdot = EntryFirstCluster(r.from(kFatEntrySize), fat32);
  if (IsRootId(parent)) return IsRootId(dotdot);
  return dotdot == parent;
}

// Whether a cluster can belong to a live folder's chain: its first cluster
// starts with the folder's own "." and ".."; a later one reads as directory
// entries (or was never written), and starts no other folder.
bool CFastFatRecovery::FitsDirectory(uint32_t folder, uint32_t parent, uint32_t cluster, bool isFirst) {
  std::vector<uint8_t> sector;
  if (!geometry_.IsDataCluster(cluster) || !ReadOneSector(geometry_.ClusterToSector(cluster), sector)) return false;
  if (isFirst) return cluster == geometry_.rootCluster ? LooksLikeDirectorySector(sector.data(), sector.size())
                                                      : DotsName(folder, parent, sector);
  if (StartsWithDotPair(sector.data(), sector.size())) return false;
  if (std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; })) return true;
  return LooksLikeDirectorySector(sector.data(), sector.size());
}

int32_t CFastFatRecovery::ScanDirectory(uint32_t cluster, uint32_t depth) {
  const FatGeometry& g = geometry_;
  DirectoryWalk d;
  d.fixedRoot = !g.isFat32 && cluster == 0;
  if (!d.fixedRoot && !g.IsDataCluster(cluster)) return kErrInvalidParameter;
  d.cluster = cluster;
  d.parentId = cluster;
  d.depth = depth;
  d.walk = EntryWalk(nullptr, 0, g.isFat32);
  d.continuationBudget = kMaxContinuationReadsPerDirectory;
  uint32_t parent = g.rootCluster;
  if (auto it = folders_.find(cluster); it != folders_.end()) {
    d.checkDots = true;
    d.inheritedDeleted = it->second.deleted;
    parent = it->second.parentId;
  }
  if (!d.fixedRoot && !d.inheritedDeleted) {
    // A live folder: where the copies of the table disagree, its chain is
    // followed in the copy under which it holds.
    const uint32_t folder = cluster;
    (void)fat_.ChooseChain(cluster, 0, [&](uint32_t c, bool isFirst) {
      return FitsDirectory(folder, parent, c, isFirst);
    });
    // The folder's entry names its first cluster: it is read as the folder
    // even where the table calls it free or bad, if its "." and ".." say so;
    // what it lists then rests on that.
    if (!TableHoldsCluster(cluster)) {
      d.uncertain = true;
      if (cluster != g.rootCluster) {
        std::vector<uint8_t> sector;
        if (!ReadOneSector(g.ClusterToSector(cluster), sector) || !DotsName(cluster, parent, sector)) {
          report_.AddMalformedClusters();
          return kOk;
        }
      }
    }
  }
  return WalkDirectory(d);
}

int32_t CFastFatRecovery::WalkDirectory(DirectoryWalk& d) {
  const FatGeometry& g = geometry_;
  const uint64_t bufferBytes =
      d.fixedRoot ? static_cast<uint64_t>(g.rootDirSectors) * g.bytesPerSector : g.clusterBytes;
  if (bufferBytes == 0) return kErrInvalidParameter;
  std::vector<uint8_t> buffer(bufferBytes);
  const uint64_t maxClusters = std::max<uint64_t>(1, kMaxDirectoryBytes / bufferBytes);
  for (; d.clustersRead < maxClusters; ++d.clustersRead) {
    const uint32_t cluster = d.cluster;
    const uint64_t sector = g.ClusterToSector(cluster);
    const uint64_t n = d.clustersRead;
    // An unreadable sector costs only the entries it holds.
    RetriedRead read =
        ReadVolumeSectorsRetrying(device_, g.bytesPerSector, sector, bufferBytes / g.bytesPerSector, buffer.data(),
                                  &report_);
    if (read.result == kErrInvalidParameter) return read.result;
    if (read.Touches(sector, 1) && n == 0) {
      // The "." and ".." entries cannot be checked: keep reading the
      // directory, as its entry in the parent says it is one.
      d.checkDots = false;
    }
    if (!d.fixedRoot) directoryClusters_.insert(cluster);
    // Where the data of this cluster's files ends (taken as contiguous).
    ListedData listed;
    uint64_t& filesEnd = listed.filesEnd;
    uint64_t& dataEnd = listed.dataEnd;
    subtreeEnd_ = std::max<uint64_t>(subtreeEnd_, uint64_t{cluster} + 1);
    // Subfolders this cluster lists, in the order of their entries.
    std::vector<uint32_t> subfolders;
    // A subdirectory whose first cluster no longer starts with "." and ".."
    // was reused by other data: expected of a deleted folder, a malformed
    // directory cluster in a live one.
    if (d.checkDots && n == 0 && cluster != g.rootCluster && !StartsWithDotPair(buffer.data(), buffer.size())) {
      if (!d.inheritedDeleted) report_.AddMalformedClusters();
      return kOk;
    }
    // A cleared chain that runs into the first cluster of another folder has
    // left this directory: that folder is scanned on its own.
    if (n > 0 && StartsWithDotPair(buffer.data(), buffer.size())) return kOk;
    // The entries of each readable stretch of the cluster are walked; an
    // unreadable sector costs its own entries, and no long name is carried
    // across it.
    const uint64_t sectorsInBuffer = bufferBytes / g.bytesPerSector;
    for (uint64_t from = 0; from < sectorsInBuffer && !d.walk.Ended();) {
      if (read.Touches(sector + from, 1)) {
        d.walk = EntryWalk(buffer.data(), 0, g.isFat32);
        ++from;
        continue;
      }
      uint64_t to = from + 1;
      while (to < sectorsInBuffer && !read.Touches(sector + to, 1)) ++to;
      const size_t base = static_cast<size_t>(from * g.bytesPerSector);
      d.walk.Feed(buffer.data() + base, static_cast<size_t>((to - from) * g.bytesPerSector));
      for (WalkedEntry w; d.walk.Next(w);) {
        const uint64_t entrySector = sector + (base + w.offset) / g.bytesPerSector;
        const ByteReader& e = w.entry;
        switch (w.kind) {
          case WalkedEntry::Kind::kDot: d.parentId = w.firstCluster; break;
          case WalkedEntry::Kind::kDotDot: break;
          case WalkedEntry::Kind::kFolder: {
            uint32_t first = w.firstCluster;
            if (g.isFat32 && w.deleted && e.le16(20) == 0) first = FindFolderHighWord(e.le16(26));
            if (first != 0 && first != d.parentId && first != g.rootCluster && g.IsDataCluster(first)) {
              FolderInfo& info = folders_[first];
              info.parentId = d.parentId;
              info.deleted = w.deleted || d.inheritedDeleted;
              info.times = EntryTimes(e);
              info.entrySector = entrySector;
              info.name = std::move(w.name);
              queue_.push_back(first);
              if (first > cluster) subfolders.push_back(first);
              // Listed in the lost-files folder, whatever its ".." says.
              if (d.parentId == kLostFilesId) levelCache_[first] = 2;
            }
            break;
          }
          case WalkedEntry::Kind::kFile: {
            if (w.deleted || d.inheritedDeleted)
              WriteFileRecord(e, w.name, w.possibleName, d.parentId, entrySector, d.uncertain);
            const uint32_t first = w.firstCluster;
            if (g.IsDataCluster(first)) {
              const uint64_t end = first + (e.le32(28) + uint64_t{g.clusterBytes} - 1) / g.clusterBytes;
              dataEnd = std::max(dataEnd, end);
              if (first > cluster) filesEnd = std::max(filesEnd, end);
              if (e.le32(28) != 0) listed.lastEnd = end;
            }
            break;
          }
        }
      }
      from = to;
    }
    const bool ended = d.walk.Ended();
    std::optional<uint8_t> openChecksum;
    if (auto chain = d.walk.OpenChainAtEnd()) openChecksum = chain->checksum;
    subtreeEnd_ = std::max(subtreeEnd_, dataEnd);
    if (ended || d.fixedRoot) break;
    // A folder copied whole is written tree first: a deleted subfolder made
    // after the files of this cluster holds the data before this directory's
    // next files, so it is scanned now and its end taken as their start.
    const bool cleared = d.inheritedDeleted && fat_.IsFree(cluster);
    if (cleared && d.depth < kMaxAheadDepth) {
      for (uint32_t sub : subfolders) {
        if (sub < dataEnd || !scanned_.insert(sub).second) continue;
        const uint64_t outer = subtreeEnd_;
        subtreeEnd_ = 0;
        ScanDirectory(sub, d.depth + 1);
        filesEnd = std::max(filesEnd, subtreeEnd_);
        dataEnd = std::max(dataEnd, subtreeEnd_);
        subtreeEnd_ = std::max(outer, subtreeEnd_);
      }
    }
    uint32_t next = 0;
    if (cleared) {
      // A deleted folder's chain is cleared: its next cluster is a later free
      // cluster that still reads as the rest of this directory.
      next = FindDirectoryContinuation(cluster, listed, openChecksum, d.continuationBudget, false, false);
    } else if (d.inheritedDeleted) {
      next = fat_.NextCluster(cluster);
    } else {
      uint32_t value = 0;
      const bool known = fat_.ReadFatEntry(cluster, value) == kOk;
      if (known && fat_.IsEndOfChain(value)) break;
      if (known && value != cluster && g.IsDataCluster(value)) {
        next = value;
      } else {
        // The table lost this live folder's chain here (a free or bad entry,
        // or a number no chain continues with): its next cluster reads as
        // the rest of the directory, free or the head of a chain no cluster
        // leads to. What it lists rests on that guess.
        d.uncertain = true;
        next = FindDirectoryContinuation(cluster, listed, openChecksum, d.continuationBudget, true, true);
      }
    }
    if (next == 0 || next == cluster) {
      // The directory goes on somewhere (no end mark was met): the search of
      // the free space for loose directory clusters may find where.
      if (next == 0 && (cleared || d.uncertain)) KeepOpenDirectory(d, listed, openChecksum);
      break;
    }
    d.cluster = next;
  }
  return kOk;
}

void CFastFatRecovery::WriteFileRecord(const ByteReader& e, const std::string& name,
                                       const std::string& possibleName, uint32_t parentId, uint64_t entrySector,
                                       bool uncertain) {
  const FatGeometry& g = geometry_;
  uint32_t first = EntryFirstCluster(e, g.isFat32);
  if (g.isFat32 && e.u8(0) == kFatDeletedMark && e.le16(20) == 0) first = FindFileHighWord(name, e.le16(26));
  uint32_t check = ContentCheck(name, first);
  uint32_t level = FolderLevel(parentId);
  EntryTimeValues times = EntryTimes(e);

  uint32_t itemId = 0;
  FoundItem* record = store_->AppendItem(itemId);
  if (record == nullptr) return;
  record->driveLetter = driveLetter_;
  record->sourceKind = kSourceFastFat;
  record->isFolder = 0;
  record->isDeleted = 0;
  record->contentCheck = check;
  record->itemId = itemId;
  record->objectId = first;
  record->clusterSize = g.clusterBytes;
  record->creationTime = times.creation;
  record->accessTime = times.access;
  record->modificationTime = times.modification;
  record->size = e.le32(28);
  record->dataStartSector = g.firstDataSector;
  record->entrySector = entrySector;
  record->volumeStartSector = g.volumeStart;
  record->SetName(name);
  record->SetNotes(possibleName, uncertain);
  store_->AddRelation(MakeRelationKey(level, parentId), itemId, first, nullptr);
  MarkNeededFolders(parentId);
}

}  // namespace nuvarin
