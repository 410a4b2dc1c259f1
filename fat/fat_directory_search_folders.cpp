// The folder side of the FAT directory search: writing files under their
// layout, the parent and level of a folder cluster read through its ".."
// entry, pending files, and the folder pass after the sweep.
#include <cstdio>
#include <cstring>
#include <set>

#include "storage/fat_entry.h"
#include "fat/entry_names.h"
#include "fat/entry_walk.h"
#include "fat/fat_directory_search.h"
#include "platform/error_codes.h"
#include "storage/byte_reader.h"

namespace nuvarin {
namespace {

// No real folder tree is deeper; a longer chain of ".." entries loops.
constexpr size_t kMaxFolderDepth = 256;
// Clusters of a parent directory read at most to find a folder's entry.
constexpr uint32_t kMaxParentClusters = 256;

}  // namespace

uint64_t CProfessionalFatRecovery::VolumeKey(int layout) const {
  if (layout < 0 || static_cast<size_t>(layout) >= layouts_.size()) return UINT64_MAX;
  return layouts_[layout].volumeStart + layouts_[layout].dataStart;
}

// A later entry for the same folder in the same directory of the same volume
// takes the place of the earlier one. Entries seen before any layout fitted
// them, and entries of a volume's root met while only another volume's layout
// was known (placed there in a directory that does not exist), are kept
// beside them: which volume they belong to is decided when they are looked up.
void CProfessionalFatRecovery::NoteFolder(uint32_t cluster, FolderEntry entry) {
  auto [from, to] = folders_.equal_range(cluster);
  for (auto it = from; it != to; ++it) {
    const FolderEntry& old = it->second;
    const bool same = entry.layout == kNoLayout ? old.layout == kNoLayout && old.entrySector == entry.entrySector
                                                : old.layout != kNoLayout && old.parent == entry.parent &&
                                                      VolumeKey(old.layout) == VolumeKey(entry.layout);
    if (same) {
      it->second = std::move(entry);
      return;
    }
  }
  if (folders_.size() >= kMaxFolders) return;
  folders_.emplace_hint(to, cluster, std::move(entry));
}

bool CProfessionalFatRecovery::InRootDirectory(int layout, uint64_t sector) const {
  if (layout < 0 || static_cast<size_t>(layout) >= layouts_.size()) return false;
  const uint64_t base = layouts_[layout].volumeStart + layouts_[layout].dataStart;
  if (sector < base) return base - sector <= RootAreaSectors(layout);
  if (RootOf(layout) == 0) return false;  // FAT12/16: only the fixed area holds the root
  uint64_t start;
  return ClusterStart(layout, RootOf(layout), start) && sector >= start &&
         sector - start < layouts_[layout].sectorsPerCluster;
}

// The entry of this layout's volume; else one seen without a layout that lies
// in the first cluster of its directory under this layout; else one seen
// without a layout that fits no layout at all. An entry of another volume is
// taken only where this layout puts it in its root directory and its own
// layout placed it in no known folder: a root directory has no "." entry to
// tell its volume, and is met before the folders that show its layout. Any
// other entry of another volume belongs to another folder.
std::optional<CProfessionalFatRecovery::FolderEntry> CProfessionalFatRecovery::FolderOf(int layout,
                                                                                        uint32_t cluster) const {
  const uint64_t volume = VolumeKey(layout);
  auto fits = [this](int l, const FolderEntry& f) {
    uint64_t start;
    if (!ClusterStart(l, f.parent, start)) return false;
    return f.entrySector >= start && f.entrySector - start < layouts_[l].sectorsPerCluster;
  };
  // Placed in the root or in a folder that starts with "." and "..".
  auto placed = [this](const FolderEntry& f) {
    uint32_t dotdot = 0;
    return IsRoot(f.layout, f.parent) || ReadDotDot(f.layout, f.parent, dotdot);
  };
  auto [from, to] = folders_.equal_range(cluster);
  // Whether the volume has more than one entry for the folder: only then is
  // a directory read to choose between them.
  size_t ofVolumeCount = 0;
  for (auto it = from; it != to && ofVolumeCount < 2; ++it)
    ofVolumeCount += it->second.layout != kNoLayout && VolumeKey(it->second.layout) == volume;
  const FolderEntry* ofVolume = nullptr;
  bool ofVolumePlaced = false;
  const FolderEntry* fitting = nullptr;
  const FolderEntry* unplaced = nullptr;
  const FolderEntry* rootOfThis = nullptr;
  for (auto it = from; it != to; ++it) {
    const FolderEntry& f = it->second;
    if (f.layout != kNoLayout) {
      if (VolumeKey(f.layout) == volume) {
        // The last one seen, one in a real directory before any other.
        const bool isPlaced = ofVolumeCount > 1 && placed(f);
        if (isPlaced || !ofVolumePlaced) ofVolume = &f;
        ofVolumePlaced = ofVolumePlaced || isPlaced;
      } else if (InRootDirectory(layout, f.entrySector) && !placed(f)) {
        rootOfThis = &f;
      }
      continue;
    }
    if (layout != kNoLayout && fits(layout, f)) {
      fitting = &f;
      continue;
    }
    bool fitsAny = false;
    for (size_t l = 0; l < layouts_.size() && !fitsAny; ++l) fitsAny = fits(static_cast<int>(l), f);
    if (!fitsAny) unplaced = &f;
  }
  if (ofVolume) return *ofVolume;
  if (fitting) return *fitting;
  if (unplaced) return *unplaced;
  if (!rootOfThis) return std::nullopt;
  FolderEntry moved = *rootOfThis;
  moved.parent = RootOf(layout);
  moved.layout = layout;
  return moved;
}

bool CProfessionalFatRecovery::ReadDotDot(int layout, uint32_t cluster, uint32_t& parent) const {
  uint64_t start;
  if (!ClusterStart(layout, cluster, start)) return false;
  std::vector<uint8_t> sector(bytesPerSector_);
  if (!ReadScanSector(start, sector.data())) return false;
  ByteReader r(sector.data(), sector.size());
  if (!IsDotPair(sector.data(), sector.size())) return false;
  ByteReader dotdot = r.from(kFatEntrySize);
  parent = EntryFirstCluster(dotdot, true);
  return true;
}

std::optional<CProfessionalFatRecovery::FolderEntry> CProfessionalFatRecovery::EntryInParent(int layout,
                                                                                             uint32_t cluster) {
  if (layout < 0 || static_cast<size_t>(layout) >= layouts_.size() || IsRoot(layout, cluster)) return std::nullopt;
  const FatLayout& l = layouts_[layout];
  const uint32_t parent = ParentOf(layout, cluster);
  const bool fixedRoot = IsRoot(layout, parent) && RootOf(layout) == 0;
  uint32_t at = fixedRoot ? 0 : NormalizeParent(layout, parent);
  // The boot sector's volume has a table to follow the parent's chain;
  // elsewhere its clusters are taken as contiguous while they read as
  // directory entries.
  const bool useTable = layout == 0 && bootLayout_ && bootGeometry_.valid;
  if (useTable && !bootTableAttached_) {
    bootTableAttached_ = true;
    bootTable_.Attach(&device_, bootGeometry_);
  }
  const uint64_t sectors = fixedRoot ? RootAreaSectors(layout) : l.sectorsPerCluster;
  if (sectors == 0 || sectors > 4096) return std::nullopt;
  std::vector<uint8_t> buffer(sectors * bytesPerSector_);
  const bool fat32 = RootOf(layout) != 0;
  EntryWalk walk(nullptr, 0, true);
  for (uint32_t n = 0; n < kMaxParentClusters && !walk.Ended(); ++n) {
    uint64_t start;
    if (!ClusterStart(layout, at, start)) break;
    uint64_t got = 0;
    if (ReadArea(start, sectors, buffer.data(), got) != kOk || got != sectors) break;
    if (n > 0 && (StartsWithDotPair(buffer.data(), buffer.size()) ||
                  (!useTable && !LooksLikeDirectorySector(buffer.data(), bytesPerSector_))))
      break;
    walk.Feed(buffer.data(), buffer.size());
    for (WalkedEntry w; walk.Next(w);) {
      if (w.kind != WalkedEntry::Kind::kFolder) continue;
      const bool lowOnly = !fat32 || (w.deleted && w.entry.le16(20) == 0);
      if (lowOnly ? (w.firstCluster & 0xFFFF) != (cluster & 0xFFFF) : w.firstCluster != cluster) continue;
      FolderEntry f;
      f.name = std::move(w.name);
      const EntryTimeValues t = EntryTimes(w.entry);
      f.creation = t.creation;
      f.access = t.access;
      f.modification = t.modification;
      f.entrySector = start + w.offset / bytesPerSector_;
      f.parent = parent;
      f.deleted = w.deleted;
      f.layout = layout;
      return f;
    }
    if (fixedRoot) break;
    const uint32_t next = useTable ? bootTable_.NextCluster(at) : at + 1;
    if (next == 0 || next == at) break;
    at = next;
  }
  return std::nullopt;
}

// The parent of a folder cluster: its own ".." entry when its first sector is
// a "." and ".." pair, else the directory its entry was seen in, else the
// root. Kept once found, so that every file and folder of the log sees the
// same tree.
uint32_t CProfessionalFatRecovery::ParentOf(int layout, uint32_t cluster) {
  if (IsRoot(layout, cluster)) return RootOf(layout);
  auto key = std::make_pair(layout, cluster);
  auto hit = parentCache_.find(key);
  if (hit != parentCache_.end()) return hit->second;
  uint32_t parent = RootOf(layout);
  uint32_t dotdot;
  if (ReadDotDot(layout, cluster, dotdot)) {
    parent = NormalizeParent(layout, dotdot);
  } else if (const std::optional<FolderEntry> f = FolderOf(layout, cluster)) {
    parent = NormalizeParent(layout, f->parent);
  }
  if (parent == cluster) parent = RootOf(layout);
  if (parentCache_.size() < kMaxCachedFolders) parentCache_[key] = parent;
  return parent;
}

// Level below the root: 0 for the root, 1 for a folder in it. A chain that
// loops or runs too deep is cut: its last folder is taken to lie in the root,
// and that parent is kept for it.
uint32_t CProfessionalFatRecovery::LevelOf(int layout, uint32_t cluster) {
  if (IsRoot(layout, cluster)) return 0;
  auto cached = levelCache_.find({layout, cluster});
  if (cached != levelCache_.end()) return cached->second;
  std::vector<uint32_t> chain;
  std::set<uint32_t> seen;
  uint32_t c = cluster;
  uint32_t baseLevel = 0;
  while (true) {
    chain.push_back(c);
    seen.insert(c);
    uint32_t parent = ParentOf(layout, c);
    if (IsRoot(layout, parent)) break;
    if (auto known = levelCache_.find({layout, parent}); known != levelCache_.end()) {
      baseLevel = known->second;
      break;
    }
    if (seen.count(parent) != 0 || chain.size() >= kMaxFolderDepth) {
      parentCache_[{layout, c}] = RootOf(layout);
      break;
    }
    c = parent;
  }
  for (size_t i = 0; i < chain.size(); ++i) {
    uint32_t level = baseLevel + static_cast<uint32_t>(chain.size() - i);
    if (levelCache_.size() < kMaxCachedFolders) levelCache_[{layout, chain[i]}] = level;
  }
  return baseLevel + static_cast<uint32_t>(chain.size());
}

void CProfessionalFatRecovery::NoteNeededFolders(uint32_t directory, int layout, uint64_t sector) {
  uint32_t id = NormalizeParent(layout, directory);
  for (size_t step = 0; step < kMaxFolderDepth && !IsRoot(layout, id); ++step) {
    if (!needed_.emplace(std::make_pair(VolumeKey(layout), id), NeededFolder{layout, sector}).second)
      break;
    id = ParentOf(layout, id);
  }
}

void CProfessionalFatRecovery::WriteFile(const FoundItem& record, int layout, uint32_t directory) {
  if (!store_ || layout < 0 || static_cast<size_t>(layout) >= layouts_.size()) return;
  const FatLayout& l = layouts_[layout];
  FoundItem item = record;
  item.isFolder = 0;
  item.clusterSize = ClusterBytes(layout);
  item.dataStartSector = l.dataStart;
  item.volumeStartSector = l.volumeStart;
  item.contentCheck = ContentCheck(item);
  const uint32_t parent = NormalizeParent(layout, directory);
  const uint32_t level = LevelOf(layout, parent);
  uint32_t itemId = 0;
  FoundItem* slot = store_->AppendItem(itemId);
  if (slot == nullptr) return;
  item.itemId = itemId;
  std::memcpy(static_cast<void*>(slot), &item, sizeof(item));
  store_->AddRelation(MakeRelationKey(level, KeyParent(level, parent)), itemId, item.objectId, nullptr);
  NoteNeededFolders(parent, layout, item.entrySector);
}

void CProfessionalFatRecovery::PlacePendingFiles() {
  for (size_t li = 0; li < layouts_.size() && !pending_.empty(); ++li) {
    const int layout = static_cast<int>(li);
    for (PendingFile& p : pending_) {
      if (p.written) continue;
      uint64_t start;
      if (!ClusterStart(layout, p.directory, start)) continue;
      // The entry lies in the first cluster of its directory under this layout.
      if (p.record.entrySector < start || p.record.entrySector - start >= layouts_[li].sectorsPerCluster)
        continue;
      WriteFile(p.record, layout, p.directory);
      p.written = true;
    }
  }
  std::erase_if(pending_, [](const PendingFile& p) { return p.written; });
}

void CProfessionalFatRecovery::WriteFolders() {
  if (!store_) return;
  for (const auto& [where, need] : needed_) {
    const uint32_t cluster = where.second;
    const int layout = need.layout;
    if (layout < 0 || static_cast<size_t>(layout) >= layouts_.size()) continue;
    const FatLayout& l = layouts_[layout];
    if (!writtenFolders_.emplace(VolumeKey(layout), cluster).second) continue;
    const uint32_t parent = ParentOf(layout, cluster);
    const uint32_t level = LevelOf(layout, parent);
    FoundItem item;
    std::memset(&item, 0, sizeof(item));
    item.driveLetter = driveLetter_;
    item.sourceKind = kSourceFatDirectorySearch;
    item.isFolder = 1;
    item.contentCheck = 1;
    item.objectId = cluster;
    item.dataStartSector = l.dataStart;
    item.volumeStartSector = l.volumeStart;
    std::optional<FolderEntry> f = FolderOf(layout, cluster);
    if (!f) f = EntryInParent(layout, cluster);
    if (f) {
      const FolderEntry& entry = *f;
      item.isDeleted = entry.deleted ? 1 : 0;
      item.clusterSize = ClusterBytes(layout);
      item.creationTime = entry.creation;
      item.accessTime = entry.access;
      item.modificationTime = entry.modification;
      item.entrySector = entry.entrySector;
      item.SetName(entry.name);
    } else {
      char name[32];
      std::snprintf(name, sizeof(name), "LostFolder%u", cluster);
      item.clusterSize = kNoClusterSize;
      item.entrySector = need.sector;
      item.SetName(name);
    }
    uint32_t itemId = 0;
    FoundItem* slot = store_->AppendItem(itemId);
    if (slot == nullptr) continue;
    item.itemId = itemId;
    std::memcpy(static_cast<void*>(slot), &item, sizeof(item));
    std::string name(item.Name());
    store_->AddRelation(MakeRelationKey(level, KeyParent(level, parent)), itemId, cluster, name.c_str());
  }
}

int32_t CProfessionalFatRecovery::FinishFolders() {
  // Sectors that fitted no layout while sweeping, now with every layout known.
  while (!unplaced_.empty()) {
    auto node = unplaced_.extract(unplaced_.begin());
    const uint64_t sector = node.key();
    const std::vector<uint8_t>& data = node.mapped();
    if (TryJoinTail(data.data(), data.size(), sector)) continue;
    uint32_t cluster = 0;
    int layout = LayoutStartingClusterAt(sector, cluster);
    if (layout == kNoLayout) {
      layout = LayoutForPendingEntry(sector);
      if (layout == kNoLayout) continue;
      uint32_t containing = 0;
      int l = LayoutContaining(sector, containing);
      cluster = l == layout ? containing : RootOf(layout);
    }
    sweepContext_.reset();
    ProcessSector(data.data(), data.size(), layout, sector, cluster);
  }
  tails_.clear();

  // Files first, so that the folders they need are all written below.
  PlacePendingFiles();
  for (PendingFile& p : pending_) {
    int layout = LayoutForPendingEntry(p.record.entrySector);
    if (layout == kNoLayout) continue;
    WriteFile(p.record, layout, p.directory);
  }
  pending_.clear();

  WriteFolders();
  needed_.clear();
  folders_.clear();
  return store_ ? store_->Flush() : kOk;
}

}  // namespace nuvarin
