// CProfessionalRecovery: the formatted and deep scans. It runs the fast engine
// of the live file system first (when there is one), then reads the area once
// in 64 KiB buffers and hands every sector to exactly one of its searches:
// NTFS file records, FAT directory entries, exFAT entry sets, ext4 extent
// leaves and folder blocks, and file signatures. Each search
// keeps its own log; the composite merges them for the views, routes item
// operations by the finding's source kind, and records its position in the
// scan log index so that a stopped scan continues where it stopped.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "storage/finding_condition.h"
#include "storage/recover_options.h"
#include "storage/recovery_engine_base.h"
#include "storage/resumable_scan.h"
#include "storage/retrying_read.h"
#include "storage/scan_report.h"
#include "storage/scan_log_index.h"
#include "storage/sector_device.h"

namespace nuvarin {

class CFileTypeRecovery;
class CProfessionalExt4Recovery;
class CProfessionalExfatRecovery;
class CProfessionalFatRecovery;
class CProfessionalNtfsRecovery;

// Disk index the deep scan records for an image file.
constexpr uint32_t kImageDiskIndex = 128;

// What the deep scan is built from, handed over by whoever creates it (the
// engine factory): the three searches of the sweep and the makers of the fast
// engine of an area's live file system (which return null when the area holds
// none). Members left empty are made here with their defaults; without a
// maker there is no fast phase.
struct DeepScanMembers {
  using FastForDisk = std::unique_ptr<IFileRecoveryParse> (*)(uint32_t diskIndex, uint64_t startSector,
                                                              uint64_t sectorCount, uint16_t driveLetter);
  using FastForImage = std::unique_ptr<IFileRecoveryParse> (*)(const std::filesystem::path& imagePath,
                                                               uint16_t driveLetter);
  std::unique_ptr<CProfessionalFatRecovery> fatSearch;
  std::unique_ptr<CProfessionalNtfsRecovery> ntfsSearch;
  std::unique_ptr<CProfessionalExfatRecovery> exfatSearch;
  std::unique_ptr<CFileTypeRecovery> carver;
  std::unique_ptr<CProfessionalExt4Recovery> ext4Search;
  FastForDisk fastForDisk = nullptr;
  FastForImage fastForImage = nullptr;
};

class CProfessionalRecovery final : public CRecoveryEngineBase,
                                    public IResumableScan,
                                    public IFindingCondition,
                                    public IScanReporting,
                                    public IRecoverOptions {
 public:
  // `index` records the deep scans: where an area's earlier scan is to be
  // continued, and the scan folders it hands out for new ones.
  explicit CProfessionalRecovery(DeepScanMembers members, ScanLogIndex& index = ScanLogIndex::Instance());
  // Without members (a raw area with no file system to read first) the
  // searches are made here and there is no fast phase.
  CProfessionalRecovery();
  ~CProfessionalRecovery() override;

  [[nodiscard]] int32_t OpenImage(const std::filesystem::path& imagePath, uint16_t driveLetter) override;
  [[nodiscard]] int32_t OpenDisk(uint32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                   uint16_t driveLetter) override;
  int32_t SetProgressCallback(ProgressCallback progress, FileCallback file, void* context,
                              int32_t weight) override;
  [[nodiscard]] int32_t OpenLog(const char* logName) override;
  [[nodiscard]] int32_t ReadFolder(const FoundItem* folder, uint32_t depth, std::vector<FoundItem>& out) override;
  [[nodiscard]] int32_t CountFolderFiles(const FoundItem* folder, uint32_t depth, uint32_t& count) override;
  uint64_t GetItemCount() override;
  [[nodiscard]] int32_t GetItemPath(const FoundItem* item, std::string& path) override;
  [[nodiscard]] int32_t RecoverItem(const FoundItem* item, const std::filesystem::path& destination,
                      uint32_t baseDepth) override;
  int32_t SetSearchCallback(ShortCallback callback, void* context) override;
  int32_t SearchItems(const std::string& pattern, std::vector<FoundItem>& out) override;
  [[nodiscard]] int32_t PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                      uint32_t& bufferSize, ShortCallback callback, void* context) override;

  // IResumableScan
  bool Resuming() const override { return resuming_; }
  void ClearResuming() override { resuming_ = false; }
  std::filesystem::path PreviousScanFolder() const override { return previousFolder_; }
  // The recorded sweep position is past its last extent: the free-space
  // sweep ends with an empty extent, the whole-area sweep with its one
  // extent done to the end of the area.
  bool PreviousScanFinished() const override {
    const ResumeState& r = resumeState_;
    return resuming_ && (r[1] == 0 || (r[2] >= r[1] && r[0] + r[1] >= sectorCount_));
  }

