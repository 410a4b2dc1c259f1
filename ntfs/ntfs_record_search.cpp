// The record search's opening of an area, its log and the slot operations that
// read the log back and extract findings.
#include "ntfs/ntfs_record_search.h"

#include <algorithm>
#include <cstring>

#include "ntfs/attribute.h"
#include "ntfs/data_location.h"
#include "ntfs/mft_record.h"
#include "platform/error_codes.h"
#include "signature/catalogue.h"
#include "storage/boot_probes.h"
#include "storage/recovered_output.h"
#include "storage/scan_log_index.h"

namespace nuvarin {

// Example: 512-byte sectors give 1024, two sectors; 4096-byte sectors give 4096, one sector.
uint32_t CProfessionalNtfsRecovery::SweepRecordSize(uint32_t bytesPerSector) {
  return bytesPerSector <= 512 ? 2 * bytesPerSector : bytesPerSector;
}

CProfessionalNtfsRecovery::SectorKind CProfessionalNtfsRecovery::ClassifySector(const uint8_t* sector, size_t length,
                                                                                uint32_t bytesPerSector) {
  ByteReader r(sector, length);
  // The reader must hold bytes 510 and 511, so a buffer shorter than 512 bytes is kNone even when
  // it starts with "FILE".
  if (!MftRecordHeader::IsRecord(r) || !r.has(510, 2)) return SectorKind::kNone;
  const uint32_t size = SweepRecordSize(bytesPerSector);
  if (MftRecordHeader::BytesInUse(r) > size || MftRecordHeader::BytesAllocated(r) != size) return SectorKind::kNone;
  // NTFS fixups put the update sequence number in the last word of each 512-byte stride, so a
  // record that is whole on disk shows it at offset 510 before any fixup is applied.
  if (MftRecordHeader::UpdateSequenceNumber(r) != r.le16(510)) return SectorKind::kNone;
  return MftRecordHeader::IsDirectory(r) ? SectorKind::kDirectoryRecord : SectorKind::kFileRecord;
}

// Example at 512-byte sectors (k = 1): a 1536 MiB area gives 4 sectors per cluster, and a 300 MiB
// area gives 1. At 4096-byte sectors, k = 8 scales every threshold by 8. A size that overflows
// becomes UINT64_MAX bytes and gives 8.
uint32_t CProfessionalNtfsRecovery::DefaultSectorsPerCluster(uint64_t sectors, uint32_t bytesPerSector) {
  uint64_t bytes;
  if (!CheckedMul<uint64_t>(sectors, bytesPerSector, bytes)) bytes = UINT64_MAX;
  const uint64_t mib = bytes / 1048576;
  const uint64_t k = std::max<uint32_t>(1, bytesPerSector / 512);
  if (mib <= 7 * k) return 8;
  if (mib <= 512 * k) return 1;
  if (mib <= 1024 * k) return 2;
  if (mib <= 2048 * k) return 4;
  return 8;
}

// record_ and scratch_ are kMftReadBytes long because ReadRecordInArea clears and fills that many
// bytes.
CProfessionalNtfsRecovery::CProfessionalNtfsRecovery(std::filesystem::path logFolder)
    : CRecoveryEngineBase(std::move(logFolder), {.pathWithoutLog = kErrInvalidParameter,
                                                 .folderFindingWithKey = true,
                                                 .searchCallbackNeedsLog = true}),
      record_(kMftReadBytes), scratch_(kMftReadBytes), checker_(&MatchesExtension) {}

CProfessionalNtfsRecovery::~CProfessionalNtfsRecovery() = default;

// Geometry and the cluster estimate are set again by OpenArea. The report is cleared by
// OpenProLog, not here.
void CProfessionalNtfsRecovery::ResetArea() {
  device_.Close();
  opened_ = false;
  areaStart_ = 0;
  areaSectors_ = 0;
  volumes_.clear();
  folderList_.clear();
  foldersDone_ = 0;
  folderSet_.clear();
  folderMemo_.clear();
}

int32_t CProfessionalNtfsRecovery::SourceFailed(int32_t rc, uint64_t /*startSector*/, uint16_t driveLetter) {
  ResetArea();
  driveLetter_ = driveLetter;
  return rc;
}

int32_t CProfessionalNtfsRecovery::OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                              uint16_t driveLetter) {
  // The reset comes before the new device is taken, so the device held before is closed first.
  ResetArea();
  driveLetter_ = driveLetter;
  device_ = std::move(device);
  return OpenArea(startSector, sectorCount);
}

