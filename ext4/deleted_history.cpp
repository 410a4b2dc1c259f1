#include "ext4/deleted_history.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <unordered_set>

#include "ext4/directory_block.h"
#include "ext4/inline_data.h"
#include "platform/error_codes.h"

namespace nuvarin::ext4 {
namespace {

constexpr int64_t kUnknownOrder = INT64_MAX;  // a name from slack: when it was removed is not known
constexpr uint64_t kFileTimeSecond = 10000000;

uint64_t Key(uint32_t ino, uint32_t gen) { return (uint64_t{ino} << 32) | gen; }

struct Snapshot {
  int64_t order = 0;       // the newest copy in use
  int64_t firstOrder = 0;  // the oldest
  uint64_t copyBlock = 0;
  uint32_t copyOffset = 0;
  std::vector<uint8_t> raw;
  Inode meta;
};

struct EntryLife {
  int64_t first = kUnknownOrder;
  int64_t last = kUnknownOrder;
  uint8_t type = 0;
};

using EntryKey = std::pair<uint32_t, std::string>;  // inode, name

struct Candidate {
  uint32_t folder = 0;
  std::string name;
  EntryLife life;
};

class Finder {
 public:
  Finder(Volume& volume, const HistoryLimits& limits, DeletedHistory& out, JournalProgress progress, void* context)
      : v_(volume), sb_(volume.Super()), limits_(limits), out_(out), progress_(progress), context_(context) {}

  int32_t Run() {
    int32_t rc = ReadJournal();
    if (rc != kOk) return rc;
    if ((rc = Report(55)) != kOk) return rc;
    CollectSnapshots();
    if ((rc = Report(65)) != kOk) return rc;
    CollectDirectoryCopies();
    if ((rc = Report(75)) != kOk) return rc;
    WalkLiveFolders();
    if ((rc = Report(90)) != kOk) return rc;
    MatchNames();
    return Report(100);
  }

 private:
  int32_t Report(uint32_t percent) { return progress_ ? progress_(context_, percent) : kOk; }

  bool ReadCopy(const JournalCopy& c, std::vector<uint8_t>& out) {
    out.resize(sb_.blockSize);
    if (!v_.ReadBlocks(c.volumeBlock, 1, out.data())) return false;
    if (c.escaped) {
      const uint8_t magic[4] = {0xC0, 0x3B, 0x39, 0x98};
      std::memcpy(out.data(), magic, 4);
    }
    return true;
  }

  // The inode as the volume holds it now (one inode-table block cached).
  bool LiveInode(uint32_t ino, Inode& inode, std::vector<uint8_t>* raw = nullptr) {
    uint64_t block;
    uint32_t offset;
    if (!v_.InodePlace(ino, block, offset)) return false;
    if (block != cachedBlock_) {
      if (!v_.ReadBlock(block, cached_)) return false;
      cachedBlock_ = block;
    }
    ByteReader r(cached_.data() + offset, sb_.inodeSize);
    if (raw) raw->assign(r.data(), r.data() + r.size());
    return DecodeInode(r, inode);
  }

  int32_t ReadJournal() {
    if (!sb_.HasJournal()) return kOk;
    if (sb_.HasExternalJournal()) {
      out_.stats.externalJournal = true;
      return kOk;
    }
    Inode jinode;
    std::vector<uint8_t> raw;
    if (!LiveInode(sb_.journalInode, jinode, &raw) || !jinode.UsesExtents()) return kOk;
    ExtentWalkLimits walkLimits;
    walkLimits.blocksInVolume = sb_.blocksCount;
    ExtentWalk walk = WalkExtentTree(
        ByteReader(jinode.block, kInodeBlockBytes),
        [&](uint64_t block, std::vector<uint8_t>& bytes) { return v_.ReadBlocks(block, 1, (bytes.resize(sb_.blockSize), bytes.data())); },
        walkLimits);
    JournalLog log;
    if (!log.Open(v_, walk.extents)) return kOk;
    struct Scaled {
      JournalProgress fn;
      void* context;
    } scaled{progress_, context_};
    auto scale = [](void* c, uint32_t percent) -> int32_t {
      auto* s = static_cast<Scaled*>(c);
      return s->fn ? s->fn(s->context, percent / 2) : 0;
    };
    int32_t rc = ReadJournalHistory(v_, log, limits_.journal, journal_, scale, &scaled);
    if (rc == kErrInvalidParameter) return kOk;  // no journal to read: slack only
    if (rc != kOk) return rc;
    out_.stats.journalRead = true;
    out_.stats.transactions = journal_.transactions;
    out_.stats.copies = journal_.copies.size();
    out_.stats.badCopies = journal_.badCopies;
    if (journal_.superblock.start != 0) v_.SetReplayed(journal_.Replayed());
    cachedBlock_ = UINT64_MAX;
    for (uint32_t i = 0; i < journal_.copies.size(); ++i) copiesOf_[journal_.copies[i].target].push_back(i);
    return kOk;
  }

