/*
 * Runs the deleted-file scan of an NTFS volume and serves its allocation bitmap. OpenDevice takes
 * the device and calls OpenArea, which decodes the boot area, sizes the buffers and loads the
 * $MFT's runs; OpenLog then clears the per-scan state, opens the log and runs Scan. Scan sweeps
 * the MFT in chunks and hands each record to ProcessRecord, which records extension records in
 * extensions_ and commits a finding for each listable record. Through CollectAncestors, each
 * finding queues its parent folders in folderList_, and a second pass reads each queued folder
 * once. LookupFolder caches each folder's parent in folderInfo_ for both CollectAncestors and
 * UnderExtend.
 */
#include "ntfs/fast_ntfs_recovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "ntfs/attribute.h"
#include "ntfs/file_name.h"
#include "ntfs/mft_record.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "signature/catalogue.h"
#include "storage/cluster_bitmap.h"
#include "storage/recovered_output.h"
#include "storage/retrying_read.h"
#include "storage/scan_log_index.h"

namespace nuvarin {

namespace {

// Cap on the allocation bitmap's buffer: 2^31 bytes at one bit per cluster covers 2^34 clusters.
constexpr uint64_t kMaxBitmapBytes = 1ull << 31;

}  // namespace

// The default content checker is MatchesExtension; SetContentChecker can replace it.
CFastNtfsRecovery::CFastNtfsRecovery(std::filesystem::path logFolder)
    : CRecoveryEngineBase(std::move(logFolder)), checker_(&MatchesExtension) {}

CFastNtfsRecovery::~CFastNtfsRecovery() = default;

int32_t CFastNtfsRecovery::OpenArea(uint64_t volumeStart) {
  // Cleared here, so the report only covers what happened since this open.
  report_.Clear();
  // The boot area in the device's own sectors (one sector when they are larger).
  const uint32_t deviceBps = device_.bytesPerSector ? device_.bytesPerSector : 512;
  // Rounds the boot area up to whole device sectors: an area smaller than one 4096-byte sector
  // reads a single sector.
  const uint64_t bootSectors = (kNtfsBootAreaBytes + deviceBps - 1) / deviceBps;
  std::vector<uint8_t> boot(bootSectors * deviceBps);
  uint64_t got = 0;
  int32_t rc = ReadSectors(bootSectors, device_, boot.data(), volumeStart, deviceBps, got);
  if (rc == kErrInvalidParameter) return kErrReadFault;  // the source ends inside the boot area
  if (rc != kOk) return rc;
  if (!DecodeNtfsGeometry(boot.data(), kNtfsBootAreaBytes, volumeStart, geometry_)) return kErrInvalidParameter;
  try {
    // One sweep read holds kChunkRecords records: with 1024-byte records that is 1 MiB.
    chunk_.assign(static_cast<size_t>(geometry_.recordSize) * kChunkRecords, 0);
    recordBuffer_.assign(kMftReadBytes, 0);
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
  // The engine counts as opened even when the MFT runs fail to load below; that error waits in
  // mftError_ and is returned by OpenLog.
  opened_ = true;
  mftRuns_.clear();
  mftError_ = LoadMftRuns(device_, geometry_, mftRuns_);
  // An empty run list is reported the same as a missing data attribute.
  if (mftError_ == kOk && mftRuns_.empty()) mftError_ = kErrNoAttribute;
  return kOk;
}

// Closes the device and marks the engine unopened; the start sector is ignored.
int32_t CFastNtfsRecovery::SourceFailed(int32_t rc, uint64_t /*startSector*/, uint16_t driveLetter) {
  opened_ = false;
  driveLetter_ = driveLetter;
  device_.Close();
  return rc;
}

int32_t CFastNtfsRecovery::OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                      uint16_t driveLetter) {
  opened_ = false;
  driveLetter_ = driveLetter;
  device_ = std::move(device);
  sectorCount_ = sectorCount;
  // The area's sector count, kept above, later bounds the bitmap and NextFreeExtent.
  return OpenArea(startSector);
}

int32_t CFastNtfsRecovery::OpenLog(const char* logName) {
  // Per-scan state is dropped before any log is opened, so a new scan never sees the folders or
  // extensions of the last one.
  folderList_.clear();
  extensions_.clear();
  folderSet_.clear();
  folderInfo_.clear();
  NewLogStore();
  const std::filesystem::path folder = LogFolder();
  // When a log name is given, that log is only opened and no scan runs.
  if (logName) return store_->Open(folder, logName);
  int32_t rc = store_->Open(folder, MakeLogName("Fast_", geometry_.volumeStart));
  // Without a log the findings would go nowhere while the scan reports success.
  if (!store_->IsOpen()) return rc != kOk ? rc : kErrWriteFault;
  if (!opened_) return kErrInvalidHandle;
  if (mftRuns_.empty()) return mftError_;
  rc = Scan();
  // Flush and write errors only replace success: a scan error or a progress callback's answer
  // takes precedence.
  int32_t flushRc = store_->Flush();
  if (rc == kOk && flushRc != kOk) rc = flushRc;
  if (rc == kOk && store_->FirstWriteError() != kOk) rc = store_->FirstWriteError();
  return rc;
}

int32_t CFastNtfsRecovery::Scan() {
  const uint32_t bps = geometry_.bytesPerSector;
  const uint32_t spc = geometry_.sectorsPerCluster;
  const uint64_t start = platform::TickMs();
  uint64_t lastEta = start;
  int32_t eta = -1;
  uint64_t done = 0;
  uint64_t total = 0;
  for (const DataRun& run : mftRuns_) {
    uint64_t sectors;
    // A run whose sector count overflows is left out of the total, so progress can reach 100
    // early; the percentage is capped below.
    if (CheckedMul<uint64_t>(run.clusterCount, spc, sectors)) CheckedAdd(total, sectors, total);
  }

  // Run offsets are relative, so the LCN accumulates every delta, including those of runs that are
  // skipped.
  int64_t lcn = 0;
  // Example: a 1 MiB chunk on 512-byte sectors reads 2048 sectors at a time.
  const uint64_t chunkSectors = chunk_.size() / bps;
  for (const DataRun& run : mftRuns_) {
    if (!CheckedAdd(lcn, run.lcnDelta, lcn)) break;
    uint64_t runSectors, runStart;
    if (run.sparse || lcn < 0 || !CheckedMul<uint64_t>(run.clusterCount, spc, runSectors) ||
        !CheckedMul<uint64_t>(static_cast<uint64_t>(lcn), spc, runStart) ||
        !CheckedAdd(runStart, geometry_.volumeStart, runStart))
      continue;
    uint64_t offset = 0;
    while (offset < runSectors) {
      uint64_t sectors = std::min(runSectors - offset, chunkSectors);
      // An unreadable sector costs only the records it holds part of.
      RetriedRead read = ReadSectorsRetrying(sectors, device_, chunk_.data(), runStart + offset, bps, &report_);
      if (read.result == kErrInvalidParameter) return kErrReadFault;  // the MFT runs past the source
      // Only whole records are processed: with 2 sectors per record, a 3-sector tail yields one
      // record and its last sector is passed over.
      const uint64_t records = sectors / geometry_.sectorsPerRecord;
      for (uint64_t i = 0; i < records; ++i) {
        const uint64_t lba = runStart + offset + i * geometry_.sectorsPerRecord;
        // Records overlapping a sector that stayed unreadable are skipped rather than parsed
        // half-filled.
        if (read.Touches(lba, geometry_.sectorsPerRecord)) continue;
        ProcessRecord(chunk_.data() + i * geometry_.recordSize, geometry_.recordSize, lba, Mode::kSweep, 0);
      }
      offset += sectors;
      done += sectors;
      uint64_t now = platform::TickMs();
      // The ETA is refreshed at most every 5 s and only at weight 100. Example: 20,000 sectors of
      // 512 bytes in 10 s give 1,024,000 B/s; with 80,000 sectors left the ETA is 40 s.
      if (now - lastEta >= 5000 && weight_ == 100) {
        uint64_t elapsed = (now - start) / 1000;
        uint64_t rate = elapsed ? static_cast<uint64_t>(bps) * done / elapsed : 0;
        // Before a whole second has elapsed the rate is 0; forcing 1 avoids dividing by zero.
        if (rate == 0) rate = 1;
        eta = static_cast<int32_t>(std::min<uint64_t>((total - std::min(total, done)) * bps / rate, INT32_MAX));
        lastEta = now;
      }
      if (progress_) {
        int32_t percent = total ? static_cast<int32_t>(std::min<uint64_t>(done * 100 / total, 100)) : 100;
        int32_t answer = progress_(context_, percent, weight_, eta, 0, 0, 0, 0);
        // Any nonzero answer from the progress callback stops the scan and becomes its result.
        if (answer != 0) return answer;
      }
    }
  }

  // Folder pass: the list grows while it is walked; every folder appears once.
  for (size_t i = 0; i < folderList_.size(); ++i) {
    uint32_t f = folderList_[i];
    uint64_t lba = MapRecordToSector(geometry_, mftRuns_, f);
    // A zeroed buffer fails the record test with no directory flag, so ProcessRecord files the
    // folder as LostFolder under its queued number.
    if (ReadMftRecord(device_, geometry_, lba, recordBuffer_.data()) != kOk)
      std::fill(recordBuffer_.begin(), recordBuffer_.end(), 0);
    ProcessRecord(recordBuffer_.data(), geometry_.recordSize, lba, Mode::kFolder, f);
  }
  // The final 100% report also passes the callback's answer back as the result.
  if (progress_) return progress_(context_, 100, weight_, eta, 0, 0, 0, 0);
  return kOk;
}

void CFastNtfsRecovery::CommitItem(const FoundItem& item, RelationKey key, const char* folderName) {
  uint32_t id = 0;
  FoundItem* slot = store_->AppendItem(id);
  // When the store cannot append, the item is dropped without an error.
  if (!slot) return;
  *slot = item;
  slot->itemId = id;
  // Only folders pass a folder name, so the relation can address their children.
  store_->AddRelation(key, id, item.objectId, folderName);
}

void CFastNtfsRecovery::AppendLostFolder(uint32_t number) {
  FoundItem item{};
  item.driveLetter = driveLetter_;
  item.sourceKind = kSourceFastNtfs;
  item.isFolder = 1;
  item.contentCheck = 1;
  item.objectId = number;
  item.clusterSize = kNoClusterSize;
  char name[32];
  std::snprintf(name, sizeof(name), "LostFolder%u", number);
  item.SetName(name);
  CommitItem(item, MakeRelationKey(0, kRootFolderRecord), item.name);
}

// In the sweep only records with no flags set (neither in use nor a directory) are considered. In
// the folder pass `lost` marks a folder record that is no longer a directory, and `missing` is the
// queued folder number used when the record yields no name.
void CFastNtfsRecovery::ProcessRecord(uint8_t* data, size_t size, uint64_t lba, Mode mode, uint32_t missing) {
  ByteReader r(data, size);
  const uint16_t flags = MftRecordHeader::Flags(r);
  bool lost = false;
  if (mode == Mode::kSweep) {
    if (flags != 0) return;
  } else {
    lost = (flags & kRecordDirectory) == 0;
  }
  if (!MftRecordHeader::IsRecord(r)) {
    if (mode == Mode::kFolder && lost) AppendLostFolder(missing);
    return;
  }
  // A header whose attributes would start outside the record holds nothing to list.
  if (MftRecordHeader::FirstAttribute(r) >= size) {
    report_.AddMalformedRecords();
    if (mode == Mode::kFolder && lost) AppendLostFolder(missing);
    return;
  }
  // Fixups are applied in place and only after the header checks, so the chunk itself holds the
  // corrected record.
  ApplyFixups(data, size, geometry_);
  const uint32_t number = MftRecordHeader::RecordNumber(r);

  // An extension record belongs to its base record, which is processed
  // itself; the base's map may go on in it where its list no longer says.
  if (mode == Mode::kSweep && MftRecordHeader::BaseRecord(r) != 0) {
    // Past the cap, further extension records are simply not indexed.
    if (extensions_.size() < kMaxExtensionRecords) extensions_.emplace(MftRecordHeader::BaseRecord(r), number);
    return;
  }

  FoundItem item{};
  bool have = false;
  uint32_t parent = 0, depth = 0;
  std::string firstName;
  // Runs once per record, for the first decoded name outside the metadata; firstName keeps that
  // name for the folder relation even when a Win32 name later replaces the displayed one.
  auto makeFinding = [&](const FileNameValue& fn) {
    have = true;
    item.driveLetter = driveLetter_;
    item.sourceKind = kSourceFastNtfs;
    item.isFolder = mode == Mode::kFolder ? 1 : 0;
    item.contentCheck = 1;
    item.objectId = number;
    item.clusterSize = geometry_.ClusterBytes();
    item.creationTime = fn.creationTime;
    item.accessTime = fn.accessTime;
    item.modificationTime = fn.modificationTime;
    item.size = fn.realSize;
    item.entrySector = lba;
    item.volumeStartSector = geometry_.volumeStart;
    item.SetName(fn.name);
    firstName.assign(item.Name());
    parent = fn.parentRecord;
    // Queues every ancestor for the folder pass and yields the depth used in the relation key.
    depth = CollectAncestors(parent);
    // Only the sweep judges content; folders are not checked.
    if (mode == Mode::kSweep) item.contentCheck = ContentCheck(r, lba, item.Name());
  };
  bool haveList = false, haveDataSize = false;
  AttributeView list;
  uint64_t dataSize = 0;
  AttributeWalk walk(r, WalkRule::DeletedScan());
  AttributeView a;
  while (walk.Next(a)) {
    if (a.type == kAttrFileName) {
      FileNameValue fn;
      if (!DecodeFileName(a, fn)) continue;
      // A record that still has a name but is no longer a directory now belongs to another file,
      // so the folder is listed as lost under this record's number.
      if (mode == Mode::kFolder && lost) {
        AppendLostFolder(number);
        return;
      }
      // System records are never listed, although a lost folder among them is still reported
      // above.
      if (number <= kLastSystemRecord) continue;
      // The volume's own metadata.
      if (!have && (UnderExtend(fn.parentRecord) || IsReservedMetadataRecord(number, fn.parentRecord, fn.name)))
        return;
      // Later names from other namespaces are ignored; only a Win32 one renames the finding.
      if (!have)
        makeFinding(fn);
      else if (fn.nameSpace == kNamespaceWin32)
        item.SetName(fn.name);
    } else if (a.type == kAttrData && a.NameLength() == 0) {
      if (!a.NonResident()) {
        dataSize = a.ValueLength();
        haveDataSize = true;
      } else if (a.Length16() > 0x30) {
        dataSize = a.DataSize();
        haveDataSize = true;
      }
      // The size is applied only once a finding exists; a data attribute walked before the name
      // leaves the name's realSize in place.
      if (have && haveDataSize) item.size = dataSize;
    } else if (a.type == kAttrAttributeList && !haveList) {
      list = a;
      haveList = true;
    }
  }
  // A file whose attributes outgrew its record may keep its name in an
  // extension record: the attribute list says which.
  if (!have && haveList && number > kLastSystemRecord) {
    std::vector<AttributeListEntry> entries;
    if (ReadAttributeListEntries(Volume(), list, entries) == kOk) {
      for (const AttributeListEntry& e : entries) {
        // Only file-name entries that point to another record are useful here.
        if (e.type != kAttrFileName || e.recordNumber == number) continue;
        std::vector<uint8_t> extension;
        // A failed load ends the search: the name cannot be found elsewhere.
        if (LoadMftRecord(Volume(), MapRecordToSector(geometry_, mftRuns_, e.recordNumber), extension) != kOk) break;
        AttributeView fa;
        FileNameValue fn;
        if (FindAttribute(ByteReader(extension.data(), geometry_.recordSize), WalkRule::Ancestors(), kAttrFileName,
                          fa) &&
            DecodeFileName(fa, fn)) {
          if (mode == Mode::kFolder && lost) {
            AppendLostFolder(number);
            return;
          }
          if (UnderExtend(fn.parentRecord)) return;
          makeFinding(fn);
          // The base record's data size overrides the size recorded with the name.
          if (haveDataSize) item.size = dataSize;
        }
        // Only the first file-name entry in another record is tried, whether it decoded or not.
        break;
      }
    }
  }
  if (!have) {
    // A reused folder record without a name still has to hold its children.
    if (mode == Mode::kFolder && lost) AppendLostFolder(missing);
    return;
  }
  if (mode == Mode::kFolder) {
    // Folders are committed with size 0 and with their first name, so their children can be placed
    // under them.
    item.size = 0;
    CommitItem(item, MakeRelationKey(depth, parent), firstName.c_str());
  } else {
    CommitItem(item, MakeRelationKey(depth, parent), nullptr);
  }
}

// Cached per record, failures included, so each folder record is read at most once per scan. The
// returned reference survives later insertions, as unordered_map references do. It reads through
// recordBuffer_.
const CFastNtfsRecovery::FolderInfo& CFastNtfsRecovery::LookupFolder(uint32_t record) {
  auto it = folderInfo_.find(record);
  if (it != folderInfo_.end()) return it->second;
  FolderInfo info;
  uint64_t lba = MapRecordToSector(geometry_, mftRuns_, record);
  uint8_t* buf = recordBuffer_.data();
  if (ReadMftRecord(device_, geometry_, lba, buf) == kOk) {
    ByteReader r(buf, geometry_.recordSize);
    if (MftRecordHeader::IsRecord(r)) {
      ApplyFixups(buf, geometry_.recordSize, geometry_);
      AttributeView a;
      // Only a directory record with a file name continues the chain; its parent comes from the
      // first file-name attribute.
      if (MftRecordHeader::IsDirectory(r) && FindAttribute(r, WalkRule::Ancestors(), kAttrFileName, a))
        info.continues = FileNameParent(a, info.parent);
    }
  }
  return folderInfo_.emplace(record, info).first->second;
}

// Stops with false at the root, on a record met twice (a cycle), at a record that does not
// continue, or after kMaxFolderDepth steps.
bool CFastNtfsRecovery::UnderExtend(uint32_t p) {
  std::vector<uint32_t> visited;
  for (uint32_t depth = 0; p != kRootFolderRecord && depth < kMaxFolderDepth; ++depth) {
    if (p == kExtendRecord) return true;
    if (std::find(visited.begin(), visited.end(), p) != visited.end()) return false;
    visited.push_back(p);
    const FolderInfo& info = LookupFolder(p);
    if (!info.continues) return false;
    p = info.parent;
  }
  return false;
}

// Counts the folders walked up to the root. For a file in \A\B the walk visits B and then A,
// returning 2. Each folder is queued once through folderSet_; a parent whose record is no folder
// is still queued and ends the chain, and the folder pass then lists it as lost.
uint32_t CFastNtfsRecovery::CollectAncestors(uint32_t p) {
  std::vector<uint32_t> visited;
  uint32_t depth = 0;
  while (p != kRootFolderRecord && depth < kMaxFolderDepth) {
    visited.push_back(p);
    if (folderSet_.insert(p).second) folderList_.push_back(p);
    ++depth;
    const FolderInfo& info = LookupFolder(p);
    if (!info.continues) break;
    uint32_t q = info.parent;
    if (std::find(visited.begin(), visited.end(), q) != visited.end()) break;
    p = q;
  }
  return depth;
}

uint32_t CFastNtfsRecovery::ContentCheck(ByteReader record, uint64_t lba, std::string_view name) {
  // A name without a dot has no extension to judge, so it counts as fitting; an empty resident
  // value counts as not fitting.
  if (name.find('.') == std::string_view::npos) return 1;
  std::string_view ext = NameExtension(name);
  const uint32_t bps = geometry_.bytesPerSector;
  std::vector<uint8_t> value;
  int32_t rc = ResidentDataInRecord(geometry_, record, value);
  if (rc == kOk) {
    if (value.empty()) return 0;
    return checker_(value.data(), value.size(), ext, device_, bps, lba) != 0 ? 1 : 0;
  }
  // Any other failure leaves the content unjudged, which counts as fitting.
  if (rc != kErrNoResidentData) return 1;
  // Compressed data is judged by its first decoded bytes; encrypted data
  // cannot be judged (its condition says so).
  NtfsFileData described;
  const NtfsVolume volume = Volume();
  if (DescribeFileData(&volume, record, WalkRule::RunLookup(), described) != kOk) return 1;
  if (described.form == NtfsDataForm::kEncrypted || described.form == NtfsDataForm::kUnsupported) return 1;
  if (described.form == NtfsDataForm::kCompressed || described.form == NtfsDataForm::kWof)
    return CheckDecodedHead(device_, bps, geometry_.volumeStart, geometry_.ClusterBytes(), described, ext, checker_);
  const std::vector<DataRun>& runs = described.data.runs;
  if (runs.empty()) return 1;
  const DataRun& first = runs.front();
  uint64_t bytes;
  // The first run's delta is its absolute LCN, since deltas start from 0; a sparse or non-positive
  // start cannot be read.
  if (first.sparse || first.lcnDelta <= 0 ||
      !CheckedMul<uint64_t>(geometry_.ClusterBytes(), static_cast<uint64_t>(first.lcnDelta), bytes))
    return 1;
  // Example: 4096-byte clusters, LCN 100 and 512-byte sectors give volumeStart + 800.
  uint64_t sector = geometry_.volumeStart + bytes / bps;
  std::vector<uint8_t> buf(bps);
  uint64_t got = 0;
  // Only the data's first sector is judged.
  if (ReadSectors(1, device_, buf.data(), sector, bps, got) != kOk || got == 0) return 1;
  return checker_(buf.data(), buf.size(), ext, device_, bps, sector) != 0 ? 1 : 0;
}

NtfsDataLookup CFastNtfsRecovery::DataLookup() const {
  // The lambdas hold pointers to device_, mftRuns_ and extensions_, so the lookup only works while
  // this engine lives.
  NtfsVolume volume = Volume();
  NtfsDataLookup lookup;
  lookup.residentData = [volume](uint64_t lba, std::vector<uint8_t>& value) {
    return ReadResidentData(volume, lba, value);
  };
  lookup.dataRuns = [volume](uint64_t lba, std::vector<DataRun>& runs) {
    return FindAttributeRuns(volume, lba, kAttrData, runs);
  };
  lookup.fileData = [volume](uint64_t lba, NtfsFileData& data) {
    std::vector<uint8_t> record;
    int32_t rc = LoadMftRecord(volume, lba, record);
    if (rc != kOk) return rc;
    return DescribeFileData(&volume, ByteReader(record.data(), record.size()), WalkRule::RunLookup(), data);
  };
  lookup.rawEncrypted = options_.rawEncrypted;
  return lookup;
}

int32_t CFastNtfsRecovery::RecoverItem(const FoundItem* item, const std::filesystem::path& destination,
                                       uint32_t baseDepth) {
  return RecoverNtfsItem(*this, item, opened_, destination, baseDepth, device_, geometry_.bytesPerSector,
                         DataLookup(), fileCallback_, context_);
}

int32_t CFastNtfsRecovery::PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                       uint32_t& bufferSize, ShortCallback callback, void* context) {
  return PreviewNtfsItem(item, opened_, outPath, buffer, bufferSize, callback, context, device_,
                         geometry_.bytesPerSector, DataLookup());
}

