/*
 * Opens a FAT volume by reading its boot area and, when the layout parses, attaching the
 * allocation table to the device. It then walks directories breadth first from the root cluster,
 * using a queue, a set of scanned clusters and per-scan caches that RunScan resets before each
 * run. Deleted directories left open after the first walk are searched for in the free space, and
 * the queue is walked again. Only folders marked as needed are then written as folder records to
 * the log store, which is flushed. Helpers read single sectors, count folder levels through ".."
 * entries, and probe candidate clusters to restore a FAT32 cluster's lost high word.
 */
#include "fat/fast_fat_recovery.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "storage/folder_record.h"
#include "storage/fat_entry.h"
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

// The boot sector is read together with the sectors after it: eight device sectors of 512 bytes,
// or one of 4096.
constexpr size_t kBootAreaBytes = 4096;

}  // namespace

CFastFatRecovery::CFastFatRecovery(std::filesystem::path logFolder)
    : CRecoveryEngineBase(std::move(logFolder), {.folderWithoutLog = kErrInvalidParameter,
                                                 .pathWithoutLog = kErrInvalidParameter,
                                                 .flushBeforePath = true,
                                                 .flushBeforeSearch = true}) {
  // With weight 0, Tick never reports progress, since it reports only for weights 100 and 9.
  weight_ = 0;
  // Unreadable sectors met by the table land in report_, the same report that Report() returns.
  fat_.SetReport(&report_);
}

CFastFatRecovery::~CFastFatRecovery() {
  if (store_) store_->Close();  // before the table and the device go
  // The table was attached with a pointer to device_, so it is released before the device closes.
  fat_.Release();
  device_.Close();
}

int32_t CFastFatRecovery::OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                     uint16_t driveLetter) {
  // A second call keeps the first device, area and drive letter, and does not read the boot area
  // again.
  if (device_.IsOpen()) return kOk;
  device_ = std::move(device);
  start_ = startSector;
  sectorCount_ = sectorCount;
  driveLetter_ = driveLetter;
  return OpenVolume();
}

int32_t CFastFatRecovery::OpenVolume() {
  // Clearing here makes the report cover only what was read since this open.
  report_.Clear();
  const uint32_t devBps = device_.bytesPerSector;
  // This is the device's sector size until a valid boot sector replaces it with its own.
  bytesPerSector_ = devBps;
  std::vector<uint8_t> boot(kBootAreaBytes, 0);
  // The boot sector is read with the sectors after it; on a small FAT12/16
  // volume those are the FAT's first sectors, whose damage costs only their
  // own entries (the table reads them again and notes them).
  RetriedRead read = ReadVolumeSectorsRetrying(device_, devBps, start_, kBootAreaBytes / devBps, boot.data(), nullptr);
  // Only a bad parameter aborts the open; other read failures are judged sector by sector from the
  // unreadable list.
  if (read.result == kErrInvalidParameter) return read.result;
  // Only the boot sector itself must be readable; damage to the sectors after it does not stop the
  // open.
  if (read.Touches(start_, 1)) return kErrReadFault;
  ByteReader r(boot.data(), boot.size());
  // Offset 11 of a FAT boot sector holds its bytes-per-sector field.
  uint32_t bps = r.le16(11);
  uint64_t areaBytes = 0;
  uint64_t startBytes = 0;
  // The area is converted to bytes and then to boot-sector units, so the start must fall on a
  // whole boot sector. For example, start 2048 with 512-byte device sectors is byte 1048576, which
  // is sector 256 for bps 4096. A zero bps, an overflowing product or a misaligned start gives an
  // empty geometry.
  if (bps == 0 || !CheckedMul<uint64_t>(sectorCount_, devBps, areaBytes) ||
      !CheckedMul<uint64_t>(start_, devBps, startBytes) || startBytes % bps != 0) {
    geometry_ = FatGeometry();
    return kOk;  // not a usable FAT layout: the scan finds nothing
  }
  // The start and length are passed in the boot sector's own sector size, not the device's.
  ParseFatGeometry(r, startBytes / bps, areaBytes / bps, geometry_);
  if (geometry_.valid) {
    bytesPerSector_ = geometry_.bytesPerSector;
    fat_.Attach(&device_, geometry_);
  }
  return kOk;
}