  // Every inode in use in the journal's copies of inode tables; per use of
  // an inode (its generation) the newest copy.
  void CollectSnapshots() {
    std::vector<uint8_t> block;
    const uint32_t perBlock = sb_.blockSize / sb_.inodeSize;
    for (const JournalCopy& c : journal_.copies) {
      uint32_t group;
      if (!v_.InodeTableGroup(c.target, group) || !ReadCopy(c, block)) continue;
      const uint32_t firstIno = v_.FirstInodeOfTableBlock(group, c.target);
      for (uint32_t k = 0; k < perBlock; ++k) {
        const uint32_t ino = firstIno + k;
        if (ino > sb_.inodesCount) break;
        if (ino < sb_.firstInode && ino != kRootInode) continue;
        ByteReader r(block.data() + size_t{k} * sb_.inodeSize, sb_.inodeSize);
        Inode in;
        if (!DecodeInode(r, in) || !in.InUse()) continue;
        if (sb_.HasMetadataCsum() && !InodeChecksumOk(r, sb_.inodeSize, sb_.checksumSeed, ino)) continue;
        auto [it, fresh] = snaps_.try_emplace(Key(ino, in.generation));
        Snapshot& s = it->second;
        if (fresh) {
          s.firstOrder = c.order;
          gensOf_[ino].push_back(in.generation);
        }
        s.order = c.order;
        s.copyBlock = c.volumeBlock;
        s.copyOffset = k * sb_.inodeSize;
        s.raw.assign(r.data(), r.data() + r.size());
        s.meta = in;
        // A folder kept inside its inode: every copy names its entries then.
        DirBlock d;
        if (in.IsDirectory() && InlineFolderEntries(r, in, d)) NoteEntries(ino, d, c.order);
      }
    }
    out_.stats.snapshots = snaps_.size();
  }

  // The entries of an inline folder, with its parent as "..".
  static bool InlineFolderEntries(ByteReader raw, const Inode& in, DirBlock& d) {
    std::vector<uint8_t> bytes;
    uint32_t parent = 0;
    if (!in.HasInlineData() || !ReadInlineData(raw, in, bytes) ||
        !ParseInlineDirectory(ByteReader(bytes.data(), bytes.size()), parent, d.entries))
      return false;
    DirEntry up;
    up.inode = parent;
    up.fileType = 2;
    up.name = "..";
    d.entries.push_back(up);
    return true;
  }

  // The node blocks of a copy's extent tree: the journal's copy of each
  // node at the time of the inode's copy (or the nearest), checked against
  // the owner where the volume has checksums; the block itself last.
  ExtentWalk Extents(uint32_t ino, const Snapshot* snap, const Inode& meta) {
    const uint32_t seed = InodeChecksumSeed(sb_.checksumSeed, ino, meta.generation);
    const int64_t at = snap ? snap->order : kUnknownOrder;
    ExtentWalkLimits walkLimits;
    walkLimits.blocksInVolume = sb_.blocksCount;
    auto acceptable = [&](std::vector<uint8_t>& bytes) {
      ByteReader r(bytes.data(), bytes.size());
      ExtentHeader h;
      if (!DecodeExtentHeader(r, h) || h.entries == 0) return false;
      return !sb_.HasMetadataCsum() || ExtentBlockChecksumOk(r, h, seed);
    };
    auto source = [&](uint64_t block, std::vector<uint8_t>& bytes) {
      if (snap) {
        auto it = copiesOf_.find(block);
        if (it != copiesOf_.end()) {
          const std::vector<uint32_t>& list = it->second;
          for (auto k = list.rbegin(); k != list.rend(); ++k) {
            if (journal_.copies[*k].order <= at && ReadCopy(journal_.copies[*k], bytes) && acceptable(bytes))
              return true;
          }
          for (uint32_t k : list) {
            if (journal_.copies[k].order > at && ReadCopy(journal_.copies[k], bytes) && acceptable(bytes)) return true;
          }
        }
      }
      return v_.ReadBlock(block, bytes) && acceptable(bytes);
    };
    return WalkExtentTree(ByteReader(meta.block, kInodeBlockBytes), source, walkLimits);
  }