// Loads the data runs and data size of MFT record 6, then reads those clusters into bitmap_.
int32_t CFastNtfsRecovery::LoadAllocationBitmap() {
  if (!opened_) return kErrInvalidHandle;
  const NtfsVolume volume = Volume();
  const uint64_t lba = MapRecordToSector(geometry_, mftRuns_, 6);
  std::vector<DataRun> runs;
  int32_t rc = FindAttributeRuns(volume, lba, kAttrData, runs);
  if (rc != kOk) return rc;
  uint64_t dataSize = 0;
  rc = ReadDataSize(volume, lba, dataSize);
  if (rc != kOk) return rc;
  const uint32_t bps = geometry_.bytesPerSector;
  const uint32_t spc = geometry_.sectorsPerCluster;
  const uint64_t clusterBytes = geometry_.ClusterBytes();
  if (bps == 0 || spc == 0 || clusterBytes == 0) return kErrInvalidParameter;
  uint64_t capacity = 0;
  for (const DataRun& run : runs) {
    uint64_t bytes;
    if (!CheckedMul<uint64_t>(run.clusterCount, clusterBytes, bytes) || !CheckedAdd(capacity, bytes, capacity)) {
      capacity = UINT64_MAX;
      break;
    }
  }
  // One bit per cluster: whatever the runs claim, no more is kept or read
  // than every cluster of the area needs (whole clusters of the bitmap).
  const uint64_t areaBytes = (sectorCount_ / spc + 7) / 8;
  capacity = std::min(capacity, (areaBytes + clusterBytes - 1) / clusterBytes * clusterBytes);
  if (capacity > kMaxBitmapBytes) return kErrNotEnoughMemory;
  try {
    bitmap_.assign(static_cast<size_t>(capacity), 0);
  } catch (const std::bad_alloc&) {
    bitmap_.clear();
    bitmapBytes_ = 0;
    return kErrNotEnoughMemory;
  }
  // Only the first bitmapBytes_ bytes are consulted; any padding after them stays zero.
  bitmapBytes_ = std::min(dataSize, capacity);
  uint64_t at = 0;  // bytes filled
  int64_t lcn = 0;
  for (const DataRun& run : runs) {
    if (at >= bitmap_.size()) break;
    uint64_t sectors;
    if (!CheckedAdd(lcn, run.lcnDelta, lcn) || !CheckedMul<uint64_t>(run.clusterCount, spc, sectors)) break;
    // Whole sectors only: capacity is a multiple of the cluster size, so the remaining space
    // divides into sectors.
    const uint64_t take = std::min<uint64_t>(sectors, (bitmap_.size() - at) / bps);
    // Unreadable parts read as free clusters: the sweep then reads them too.
    if (!run.sparse && lcn >= 0 && take > 0) {
      (void)ReadSectorsRetrying(take, device_, bitmap_.data() + at,
                                geometry_.volumeStart + static_cast<uint64_t>(lcn) * spc, bps, &report_);
    }
    // The position advances over skipped runs too, so later runs land at their right offset and
    // skipped bytes read as free.
    at += take * bps;
  }
  return kOk;
}

