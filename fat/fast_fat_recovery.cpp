#include "fat/fast_fat_recovery.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "fat/dir_entry.h"
#include "fat/entry_walk.h"
#include "fat/fat_extraction.h"
#include "fat/volume_io.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "signature/catalogue.h"
#include "storage/cluster_bitmap.h"
#include "storage/scan_log_index.h"

namespace nuvarin {
namespace {

constexpr size_t kBootAreaBytes = 4096;

}  // namespace

CFastFatRecovery::CFastFatRecovery() { fat_.SetReport(&report_); }

CFastFatRecovery::~CFastFatRecovery() {
  if (store_) store_->Close();
  fat_.Release();
  device_.Close();
}

int32_t CFastFatRecovery::OpenImage(const std::filesystem::path& imagePath, uint16_t driveLetter) {
  if (device_.IsOpen()) return kOk;
  int32_t rc = OpenImageFile(imagePath, device_);
  if (rc != kOk) return rc;
  start_ = 0;
  sectorCount_ = device_.sectorCount;
  driveLetter_ = driveLetter;
  return OpenVolume();
}

int32_t CFastFatRecovery::OpenDisk(uint32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                   uint16_t driveLetter) {
  if (device_.IsOpen()) return kOk;
  SectorDevice device;
  int32_t rc = OpenPhysicalDrive(diskIndex, device);
  if (rc != kOk) return rc;
  return OpenDevice(std::move(device), startSector, sectorCount, driveLetter);
}

int32_t CFastFatRecovery::OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                     uint16_t driveLetter) {
  if (device_.IsOpen()) return kOk;
  device_ = std::move(device);
  start_ = startSector;
  sectorCount_ = sectorCount;
  driveLetter_ = driveLetter;
  return OpenVolume();
}

int32_t CFastFatRecovery::OpenVolume() {
  report_.Clear();
  const uint32_t devBps = device_.bytesPerSector;
  bytesPerSector_ = devBps;
  std::vector<uint8_t> boot(kBootAreaBytes, 0);
  // The boot sector is read with the sectors after it; on a small FAT12/16
  // volume those are the FAT's first sectors, whose damage costs only their
  // own entries (the table reads them again and notes them).
  RetriedRead read = ReadVolumeSectorsRetrying(device_, devBps, start_, kBootAreaBytes / devBps, boot.data(), nullptr);
  if (read.result == kErrInvalidParameter) return read.result;
  if (read.Touches(start_, 1)) return kErrReadFault;
  ByteReader r(boot.data(), boot.size());
  uint32_t bps = r.le16(11);
  uint64_t areaBytes = 0;
  uint64_t startBytes = 0;
  if (bps == 0 || !CheckedMul<uint64_t>(sectorCount_, devBps, areaBytes) ||
      !CheckedMul<uint64_t>(start_, devBps, startBytes) || startBytes % bps != 0) {
    geometry_ = FatGeometry();
    return kOk;  // not a usable FAT layout: the scan finds nothing
  }
  ParseFatGeometry(r, startBytes / bps, areaBytes / bps, geometry_);
  if (geometry_.valid) {
    bytesPerSector_ = geometry_.bytesPerSector;
    fat_.Attach(&device_, geometry_);
  }
  return kOk;
}

int32_t CFastFatRecovery::SetProgressCallback(ProgressCallback progress, FileCallback file, void* context,
                                              int32_t weight) {
  progress_ = progress;
  fileCallback_ = file;
  context_ = context;
  weight_ = weight;
  return kOk;
}

int32_t CFastFatRecovery::SetSearchCallback(ShortCallback callback, void* context) {
  searchCallback_ = callback;
  searchContext_ = context;
  if (store_) store_->SetSearchCallback(callback, context);
  return kOk;
}

int32_t CFastFatRecovery::Report(int32_t percent, int32_t eta) {
  if (!progress_) return 0;
  return progress_(context_, percent, weight_, eta, 0, 0, 0, 0);
}

int32_t CFastFatRecovery::OpenLog(const char* logName) {
  if (logName != nullptr) {
    if (store_) store_->Close();
    store_ = std::make_unique<ScanLogStore>();
    store_->SetSearchCallback(searchCallback_, searchContext_);
    return store_->Open(ScanLogIndex::Instance().CurrentLogFolder(), logName);
  }
  return RunScan();
}