  // Folder blocks from an extent walk, as volume block -> logical block.
  // A folder's blocks in file order (those its size covers), at most
  // maxFolderBlocks for one folder and maxTotalFolderBlocks in all: a hostile
  // copy that claims a huge folder costs no more than that.
  void FolderBlocks(const Inode& meta, const ExtentWalk& walk, std::vector<uint64_t>& blocks) {
    blocks.clear();
    const uint64_t count = (meta.size + sb_.blockSize - 1) / sb_.blockSize;
    for (const Extent& e : walk.extents) {
      if (e.uninitialized) continue;
      for (uint64_t i = 0; i < e.length && e.logical + i < count; ++i) {
        if (blocks.size() >= limits_.maxFolderBlocks || folderBlocksTotal_ >= limits_.maxTotalFolderBlocks) return;
        blocks.push_back(e.physical + i);
        ++folderBlocksTotal_;
      }
    }
  }

  void NoteEntries(uint32_t folder, const DirBlock& d, int64_t order) {
    FolderHistory& h = history_[folder];
    for (const DirEntry& e : d.entries) {
      if (entriesKept_ >= limits_.maxEntries) return;
      auto [it, fresh] = h.try_emplace(EntryKey{e.inode, e.name});
      EntryLife& life = it->second;
      if (fresh) ++entriesKept_;
      const int64_t o = e.hidden ? kUnknownOrder : order;
      if (fresh || life.first == kUnknownOrder) life.first = o;
      if (o != kUnknownOrder) life.last = life.last == kUnknownOrder ? o : std::max(life.last, o);
      if (fresh) life.type = e.fileType;
    }
  }

