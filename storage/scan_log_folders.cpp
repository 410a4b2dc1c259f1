// Folder listings of a scan log: the children of a folder key, the files of a
// whole subtree, the parents of a finding, and the order of every listing.
#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <tuple>
#include <unordered_set>

#include "platform/error_codes.h"
#include "storage/byte_reader.h"
#include "storage/file_type_groups.h"
#include "storage/scan_log_store_impl.h"

namespace nuvarin {
namespace scan_log {

// Lower-cased extension of `name` into `out` (at most kItemNameSize bytes);
// its length, 0 when the name has none.
size_t LowerExtension(std::string_view name, char* out) {
  std::string_view ext = NameExtension(name);
  for (size_t i = 0; i < ext.size(); ++i) out[i] = LowerAscii(ext[i]);
  return ext.size();
}

// Pictures whose first bytes contradict their extension are hidden: the
// extension (without its dot) is one of the photo list's.
bool IsDamagedPicture(uint32_t contentCheck, std::string_view lowerExt) {
  return contentCheck == 0 && !lowerExt.empty() && ListHasExtension(GroupList(FileGroup::kPhoto), lowerExt);
}

}  // namespace scan_log

namespace {

using namespace scan_log;

// Names compared case-insensitively (ASCII letters), byte by byte as unsigned
// values; a name sorts before any longer name it begins.
int CompareNames(const char* a, const char* b) {
  for (size_t i = 0; i < kItemNameSize; ++i) {
    auto ca = static_cast<unsigned char>(LowerAscii(a[i]));
    auto cb = static_cast<unsigned char>(LowerAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

// Prefetches the cache lines of one record.
inline void PrefetchRecord(const FoundItem& item) {
  const char* p = reinterpret_cast<const char*>(&item);
  for (size_t off = 0; off < sizeof(FoundItem); off += 64) __builtin_prefetch(p + off);
  __builtin_prefetch(p + sizeof(FoundItem) - 1);
}

// Files before folders, then names compared case-insensitively; stable.
// Listings of a whole search can hold hundreds of thousands of records: the
// order is found on short keys (folder flag and the first lower-cased name
// bytes, the full names only on a tie, the position last) and then applied in
// place, so that no record is moved more than once. The moves follow the
// permutation's cycles, which jump around the whole list: the records a few
// steps ahead on the cycle are fetched while the current one moves.
void SortListing(std::vector<FoundItem>& items) {
  if (items.size() <= 1) return;
  struct Key {
    uint64_t hi, lo;  // folder flag and 15 name bytes, most significant first
    uint32_t index;
  };
  std::vector<Key> keys(items.size());
  for (uint32_t i = 0; i < keys.size(); ++i) {
    uint8_t prefix[16] = {};
    prefix[0] = items[i].isFolder != 0 ? 1 : 0;
    for (size_t c = 0; c + 1 < sizeof(prefix) && items[i].name[c]; ++c) {
      prefix[c + 1] = static_cast<uint8_t>(LowerAscii(items[i].name[c]));
    }
    Key& k = keys[i];
    k.hi = k.lo = 0;
    for (int b = 0; b < 8; ++b) {
      k.hi = (k.hi << 8) | prefix[b];
      k.lo = (k.lo << 8) | prefix[8 + b];
    }
    k.index = i;
  }
  std::sort(keys.begin(), keys.end(), [&items](const Key& x, const Key& y) {
    if (x.hi != y.hi) return x.hi < y.hi;
    if (x.lo != y.lo) return x.lo < y.lo;
    if (int cmp = CompareNames(items[x.index].name, items[y.index].name); cmp != 0) return cmp < 0;
    return x.index < y.index;
  });
  std::vector<uint32_t> order(items.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = keys[i].index;
  std::vector<Key>().swap(keys);
  // items[j] becomes the old items[order[j]], cycle by cycle.
  constexpr int kAhead = 8;
  for (uint32_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    FoundItem held = items[i];
    // `ahead` walks the cycle kAhead steps in front of j (it stops at i,
    // where the cycle closes; entries in front of j are not yet reset).
    uint32_t ahead = order[i];
    for (int s = 0; s < kAhead && ahead != i; ++s) {
      PrefetchRecord(items[ahead]);
      ahead = order[ahead];
    }
    uint32_t j = i;
    for (;;) {
      uint32_t k = order[j];
      order[j] = j;
      if (k == i) {
        items[j] = held;
        break;
      }
      if (ahead != i) {
        PrefetchRecord(items[ahead]);
        ahead = order[ahead];
      }
      items[j] = items[k];
      j = k;
    }
  }
}

}  // namespace

void SortFolderListing(std::vector<FoundItem>& items) { SortListing(items); }

// First folder record of the log with this objectId, read block by block;
// one of `volume` is preferred to the first of another volume.
int32_t ScanLogStore::Impl::FindFolderRecord(uint32_t objectId, const VolumeId& volume, FoundItem& out) {
  WriteWaiting();
  std::vector<uint8_t> block(kBufferBytes);
  uint64_t total = RecordCount() * kRecord;
  bool found = false;
  for (uint64_t offset = 0; offset < total;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBufferBytes, total - offset));
    size_t got = 0;
    if (platform::ReadAt(log, block.data(), want, offset, got) != kOk || got < kRecord) break;
    got -= got % kRecord;
    for (size_t at = 0; at < got; at += kRecord) {
      ByteReader r(block.data() + at, kRecord);
      if (r.le32(kOffObjectId) != objectId || r.le32(kOffIsFolder) == 0) continue;
      const bool sameVolume = VolumeId{r.le64(kOffVolumeStart), r.le64(kOffDataStart)} == volume;
      if (!found || sameVolume) std::memcpy(&out, block.data() + at, kRecord);
      found = true;
      if (sameVolume) return kOk;
    }
    offset += got;
  }
  return found ? kOk : kErrInvalidParameter;
}

int32_t ScanLogStore::ReadFolder(RelationKey key, std::vector<FoundItem>& out, const FoundItem* folder) {
  if (!IsOpen()) return kOk;
  Impl& s = *impl_;
  const std::vector<uint32_t>* list = s.ListOf(key);
  if (!list) return kOk;
  VolumeId volume;
  const bool filtered = s.VolumeFilter(folder, volume);
  FoundItem rec;
  char ext[kItemNameSize];
  for (uint32_t id : *list) {
    int32_t rc = s.ReadRecord(id, rec);
    if (rc != kOk) return rc;
    if (filtered && VolumeOf(rec) != volume) continue;
    size_t n = LowerExtension(rec.Name(), ext);
    if (IsDamagedPicture(rec.contentCheck, std::string_view(ext, n))) continue;
    out.push_back(rec);
  }
  SortListing(out);
  return kOk;
}

int32_t ScanLogStore::CountFolderFiles(RelationKey key, uint32_t& count, const FoundItem* folder) {
  count = 0;
  if (!IsOpen()) return kOk;
  Impl& s = *impl_;
  // A key with the volume its children must lie in, where that matters.
  struct Pending {
    RelationKey key;
    bool filtered;
    VolumeId volume;
  };
  Pending first{key, false, {}};
  first.filtered = s.VolumeFilter(folder, first.volume);
  std::deque<Pending> queue{first};
  std::set<std::tuple<RelationKey, bool, VolumeId>> visited;
  FoundItem rec;
  while (!queue.empty()) {
    const Pending current = queue.front();
    queue.pop_front();
    RelationKey resolved = 0;
    const std::vector<uint32_t>* list = s.ListOf(current.key, &resolved);
    if (!list || !visited.emplace(resolved, current.filtered, current.volume).second) continue;
    uint32_t depth = static_cast<uint32_t>(current.key >> 32);
    for (uint32_t id : *list) {
      int32_t rc = s.ReadRecord(id, rec);
      if (rc != kOk) return rc;
      if (current.filtered && VolumeOf(rec) != current.volume) continue;
      if (rec.isFolder) {
        if (depth + 1 > kMaxFolderDepth) continue;
        Pending child{MakeRelationKey(depth + 1, rec.objectId), false, {}};
        child.filtered = s.VolumeFilter(&rec, child.volume);
        if (!visited.count({child.key, child.filtered, child.volume}) && s.relations.count(child.key))
          queue.push_back(child);
      } else if (count != 0xFFFFFFFFu) {
        ++count;
      }
    }
  }
  return kOk;
}

int32_t ScanLogStore::FindParents(const FoundItem& item, std::vector<FoundItem>& out) {
  if (!IsOpen()) return kOk;
  Impl& s = *impl_;
  s.WriteWaiting();
  std::unordered_set<uint32_t> visited{item.itemId};
  FoundItem current = item;
  // A folder lies in the volume of what it holds.
  const VolumeId volume = VolumeOf(item);
  for (uint32_t level = 0; level < kMaxFolderDepth; ++level) {
    RelationKey owner;
    if (!s.FindOwner(current.itemId, owner) || owner == s.relations.begin()->first) return kOk;
    uint32_t parentObject = static_cast<uint32_t>(owner);
    FoundItem parent;
    std::memset(&parent, 0, sizeof(parent));
    const long named = s.FolderNameOf(parentObject, volume);
    if (named >= 0) {
      const DirInfoRecord& rec = s.folders[static_cast<size_t>(named)];
      parent.isFolder = 1;
      parent.objectId = rec.objectId;
      parent.itemId = rec.itemId;
      std::memcpy(parent.name, rec.name, kItemNameSize);
      parent.name[kItemNameSize - 1] = '\0';
    } else if (int32_t rc = s.FindFolderRecord(parentObject, volume, parent); rc != kOk) {
      return rc;
    }
    if (parent.itemId == item.itemId) return kOk;
    uint32_t parentId = parent.itemId;                 // a copy: record fields are packed
    if (!visited.insert(parentId).second) return kOk;  // the chain comes back: cut it here
    out.push_back(parent);
    current = parent;
  }
  return kOk;
}

int32_t ScanLogStore::ItemPath(const FoundItem& item, std::string& path) {
  path.clear();
  std::vector<FoundItem> parents;
  int32_t rc = FindParents(item, parents);
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    path += it->Name();
    path += '/';
  }
  return rc;
}

}  // namespace nuvarin
