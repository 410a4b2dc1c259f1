// Internal to the scan log store: the state of one open log and the helpers
// its parts share (the log and its companions, folder walks, the type search).
// Not part of the storage interface; included only by the scan_log_*.cpp files.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "storage/scan_log_store.h"

namespace nuvarin {
namespace scan_log {

constexpr size_t kRecord = kFoundItemSize;
constexpr size_t kDirInfoSize = sizeof(DirInfoRecord);

// Folder walks follow keys and objectIds read from disk, which may form a
// cycle (a folder listed, directly or further down, inside itself) or claim an
// absurd depth. Every walk keeps a visited set (keys for the subtree count,
// itemIds for the parent chain) so that nothing is visited twice, and stops
// after this many levels, far more than any real file system nests.
constexpr uint32_t kMaxFolderDepth = 4096;

// Field offsets inside a raw record (see found_item.h).
constexpr size_t kOffIsFolder = 6;
constexpr size_t kOffContentCheck = 14;
constexpr size_t kOffItemId = 18;
constexpr size_t kOffObjectId = 22;
constexpr size_t kOffDataStart = 62;
constexpr size_t kOffVolumeStart = 78;
constexpr size_t kOffName = 86;

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Lower-cased extension of `name` into `out` (at most kItemNameSize bytes);
// its length, 0 when the name has none.
size_t LowerExtension(std::string_view name, char* out);

// Pictures whose first bytes contradict their extension are hidden: the
// extension (without its dot) is looked up as text in the photo list.
bool IsDamagedPicture(uint32_t contentCheck, std::string_view lowerExt);

// The volume a finding lies in: its start and, for FAT, where its cluster 2
// lies (0 for other file systems). FAT volumes found by their directories
// alone, without a boot sector, all start at the area's start and are told
// apart by their data areas.
struct VolumeId {
  uint64_t start = 0;
  uint64_t dataStart = 0;
  auto operator<=>(const VolumeId&) const = default;
};

inline VolumeId VolumeOf(const FoundItem& item) { return VolumeId{item.volumeStartSector, item.dataStartSector}; }

// Reads exactly `length` bytes at `offset`; 30 when fewer arrive.
int32_t ReadExact(platform::FileHandle h, void* buffer, size_t length, uint64_t offset);

}  // namespace scan_log

struct ScanLogStore::Impl {
  size_t waiting = 0;     // bytes in the buffer not yet written
  uint64_t appended = 0;  // records appended since Open
  uint64_t appendedBytes = 0;
  uint64_t recordsAtOpen = 0;   // whole records the log held when opened
  std::vector<uint8_t> buffer;  // kBufferBytes
  FoundItem scratch{};          // handed out once record numbers are exhausted
  platform::FileHandle log = platform::kInvalidHandle;
  platform::FileHandle relation = platform::kInvalidHandle;
  platform::FileHandle dirInfo = platform::kInvalidHandle;
  ShortCallback searchCallback = nullptr;
  void* searchContext = nullptr;
  std::filesystem::path logPath, relationPath, dirInfoPath;
  std::map<RelationKey, std::vector<uint32_t>> relations;
  std::vector<DirInfoRecord> folders;
  std::unordered_map<uint32_t, size_t> folderByObject;  // objectId -> first DirInfoRecord
  // objectIds named by more than one DirInfoRecord: folders of several
  // volumes in one area (or one folder written twice).
  std::unordered_set<uint32_t> sharedObjects;
  // Which folder lists each record (the smallest key whose list holds it),
  // built on the first parent lookup and kept up to date after that, so that
  // a path costs one step per level instead of a pass over the whole relation.
  bool ownersBuilt = false;
  std::vector<uint32_t> ownerSlot;  // by itemId: 0 none, else 1 + index into ownerKeys
  std::vector<RelationKey> ownerKeys;
  std::unordered_map<RelationKey, uint32_t> ownerKeyIndex;
  bool relationsDirty = false;
  bool foldersDirty = false;
  int32_t firstWriteError = kOk;
  size_t loadErrors = 0;

  uint64_t RecordCount() const { return recordsAtOpen + appended; }
  // Record number of the first record waiting in the buffer.
  uint64_t FirstWaitingRecord() const { return RecordCount() - waiting / scan_log::kRecord + 1; }