  // The journal's copies of folder blocks. The folders are those the
  // journal holds inodes of (a change to a folder's entries changes its
  // times as well), their blocks mapped through their extents.
  void CollectDirectoryCopies() {
    std::unordered_map<uint64_t, std::vector<uint64_t>> owners;  // block -> folder keys
    std::vector<uint64_t> blocks;
    for (auto& [key, snap] : snaps_) {
      if (!snap.meta.IsDirectory() || snap.meta.HasInlineData() || !snap.meta.UsesExtents()) continue;
      const uint32_t ino = static_cast<uint32_t>(key >> 32);
      FolderBlocks(snap.meta, Extents(ino, &snap, snap.meta), blocks);
      for (uint64_t b : blocks) {
        if (b != 0 && copiesOf_.count(b)) owners[b].push_back(key);
      }
    }
    std::vector<uint8_t> bytes;
    std::unordered_set<uint32_t> seen;
    for (auto& [block, keys] : owners) {
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      for (uint32_t k : copiesOf_[block]) {
        const JournalCopy& c = journal_.copies[k];
        DirBlock d;
        if (!ReadCopy(c, bytes) || !ParseDirectoryBlock(ByteReader(bytes.data(), bytes.size()), true, d) || !d.linear)
          continue;
        uint32_t owner = 0;
        for (uint64_t key : keys) {
          const uint32_t ino = static_cast<uint32_t>(key >> 32), gen = static_cast<uint32_t>(key);
          if (sb_.HasMetadataCsum() && d.hasTail) {
            if (!DirectoryBlockChecksumOk(ByteReader(bytes.data(), bytes.size()),
                                          InodeChecksumSeed(sb_.checksumSeed, ino, gen)))
              continue;
          } else if (keys.size() > 1 && !(d.entries.size() && d.entries[0].name == "." && d.entries[0].inode == ino)) {
            continue;
          }
          owner = ino;
          break;
        }
        if (owner == 0 && !sb_.HasMetadataCsum() && !keys.empty()) owner = static_cast<uint32_t>(keys.front() >> 32);
        if (owner == 0) continue;
        seen.insert(k);
        ++out_.stats.directoryCopies;
        NoteEntries(owner, d, c.order);
      }
    }
    // Copies of folders whose inodes the journal lost: the first block of a
    // folder names its owner in its "." entry.
    for (uint32_t k = 0; k < journal_.copies.size(); ++k) {
      const JournalCopy& c = journal_.copies[k];
      uint32_t group;
      if (seen.count(k) || v_.InodeTableGroup(c.target, group) || !ReadCopy(c, bytes)) continue;
      ByteReader r(bytes.data(), bytes.size());
      if (r.le16(4) != 12 || r.u8(6) != 1 || r.u8(8) != '.' || r.le32(0) == 0) continue;
      DirBlock d;
      if (!ParseDirectoryBlock(r, true, d) || !d.linear || d.entries.empty() || d.entries[0].name != ".") continue;
      const uint32_t owner = d.entries[0].inode;
      if (sb_.HasMetadataCsum()) {
        Inode live;
        bool ok = false;
        auto g = gensOf_.find(owner);
        if (g != gensOf_.end()) {
          for (uint32_t gen : g->second)
            ok = ok || DirectoryBlockChecksumOk(r, InodeChecksumSeed(sb_.checksumSeed, owner, gen));
        }
        if (!ok && LiveInode(owner, live))
          ok = DirectoryBlockChecksumOk(r, InodeChecksumSeed(sb_.checksumSeed, owner, live.generation));
        if (!ok) continue;
      }
      ++out_.stats.directoryCopies;
      NoteEntries(owner, d, c.order);
    }
  }

  // The live folder tree from the root: every folder's name and parent, the
  // entries each holds now, and the removed entries in its slack.
  void WalkLiveFolders() {
    struct Pending {
      uint32_t ino, parent;
      std::string name;
    };
    std::deque<Pending> queue{{kRootInode, kRootInode, ""}};
    std::unordered_set<uint32_t> visited{kRootInode};
    std::vector<uint64_t> blocks;
    std::vector<uint8_t> bytes;
    while (!queue.empty() && out_.stats.liveFolders < limits_.maxLiveFolders) {
      Pending p = std::move(queue.front());
      queue.pop_front();
      Inode in;
      std::vector<uint8_t> raw;
      if (!LiveInode(p.ino, in, &raw) || !in.InUse() || !in.IsDirectory()) continue;
      ++out_.stats.liveFolders;
      out_.folders[p.ino] = FolderFacts{p.name, p.parent, false, true};
      live_.insert(p.ino);
      std::vector<DirBlock> parts;
      if (in.HasInlineData()) {
        DirBlock d;
        if (InlineFolderEntries(ByteReader(raw.data(), raw.size()), in, d)) parts.push_back(std::move(d));
      } else if (in.UsesExtents()) {
        FolderBlocks(in, Extents(p.ino, nullptr, in), blocks);
        for (uint64_t b : blocks) {
          DirBlock d;
          if (b != 0 && v_.ReadBlock(b, bytes) && ParseDirectoryBlock(ByteReader(bytes.data(), bytes.size()), true, d))
            parts.push_back(std::move(d));
        }
      }
      const bool tracked = history_.count(p.ino) != 0;
      for (const DirBlock& d : parts) {
        for (const DirEntry& e : d.entries) {
          if (e.name == "." || e.name == "..") continue;
          if (e.hidden) {
            if (gensOf_.count(e.inode) || AdoptRemovedLiveInode(e.inode)) {
              DirBlock one;
              one.entries.push_back(e);
              NoteEntries(p.ino, one, kUnknownOrder);
            }
            continue;
          }
          if (tracked) liveEntries_[p.ino].insert(EntryKey{e.inode, e.name});
          bool folder = e.fileType == 2;
          if (e.fileType == 0) {
            Inode child;
            folder = LiveInode(e.inode, child) && child.IsDirectory();
          }
          if (folder && visited.insert(e.inode).second) queue.push_back({e.inode, p.ino, e.name});
        }
      }
    }
  }

