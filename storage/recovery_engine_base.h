// CRecoveryEngineBase: what every recovery engine shares behind
// IFileRecoveryParse: the callbacks it was given, its scan log store, the
// folder its logs go to, and the slot operations that only read the log back.
// An engine overrides what differs: opening, scanning, recovery, preview and,
// where it keeps them, free extents and the allocation map.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_codes.h"
#include "storage/recovered_output.h"
#include "storage/recovery_engine.h"
#include "storage/scan_log_store.h"
#include "storage/sector_device.h"

namespace nuvarin {

// How the log read-back answers where engines have always differed.
struct EngineLogRules {
  // ReadFolder and CountFolderFiles before a log is open: kOk (nothing
  // there) or an error.
  int32_t folderWithoutLog = kOk;
  // GetItemPath before a log is open.
  int32_t pathWithoutLog = kOk;
  // Buffered findings are written out before a path or a search is read.
  bool flushBeforePath = false;
  bool flushBeforeSearch = false;
  // The folder finding goes with its key to the store: the searches of a
  // whole area meet folders of several volumes under one number.
  bool folderFindingWithKey = false;
  // SetSearchCallback before a log is open answers kErrInvalidParameter
  // (the callback is kept for the next log either way).
  bool searchCallbackNeedsLog = false;
};

// The log folder of an engine made for work that writes no scan log (a
// free-space probe, a decoder under test), or of one that is handed its folder
// later (SetLogFolder): opening a log answers kErrPathNotFound.
inline std::filesystem::path NoLogFolder() { return {}; }

class CRecoveryEngineBase : public IFileRecoveryParse {
 public:
  using LogRules = EngineLogRules;

  // `logFolder` is where the engine's logs go (with a trailing "/"); an
  // engine made with NoLogFolder() opens no log until it is given one.
  explicit CRecoveryEngineBase(std::filesystem::path logFolder, LogRules rules = {});
  ~CRecoveryEngineBase() override;
  CRecoveryEngineBase(const CRecoveryEngineBase&) = delete;
  CRecoveryEngineBase& operator=(const CRecoveryEngineBase&) = delete;

  // The folder the next log is created in or opened from (empty: none).
  const std::filesystem::path& LogFolder() const { return logFolder_; }
  // A scan job that picked a new scan folder after the engine was made.
  virtual void SetLogFolder(std::filesystem::path folder) { logFolder_ = std::move(folder); }

  // Open the image or the disk and hand it to OpenDevice; a source that
  // cannot be opened goes to SourceFailed.
  [[nodiscard]] int32_t OpenImage(const std::filesystem::path& imagePath, uint16_t driveLetter) override;
  [[nodiscard]] int32_t OpenDisk(uint32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                 uint16_t driveLetter) override;
  // Open on a source the caller has already opened (an image held in memory:
  // tests and fuzzing); the area is `sectorCount` sectors from `startSector`.
  [[nodiscard]] virtual int32_t OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                           uint16_t driveLetter);

  int32_t SetProgressCallback(ProgressCallback progress, FileCallback file, void* context, int32_t weight) override;
  [[nodiscard]] int32_t ReadFolder(const FoundItem* folder, uint32_t depth, std::vector<FoundItem>& out) override;
  [[nodiscard]] int32_t CountFolderFiles(const FoundItem* folder, uint32_t depth, uint32_t& count) override;
  uint64_t GetItemCount() override;
  // Walks the item (a file, or a folder with its subtree) and writes each
  // finding with RecoverOne.
  [[nodiscard]] int32_t RecoverItem(const FoundItem* item, const std::filesystem::path& destination,
                                    uint32_t baseDepth) override;
  [[nodiscard]] int32_t GetItemPath(const FoundItem* item, std::string& path) override;
  int32_t NextFreeExtent(uint64_t&, uint64_t&) override { return 0; }
  int32_t SetSearchCallback(ShortCallback callback, void* context) override;
  int32_t SearchItems(const std::string& pattern, std::vector<FoundItem>& out) override;
  [[nodiscard]] int32_t LoadAllocationBitmap() override { return 0; }

  // The log store (null before a log is opened).
  ScanLogStore* Store() { return store_.get(); }

 protected:
  // The source of an area could not be opened: the engine forgets what it
  // held of the last one and answers `rc`.
  virtual int32_t SourceFailed(int32_t rc, uint64_t /*startSector*/, uint16_t /*driveLetter*/) { return rc; }
  // The object id under which a folder's children are recorded; `folder`
  // null is the root.
  virtual uint32_t FolderObjectId(const FoundItem* folder) const { return folder ? folder->objectId : 0; }
  // One finding of RecoverItem's walk: a file's data, or a folder's step
  // (RecoverFolderStep). An engine that recovers otherwise overrides RecoverItem.
  virtual int32_t RecoverOne(const FoundItem& item, const std::filesystem::path& path, RecoverQueue& queue);
  // Opens the log `name` (or, without one, a new log named `prefix` and the
  // area's start) for a search that may continue a stopped one: the folders
  // that log already holds go to `written` as (first data sector, object id)
  // so that they are not written twice. The current log is closed first.
  int32_t OpenSearchLog(const char* name, const char* prefix, uint64_t areaStart,
                        std::set<std::pair<uint64_t, uint32_t>>& written);
  void CloseStore();
  // Closes the current log and puts an empty store in its place that reports
  // searches to the search callback; the caller opens it.
  ScanLogStore& NewLogStore();
  // The progress callback with this engine's weight; 0 when there is none.
  int32_t ReportProgress(int32_t percent, int32_t etaSeconds) const;

  std::unique_ptr<ScanLogStore> store_;
  ProgressCallback progress_ = nullptr;
  FileCallback fileCallback_ = nullptr;
  void* context_ = nullptr;
  int32_t weight_ = 100;
  ShortCallback searchCallback_ = nullptr;
  void* searchContext_ = nullptr;

 private:
  std::filesystem::path logFolder_;
  LogRules rules_;
};

// Gives an engine made elsewhere a new log folder (no effect on an engine
// that is not derived from CRecoveryEngineBase).
void SetEngineLogFolder(IFileRecoveryParse& engine, const std::filesystem::path& folder);

}  // namespace nuvarin