  // IFindingCondition: asks the engine that made the finding.
  // Handed on to the engines that write the findings.
  void SetRecoverOptions(const RecoverOptions& options) override;
  FindingState ConditionOf(const FoundItem& item) override;
  // What the last scan could not read or decode, over all its phases (and,
  // for a continued scan, over its earlier runs).
  ScanReport Report() const override;
  // The folder of this scan's logs, given to the member engines too. OpenLog
  // sets it: a new scan folder, or the earlier scan's that it continues.
  void SetLogFolder(std::filesystem::path folder) override;

  // Figures of the last sweep (tests and benchmarks).
  struct SweepStats {
    uint64_t sectorsTotal = 0;
    uint64_t sectorsDone = 0;
    uint64_t bytesRead = 0;
    bool freeSpaceMode = false;
    bool resumed = false;
  };
  const SweepStats& LastSweep() const { return stats_; }
  // The signature engine that the sweep feeds (tests and benchmarks read its
  // log and carving context).
  CFileTypeRecovery& Carver() { return *carver_; }

 private:
  struct SweepPosition {
    uint64_t extentStart = 0;   // relative to the area start
    uint64_t extentLength = 0;
    uint64_t offset = 0;        // inside the extent
    uint64_t done = 0;
    uint64_t foundOffset = 0;   // findings of the earlier runs of a resumed scan
  };

  void ResetArea();
  void LookUpPreviousScan();
  int32_t OpenMemberLogs();
  int32_t Sweep(bool freeSpaceMode, SweepPosition& pos);
  // Hands the `count` sectors in `buffer` (read at absolute sector `first`) to
  // the searches; `overrun` receives the sectors consumed beyond the buffer,
  // or, with the cancel code, the sectors of the buffer handled before it.
  // Sectors listed in `unreadable` are passed over.
  int32_t DispatchBuffer(const uint8_t* buffer, uint64_t count, uint64_t first, const RetriedRead& unreadable,
                         const SweepPosition& pos, uint64_t total, int32_t eta, uint64_t& overrun);
  IFileRecoveryParse* EngineOfKind(uint32_t sourceKind, bool includeCarver);
  // First absolute sector of a file found through a file system (kinds 0 to 3, 5, 6).
  bool FileSystemDataStart(const FoundItem& file, uint64_t& start);
  // A file met by the fast phase and by a search: its NTFS record's sector,
  // or its first FAT or exFAT data sector, with its size. False for other
  // findings.
  using FileIdentity = std::tuple<int, uint64_t, uint64_t>;
  bool FileIdentityOf(const FoundItem& file, FileIdentity& id);
  // Keeps one entry of each file that the fast phase and a search both found;
  // `kept` receives, for each file met twice, the entry kept.
  void DropFileSystemDuplicates(std::vector<FoundItem>& files, std::map<FileIdentity, FoundItem>* kept = nullptr);
  // Takes out of a folder listing the second copies of files that the
  // merged listing shows once (under the other copy's folder).
  void HideSecondCopies(std::vector<FoundItem>& listing);

  uint32_t diskIndex_ = 0;
  uint64_t areaStart_ = 0;
  uint64_t sectorCount_ = 0;
  uint16_t driveLetter_ = 0;
  uint32_t bytesPerSector_ = 512;
  SectorDevice device_;
  std::filesystem::path imagePath_;
  std::filesystem::path recordedImagePath_;  // kept for the index entry after the scan
  // The image file the area lies in (the whole file, or a partition or gap of
  // a whole-disk image); empty for disks. Keys the area's index entry.
  std::filesystem::path areaImage_;

  std::unique_ptr<CProfessionalFatRecovery> fatSearch_;
  std::unique_ptr<CProfessionalNtfsRecovery> ntfsSearch_;
  std::unique_ptr<CProfessionalExfatRecovery> exfatSearch_;
  std::unique_ptr<CFileTypeRecovery> carver_;
  std::unique_ptr<CProfessionalExt4Recovery> ext4Search_;
  std::unique_ptr<IFileRecoveryParse> fast_;
  DeepScanMembers::FastForDisk fastForDisk_ = nullptr;
  DeepScanMembers::FastForImage fastForImage_ = nullptr;
  ScanLogIndex& index_;


  bool resuming_ = false;
  ResumeState resumeState_{};
  std::filesystem::path previousFolder_;
  SweepStats stats_;
  ScanReport report_;  // the sweep's own reads and a failed phase
  ScanReport earlier_;  // the earlier runs of a continued scan
  // The kept entry of each file met twice, built when a folder is listed and
  // built again once the findings have grown.
  std::map<FileIdentity, FoundItem> keptCopies_;
  bool keptCopiesBuilt_ = false;
  uint64_t keptCopiesCount_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> recordBuffer_;
};

}  // namespace nuvarin