  // A removed inode whose extents were left in place (a file removed by a
  // tool that frees the inode without clearing its map, an older kernel's
  // ext2/3 habit): the inode as it is now stands for its last use, when no
  // copy in the journal does. True when taken.
  bool AdoptRemovedLiveInode(uint32_t ino) {
    if (ino < sb_.firstInode || ino > sb_.inodesCount) return false;
    Inode in;
    std::vector<uint8_t> raw;
    if (!LiveInode(ino, in, &raw) || in.mode == 0 || in.InUse() || !in.IsRegular()) return false;
    if (!in.HasInlineData()) {
      ExtentHeader h;
      if (!in.UsesExtents() || !DecodeExtentHeader(ByteReader(in.block, kInodeBlockBytes), h) || h.entries == 0)
        return false;
    }
    uint64_t block;
    uint32_t offset;
    if (!v_.InodePlace(ino, block, offset)) return false;
    Snapshot& s = snaps_[Key(ino, in.generation)];
    s.order = s.firstOrder = kUnknownOrder - 1;
    s.copyBlock = block;
    s.copyOffset = offset;
    s.raw = raw;
    s.meta = in;
    gensOf_[ino].push_back(in.generation);
    return true;
  }

  // Which use of inode `ino` a removed entry named: the use alive when the
  // entry was first seen (the newest created before), where creation times
  // tell; else the only use, or the one whose copies span the entry's.
  // `sure` is false for a guess. 0 when no use fits.
  bool UseOfEntry(uint32_t ino, const Candidate& c, uint32_t& gen, bool& sure) {
    sure = true;
    const std::vector<uint32_t>& gens = gensOf_[ino];
    auto commit = journal_.commitSeconds.find(c.life.first);
    bool allCreated = true;
    for (uint32_t g : gens) allCreated = allCreated && snaps_[Key(ino, g)].meta.creationTime != 0;
    if (commit != journal_.commitSeconds.end() && allCreated) {
      const uint64_t seen = (commit->second + 11644473600ULL) * kFileTimeSecond + kFileTimeSecond;
      uint64_t best = 0;
      bool found = false;
      for (uint32_t g : gens) {
        const uint64_t created = snaps_[Key(ino, g)].meta.creationTime;
        if (created <= seen && (!found || created > best)) {
          best = created;
          gen = g;
          found = true;
        }
      }
      // A use alive now that began before the entry was seen may be the one it named.
      Inode live;
      if (LiveInode(ino, live) && live.InUse() && live.creationTime != 0 && live.creationTime <= seen &&
          (!found || live.creationTime > best)) {
        gen = live.generation;
        return true;
      }
      return found;
    }
    if (gens.size() == 1) {
      gen = gens.front();
      return true;
    }
    uint32_t fits = 0;
    for (uint32_t g : gens) {
      const Snapshot& s = snaps_[Key(ino, g)];
      const bool overlaps = c.life.first == kUnknownOrder || (s.firstOrder <= c.life.last && s.order >= c.life.first);
      if (overlaps) {
        if (fits++ == 0) gen = g;
      }
    }
    if (fits == 1) return true;
    // Several fit, or none: the newest use, as a guess.
    int64_t newest = INT64_MIN;
    for (uint32_t g : gens) {
      if (snaps_[Key(ino, g)].order > newest) {
        newest = snaps_[Key(ino, g)].order;
        gen = g;
      }
    }
    sure = false;
    return !gens.empty();
  }