// A name opens an existing log; without one, a fresh scan creates and fills its own log.
int32_t CFastFatRecovery::OpenLog(const char* logName) {
  if (logName != nullptr) {
    return NewLogStore().Open(LogFolder(), logName);
  }
  return RunScan();
}

ScanReport CFastFatRecovery::Report() const {
  ScanReport report = report_;
  report.AddFatCopies(fat_.Facts());
  return report;
}

bool CFastFatRecovery::IsRootId(uint32_t cluster) const {
  // Cluster 0 also counts as the root, because the ".." entry of a folder directly under the root
  // holds 0.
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
  openDirectories_.clear();
  looseFacts_ = LooseSearchFacts();
  ledTo_.clear();
  ledToBuilt_ = false;
  NewLogStore();
  const std::filesystem::path folder = LogFolder();
  platform::CreateFolders(folder);
  int32_t result = store_->Open(folder, MakeLogName("Fast_", start_));
  if (result != kOk) return result;

  lastTick_ = std::chrono::steady_clock::now();
  tickStep_ = 0;
  // A non-zero answer from the progress callback skips the walk and every step after it.
  result = ReportProgress(1, -1);
  if (geometry_.valid) {
    // The copies of the table are compared before any chain is followed.
    fat_.CompareCopies();
    // Without a valid geometry nothing is queued, so the scan writes an empty log.
    queue_.push_back(geometry_.rootCluster);
  }
  if (result == 0) result = WalkQueue();
  // Deleted folders whose listings ran on where no cluster was found: their
  // later clusters are looked for in the free space, and what no folder can
  // be proved for is listed in the volume's lost-files folder.
  if (result == 0 && !openDirectories_.empty()) result = SearchLooseDirectories();
  // This walks whatever the loose-directory search left in the queue.
  if (result == 0) result = WalkQueue();
  // The queue may still hold folders if a non-zero result stopped the walk early.
  queue_.clear();
  if (result == 0) result = ReportProgress(80, 10);
  if (result == 0) result = WriteFolderRecords();
  if (result == 0) result = store_->Flush();
  // Append errors that earlier steps did not return surface here, after the flush.
  if (result == 0) result = store_->FirstWriteError();
  if (result == 0) result = ReportProgress(100, 0);
  return result;
}

int32_t CFastFatRecovery::WalkQueue() {
  int32_t result = 0;
  while (result == 0 && !queue_.empty()) {
    uint32_t cluster = queue_.front();
    queue_.pop_front();
    // Each cluster is scanned at most once, so folders whose entries lead back to each other
    // cannot requeue forever.
    if (!scanned_.insert(cluster).second) continue;
    ScanDirectory(cluster);  // an unreadable directory ends only itself
    result = Tick();
  }
  return result;
}

int32_t CFastFatRecovery::Tick() {
  const auto now = std::chrono::steady_clock::now();
  // Progress is reported at most every 5 seconds.
  if (now - lastTick_ < std::chrono::milliseconds(5000)) return 0;
  lastTick_ = now;
  ++tickStep_;
  // Without a measure of the tree's size the percentage moves with time.
  if (weight_ == 100) return ReportProgress(std::min(1 + tickStep_, 79), std::max(100 - tickStep_, 11));
  if (weight_ == 9) return ReportProgress(std::min(20 + tickStep_, 79), -1);
  return 0;
}

// parentId is added even when folders_ does not know it. Each known ancestor is then added once,
// in climbing order. The root id ends the climb without being added, and so does a folder that is
// its own parent.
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

// Records are written in needed_ order, and ids that folders_ does not hold, such as the root, are
// skipped. The first failed append stops the loop.
int32_t CFastFatRecovery::WriteFolderRecords() {
  const FatGeometry& g = geometry_;
  const FolderVolume volume{driveLetter_, kSourceFastFat, g.clusterBytes, g.firstDataSector, g.volumeStart};
  for (uint32_t id : needed_) {
    auto it = folders_.find(id);
    if (it == folders_.end()) continue;
    const FolderInfo& info = it->second;
    const int32_t rc = AppendFolderRecord(*store_, MakeFolderRecord(volume, id, info, FolderLevel(info.parentId)));
    if (rc != kOk) return rc;
  }
  return kOk;
}

