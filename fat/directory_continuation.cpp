// The next cluster of a deleted FAT directory whose chain was cleared. Its
// later clusters are free clusters that still read as directory entries; which
// one continues this directory is told by where its files' data begins (right
// after the data of the files listed so far) or by a long name that the
// cluster before left open. Writers place them differently: a directory that
// grows while each file is written gets its next cluster right after that
// data; one copied whole gets its clusters after all of the folder's data.
#include <algorithm>
#include <new>

#include "storage/fat_entry.h"
#include "fat/entry_walk.h"
#include "fat/fast_fat_recovery.h"
#include "fat/volume_io.h"
#include "platform/error_codes.h"

namespace nuvarin {

const CFastFatRecovery::LooseDirectoryCluster* CFastFatRecovery::ReadLooseCluster(uint32_t cluster,
                                                                                   std::vector<uint8_t>& buffer,
                                                                                   bool& unreadable) {
  unreadable = false;
  const FatGeometry& g = geometry_;
  if (looseChecked_.size() != uint64_t{g.MaxCluster()} + 1) {
    try {
      looseChecked_.assign(uint64_t{g.MaxCluster()} + 1, false);
    } catch (const std::bad_alloc&) {
      looseChecked_.clear();
      return nullptr;
    }
  }
  if (looseChecked_[cluster]) {
    unreadable = looseUnreadable_.count(cluster) != 0;
    auto it = looseClusters_.find(cluster);
    return it == looseClusters_.end() ? nullptr : &it->second;
  }
  looseChecked_[cluster] = true;
  const uint64_t first = g.ClusterToSector(cluster);
  // The first sector alone rules out most clusters of file data. A cluster
  // that cannot be read whole cannot be told apart; its unreadable sectors
  // are in the report.
  auto cannotRead = [&]() -> const LooseDirectoryCluster* {
    looseUnreadable_.insert(cluster);
    unreadable = true;
    return nullptr;
  };
  if (!ReadOneSector(first, buffer)) return cannotRead();
  if (buffer[0] == 0 || StartsWithDotPair(buffer.data(), buffer.size()) ||
      !LooksLikeDirectorySector(buffer.data(), buffer.size()))
    return nullptr;
  buffer.assign(g.clusterBytes, 0);
  if (ReadVolumeSectorsRetrying(device_, g.bytesPerSector, first, g.sectorsPerCluster, buffer.data(), &report_)
          .result != kOk)
    return cannotRead();
  if (!LooksLikeDirectorySector(buffer.data(), buffer.size())) return nullptr;
  const LooseDirectoryCluster loose = DescribeLooseCluster(buffer.data(), buffer.size());
  return &looseClusters_.emplace(cluster, loose).first->second;
}

bool CFastFatRecovery::IsChainHead(uint32_t cluster) {
  const FatGeometry& g = geometry_;
  if (!ledToBuilt_) {
    ledToBuilt_ = true;
    try {
      ledTo_.assign((uint64_t{g.MaxCluster()} + 8) / 8, 0);
    } catch (const std::bad_alloc&) {
      ledTo_.clear();
    }
    for (uint64_t c = 2; !ledTo_.empty() && c <= g.MaxCluster(); ++c) {
      uint32_t value;
      if (fat_.ReadFatEntry(static_cast<uint32_t>(c), value) != kOk || fat_.IsEndOfChain(value) ||
          !g.IsDataCluster(value))
        continue;
      ledTo_[value / 8] |= static_cast<uint8_t>(1u << (value % 8));
    }
  }
  if (ledTo_.empty() || !g.IsDataCluster(cluster) || !TableHoldsCluster(cluster)) return false;
  return (ledTo_[cluster / 8] & (1u << (cluster % 8))) == 0;
}

void CFastFatRecovery::KeepOpenDirectory(const DirectoryWalk& walk, const ListedData& listed,
                                         std::optional<uint8_t> openChecksum) {
  if (openDirectories_.size() >= kMaxOpenDirectories) return;
  openDirectories_.push_back(OpenDirectory{walk, listed, openChecksum});
}

CFastFatRecovery::LooseDirectoryCluster CFastFatRecovery::DescribeLooseCluster(const uint8_t* bytes,
                                                                               size_t length) const {
  LooseDirectoryCluster loose;
  if (length < kFatEntrySize) return loose;
  ByteReader lead(bytes, kFatEntrySize);
  if (bytes[11] == kFatAttrLongName) {
    loose.leadChecksum = bytes[13];
    loose.leadIsPart = true;
  } else if (bytes[0] != kFatDeletedMark) {
    loose.leadChecksum = ShortNameChecksum(lead);
  }
  EntryWalk walk(bytes, length, geometry_.isFat32);
  bool first = true;
  for (WalkedEntry w; walk.Next(w);) {
    // The parts it begins with are not all of its first entry's name.
    if (first && loose.leadIsPart && !w.possibleName.empty()) loose.leadOpen = true;
    first = false;
    if (w.kind != WalkedEntry::Kind::kFile || w.firstCluster == 0) continue;
    loose.firstFile = w.firstCluster;
    // A deleted FAT32 entry may have lost its high word.
    loose.firstFileLowOnly = geometry_.isFat32 && w.deleted && w.entry.le16(20) == 0;
    break;
  }
  return loose;
}

bool CFastFatRecovery::FollowsFiles(uint32_t candidate, const LooseDirectoryCluster& loose, const ListedData& listed) {
  auto same = [&](uint64_t expected) {
    if (!loose.firstFile) return false;
    return loose.firstFileLowOnly ? (*loose.firstFile & 0xFFFFu) == (expected & 0xFFFFu) : *loose.firstFile == expected;
  };
  // A cluster that lies where the data listed so far ends (all of it, or
  // the last file's, written just before): the directory grew there, between
  // its files. Or data that begins there: the directory's next cluster came
  // after that file.
  for (uint64_t end : {listed.dataEnd, listed.lastEnd}) {
    if (end != 0 && (candidate == end || same(end))) return true;
  }
  return false;
}

uint32_t CFastFatRecovery::FindDirectoryContinuation(uint32_t cluster, const ListedData& listed,
                                                     std::optional<uint8_t> openChecksum, uint32_t& readBudget,
                                                     bool chainHeads, bool guess) {
  const uint64_t filesEnd = listed.filesEnd;
  const FatGeometry& g = geometry_;
  std::vector<uint8_t> buffer;
  const uint64_t after = static_cast<uint64_t>(cluster) + 1;
  const uint64_t end = uint64_t{g.MaxCluster()} + 1;
  auto followsFiles = [&](uint32_t candidate, const LooseDirectoryCluster& loose) {
    return FollowsFiles(candidate, loose, listed);
  };
  uint32_t fullReads = 0;
  uint32_t fallback = 0;
  // A candidate that cannot be read may be the one: no cluster after it is
  // taken unless its files or its long name tell it apart.
  bool blocked = false;
  // Free clusters from `from` on, up to `to` (exclusive): a bounded stretch
  // of the FAT; every free cluster is read once in the whole scan, and at most
  // kMaxContinuationReads clusters are read whole in one search. The first
  // cluster that reads as a directory near the start of the stretch is kept
  // in case none is told apart by its files or its long name.
  auto search = [&](uint64_t from, uint64_t to) -> uint32_t {
    uint32_t freeSeen = 0;
    to = std::min<uint64_t>({to, end, from + kMaxContinuationSpan});
    for (uint64_t c = from; c < to && fullReads < kMaxContinuationReads && readBudget > 0; ++c) {
      const uint32_t candidate = static_cast<uint32_t>(c);
      if (directoryClusters_.count(candidate) != 0) continue;
      if (!fat_.IsFree(candidate) && !(chainHeads && IsChainHead(candidate))) continue;
      ++freeSeen;
      const bool known = candidate < looseChecked_.size() && looseChecked_[candidate];
      const size_t before = looseClusters_.size();
      bool unreadable = false;
      const LooseDirectoryCluster* loose = ReadLooseCluster(candidate, buffer, unreadable);
      blocked = blocked || unreadable;
      if (!known && looseClusters_.size() != before) {
        ++fullReads;
        --readBudget;
      }
      if (loose == nullptr) continue;
      // A long name left open by the cluster before goes on in this one.
      if (openChecksum && loose->leadChecksum && *loose->leadChecksum != *openChecksum) continue;
      // A cluster that begins inside a long name follows one that ends inside it.
      if (!openChecksum && loose->leadOpen) continue;
      if ((openChecksum && loose->leadChecksum) || followsFiles(candidate, *loose)) return candidate;
      if (fallback == 0 && !blocked && freeSeen <= kMaxContinuationReads) fallback = candidate;
    }
    return 0;
  };
  // A directory grows while its files are written: its next cluster lies
  // after the data of the files it lists so far, and a cluster in between
  // belongs to another folder written at the same time.
  if (filesEnd > after) {
    if (uint32_t found = search(filesEnd, end)) return found;
    const uint32_t laterFallback = fallback;
    if (blocked) return guess ? laterFallback : 0;
    fallback = 0;
    if (uint32_t found = search(after, filesEnd)) return found;
    if (!guess) return 0;
    return laterFallback != 0 ? laterFallback : fallback;
  }
  if (uint32_t found = search(after, end)) return found;
  return guess ? fallback : 0;
}

}  // namespace nuvarin