  void MatchNames() {
    // Removed entries: in an older copy (or in slack) and no longer in the folder.
    std::unordered_map<uint32_t, std::vector<Candidate>> removed;
    for (auto& [folder, entries] : history_) {
      auto liveSet = liveEntries_.find(folder);
      for (auto& [key, life] : entries) {
        if (key.second == "." || key.second == "..") continue;
        if (liveSet != liveEntries_.end() && liveSet->second.count(key)) continue;
        removed[key.first].push_back(Candidate{folder, key.second, life});
      }
    }
    for (auto& [key, snap] : snaps_) {
      const uint32_t ino = static_cast<uint32_t>(key >> 32), gen = static_cast<uint32_t>(key);
      if (ino < sb_.firstInode) continue;
      Inode live;
      if (LiveInode(ino, live) && live.InUse() && live.generation == gen && live.Type() == snap.meta.Type()) continue;
      const bool folder = snap.meta.IsDirectory();
      if (!folder && !snap.meta.IsRegular()) continue;
      DeletedItem item;
      item.inode = ino;
      item.generation = gen;
      item.meta = snap.meta;
      item.raw = snap.raw;
      item.copyBlock = snap.copyBlock;
      item.copyOffset = snap.copyOffset;
      // The name: among the removed entries of this inode, those that named
      // this use; the latest seen.
      const Candidate* best = nullptr;
      bool bestSure = true;
      auto r = removed.find(ino);
      if (r != removed.end()) {
        for (const Candidate& c : r->second) {
          if (c.life.type != 0 && c.life.type != DirEntryTypeOfMode(snap.meta.mode)) continue;
          uint32_t use = 0;
          bool sure = true;
          if (!UseOfEntry(ino, c, use, sure) || use != gen) continue;
          const bool later = !best || (best->life.last == kUnknownOrder) ||
                             (c.life.last != kUnknownOrder && c.life.last > best->life.last);
          if (later) {
            best = &c;
            bestSure = sure;
          }
        }
      }
      if (best) {
        item.name = best->name;
        item.parent = best->folder;
        item.doubt = !bestSure;
      }
      if (folder) {
        // A removed folder's parent is in its own ".." where no name says it.
        if (item.parent == 0) {
          auto h = history_.find(ino);
          if (h != history_.end()) {
            for (auto& [k, life] : h->second) {
              if (k.second == "..") item.parent = k.first;
            }
          }
        }
        FolderFacts& f = out_.folders[ino];
        if (!live_.count(ino)) f = FolderFacts{item.name, item.parent, true, !item.name.empty()};
      } else {
        if (item.name.empty() && item.meta.size == 0) continue;
        if (item.meta.HasInlineData()) {
          item.isInline = ReadInlineData(ByteReader(item.raw.data(), item.raw.size()), item.meta, item.inlineData);
          if (!item.isInline) item.doubt = true;
        } else if (item.meta.UsesExtents()) {
          ExtentWalk walk = Extents(ino, &snap, item.meta);
          item.extents = std::move(walk.extents);
          item.extentsComplete = walk.complete;
          if (!walk.complete) item.doubt = true;
        } else {
          continue;  // block maps (ext2/3 files) are not read here
        }
      }
      out_.items.push_back(std::move(item));
    }
    // Stable output: by inode, then generation.
    std::sort(out_.items.begin(), out_.items.end(), [](const DeletedItem& a, const DeletedItem& b) {
      return a.inode != b.inode ? a.inode < b.inode : a.generation < b.generation;
    });
  }

  using FolderHistory = std::map<EntryKey, EntryLife>;

  Volume& v_;
  const Superblock& sb_;
  const HistoryLimits& limits_;
  DeletedHistory& out_;
  JournalProgress progress_;
  void* context_;
  JournalHistory journal_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> copiesOf_;
  std::unordered_map<uint64_t, Snapshot> snaps_;
  std::unordered_map<uint32_t, std::vector<uint32_t>> gensOf_;
  std::unordered_map<uint32_t, FolderHistory> history_;
  std::unordered_map<uint32_t, std::set<EntryKey>> liveEntries_;
  std::unordered_set<uint32_t> live_;
  uint64_t entriesKept_ = 0;
  uint64_t folderBlocksTotal_ = 0;
  uint64_t cachedBlock_ = UINT64_MAX;
  std::vector<uint8_t> cached_;
};

}  // namespace

int32_t FindDeletedItems(Volume& volume, const HistoryLimits& limits, DeletedHistory& out, JournalProgress progress,
                         void* context) {
  out = DeletedHistory{};
  if (!volume.IsOpen()) return kErrInvalidHandle;
  try {
    Finder finder(volume, limits, out, progress, context);
    return finder.Run();
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
}

}  // namespace nuvarin::ext4