bool CFastFatRecovery::ReadOneSector(uint64_t sector, std::vector<uint8_t>& out) {
  out.assign(geometry_.bytesPerSector, 0);
  // Retried once; a sector that stays unreadable is in the report.
  return ReadVolumeSectorsRetrying(device_, geometry_.bytesPerSector, sector, 1, out.data(), &report_).result == kOk;
}

// The level is the number of readable first clusters starting with "." and ".." met while
// following ".." links. For a folder B directly under the root, B is read (level 1) and its ".."
// is 0, so the result is 1; for the root it is 0. Results are cached per starting cluster,
// including levels cut short by a read failure.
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
    // Offset 11 of the first 32-byte entry is its attribute byte.
    const uint8_t attr = sector[11];
    // A volume-label bit without the long-name pattern means the cluster does not start a
    // directory.
    if ((attr & kFatAttrVolumeLabel) && attr != kFatAttrLongName) break;
    if (!StartsWithDotPair(sector.data(), sector.size())) break;
    ++level;
    // The ".." entry is the second 32-byte entry.
    uint32_t parent = EntryFirstCluster(ByteReader(sector.data() + 32, kFatEntrySize), g.isFat32);
    // visited stops loops of ".." links, and a parent of 0 is the root.
    if (parent == 0 || !visited.insert(parent).second) break;
    c = parent;
  }
  levelCache_[cluster] = level;
  return level;
}

// This tries high words 0 through kMaxHighWord over the known low word; for example, low 0x0005
// with high 3 gives cluster 0x30005. It returns the first cluster whose "." entry names that
// cluster, and otherwise returns the low word alone.
uint32_t CFastFatRecovery::FindFolderHighWord(uint16_t low) {
  const FatGeometry& g = geometry_;
  std::vector<uint8_t> sector;
  for (uint32_t high = 0; high <= kMaxHighWord; ++high) {
    uint32_t cluster = (high << 16) | low;
    // High 0 with low 0 or 1 gives a reserved cluster number.
    if (cluster < 2) continue;
    if (!g.IsDataCluster(cluster)) break;  // past the end of the area
    // One unreadable sector ends the search, and no later high word is tried.
    if (!ReadOneSector(g.ClusterToSector(cluster), sector)) break;
    // The "." entry of a folder's first cluster names that cluster itself.
    if (StartsWithDotPair(sector.data(), sector.size()) &&
        EntryFirstCluster(ByteReader(sector.data(), kFatEntrySize), true) == cluster)
      return cluster;
  }
  return low;
}

// This probes high words the same way, accepting a cluster only when its content matches the
// name's extension.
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
    // For example, volume sector 100 with 4096-byte volume sectors on a 512-byte device is device
    // sector 800.
    uint64_t deviceSector = first * g.bytesPerSector / device_.bytesPerSector;
    if (MatchesExtension(sector.data(), sector.size(), ext, device_, device_.bytesPerSector, deviceSector) == 1)
      return cluster;
  }
  return low;
}

// This returns 1 whenever nothing can be checked: no extension, not a data cluster, or an
// unreadable sector. It returns 0 only when the content read fails the check, and any non-zero
// match answer counts as 1 here.
uint32_t CFastFatRecovery::ContentCheck(const std::string& name, uint32_t cluster) {
  std::string_view ext = NameExtension(name);
  if (ext.empty() || !geometry_.IsDataCluster(cluster)) return 1;
  std::vector<uint8_t> sector;
  uint64_t first = geometry_.ClusterToSector(cluster);
  if (!ReadOneSector(first, sector)) return 1;
  uint64_t deviceSector = first * geometry_.bytesPerSector / device_.bytesPerSector;
  return MatchesExtension(sector.data(), sector.size(), ext, device_, device_.bytesPerSector, deviceSector) ? 1 : 0;
}

int32_t CFastFatRecovery::RecoverOne(const FoundItem& item, const std::filesystem::path& path,
                                     RecoverQueue& queue) {
  // Folders go through the base class's folder step; files are read by following the table, with
  // the file callback.
  if (item.isFolder) return RecoverFolderStep(item, path, queue);
  return RecoverFatFileData(device_, fat_, bytesPerSector_, item, path, fileCallback_, context_);
}

int32_t CFastFatRecovery::PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                      uint32_t& bufferSize, ShortCallback callback, void* context) {
  return PreviewFatItem(device_, fat_, bytesPerSector_, item, outPath, buffer, bufferSize, callback, context);
}

}  // namespace nuvarin