bool CFastFatRecovery::IsRootId(uint32_t cluster) const {
  return cluster == geometry_.rootCluster || cluster == 0;
}

int32_t CFastFatRecovery::RunScan() {
  folders_.clear();
  needed_.clear();
  neededSet_.clear();
  levelCache_.clear();
  queue_.clear();
  scanned_.clear();
  directoryClusters_.clear();
  looseChecked_.clear();
  looseClusters_.clear();
  looseUnreadable_.clear();
  subtreeEnd_ = 0;
  if (store_) store_->Close();
  store_ = std::make_unique<ScanLogStore>();
  store_->SetSearchCallback(searchCallback_, searchContext_);
  std::filesystem::path folder = ScanLogIndex::Instance().CurrentLogFolder();
  platform::CreateFolders(folder);
  int32_t result = store_->Open(folder, MakeLogName("Fast_", start_));
  if (result != kOk) return result;

  using Clock = std::chrono::steady_clock;
  auto lastReport = Clock::now();
  int32_t step = 0;
  result = Report(1, -1);
  if (geometry_.valid) queue_.push_back(geometry_.rootCluster);
  while (result == 0 && !queue_.empty()) {
    uint32_t cluster = queue_.front();
    queue_.pop_front();
    if (!scanned_.insert(cluster).second) continue;
    ScanDirectory(cluster);  // an unreadable directory ends only itself
    auto now = Clock::now();
    if (now - lastReport >= std::chrono::milliseconds(5000)) {
      lastReport = now;
      ++step;
      // Without a measure of the tree's size the percentage moves with time.
      if (weight_ == 100) {
        result = Report(std::min(1 + step, 79), std::max(100 - step, 11));
      } else if (weight_ == 9) {
        result = Report(std::min(20 + step, 79), -1);
      }
    }
  }
  queue_.clear();
  if (result == 0) result = Report(80, 10);
  if (result == 0) result = WriteFolderRecords();
  if (result == 0) result = store_->Flush();
  if (result == 0) result = store_->FirstWriteError();
  if (result == 0) result = Report(100, 0);
  return result;
}