int32_t CProfessionalNtfsRecovery::OpenArea(uint64_t start, uint64_t count) {
  uint32_t bps = device_.bytesPerSector;
  // Example: 0 or 520 bytes per sector is read as 512.
  if (bps == 0 || bps % 512 != 0 || bps > 4096) bps = 512;
  geometry_ = NtfsGeometry{};
  geometry_.bytesPerSector = bps;
  // A 512-byte sector gives a 1024-byte record; any larger sector size is one record per sector.
  geometry_.sectorsPerRecord = bps == 512 ? 2 : 1;
  geometry_.recordSize = bps * geometry_.sectorsPerRecord;
  // The geometry keeps one sector per cluster; the cluster size the engine works with is
  // clusterEstimate_.
  geometry_.sectorsPerCluster = 1;

  // The area is what the engine may read: the device is cut at its end, and
  // reads before its start are refused by ReadRecordInArea.
  if (start >= device_.sectorCount) {
    device_.Close();
    return kErrInvalidParameter;
  }
  // Example: on a 1000-sector device, start 900 and count 500 become 100 sectors, and sectorCount
  // stays 1000.
  count = std::min(count, device_.sectorCount - start);
  areaStart_ = start;
  areaSectors_ = count;
  device_.sectorCount = start + count;
  geometry_.volumeStart = start;
  clusterEstimate_ = DefaultSectorsPerCluster(count, bps);

  std::vector<uint8_t> boot(kNtfsBootAreaBytes, 0);
  uint64_t got = 0;
  uint64_t want = std::min<uint64_t>(kNtfsBootAreaBytes / bps, count);
  int32_t rc = ReadSectors(want, device_, boot.data(), start, bps, got);
  if (rc != kOk) return rc;
  // opened_ stays false here, so HandleCandidateRecord, RecoverItem and PreviewItem refuse work.
  if (got == 0) return kErrReadFault;
  // The area counts as open even without a boot sector; the size-based estimate then stands.
  opened_ = true;

  // A quick format keeps the cluster size: a boot sector at the start of the
  // area gives it, and its MFT is a volume known from the start.
  if (ProbeNtfsBoot(boot.data(), std::min<size_t>(boot.size(), got * bps))) {
    ByteReader r(boot.data(), boot.size());
    uint32_t bootBps = r.le16(0x0B) ? r.le16(0x0B) : 512;
    uint64_t clusterBytes = static_cast<uint64_t>(DecodeSectorsPerCluster(r.u8(0x0D))) * bootBps;
    // Example: a boot sector with 512-byte sectors and 8 sectors per cluster gives 4096 bytes,
    // which on 4096-byte area sectors is spc 1. Sizes that do not divide into area sectors, or
    // that are above 2 MiB, are ignored.
    if (clusterBytes >= bps && clusterBytes % bps == 0 && clusterBytes <= (2u << 20)) {
      uint32_t spc = static_cast<uint32_t>(clusterBytes / bps);
      clusterEstimate_ = spc;
      uint64_t offset, mftSector;
      // The MFT's LCN at 0x30, times spc, is the sector offset from the area start. The volume is
      // kept only when that sector lies inside the cut device.
      if (CheckedMul<uint64_t>(r.le64(0x30), spc, offset) && CheckedAdd(start, offset, mftSector) &&
          mftSector < device_.sectorCount) {
        MftVolume volume;
        volume.sectorsPerCluster = spc;
        auto runs = std::make_shared<std::vector<DataRun>>();
        // When the record cannot be loaded the runs stay empty. FindVolumeOfRecord then skips this
        // volume, and RegisterVolume leaves an entry under the same key as it is.
        if (LoadRecord(mftSector, scratch_.data()) == kOk)
          RecordDataRuns(ByteReader(scratch_.data(), scratch_.size()), *runs, kErrInvalidParameter);
        volume.runs = std::move(runs);
        volumes_.emplace(mftSector, std::move(volume));
      }
    }
  }
  return kOk;
}

int32_t CProfessionalNtfsRecovery::OpenLog(const char*) { return kOk; }

int32_t CProfessionalNtfsRecovery::OpenProLog(const char* name) {
  folderList_.clear();
  foldersDone_ = 0;
  folderSet_.clear();
  folderMemo_.clear();
  report_.Clear();
  std::string logName = name && *name ? std::string(name) : MakeLogName("Pro_Ntfs_", areaStart_);
  int32_t rc = NewLogStore().Open(LogFolder(), logName);
  // A continued scan: folders the earlier folder pass already wrote are not
  // written a second time (their children find them under the same key).
  if (rc == kOk) {
    FoundItem item;
    for (const DirInfoRecord& folder : store_->FolderNames()) {
      // Folders already in the log enter folderSet_, so AddFolderEntry does not list them again
      // for the folder pass.
      if (store_->ReadItem(folder.itemId, item) == kOk) folderSet_.emplace(+item.volumeStartSector, +folder.objectId);
    }
  }
  return rc;
}

