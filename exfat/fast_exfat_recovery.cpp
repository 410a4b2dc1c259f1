/*
 * Scans an exFAT volume for deleted files. OpenDevice clamps the area and opens the volume, then
 * RunScan walks directories breadth first from the root through queue_, logging each deleted file
 * set and recording every folder it meets in folders_, keyed by first cluster. Each logged file
 * marks its chain of ancestor folders in needed_, and only those folders are written as records
 * once the walk ends. facts_ keeps what the scan read of each set, so DataOf can plan a finding's
 * clusters without rereading it. Findings from other logs have their set found again on the
 * source, and recovery and preview both take their cluster plan from DataOf.
 */
#include "exfat/fast_exfat_recovery.h"

#include <algorithm>
#include <chrono>

#include "exfat/directory_walk.h"
#include "exfat/exfat_extraction.h"
#include "exfat/volume_io.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "signature/catalogue.h"
#include "storage/folder_record.h"
#include "storage/scan_log_index.h"

namespace nuvarin {

CFastExfatRecovery::CFastExfatRecovery(std::filesystem::path logFolder)
    : CRecoveryEngineBase(std::move(logFolder), {.folderWithoutLog = kErrInvalidParameter,
                                                 .pathWithoutLog = kErrInvalidParameter,
                                                 .flushBeforePath = true,
                                                 .flushBeforeSearch = true}) {
  weight_ = 0;
}

// The store closes first, and the volume closes before the device because it was opened with a
// pointer to device_.
CFastExfatRecovery::~CFastExfatRecovery() {
  if (store_) store_->Close();
  volume_.Close();
  device_.Close();
}

int32_t CFastExfatRecovery::OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                       uint16_t driveLetter) {
  // A second call while a device is open keeps the first one and reports success, dropping the new
  // argument.
  if (device_.IsOpen()) return kOk;
  device_ = std::move(device);
  start_ = startSector;
  // The area never reaches past the source.
  const uint64_t available = device_.sectorCount > startSector ? device_.sectorCount - startSector : 0;
  sectorCount_ = std::min(sectorCount, available);
  driveLetter_ = driveLetter;
  return OpenVolume();
}

int32_t CFastExfatRecovery::OpenVolume() {
  // Cleared here so that Report counts only what this open and the scans after it met.
  report_.Clear();
  const uint64_t bps = device_.bytesPerSector;
  // An area whose boot region gives no volume is opened all the same: its
  // scan finds nothing.
  (void)volume_.Open(&device_, start_ * bps, sectorCount_ * bps, &report_);
  return kOk;
}

// Opening a named log clears facts_, because its records were not read by this scan; DataOf then
// finds their sets again on the source. With no name, a fresh scan runs instead.
int32_t CFastExfatRecovery::OpenLog(const char* logName) {
  if (logName != nullptr) {
    facts_.clear();
    return NewLogStore().Open(LogFolder(), logName);
  }
  return RunScan();
}

int32_t CFastExfatRecovery::RunScan() {
  // All per-scan state is emptied so that a rerun starts without the folders, queue or facts of
  // the last one.
  folders_.clear();
  queue_.clear();
  scanned_.clear();
  needed_.clear();
  neededSet_.clear();
  facts_.clear();
  NewLogStore();
  const std::filesystem::path folder = LogFolder();
  platform::CreateFolders(folder);
  int32_t result = store_->Open(folder, MakeLogName("Fast_", start_));
  if (result != kOk) return result;

  using Clock = std::chrono::steady_clock;
  auto lastReport = Clock::now();
  int32_t step = 0;
  // A nonzero progress result ends the walk and skips every step after it.
  result = ReportProgress(1, -1);
  if (volume_.IsOpen()) {
    DirectoryJob root;
    root.firstCluster = RootId();
    root.root = true;
    queue_.push_back(root);
  }
  while (result == 0 && !queue_.empty()) {
    const DirectoryJob job = queue_.front();
    queue_.pop_front();
    // Each first cluster is scanned once, so a loop of folders or two entries naming one cluster
    // cannot make the walk run forever.
    if (!scanned_.insert(job.firstCluster).second) continue;
    ScanDirectory(job);
    auto now = Clock::now();
    // Example: with weight_ 100, the third report sends (4, 97); the first value stops at 79 and
    // the second never drops below 11. Weights other than 100 and 9 move nothing here.
    if (now - lastReport >= std::chrono::milliseconds(5000)) {
      lastReport = now;
      ++step;
      // Without a measure of the tree's size the percentage moves with time.
      if (weight_ == 100) {
        result = ReportProgress(std::min(1 + step, 79), std::max(100 - step, 11));
      } else if (weight_ == 9) {
        result = ReportProgress(std::min(20 + step, 79), -1);
      }
    }
  }
  queue_.clear();
  // Folder records come after the walk because needed_ is complete only then. The store is flushed
  // before FirstWriteError is read so that failures of buffered writes surface.
  if (result == 0) result = ReportProgress(80, 10);
  if (result == 0) result = WriteFolderRecords();
  if (result == 0) result = store_->Flush();
  if (result == 0) result = store_->FirstWriteError();
  if (result == 0) result = ReportProgress(100, 0);
  return result;
}

