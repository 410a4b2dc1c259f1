/*
 * Implements the half that every engine shares. OpenImage and OpenDisk open a SectorDevice and
 * pass it to the engine's OpenDevice, or pass the error to SourceFailed when the source cannot be
 * opened. Scans then put a ScanLogStore in store_ through NewLogStore or OpenSearchLog.
 * ReadFolder, CountFolderFiles, GetItemPath and SearchItems all read that store back. The
 * EngineLogRules given at construction decide what they answer with no log open, and whether
 * buffered findings are flushed first. The search callback is kept in fields, so a store created
 * later still receives it.
 */
#include "storage/recovery_engine_base.h"

#include "storage/scan_log_index.h"

namespace nuvarin {

CRecoveryEngineBase::CRecoveryEngineBase(std::filesystem::path logFolder, LogRules rules)
    : logFolder_(std::move(logFolder)), rules_(rules) {}

CRecoveryEngineBase::~CRecoveryEngineBase() {
  if (store_) store_->Close();
}

int32_t CRecoveryEngineBase::OpenImage(const std::filesystem::path& imagePath, uint16_t driveLetter) {
  SectorDevice device;
  const int32_t rc = OpenImageFile(imagePath, device);
  // An image area always begins at the file's start, so the failure reports start sector 0.
  if (rc != kOk) return SourceFailed(rc, 0, driveLetter);
  // OpenDevice takes the device by value, and argument order is unspecified, so the count is read
  // here before the device is moved.
  const uint64_t sectors = device.sectorCount;
  return OpenDevice(std::move(device), 0, sectors, driveLetter);
}

int32_t CRecoveryEngineBase::OpenDisk(uint32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                      uint16_t driveLetter) {
  SectorDevice device;
  const int32_t rc = OpenPhysicalDrive(diskIndex, device);
  if (rc != kOk) return SourceFailed(rc, startSector, driveLetter);
  return OpenDevice(std::move(device), startSector, sectorCount, driveLetter);
}

// The base opens nothing: an engine that does not override OpenDevice answers kErrInvalidParameter
// to every open.
int32_t CRecoveryEngineBase::OpenDevice(SectorDevice, uint64_t, uint64_t, uint16_t) { return kErrInvalidParameter; }

int32_t CRecoveryEngineBase::SetProgressCallback(ProgressCallback progress, FileCallback file, void* context,
                                                 int32_t weight) {
  progress_ = progress;
  fileCallback_ = file;
  context_ = context;
  weight_ = weight;
  return kOk;
}

int32_t CRecoveryEngineBase::ReportProgress(int32_t percent, int32_t etaSeconds) const {
  if (!progress_) return 0;
  // Only percent, weight and ETA are passed; the sector and file counts go as 0.
  return progress_(context_, percent, weight_, etaSeconds, 0, 0, 0, 0);
}

ScanLogStore& CRecoveryEngineBase::NewLogStore() {
  if (store_) store_->Close();
  store_ = std::make_unique<ScanLogStore>();
  // A search callback set while no log was open carries over to the new store.
  store_->SetSearchCallback(searchCallback_, searchContext_);
  return *store_;
}

void CRecoveryEngineBase::CloseStore() {
  if (store_) store_->Close();
  store_.reset();
}

int32_t CRecoveryEngineBase::OpenSearchLog(const char* name, const char* prefix, uint64_t areaStart,
                                           std::set<std::pair<uint64_t, uint32_t>>& written) {
  CloseStore();
  // With a null or empty name, a fresh log name is built from the prefix and the area's start
  // sector.
  const std::string logName =
      (name != nullptr && *name != '\0') ? std::string(name) : MakeLogName(prefix, areaStart);
  auto store = std::make_unique<ScanLogStore>();
  // The store opens into a local and moves to store_ only on success, so a failed open leaves the
  // engine with no log, since CloseStore already ran.
  const int32_t rc = store->Open(LogFolder(), logName);
  if (rc != kOk) return rc;
  store->SetSearchCallback(searchCallback_, searchContext_);
  written.clear();
  FoundItem folderItem;
  for (const DirInfoRecord& folder : store->FolderNames()) {
    // The key is the absolute first data sector (volume start plus data start) with the object id.
    // A folder whose item cannot be read is left out, so it may be written again.
    if (store->ReadItem(folder.itemId, folderItem) == kOk)
      written.emplace(folderItem.volumeStartSector + folderItem.dataStartSector, +folder.objectId);
  }
  store_ = std::move(store);
  return kOk;
}

int32_t CRecoveryEngineBase::ReadFolder(const FoundItem* folder, uint32_t depth, std::vector<FoundItem>& out) {
  // Only the root may be asked for with a null folder; a null folder with a non-zero depth is
  // rejected.
  if (!folder && depth != 0) return kErrInvalidParameter;
  if (!store_) return rules_.folderWithoutLog;
  // Flushing first makes findings still held in the buffer appear in the listing.
  store_->Flush();
  return store_->ReadFolder(MakeRelationKey(depth, FolderObjectId(folder)), out,
                            rules_.folderFindingWithKey ? folder : nullptr);
}

int32_t CRecoveryEngineBase::CountFolderFiles(const FoundItem* folder, uint32_t depth, uint32_t& count) {
  // Zeroed first, so that every early return leaves a count of 0.
  count = 0;
  if (!folder && depth != 0) return kErrInvalidParameter;
  if (!store_) return rules_.folderWithoutLog;
  store_->Flush();
  return store_->CountFolderFiles(MakeRelationKey(depth, FolderObjectId(folder)), count,
                                  rules_.folderFindingWithKey ? folder : nullptr);
}

uint64_t CRecoveryEngineBase::GetItemCount() { return store_ ? store_->AppendedCount() : 0; }

int32_t CRecoveryEngineBase::GetItemPath(const FoundItem* item, std::string& path) {
  path.clear();
  if (!item) return kErrInvalidParameter;
  if (!store_) return rules_.pathWithoutLog;
  if (rules_.flushBeforePath) store_->Flush();
  return store_->ItemPath(*item, path);
}

int32_t CRecoveryEngineBase::RecoverItem(const FoundItem* item, const std::filesystem::path& destination,
                                         uint32_t baseDepth) {
  // RunRecoveryWalk covers the item and any subtree; each finding goes to the virtual RecoverOne,
  // whose base version answers kErrInvalidParameter.
  return RunRecoveryWalk(*this, item, destination, baseDepth,
                         [this](const FoundItem& one, const std::filesystem::path& path, RecoverQueue& queue) {
                           return RecoverOne(one, path, queue);
                         });
}

int32_t CRecoveryEngineBase::RecoverOne(const FoundItem&, const std::filesystem::path&, RecoverQueue&) {
  return kErrInvalidParameter;
}

int32_t CRecoveryEngineBase::SetSearchCallback(ShortCallback callback, void* context) {
  searchCallback_ = callback;
  searchContext_ = context;
  // The callback is already stored for the next log, whatever this answers.
  if (!store_) return rules_.searchCallbackNeedsLog ? kErrInvalidParameter : kOk;
  store_->SetSearchCallback(callback, context);
  return kOk;
}

int32_t CRecoveryEngineBase::SearchItems(const std::string& pattern, std::vector<FoundItem>& out) {
  // 0 tells the caller that no log was read.
  if (!store_) return 0;
  if (rules_.flushBeforeSearch) store_->Flush();
  return store_->SearchItems(pattern, out);
}

void SetEngineLogFolder(IFileRecoveryParse& engine, const std::filesystem::path& folder) {
  // dynamic_cast yields null for an engine not derived from this base, which is then left
  // unchanged.
  if (auto* base = dynamic_cast<CRecoveryEngineBase*>(&engine)) base->SetLogFolder(folder);
}

}  // namespace nuvarin