int32_t CFastFatRecovery::ScanDirectory(uint32_t cluster, uint32_t depth) {
  const FatGeometry& g = geometry_;
  const bool fixedRoot = !g.isFat32 && cluster == 0;
  if (!fixedRoot && !g.IsDataCluster(cluster)) return kErrInvalidParameter;
  const uint64_t bufferBytes = fixedRoot ? static_cast<uint64_t>(g.rootDirSectors) * g.bytesPerSector : g.clusterBytes;
  if (bufferBytes == 0) return kErrInvalidParameter;
  std::vector<uint8_t> buffer(bufferBytes);
  uint64_t sector = g.ClusterToSector(cluster);
  uint32_t parentId = cluster;
  bool checkDots = false;
  bool inheritedDeleted = false;
  if (auto it = folders_.find(cluster); it != folders_.end()) {
    checkDots = true;
    inheritedDeleted = it->second.deleted;
  }
  EntryWalk walk(buffer.data(), 0, g.isFat32);
  uint32_t continuationBudget = kMaxContinuationReadsPerDirectory;
  const uint64_t maxClusters = std::max<uint64_t>(1, kMaxDirectoryBytes / bufferBytes);
  for (uint64_t n = 0; n < maxClusters; ++n) {
    // An unreadable sector costs only the entries it holds.
    RetriedRead read =
        ReadVolumeSectorsRetrying(device_, g.bytesPerSector, sector, bufferBytes / g.bytesPerSector, buffer.data(),
                                  &report_);
    if (read.result == kErrInvalidParameter) return read.result;
    if (read.Touches(sector, 1) && n == 0) {
      // The "." and ".." entries cannot be checked: keep reading the
      // directory, as its entry in the parent says it is one.
      checkDots = false;
    }
    if (!fixedRoot) directoryClusters_.insert(cluster);
    // Where the data of this cluster's files ends (taken as contiguous).
    uint64_t filesEnd = 0;
    // Where the data of all the files it lists ends, wherever it begins.
    uint64_t dataEnd = 0;
    subtreeEnd_ = std::max<uint64_t>(subtreeEnd_, uint64_t{cluster} + 1);
    // Subfolders this cluster lists, in the order of their entries.
    std::vector<uint32_t> subfolders;
    // A subdirectory whose first cluster no longer starts with "." and ".."
    // was reused by other data: expected of a deleted folder, a malformed
    // directory cluster in a live one.
    if (checkDots && n == 0 && cluster != g.rootCluster && !StartsWithDotPair(buffer.data(), buffer.size())) {
      if (!inheritedDeleted) report_.AddMalformedClusters();
      return kOk;
    }
    // A cleared chain that runs into the first cluster of another folder has
    // left this directory: that folder is scanned on its own.
    if (n > 0 && StartsWithDotPair(buffer.data(), buffer.size())) return kOk;
    // The entries of each readable stretch of the cluster are walked; an
    // unreadable sector costs its own entries, and no long name is carried
    // across it.
    const uint64_t sectorsInBuffer = bufferBytes / g.bytesPerSector;
    for (uint64_t from = 0; from < sectorsInBuffer && !walk.Ended();) {
      if (read.Touches(sector + from, 1)) {
        walk = EntryWalk(buffer.data(), 0, g.isFat32);
        ++from;
        continue;
      }
      uint64_t to = from + 1;
      while (to < sectorsInBuffer && !read.Touches(sector + to, 1)) ++to;
      const size_t base = static_cast<size_t>(from * g.bytesPerSector);
      walk.Feed(buffer.data() + base, static_cast<size_t>((to - from) * g.bytesPerSector));
      for (WalkedEntry w; walk.Next(w);) {
        const uint64_t entrySector = sector + (base + w.offset) / g.bytesPerSector;
        const ByteReader& e = w.entry;
        switch (w.kind) {
          case WalkedEntry::Kind::kDot: parentId = w.firstCluster; break;
          case WalkedEntry::Kind::kDotDot: break;
          case WalkedEntry::Kind::kFolder: {
            uint32_t first = w.firstCluster;
            if (g.isFat32 && w.deleted && e.le16(20) == 0) first = FindFolderHighWord(e.le16(26));
            if (first != 0 && first != parentId && first != g.rootCluster && g.IsDataCluster(first)) {
              FolderInfo& info = folders_[first];
              info.parentId = parentId;
              info.deleted = w.deleted || inheritedDeleted;
              info.times = EntryTimes(e);
              info.entrySector = entrySector;
              info.name = std::move(w.name);
              queue_.push_back(first);
              if (first > cluster) subfolders.push_back(first);
            }
            break;
          }
          case WalkedEntry::Kind::kFile: {
            if (w.deleted || inheritedDeleted) WriteFileRecord(e, w.name, parentId, entrySector);
            const uint32_t first = w.firstCluster;
            if (g.IsDataCluster(first)) {
              const uint64_t end = first + (e.le32(28) + uint64_t{g.clusterBytes} - 1) / g.clusterBytes;
              dataEnd = std::max(dataEnd, end);
              if (first > cluster) filesEnd = std::max(filesEnd, end);
            }
            break;
          }
        }
      }
      from = to;
    }
    const bool ended = walk.Ended();
    std::optional<uint8_t> openChecksum;
    if (auto chain = walk.OpenChainAtEnd()) openChecksum = chain->checksum;
    subtreeEnd_ = std::max(subtreeEnd_, dataEnd);
    if (ended || fixedRoot) break;
    // A folder copied whole is written tree first: a deleted subfolder made
    // after the files of this cluster holds the data before this directory's
    // next files, so it is scanned now and its end taken as their start.
    if (inheritedDeleted && fat_.IsFree(cluster) && depth < kMaxAheadDepth) {
      for (uint32_t sub : subfolders) {
        if (sub < dataEnd || !scanned_.insert(sub).second) continue;
        const uint64_t outer = subtreeEnd_;
        subtreeEnd_ = 0;
        ScanDirectory(sub, depth + 1);
        filesEnd = std::max(filesEnd, subtreeEnd_);
        dataEnd = std::max(dataEnd, subtreeEnd_);
        subtreeEnd_ = std::max(outer, subtreeEnd_);
      }
    }
    // A deleted folder's chain is cleared: its next cluster is a later free
    // cluster that still reads as the rest of this directory.
    uint32_t next = inheritedDeleted && fat_.IsFree(cluster)
                        ? FindDirectoryContinuation(cluster, filesEnd, dataEnd, openChecksum, continuationBudget)
                        : fat_.NextCluster(cluster);
    if (next == 0 || next == cluster) break;
    cluster = next;
    sector = g.ClusterToSector(next);
  }
  return kOk;
}