// Directory clusters come from PlanRoot for the root and from PlanObject otherwise. They are read
// in pieces of at most kDirectoryPieceBytes, and no more than MaxDirectoryClusters in all. The
// walk keeps its state across pieces, so a set that spans a piece boundary still decodes.
void CFastExfatRecovery::ScanDirectory(const DirectoryJob& job) {
  const ExfatGeometry& g = volume_.Geometry();
  if (!g.IsHeapCluster(job.firstCluster)) return;
  ClusterPlan plan;
  if (job.root) {
    plan = volume_.PlanRoot();
  } else {
    // A deleted folder whose first cluster a live file holds now was
    // overwritten: what it reads as belongs to that file.
    const ExfatBitmap* bitmap = volume_.Bitmap();
    if (job.deleted && bitmap != nullptr && bitmap->InUse(job.firstCluster)) return;
    plan = volume_.PlanObject(job.firstCluster, job.dataLength, job.noFatChain, job.deleted);
  }
  const uint64_t maxClusters = volume_.MaxDirectoryClusters();
  // Children of the root record the root cluster as their parent, matching RootId in
  // MarkNeededFolders.
  const uint32_t parentId = job.root ? RootId() : job.firstCluster;
  const uint64_t bps = device_.bytesPerSector;
  DirectoryWalk walk;

  auto handle = [&](const WalkedEntry& e) {
    if (e.kind != WalkedEntry::Kind::kFileSet) return;
    const ExfatEntrySet& set = e.set;
    // Inside a deleted folder every entry is deleted too: a live set there
    // belongs to whatever reused the cluster.
    if (job.deleted && !set.deleted) return;
    const uint64_t entrySector = e.position / bps;
    if (set.IsDirectory()) {
      const uint32_t first = set.firstCluster;
      // A set naming its own directory, its parent or the root is not queued, so these links
      // cannot form a cycle back into the walk.
      if (!g.IsHeapCluster(first) || first == parentId || first == RootId()) return;
      const bool deleted = set.deleted || job.deleted;
      auto it = folders_.find(first);
      // A live folder keeps its entry; a deleted one that shared its first
      // cluster was overwritten by it.
      if (it != folders_.end() && !it->second.deleted) return;
      // The cap stops only new folders; a deleted folder already known can still be replaced by a
      // later set.
      if (it == folders_.end() && folders_.size() >= kMaxFolders) return;
      // A later set with the same first cluster overwrites a deleted folder's parent, level, name
      // and times.
      FolderInfo& info = folders_[first];
      info.parentId = parentId;
      info.level = job.level + 1;
      info.deleted = deleted;
      info.times = set.times;
      info.entrySector = entrySector;
      info.name = set.NameUtf8();
      DirectoryJob child;
      child.firstCluster = first;
      child.dataLength = set.dataLength;
      child.noFatChain = set.NoFatChain();
      child.deleted = deleted;
      child.level = job.level + 1;
      queue_.push_back(child);
      return;
    }
    // Only deleted files are logged: every file in a deleted folder, and deleted sets in live
    // ones. The level passed is the directory's own level.
    if (set.deleted || job.deleted) WriteFileRecord(set, parentId, job.level, entrySector);
  };

  // Example: 4096-byte clusters give 256 clusters per piece, and 2 MiB clusters give 1.
  const size_t pieceClusters = std::max<size_t>(1, kDirectoryPieceBytes / g.clusterBytes);
  std::vector<uint8_t> buffer;
  uint64_t clustersRead = 0;
  for (const ClusterRun& run : plan.runs) {
    for (uint64_t k = 0; k < run.count && !walk.Ended() && clustersRead < maxClusters;) {
      const uint64_t clusters = std::min<uint64_t>({pieceClusters, run.count - k, maxClusters - clustersRead});
      const uint64_t offset = g.ClusterByteOffset(uint64_t{run.first} + k);
      buffer.resize(static_cast<size_t>(clusters * g.clusterBytes));
      ByteRead read = ReadSourceBytes(device_, offset, buffer.size(), buffer.data(), &report_);
      // Only this result abandons the directory; other read results arrive as unreadable ranges,
      // handled below.
      if (read.result == kErrInvalidParameter) return;
      k += clusters;
      clustersRead += clusters;
      // Readable stretches are walked; an unreadable one costs its own
      // entries (its zeros would read as the directory's end), and no set is
      // carried across it.
      size_t from = 0;
      auto walkTo = [&](size_t to) {
        if (to <= from) return;
        walk.Feed(buffer.data() + from, to - from, offset + from);
        for (WalkedEntry e; walk.Next(e);) handle(e);
      };
      for (const ByteRange& bad : read.unreadable) {
        const size_t badFrom = static_cast<size_t>(bad.offset - offset);
        const size_t badTo = static_cast<size_t>(bad.offset + bad.length - offset);
        // Example with 32-byte entries: a bad range covering buffer bytes 100 to 200 walks up to
        // 96 and resumes at 224, so no entry that touches the bad bytes is decoded.
        walkTo(badFrom - badFrom % kExfatEntrySize);
        if (walk.Ended()) break;
        // Broken sets are counted before the walk is reset, since the reset discards that count.
        report_.AddMalformedRecords(walk.Broken());
        walk = DirectoryWalk();
        from = (badTo + kExfatEntrySize - 1) / kExfatEntrySize * kExfatEntrySize;
      }
      if (!walk.Ended()) walkTo(buffer.size());
    }
    if (walk.Ended() || clustersRead >= maxClusters) break;
  }
  // Counts the sets left broken by the last piece or by the directory's end.
  report_.AddMalformedRecords(walk.Broken());
}

