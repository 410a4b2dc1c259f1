// The folder pass of the exFAT entry-set search and its item operations: which
// folder holds each set (by the clusters each folder's set names), the folder
// records that lead to the files, and reading a finding back.
#include <algorithm>
#include <unordered_set>

#include "exfat/exfat_entry_search.h"
#include "exfat/exfat_extraction.h"
#include "exfat/volume_io.h"
#include "platform/error_codes.h"

namespace nuvarin {
namespace {

// Levels of folders climbed at most from a file to the root.
constexpr uint32_t kMaxLevel = 4096;

}  // namespace

void CProfessionalExfatRecovery::PlacePendingFiles() {
  // Files met before the boot sector of their volume (an area that starts
  // inside a volume whose boot sector lies further on cannot have one; a
  // second volume's can).
  std::vector<PendingFile> pending = std::move(pending_);
  pending_.clear();
  for (PendingFile& p : pending) {
    const int volume = VolumeHolding(p.position);
    // Files whose position still lies in no volume's heap are dropped here.
    if (volume >= 0) WriteFile(p.record, p.position, volume);
  }
}

void CProfessionalExfatRecovery::BuildOwners(int volume) {
  // Rebuilds this volume's map from scratch on every call.
  auto& runs = owners_[volume];
  runs.clear();
  ExfatVolume& v = *volumes_[volume];
  const ExfatGeometry& g = v.Geometry();
  // Caps each folder's planned length, so a damaged size cannot claim a huge run.
  const uint64_t maxClusters = v.MaxDirectoryClusters();
  // First come, first kept: the root, then the folders in cluster order. A
  // run that overlaps one already known is left out.
  auto claim = [&](const ClusterRun& r, const Owner& owner) {
    const uint64_t end = uint64_t{r.first} + r.count;
    auto next = runs.lower_bound(r.first);
    // Overlaps the next known run when that run starts before this one's end.
    if (next != runs.end() && next->first < end) return;
    // Overlaps the previous run when it ends past this run's start. With {10→15} known, a run at
    // 12 of 5 clusters is dropped.
    if (next != runs.begin() && std::prev(next)->second.first > r.first) return;
    runs.emplace(r.first, std::make_pair(end, owner));
  };
  // The root claims first, so no folder can take the root's clusters.
  for (const ClusterRun& r : v.PlanRoot().runs) claim(r, Owner{Owner::Kind::kRoot, 0});
  for (const auto& [key, f] : folders_) {
    if (key.first != volume) continue;
    // A folder claims at least one cluster even when its length is 0.
    const uint64_t bytes = std::min<uint64_t>(std::max<uint64_t>(f.dataLength, g.clusterBytes),
                                              maxClusters * g.clusterBytes);
    // folders_ is ordered by (volume, cluster), so folders claim in cluster order.
    const ClusterPlan plan = v.PlanObject(key.second, bytes, f.noFatChain, f.deleted);
    for (const ClusterRun& r : plan.runs) claim(r, Owner{Owner::Kind::kFolder, key.second});
  }
  // Directory clusters no folder claims: each stretch of them is a folder of
  // its own, found without its name.
  std::vector<uint32_t> lost;
  auto unclaimed = [&](uint32_t cluster) {
    auto it = runs.upper_bound(cluster);
    // A cluster is unclaimed when no run starts at or before it, or when the run before it has
    // already ended.
    return it == runs.begin() || std::prev(it)->second.first <= cluster;
  };
  for (const PlacedFile& p : placed_)
    if (p.volume == volume && unclaimed(p.cluster)) lost.push_back(p.cluster);
  for (const auto& [key, f] : folders_)
    if (key.first == volume && unclaimed(f.dirCluster)) lost.push_back(f.dirCluster);
  std::sort(lost.begin(), lost.end());
  lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
  // Groups consecutive clusters: {40, 41, 42, 50} give lost runs 40→43 with id 40 and 50→51 with
  // id 50.
  for (size_t i = 0; i < lost.size();) {
    size_t j = i + 1;
    while (j < lost.size() && lost[j] == lost[j - 1] + 1) ++j;
    runs.emplace(lost[i], std::make_pair(uint64_t{lost[j - 1]} + 1, Owner{Owner::Kind::kLost, lost[i]}));
    i = j;
  }
}

CProfessionalExfatRecovery::Owner CProfessionalExfatRecovery::OwnerOf(int volume, uint32_t cluster) const {
  auto v = owners_.find(volume);
  // With no map for the volume, or no run covering the cluster, the owner is a lost folder named
  // after that cluster.
  if (v == owners_.end()) return Owner{Owner::Kind::kLost, cluster};
  auto it = v->second.upper_bound(cluster);
  if (it == v->second.begin()) return Owner{Owner::Kind::kLost, cluster};
  --it;
  if (cluster >= it->second.first) return Owner{Owner::Kind::kLost, cluster};
  return it->second.second;
}

int32_t CProfessionalExfatRecovery::FinishFolders() {
  if (!store_) return kOk;
  // Pending files are written first so that they join placed_ and get folders too.
  PlacePendingFiles();
  if (!knownElsewhere_.empty()) {
    std::erase_if(placed_, [&](const PlacedFile& p) {
      // Each entry of placed_ comes from WriteFile, so its volume index is valid.
      const ExfatGeometry& g = volumes_[p.volume]->Geometry();
      if (!g.IsHeapCluster(p.firstCluster)) return false;
      const uint64_t start = g.ClusterByteOffset(p.firstCluster) / bytesPerSector_;
      // Compares the data start in source sectors and the size against the set given by
      // LeaveOutKnownFiles.
      return knownElsewhere_.count({start, p.size}) != 0;
    });
  }
  std::set<int> used;
  for (const PlacedFile& p : placed_) used.insert(p.volume);
  // Builds owner maps only for volumes that hold placed files.
  for (int volume : used) BuildOwners(volume);
  WriteNeededFolders();
  placed_.clear();
  folders_.clear();
  owners_.clear();
  const int32_t rc = store_->Flush();
  // Returns the flush error first, otherwise the store's first write error.
  return rc != kOk ? rc : store_->FirstWriteError();
}

void CProfessionalExfatRecovery::WriteNeededFolders() {
  // Each folder's parent, fixed once: climbing from the files, a folder whose
  // climb comes back to itself is put in the root instead.
  using FolderKey = std::pair<int, uint32_t>;
  std::map<FolderKey, Owner> parentOf;
  std::set<std::pair<int, uint32_t>> lostNeeded;
  for (const PlacedFile& p : placed_) {
    Owner cur = OwnerOf(p.volume, p.cluster);
    std::set<uint32_t> climb;
    for (uint32_t step = 0; cur.kind == Owner::Kind::kFolder && step < kMaxLevel; ++step) {
      const FolderKey key{p.volume, cur.id};
      // Stops once a folder's parent is already decided, so every folder is climbed at most once
      // across all files.
      if (parentOf.count(key)) break;
      climb.insert(cur.id);
      Owner parent = OwnerOf(p.volume, folders_.at(key).dirCluster);
      // A parent already on this climb would close a loop; the folder goes to the root instead.
      if (parent.kind == Owner::Kind::kFolder && climb.count(parent.id)) parent = Owner{Owner::Kind::kRoot, 0};
      // At kMaxLevel steps, the last folder is tied to the root, so the climb ends.
      if (step + 1 == kMaxLevel) parent = Owner{Owner::Kind::kRoot, 0};
      parentOf[key] = parent;
      cur = parent;
    }
    // A chain ending in a lost run needs that lost folder written. A climb that stopped at an
    // already decided folder added its lost run earlier.
    if (cur.kind == Owner::Kind::kLost) lostNeeded.insert({p.volume, cur.id});
  }
  // Levels: the root 0, a lost folder 1 (it hangs in the root), a folder one
  // more than its parent. The parents hold no loops now.
  std::map<FolderKey, uint32_t> levels;
  auto levelOf = [&](int volume, const Owner& owner) -> uint32_t {
    if (owner.kind == Owner::Kind::kRoot) return 0;
    if (owner.kind == Owner::Kind::kLost) return 1;
    std::vector<FolderKey> chain;
    FolderKey key{volume, owner.id};
    uint32_t base = 0;
    // Walks up to a folder with a known level or a non-folder parent, then numbers the chain
    // downward. A folder under the root gets 1; a folder under lost run 40 gets 2.
    while (true) {
      if (auto known = levels.find(key); known != levels.end()) {
        base = known->second;
        break;
      }
      chain.push_back(key);
      const Owner& parent = parentOf.at(key);
      if (parent.kind != Owner::Kind::kFolder) {
        base = parent.kind == Owner::Kind::kLost ? 1 : 0;
        break;
      }
      key = FolderKey{volume, parent.id};
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) levels[*it] = ++base;
    return levels.at(FolderKey{volume, owner.id});
  };
  auto keyOf = [&](int volume, const Owner& owner) {
    // The root is key (0,0); any other owner is keyed by its level and id.
    return owner.kind == Owner::Kind::kRoot ? MakeRelationKey(0, 0)
                                            : MakeRelationKey(levelOf(volume, owner), owner.id);
  };
  auto fillVolume = [&](FoundItem& record, int volume) {
    const ExfatGeometry& g = volumes_[volume]->Geometry();
    record.driveLetter = driveLetter_;
    record.sourceKind = kSourceExfatDirectorySearch;
    record.dataStartSector = (g.HeapByteOffset() - g.volumeOffset) / bytesPerSector_;
    record.volumeStartSector = g.volumeOffset / bytesPerSector_;
  };

  for (const auto& [key, parent] : parentOf) {
    const FolderEntry& f = folders_.at(key);
    // Skips folders the log already holds, keyed by heap sector so that the skip survives a
    // reopened log.
    if (writtenFolders_.count({VolumeKey(key.first), key.second})) continue;
    uint32_t itemId = 0;
    FoundItem* record = store_->AppendItem(itemId);
    // Once the store refuses an item, the remaining folders and all relations are left unwritten.
    if (record == nullptr) return;
    fillVolume(*record, key.first);
    record->isFolder = 1;
    record->isDeleted = f.deleted ? 1 : 0;
    record->contentCheck = 1;
    record->itemId = itemId;
    record->objectId = key.second;
    record->clusterSize = volumes_[key.first]->Geometry().clusterBytes;
    record->creationTime = f.times.creation;
    record->accessTime = f.times.access;
    record->modificationTime = f.times.modification;
    record->entrySector = f.entrySector;
    record->SetName(f.name);
    const std::string name(record->Name());
    store_->AddRelation(keyOf(key.first, parent), itemId, key.second, name.c_str());
    writtenFolders_.insert({VolumeKey(key.first), key.second});
  }
  for (const auto& [volume, id] : lostNeeded) {
    if (writtenFolders_.count({VolumeKey(volume), id})) continue;
    uint32_t itemId = 0;
    FoundItem* record = store_->AppendItem(itemId);
    if (record == nullptr) return;
    fillVolume(*record, volume);
    record->isFolder = 1;
    record->contentCheck = 1;
    record->itemId = itemId;
    record->objectId = id;
    // Lost folders carry no cluster size.
    record->clusterSize = kNoClusterSize;
    record->SetName("LostFolder" + std::to_string(id));
    const std::string name(record->Name());
    // A lost folder always hangs in the root, matching level 1 in levelOf.
    store_->AddRelation(MakeRelationKey(0, 0), itemId, id, name.c_str());
    writtenFolders_.insert({VolumeKey(volume), id});
  }
  for (const PlacedFile& p : placed_) {
    const Owner owner = OwnerOf(p.volume, p.cluster);
    // Each file is related to its owner's key; lost owners use the same key as the lost folder
    // written above.
    store_->AddRelation(keyOf(p.volume, owner), p.itemId, 0, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Item operations

const ExfatGeometry* CProfessionalExfatRecovery::GeometryOf(const FoundItem& item, int& volume) {
  volume = -1;
  for (size_t i = 0; i < volumes_.size(); ++i) {
    const ExfatGeometry& g = volumes_[i]->Geometry();
    // A volume matches when its start sector, heap sector and cluster size all equal the record's.
    if (g.volumeOffset / bytesPerSector_ == item.volumeStartSector &&
        (g.HeapByteOffset() - g.volumeOffset) / bytesPerSector_ == item.dataStartSector &&
        g.clusterBytes == item.clusterSize) {
      volume = static_cast<int>(i);
      return &g;
    }
  }
  return nullptr;
}

bool CProfessionalExfatRecovery::DataOf(const FoundItem& item, FileData& out) {
  out = FileData();
  int volume = -1;
  if (const ExfatGeometry* known = GeometryOf(item, volume)) {
    out.geometry = *known;
  } else {
    // A log reopened without its volumes (or a volume past the bound): the
    // record says where its clusters lie; its size bounds the heap.
    const uint32_t cs = item.clusterSize;
    // The cluster size must be a power of two from 512 bytes to 32 MiB, and a device must be open.
    if (cs < 512 || cs > (1u << 25) || (cs & (cs - 1)) != 0 || !device_.IsOpen()) return false;
    ExfatGeometry g;
    g.valid = true;
    g.bytesPerSectorShift = 9;
    g.bytesPerSector = 512;
    // Shift from 512-byte sectors: 4096-byte clusters give ctz 12 - 9 = 3.
    g.sectorsPerClusterShift = static_cast<uint32_t>(__builtin_ctz(cs)) - 9;
    g.clusterBytes = cs;
    uint64_t volumeOffset = 0, heap = 0;
    if (!CheckedMul<uint64_t>(item.volumeStartSector, bytesPerSector_, volumeOffset) ||
        !CheckedMul<uint64_t>(item.dataStartSector, bytesPerSector_, heap) || heap % 512 != 0 ||
        heap / 512 > UINT32_MAX)
      return false;
    g.volumeOffset = volumeOffset;
    g.heapOffset = static_cast<uint32_t>(heap / 512);
    const uint64_t source = SourceBytes(device_);
    if (g.HeapByteOffset() >= source) return false;
    g.clusterCount = static_cast<uint32_t>(std::min<uint64_t>((source - g.HeapByteOffset()) / cs, 0xFFFFFFF5u));
    g.volumeSectors = (source - volumeOffset) / 512;
    g.rootCluster = kExfatFirstCluster;
    out.geometry = g;
  }
  ExfatVolume* v = volume >= 0 ? volumes_[volume].get() : nullptr;
  ExfatSetFacts facts;
  facts.deleted = item.isDeleted != 0;
  facts.validDataLength = item.size;
  const auto set = FindEntrySetAgain(device_, out.geometry, item, [v](uint32_t cluster) -> uint32_t {
    uint32_t next = 0;
    // Without a volume, or on a read error, the next cluster is given as 0.
    if (v == nullptr || v->Table().ReadEntry(cluster, next) != kOk) return 0;
    return next;
  });
  // Facts come from the set when it is found again on the source; otherwise from the record
  // (deleted flag and size).
  if (set) facts = FactsOf(*set);
  const uint64_t size = item.size;  // a copy: record fields are packed
  // The valid size never exceeds the recorded size.
  out.validSize = std::min(facts.validDataLength, size);
  out.checksumHolds = facts.checksumHolds;
  out.plan = v ? v->PlanObject(item.objectId, item.size, facts.noFatChain, facts.deleted)
               : PlanObjectClusters(out.geometry, nullptr, nullptr, item.objectId, item.size, facts.noFatChain,
                                    facts.deleted);
  return true;
}

bool CProfessionalExfatRecovery::DataStretches(const FoundItem& item, std::vector<SourceStretch>& stretches,
                                               bool& guessed) {
  stretches.clear();
  guessed = false;
  // Folders and empty files have no stretches.
  if (item.isFolder || item.size == 0) return false;
  FileData data;
  if (!DataOf(item, data)) return false;
  for (const ClusterRun& r : data.plan.runs)
    stretches.push_back({data.geometry.ClusterByteOffset(r.first), uint64_t{r.count} * data.geometry.clusterBytes});
  // A plan that was guessed or cut, or a failed set checksum, marks the stretches as guessed.
  guessed = data.plan.guessed || data.plan.cut || !data.checksumHolds;
  return !stretches.empty();
}

int32_t CProfessionalExfatRecovery::RecoverOne(const FoundItem& item, const std::filesystem::path& path,
                                               RecoverQueue& queue) {
  if (item.isFolder) return RecoverFolderStep(item, path, queue);
  FileData data;
  if (!DataOf(item, data)) {
    // When the data cannot be located, the output is still opened, then failed with
    // kErrInvalidParameter, or the open's own error is returned.
    RecoveredFileWriter writer(fileCallback_, context_, path, item.size);
    const int32_t rc = writer.Open();
    return rc != kOk ? rc : writer.Fail(kErrInvalidParameter);
  }
  return RecoverExfatFileData(device_, data.geometry, data.plan, item, data.validSize, path, fileCallback_,
                              context_);
}

int32_t CProfessionalExfatRecovery::PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                                uint32_t& bufferSize, ShortCallback callback, void* context) {
  if (item == nullptr) return kErrInvalidParameter;
  FileData data;
  // On failure, preview still runs with a default geometry and an empty plan.
  if (!DataOf(*item, data)) data.geometry = ExfatGeometry();
  return PreviewExfatData(device_, data.geometry, data.plan, *item, data.validSize, outPath, buffer, bufferSize,
                          callback, context);
}

}  // namespace nuvarin