void CFastFatRecovery::WriteFileRecord(const ByteReader& e, const std::string& name, uint32_t parentId,
                                       uint64_t entrySector) {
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
  store_->AddRelation(MakeRelationKey(level, parentId), itemId, first, nullptr);
  MarkNeededFolders(parentId);
}

void CFastFatRecovery::MarkNeededFolders(uint32_t parentId) {
  uint32_t id = parentId;
  // Each step climbs to a parent; a loop of parents ends after every folder was seen once.
  for (size_t guard = 0; guard <= folders_.size(); ++guard) {
    if (neededSet_.insert(id).second) needed_.push_back(id);
    auto it = folders_.find(id);
    if (it == folders_.end()) break;
    uint32_t parent = it->second.parentId;
    if (parent == id) break;
    id = parent;
    if (IsRootId(id)) break;
  }
}

int32_t CFastFatRecovery::WriteFolderRecords() {
  const FatGeometry& g = geometry_;
  for (uint32_t id : needed_) {
    auto it = folders_.find(id);
    if (it == folders_.end()) continue;
    const FolderInfo& info = it->second;
    uint32_t level = FolderLevel(info.parentId);
    uint32_t itemId = 0;
    FoundItem* record = store_->AppendItem(itemId);
    if (record == nullptr) return kErrNotEnoughMemory;
    record->driveLetter = driveLetter_;
    record->sourceKind = kSourceFastFat;
    record->isFolder = 1;
    record->isDeleted = info.deleted ? 1 : 0;
    record->contentCheck = 1;
    record->itemId = itemId;
    record->objectId = id;
    record->clusterSize = g.clusterBytes;
    record->creationTime = info.times.creation;
    record->accessTime = info.times.access;
    record->modificationTime = info.times.modification;
    record->size = 0;
    record->dataStartSector = g.firstDataSector;
    record->entrySector = info.entrySector;
    record->volumeStartSector = g.volumeStart;
    record->SetName(info.name);
    std::string name(record->Name());
    store_->AddRelation(MakeRelationKey(level, info.parentId), itemId, id, name.c_str());
  }
  return kOk;
}

bool CFastFatRecovery::ReadOneSector(uint64_t sector, std::vector<uint8_t>& out) {
  out.assign(geometry_.bytesPerSector, 0);
  // Retried once; a sector that stays unreadable is in the report.
  return ReadVolumeSectorsRetrying(device_, geometry_.bytesPerSector, sector, 1, out.data(), &report_).result == kOk;
}

uint32_t CFastFatRecovery::FolderLevel(uint32_t cluster) {
  if (auto it = levelCache_.find(cluster); it != levelCache_.end()) return it->second;
  const FatGeometry& g = geometry_;
  uint32_t level = 0;
  std::unordered_set<uint32_t> visited;
  std::vector<uint8_t> sector;
  uint32_t c = cluster;
  while (level < kMaxFolderLevel) {
    if (c == g.rootCluster || !g.IsDataCluster(c)) break;
    if (!ReadOneSector(g.ClusterToSector(c), sector)) break;
    const uint8_t attr = sector[11];
    if ((attr & kFatAttrVolumeLabel) && attr != kFatAttrLongName) break;
    if (!StartsWithDotPair(sector.data(), sector.size())) break;
    ++level;
    uint32_t parent = EntryFirstCluster(ByteReader(sector.data() + 32, kFatEntrySize), g.isFat32);
    if (parent == 0 || !visited.insert(parent).second) break;
    c = parent;
  }
  levelCache_[cluster] = level;
  return level;
}

uint32_t CFastFatRecovery::FindFolderHighWord(uint16_t low) {
  const FatGeometry& g = geometry_;
  std::vector<uint8_t> sector;
  for (uint32_t high = 0; high <= kMaxHighWord; ++high) {
    uint32_t cluster = (high << 16) | low;
    if (cluster < 2) continue;
    if (!g.IsDataCluster(cluster)) break;  // past the end of the area
    if (!ReadOneSector(g.ClusterToSector(cluster), sector)) break;
    // The "." entry of a folder's first cluster names that cluster itself.
    if (StartsWithDotPair(sector.data(), sector.size()) &&
        EntryFirstCluster(ByteReader(sector.data(), kFatEntrySize), true) == cluster)
      return cluster;
  }
  return low;
}