void CFastExfatRecovery::WriteFileRecord(const ExfatEntrySet& set, uint32_t parentId, uint32_t level,
                                         uint64_t entrySector) {
  const ExfatGeometry& g = volume_.Geometry();
  const std::string name = set.NameUtf8();
  // An empty file has no data to check, so it counts as agreeing.
  const uint32_t check = set.dataLength == 0 ? 1 : ContentCheck(name, set.firstCluster);
  uint32_t itemId = 0;
  FoundItem* record = store_->AppendItem(itemId);
  // With no record appended, no facts are kept and no folders are marked needed.
  if (record == nullptr) return;
  const uint64_t bps = device_.bytesPerSector;
  record->driveLetter = driveLetter_;
  record->sourceKind = kSourceFastExfat;
  record->isFolder = 0;
  record->isDeleted = 1;
  record->contentCheck = check;
  record->itemId = itemId;
  record->objectId = set.firstCluster;
  record->clusterSize = g.clusterBytes;
  record->creationTime = set.times.creation;
  record->accessTime = set.times.access;
  record->modificationTime = set.times.modification;
  record->size = set.dataLength;
  // The heap's start counted from the volume's start, in source sectors.
  record->dataStartSector = (g.HeapByteOffset() - g.volumeOffset) / bps;
  record->entrySector = entrySector;
  record->volumeStartSector = g.volumeOffset / bps;
  record->SetName(name);
  facts_[itemId] = FactsOf(set);
  store_->AddRelation(MakeRelationKey(level, parentId), itemId, set.firstCluster, nullptr);
  MarkNeededFolders(parentId);
}

// Climbs from the file's folder towards the root, appending each folder not yet needed, so needed_
// holds folders in the order files first reached them. The climb stops at the root, at a folder
// never met, or at a folder that is its own parent.
void CFastExfatRecovery::MarkNeededFolders(uint32_t parentId) {
  uint32_t id = parentId;
  // Each step climbs to a parent; a loop of parents ends after every folder was seen once.
  for (size_t guard = 0; guard <= folders_.size(); ++guard) {
    if (id == RootId()) break;
    if (neededSet_.insert(id).second) needed_.push_back(id);
    auto it = folders_.find(id);
    if (it == folders_.end()) break;
    const uint32_t parent = it->second.parentId;
    if (parent == id) break;
    id = parent;
  }
}