// Moves `position` (a sector of the area) to the first free cluster at or after its cluster and
// sets `length` to the free sectors up to the next used cluster. With 8 sectors per cluster,
// position 80 (cluster 10), free clusters 11 to 13 and cluster 14 used, the result is position 88
// and length 24. The result is always 1; past the bitmap's valid bytes, length stays 0.
int32_t CFastNtfsRecovery::NextFreeExtent(uint64_t& position, uint64_t& length) {
  length = 0;
  if (position > sectorCount_) {
    position = sectorCount_;
    return 1;
  }
  const uint64_t spc = geometry_.sectorsPerCluster ? geometry_.sectorsPerCluster : 1;
  const uint64_t cluster = position / spc;
  const uint64_t bits = bitmapBytes_ * 8;
  if (cluster / 8 < bitmapBytes_) {
    const uint8_t* map = bitmap_.data();
    uint64_t freeAt = FindBit(map, cluster, bits, false);
    if (freeAt < bits) {
      position += (freeAt - cluster) * spc;
      uint64_t usedAt = FindBit(map, freeAt, bits, true);
      length = (usedAt - freeAt) * spc;
    }
  }
  // The extent is clipped to the area: nothing is reported at or past sectorCount_.
  if (position + length > sectorCount_) length = position >= sectorCount_ ? 0 : sectorCount_ - position;
  return 1;
}

}  // namespace nuvarin