uint32_t CFastFatRecovery::FindFileHighWord(const std::string& name, uint16_t low) {
  std::string_view ext = NameExtension(name);
  if (ext.empty()) return low;
  const FatGeometry& g = geometry_;
  std::vector<uint8_t> sector;
  for (uint32_t high = 0; high <= kMaxHighWord; ++high) {
    uint32_t cluster = (high << 16) | low;
    if (cluster < 2) continue;
    if (!g.IsDataCluster(cluster)) break;
    uint64_t first = g.ClusterToSector(cluster);
    if (!ReadOneSector(first, sector)) break;
    uint64_t deviceSector = first * g.bytesPerSector / device_.bytesPerSector;
    if (MatchesExtension(sector.data(), sector.size(), ext, device_, device_.bytesPerSector, deviceSector) == 1)
      return cluster;
  }
  return low;
}

uint32_t CFastFatRecovery::ContentCheck(const std::string& name, uint32_t cluster) {
  std::string_view ext = NameExtension(name);
  if (ext.empty() || !geometry_.IsDataCluster(cluster)) return 1;
  std::vector<uint8_t> sector;
  uint64_t first = geometry_.ClusterToSector(cluster);
  if (!ReadOneSector(first, sector)) return 1;
  uint64_t deviceSector = first * geometry_.bytesPerSector / device_.bytesPerSector;
  return MatchesExtension(sector.data(), sector.size(), ext, device_, device_.bytesPerSector, deviceSector) ? 1 : 0;
}

int32_t CFastFatRecovery::ReadFolder(const FoundItem* folder, uint32_t depth, std::vector<FoundItem>& out) {
  if (folder == nullptr && depth != 0) return kErrInvalidParameter;
  if (!store_) return kErrInvalidParameter;
  store_->Flush();
  uint32_t id = folder ? folder->objectId : geometry_.rootCluster;
  return store_->ReadFolder(MakeRelationKey(depth, id), out);
}

int32_t CFastFatRecovery::CountFolderFiles(const FoundItem* folder, uint32_t depth, uint32_t& count) {
  count = 0;
  if (folder == nullptr && depth != 0) return kErrInvalidParameter;
  if (!store_) return kErrInvalidParameter;
  store_->Flush();
  uint32_t id = folder ? folder->objectId : geometry_.rootCluster;
  return store_->CountFolderFiles(MakeRelationKey(depth, id), count);
}

uint64_t CFastFatRecovery::GetItemCount() { return store_ ? store_->AppendedCount() : 0; }

int32_t CFastFatRecovery::GetItemPath(const FoundItem* item, std::string& path) {
  path.clear();
  if (item == nullptr || !store_) return kErrInvalidParameter;
  store_->Flush();
  return store_->ItemPath(*item, path);
}

int32_t CFastFatRecovery::SearchItems(const std::string& pattern, std::vector<FoundItem>& out) {
  if (!store_) return 0;
  store_->Flush();
  return store_->SearchItems(pattern, out);
}

int32_t CFastFatRecovery::RecoverOne(const FoundItem& item, const std::filesystem::path& path,
                                     RecoverQueue& queue) {
  if (item.isFolder) return RecoverFolderStep(item, path, queue);
  return RecoverFatFileData(device_, fat_, bytesPerSector_, item, path, fileCallback_, context_);
}

int32_t CFastFatRecovery::RecoverItem(const FoundItem* item, const std::filesystem::path& destination,
                                      uint32_t baseDepth) {
  return RunRecoveryWalk(*this, item, destination, baseDepth,
                         [this](const FoundItem& one, const std::filesystem::path& path, RecoverQueue& queue) {
                           return RecoverOne(one, path, queue);
                         });
}

int32_t CFastFatRecovery::PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                      uint32_t& bufferSize, ShortCallback callback, void* context) {
  return PreviewFatItem(device_, fat_, bytesPerSector_, item, outPath, buffer, bufferSize, callback, context);
}

}  // namespace nuvarin