// Every look-up loads into scratch_, which ProbeFolder also uses. Each result is copied into the
// caller's vector or structure before the next call, and the lambdas hold `this`, so the lookup
// must not outlive the engine.
NtfsDataLookup CProfessionalNtfsRecovery::DataLookup() {
  NtfsDataLookup lookup;
  lookup.residentData = [this](uint64_t lba, std::vector<uint8_t>& value) -> int32_t {
    value.clear();
    // A record that cannot be loaded counts as not resident. The caller then tries the runs, whose
    // look-up returns the load error itself.
    if (LoadRecord(lba, scratch_.data()) != kOk) return kErrNoResidentData;
    return ResidentDataInRecord(geometry_, ByteReader(scratch_.data(), geometry_.recordSize), value);
  };
  lookup.dataRuns = [this](uint64_t lba, std::vector<DataRun>& runs) -> int32_t {
    runs.clear();
    int32_t rc = LoadRecord(lba, scratch_.data());
    if (rc != kOk) return rc;
    // Here an attribute list answers kErrNoAttribute, whereas volume registration passes
    // kErrInvalidParameter.
    return RecordDataRuns(ByteReader(scratch_.data(), scratch_.size()), runs, kErrNoAttribute);
  };
  lookup.fileData = [this](uint64_t lba, NtfsFileData& data) -> int32_t {
    int32_t rc = LoadRecord(lba, scratch_.data());
    if (rc != kOk) return rc;
    ByteReader record(scratch_.data(), scratch_.size());
    if (MftRecordHeader::FirstAttribute(record) >= geometry_.recordSize) return kErrInvalidParameter;
    return DescribeFileData(nullptr, record, WalkRule::RecordBounded(geometry_.recordSize, false), data);
  };
  // The option is read when the lookup is built, so a later SetRecoverOptions affects only lookups
  // built after it.
  lookup.rawEncrypted = options_.rawEncrypted;
  return lookup;
}

int32_t CProfessionalNtfsRecovery::RecoverItem(const FoundItem* item, const std::filesystem::path& destination,
                                               uint32_t baseDepth) {
  return RecoverNtfsItem(*this, item, opened_, destination, baseDepth, device_, geometry_.bytesPerSector,
                         DataLookup(), fileCallback_, context_);
}

int32_t CProfessionalNtfsRecovery::PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                               uint32_t& bufferSize, ShortCallback callback, void* context) {
  return PreviewNtfsItem(item, opened_, outPath, buffer, bufferSize, callback, context, device_,
                         geometry_.bytesPerSector, DataLookup());
}

bool CProfessionalNtfsRecovery::FirstDataSector(const FoundItem& item, uint64_t& sector) {
  // A resident data attribute fails at RecordDataRuns below, which answers kErrNoAttribute for it.
  if (!opened_ || item.isFolder || item.clusterSize == 0 || item.clusterSize == kNoClusterSize) return false;
  if (LoadRecord(item.entrySector, scratch_.data()) != kOk) return false;
  ByteReader record(scratch_.data(), scratch_.size());
  std::vector<DataRun> runs;
  if (RecordDataRuns(record, runs, kErrNoAttribute) != kOk || runs.empty()) return false;
  const DataRun& first = runs.front();
  if (first.sparse || first.lcnDelta < 0) return false;
  // Example: 4096-byte clusters, first LCN 100, 512-byte sectors and volume start 2048 give 2048 +
  // 409600 / 512 = 2848.
  uint64_t bytes, start;
  if (!CheckedMul<uint64_t>(item.clusterSize, static_cast<uint64_t>(first.lcnDelta), bytes) ||
      !CheckedAdd(item.volumeStartSector, bytes / geometry_.bytesPerSector, start))
    return false;
  sector = start;
  return true;
}

bool CProfessionalNtfsRecovery::FormCondition(const FoundItem& item, FindingState& state) {
  if (!opened_ || item.isFolder) return false;
  NtfsFileData described;
  if (DataLookup().fileData(item.entrySector, described) != kOk) return false;
  if (described.form == NtfsDataForm::kEncrypted) {
    state = FindingState{FindingCondition::kEncrypted, 0};
    return true;
  }
  if (described.form == NtfsDataForm::kUnsupported) {
    state = FindingState{FindingCondition::kUnsupported, 0};
    return true;
  }
  // Compressed, overlay-compressed and plain data set no condition here.
  return false;
}

std::map<uint64_t, uint64_t> CProfessionalNtfsRecovery::VolumeStarts() const {
  std::map<uint64_t, uint64_t> out;
  for (const auto& [key, volume] : volumes_) {
    uint32_t spc = volume.sectorsPerCluster ? volume.sectorsPerCluster : clusterEstimate_;
    // A volume whose runs are empty is taken to start at its key.
    int64_t first = volume.runs && !volume.runs->empty() ? volume.runs->front().lcnDelta : 0;
    uint64_t product;
    // Example: record 0 at sector 10000, first LCN 1000 and spc 8 give a start of 2000. A product
    // larger than the key is skipped. Unlike FindVolumeOfRecord, a start before the area is still
    // listed.
    if (first < 0 || !CheckedMul<uint64_t>(static_cast<uint64_t>(first), spc, product) || product > key) continue;
    out[key] = key - product;
  }
  return out;
}

}  // namespace nuvarin