int32_t CFastExfatRecovery::WriteFolderRecords() {
  const ExfatGeometry& g = volume_.Geometry();
  const uint64_t bps = device_.bytesPerSector;
  const FolderVolume volume{driveLetter_, kSourceFastExfat, g.clusterBytes,
                            (g.HeapByteOffset() - g.volumeOffset) / bps, g.volumeOffset / bps};
  for (uint32_t id : needed_) {
    auto it = folders_.find(id);
    if (it == folders_.end()) continue;
    const FolderInfo& info = it->second;
    // A folder's level minus one is the level of the directory holding it, the same level
    // WriteFileRecord gives files there: a folder in the root has level 1 and is written at 0,
    // like a file in the root.
    const int32_t rc = AppendFolderRecord(*store_, MakeFolderRecord(volume, id, info, info.level - 1));
    if (rc != kOk) return rc;
  }
  return kOk;
}

// Returns 0 only when the first sector was read and does not match the name's extension. A name
// without an extension, a cluster outside the heap or a failed read gives 1.
uint32_t CFastExfatRecovery::ContentCheck(const std::string& name, uint32_t cluster) {
  const std::string_view ext = NameExtension(name);
  const ExfatGeometry& g = volume_.Geometry();
  if (ext.empty() || !g.IsHeapCluster(cluster)) return 1;
  const uint32_t bps = device_.bytesPerSector;
  std::vector<uint8_t> sector(bps);
  const uint64_t offset = g.ClusterByteOffset(cluster);
  if (ReadSourceBytes(device_, offset, bps, sector.data(), &report_).result != kOk) return 1;
  return MatchesExtension(sector.data(), sector.size(), ext, device_, bps, offset / bps) ? 1 : 0;
}

uint32_t CFastExfatRecovery::NextDirectoryClusterOf(uint32_t cluster) {
  uint32_t next = 0;
  // Returns the FAT entry of the cluster, or 0 when it cannot be read or names no heap cluster. On
  // 0, FindEntrySetAgain takes the following cluster instead.
  if (volume_.Table().ReadEntry(cluster, next) != kOk) return 0;
  return volume_.Geometry().IsHeapCluster(next) ? next : 0;
}

// Facts come from facts_ only when a store is open and the record is this engine's kind. Otherwise
// the set is found again on the source. If neither works, the defaults apply: a FAT chain, a
// deleted set and a valid length equal to the size.
CFastExfatRecovery::FileData CFastExfatRecovery::DataOf(const FoundItem& item) {
  FileData data;
  data.validSize = item.size;
  ExfatSetFacts facts;
  facts.validDataLength = item.size;
  // Copies: record fields are packed.
  const uint32_t itemId = item.itemId;
  const uint64_t size = item.size;
  auto known = facts_.find(itemId);
  if (known != facts_.end() && store_ && item.sourceKind == kSourceFastExfat) {
    facts = known->second;
    data.setFound = true;
  } else if (auto set = FindEntrySetAgain(device_, volume_.Geometry(), item,
                                          [this](uint32_t c) { return NextDirectoryClusterOf(c); })) {
    facts = FactsOf(*set);
    data.setFound = true;
  }
  // Example: a valid length of 4096 and a size of 10000 give 4096; when no set is found the valid
  // size is the full size.
  data.validSize = std::min(facts.validDataLength, size);
  data.checksumHolds = facts.checksumHolds;
  data.plan = volume_.PlanObject(item.objectId, item.size, facts.noFatChain, facts.deleted);
  return data;
}

int32_t CFastExfatRecovery::RecoverOne(const FoundItem& item, const std::filesystem::path& path,
                                       RecoverQueue& queue) {
  if (item.isFolder) return RecoverFolderStep(item, path, queue);
  // A record whose cluster size differs from the volume's cannot be placed. Its output is opened
  // and then failed with kErrInvalidParameter, so the callback sees the file as failed.
  if (item.clusterSize != volume_.Geometry().clusterBytes) {
    RecoveredFileWriter writer(fileCallback_, context_, path, item.size);
    const int32_t rc = writer.Open();
    return rc != kOk ? rc : writer.Fail(kErrInvalidParameter);
  }
  const FileData data = DataOf(item);
  return RecoverExfatFileData(device_, volume_.Geometry(), data.plan, item, data.validSize, path, fileCallback_,
                              context_);
}

int32_t CFastExfatRecovery::PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                        uint32_t& bufferSize, ShortCallback callback, void* context) {
  if (item == nullptr) return kErrInvalidParameter;
  // Preview uses the same cluster plan and valid size as recovery.
  const FileData data = DataOf(*item);
  return PreviewExfatData(device_, volume_.Geometry(), data.plan, *item, data.validSize, outPath, buffer, bufferSize,
                          callback, context);
}

}  // namespace nuvarin
