/*
 * Runs a fast scan for deleted items on an ext2/3/4 area and writes the findings into a log store.
 * OpenDevice clamps the area to the device, and OpenArea opens the volume and resets the lazily
 * loaded allocation bitmap. OpenLog either opens an existing log by name or creates one, scans and
 * saves. WriteFindings turns the scan's items into folder and file records, each under its parent
 * chain or a "Lost files" folder. Each file's extents or inline bytes go into runs_ under its item
 * id; they are saved beside the log and loaded back on first use by RunsOf.
 */
#include "ext4/fast_ext_recovery.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "ext4/content_kind.h"
#include "ext4/file_data.h"
#include "platform/error_codes.h"
#include "storage/scan_log_index.h"

namespace nuvarin {

namespace {

constexpr size_t kContentBytes = 16384;  // first bytes read for the content check

// Passed as the void* context of the plain-function thunk, so it can reach the progress function,
// its context and the weight.
struct ScanProgress {
  CFastExtRecovery* engine;
  ProgressCallback fn;
  void* context;
  int32_t weight;
};

}  // namespace

CFastExtRecovery::CFastExtRecovery(std::filesystem::path logFolder) : CRecoveryEngineBase(std::move(logFolder)) {}

CFastExtRecovery::~CFastExtRecovery() = default;

// Leaves the engine closed, with openError_ returned to later calls that need a volume.
int32_t CFastExtRecovery::SourceFailed(int32_t rc, uint64_t /*startSector*/, uint16_t driveLetter) {
  opened_ = false;
  driveLetter_ = driveLetter;
  return openError_ = rc;
}

int32_t CFastExtRecovery::OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                     uint16_t driveLetter) {
  // Never past the end of the source, whatever the caller's count says.
  if (startSector > device.sectorCount) return SourceFailed(kErrInvalidParameter, startSector, driveLetter);
  // After the check above, startSector <= device.sectorCount, so this cannot wrap: a 1000-sector
  // device, start 900 and count 500 give 100.
  sectorCount = std::min(sectorCount, device.sectorCount - startSector);
  opened_ = false;
  driveLetter_ = driveLetter;
  device_ = std::move(device);
  start_ = startSector;
  sectorCount_ = sectorCount;
  return OpenArea();
}

// The bitmap is cleared and bitmapTried_ reset, so the next HaveBitmap loads it for this area.
int32_t CFastExtRecovery::OpenArea() {
  report_.Clear();
  bitmap_.clear();
  bitmapBits_ = 0;
  bitmapTried_ = false;
  openError_ = volume_.Open(&device_, start_, sectorCount_, &report_);
  opened_ = openError_ == kOk;
  return openError_;
}

// A named log is opened as it stands, with no scan; runs stay unloaded so RunsOf reads them from
// runsPath_. Without a name a new log is made from the start sector, scanned, and its runs marked
// loaded because the scan fills them.
int32_t CFastExtRecovery::OpenLog(const char* logName) {
  NewLogStore();
  runs_.Clear();
  runsLoaded_ = false;
  const std::filesystem::path folder = LogFolder();
  if (logName) {
    runsPath_ = folder / (std::string(logName) + ext4::kRunsSuffix);
    return store_->Open(folder, logName);
  }
  const std::string name = MakeLogName("Fast_", start_);
  runsPath_ = folder / (name + ext4::kRunsSuffix);
  int32_t rc = store_->Open(folder, name);
  // Without a log the findings would go nowhere while the scan reports success.
  if (!store_->IsOpen()) return rc != kOk ? rc : kErrWriteFault;
  runsLoaded_ = true;
  if (!opened_) return openError_;
  rc = Scan();
  const int32_t flushRc = store_->Flush();
  const int32_t runsRc = runs_.Save(runsPath_);
  // The first error wins, in the order scan, flush, write, runs save; the flush and the save still
  // run after a failed scan.
  if (rc == kOk && flushRc != kOk) rc = flushRc;
  if (rc == kOk && store_->FirstWriteError() != kOk) rc = store_->FirstWriteError();
  if (rc == kOk && runsRc != kOk) rc = runsRc;
  return rc;
}