  void NoteWriteError(int32_t rc) {
    if (rc != kOk && firstWriteError == kOk) firstWriteError = rc;
  }

  // Writes the waiting records at their place in the log. The block is given
  // up when the write fails (memory stays bounded); the error is kept.
  int32_t WriteWaiting() {
    if (waiting == 0) return kOk;
    uint64_t offset = (FirstWaitingRecord() - 1) * scan_log::kRecord;
    int32_t rc = platform::WriteAllAt(log, buffer.data(), waiting, offset);
    waiting = 0;
    NoteWriteError(rc);
    return rc;
  }

  int32_t ReadRecord(uint32_t itemId, FoundItem& out) {
    if (itemId == 0) return kErrInvalidParameter;
    WriteWaiting();
    uint64_t offset = (static_cast<uint64_t>(itemId) - 1) * scan_log::kRecord;
    return scan_log::ReadExact(log, &out, scan_log::kRecord, offset);
  }

  const std::vector<uint32_t>* ListOf(RelationKey key, RelationKey* resolved = nullptr) const {
    if (key == 0) {
      if (relations.empty()) return nullptr;
      if (resolved) *resolved = relations.begin()->first;
      return &relations.begin()->second;
    }
    auto it = relations.find(key);
    if (it == relations.end()) return nullptr;
    if (resolved) *resolved = key;
    return &it->second;
  }

  void NoteOwner(RelationKey key, uint32_t itemId) {
    auto [it, fresh] = ownerKeyIndex.emplace(key, static_cast<uint32_t>(ownerKeys.size()));
    if (fresh) ownerKeys.push_back(key);
    if (ownerSlot.size() <= itemId) ownerSlot.resize(static_cast<size_t>(itemId) + 1, 0);
    uint32_t& slot = ownerSlot[itemId];
    if (slot == 0 || key < ownerKeys[slot - 1]) slot = it->second + 1;
  }

  bool FindOwner(uint32_t itemId, RelationKey& key) {
    if (!ownersBuilt) {
      for (const auto& [k, ids] : relations) {
        for (uint32_t id : ids) NoteOwner(k, id);
      }
      ownersBuilt = true;
    }
    if (itemId >= ownerSlot.size() || ownerSlot[itemId] == 0) return false;
    key = ownerKeys[ownerSlot[itemId] - 1];
    return true;
  }

  void AddFolderName(const DirInfoRecord& rec) {
    folders.push_back(rec);
    if (!folderByObject.emplace(+rec.objectId, folders.size() - 1).second) sharedObjects.insert(+rec.objectId);
  }

  // Whether the children of `folder` must be told from those of another
  // volume's folder with the same objectId; `volume` receives its volume.
  bool VolumeFilter(const FoundItem* folder, scan_log::VolumeId& volume) const {
    if (!folder || !sharedObjects.count(+folder->objectId)) return false;
    volume = scan_log::VolumeOf(*folder);
    return true;
  }

  // The DirInfoRecord that names folder `objectId` of `volume`: the first of
  // that volume when several share the objectId, else the first; -1 for none.
  long FolderNameOf(uint32_t objectId, const scan_log::VolumeId& volume) {
    auto first = folderByObject.find(objectId);
    if (first == folderByObject.end()) return -1;
    if (!sharedObjects.count(objectId)) return static_cast<long>(first->second);
    FoundItem rec;
    for (size_t i = first->second; i < folders.size(); ++i) {
      if (folders[i].objectId != objectId) continue;
      if (ReadRecord(folders[i].itemId, rec) == kOk && scan_log::VolumeOf(rec) == volume) return static_cast<long>(i);
    }
    return static_cast<long>(first->second);
  }

  void LoadRelations(const std::vector<uint8_t>& bytes);
  void ParseRelationEntry(std::string_view entry);
  void LoadFolderNames(const std::vector<uint8_t>& bytes);
  int32_t WriteRelations();
  int32_t WriteFolderNames();
  int32_t FindFolderRecord(uint32_t objectId, const scan_log::VolumeId& volume, FoundItem& out);
};

}  // namespace nuvarin