int32_t CFastExtRecovery::Scan() {
  ScanProgress p{this, progress_, context_, weight_};
  // The scan's percent is scaled into 0–95 (50 gives 47), so 100 is reported only after the
  // findings are written.
  auto thunk = [](void* c, uint32_t percent) -> int32_t {
    auto* s = static_cast<ScanProgress*>(c);
    if (!s->fn) return 0;
    return s->fn(s->context, static_cast<int32_t>(percent * 95 / 100), s->weight, -1, 0, 0, 0, 0);
  };
  ext4::DeletedHistory history;
  int32_t rc = ext4::FindDeletedItems(volume_, ext4::HistoryLimits{}, history, thunk, &p);
  // Statistics are kept even when the scan fails.
  stats_ = history.stats;
  if (rc != kOk) return rc;
  rc = WriteFindings(history);
  if (rc != kOk) return rc;
  if (progress_) return progress_(context_, 100, weight_, 0, 0, 0, 0, 0);
  return kOk;
}

int32_t CFastExtRecovery::WriteFindings(const ext4::DeletedHistory& h) {
  const uint32_t bs = volume_.BlockSize();
  // A device reporting 0 bytes per sector is taken as 512 so the sector arithmetic below never
  // divides by zero.
  const uint32_t bps = device_.bytesPerSector ? device_.bytesPerSector : 512;
  // Level of each placed folder: root 0, "Lost files" 1; children are keyed by the parent's level
  // and id.
  std::unordered_map<uint32_t, uint32_t> levelOf{{ext4::kRootInode, 0}};
  bool lostWritten = false;

  // Returns 0 when the store gives no slot; only folder records with `named` pass their name to
  // the relation.
  auto commit = [&](FoundItem item, RelationKey key, bool named) -> uint32_t {
    uint32_t id = 0;
    FoundItem* slot = store_->AppendItem(id);
    if (!slot) return 0;
    item.itemId = id;
    *slot = item;
    store_->AddRelation(key, id, item.objectId, named && item.isFolder ? item.name : nullptr);
    return id;
  };
  auto baseItem = [&]() {
    FoundItem f{};
    f.driveLetter = driveLetter_;
    f.sourceKind = kSourceFastExt4;
    f.contentCheck = 1;
    f.clusterSize = bs;
    f.volumeStartSector = start_;
    return f;
  };
  // Writes the "Lost files" folder once, under the root, on first need.
  auto lostFolder = [&]() {
    if (lostWritten) return;
    lostWritten = true;
    FoundItem f = baseItem();
    f.isFolder = 1;
    f.objectId = kLostFilesId;
    f.clusterSize = kNoClusterSize;
    f.SetName(kLostFilesName);
    commit(f, MakeRelationKey(0, ext4::kRootInode), true);
    levelOf[kLostFilesId] = 1;
  };
  std::unordered_map<uint32_t, const ext4::DeletedItem*> deletedFolders;
  for (const ext4::DeletedItem& item : h.items) {
    if (item.meta.IsDirectory()) deletedFolders[item.inode] = &item;
  }
  // Times come from the deleted folder's record, else from its live inode; if neither reads, the
  // defaults stay.
  auto folderTimes = [&](uint32_t ino, FoundItem& f) {
    auto d = deletedFolders.find(ino);
    ext4::Inode in;
    std::vector<uint8_t> raw;
    if (d != deletedFolders.end()) {
      in = d->second->meta;
    } else if (!volume_.ReadInode(ino, raw) || !ext4::DecodeInode(ByteReader(raw.data(), raw.size()), in)) {
      return;
    }
    f.creationTime = in.creationTime;
    f.accessTime = in.accessTime;
    f.modificationTime = in.modificationTime;
  };
  // The level of folder `ino` below the root, writing the records of the
  // folders on its way that are not written yet. A folder whose name or
  // parent is unknown (or whose chain loops) goes under "Lost files".
  auto place = [&](uint32_t ino) -> uint32_t {
    struct Step {
      uint32_t ino;
      bool lost;
    };
    std::vector<Step> chain;
    std::unordered_set<uint32_t> seen;
    uint32_t cur = ino;
    // Climbs parents until a placed folder: a file's folder 12 in 11 in the root gives chain [12,
    // 11], written 11 at level 1, then 12 at level 2. An unknown, unnamed, parentless, repeated or
    // too deep step ends the climb as lost.
    while (!levelOf.count(cur)) {
      auto facts = h.folders.find(cur);
      const bool lost = facts == h.folders.end() || !facts->second.named || facts->second.parent == 0 ||
                        !seen.insert(cur).second || chain.size() >= kMaxFolderDepth;
      chain.push_back({cur, lost});
      if (lost) {
        lostFolder();
        break;
      }
      cur = facts->second.parent;
    }
    // Written from the top down so each parent's level is known before its child is keyed; a lost
    // step sits under "Lost files" at level 2.
    for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
      if (levelOf.count(step->ino)) continue;
      FoundItem f = baseItem();
      f.isFolder = 1;
      f.objectId = step->ino;
      folderTimes(step->ino, f);
      uint32_t parent, parentLevel;
      auto facts = h.folders.find(step->ino);
      if (step->lost) {
        parent = kLostFilesId;
        parentLevel = 1;
        f.clusterSize = kNoClusterSize;
        f.SetName("inode_" + std::to_string(step->ino));
        f.isDeleted = facts != h.folders.end() && facts->second.deleted ? 1 : 0;
      } else {
        parent = facts->second.parent;
        parentLevel = levelOf[parent];
        f.SetName(facts->second.name);
        f.isDeleted = facts->second.deleted ? 1 : 0;
      }
      commit(f, MakeRelationKey(parentLevel, parent), true);
      levelOf[step->ino] = parentLevel + 1;
    }
    return levelOf[ino];
  };

  for (const ext4::DeletedItem& item : h.items) {
    if (item.meta.IsDirectory()) {
      // A removed folder is listed even when nothing found lies in it.
      if (!item.name.empty()) place(item.inode);
      continue;
    }
    ext4::RunEntry runs;
    runs.flags = (item.doubt ? ext4::kRunDoubt : 0) | (item.isInline ? ext4::kRunInline : 0);
    runs.extents = item.extents;
    runs.inlineData = item.inlineData;
    // The first bytes check the content against the name's extension, or give an unnamed file an
    // extension.
    const std::vector<uint8_t> first = ext4::ReadFirstBytes(volume_, runs, item.meta.size, kContentBytes);
    FoundItem f = baseItem();
    f.objectId = item.inode;
    f.size = item.meta.size;
    f.creationTime = item.meta.creationTime;
    f.accessTime = item.meta.accessTime;
    f.modificationTime = item.meta.modificationTime;
    // The sector of the inode copy: its block's sector plus the byte offset in whole sectors.
    f.entrySector = volume_.BlockSector(item.copyBlock) + item.copyOffset / bps;
    for (const ext4::Extent& e : item.extents) {
      // From the extent mapping file block 0: physical 1000, 4096-byte blocks and 512-byte sectors
      // give 8000; the last such extent wins.
      if (e.logical == 0 && !e.uninitialized) f.dataStartSector = e.physical * bs / bps;
    }
    RelationKey key;
    if (!item.name.empty() && item.parent != 0) {
      f.SetName(item.name);
      f.contentCheck = ext4::ContentAgrees(first, NameExtension(f.Name()));
      key = MakeRelationKey(place(item.parent), item.parent);
    } else {
      lostFolder();
      std::string name = "inode_" + std::to_string(item.inode);
      const std::string ext = ext4::ExtensionOfContent(first);
      if (!ext.empty()) name += "." + ext;
      f.SetName(name);
      key = MakeRelationKey(1, kLostFilesId);
    }
    const uint32_t id = commit(f, key, false);
    // Runs are kept only for items that got an id, under that id, since RunsOf looks them up by
    // item.itemId.
    if (id != 0) runs_.Put(id, std::move(runs));
  }
  return kOk;
}

// Loads at most once; later calls only report whether any runs are held.
bool CFastExtRecovery::LoadRuns() {
  if (!runsLoaded_) {
    runsLoaded_ = true;
    if (!runsPath_.empty()) runs_.Load(runsPath_);
  }
  return runs_.Size() > 0;
}

const ext4::RunEntry* CFastExtRecovery::RunsOf(const FoundItem& item) {
  LoadRuns();
  return runs_.Find(item.itemId);
}

}  // namespace nuvarin
