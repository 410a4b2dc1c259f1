// CFastExfatRecovery: the deleted-file scan of an exFAT volume. It trusts the
// boot region, the FAT and the allocation bitmap, walks the directory tree
// breadth first from the root (deleted folders too), and logs every deleted
// entry set with the folders that lead to it. A deleted file keeps its whole
// entry set: name, length, first cluster, times; its data is read from its
// FAT chain where that still holds, else from its first cluster on.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "exfat/exfat_volume.h"
#include "exfat/set_lookup.h"
#include "storage/finding_condition.h"
#include "storage/recovered_output.h"
#include "storage/recovery_engine_base.h"
#include "storage/scan_log_store.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

class CFastExfatRecovery : public CRecoveryEngineBase,
                           public IFindingCondition,
                           public IAllocationQuery,
                           public IScanReporting {
 public:
  // Directory bytes read in one piece.
  static constexpr size_t kDirectoryPieceBytes = 1024 * 1024;
  // Folders met at most (a hostile volume cannot grow the maps without end).
  static constexpr size_t kMaxFolders = 1u << 22;

  explicit CFastExfatRecovery(std::filesystem::path logFolder);
  ~CFastExfatRecovery() override;

  [[nodiscard]] int32_t OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                   uint16_t driveLetter) override;
  [[nodiscard]] int32_t OpenLog(const char* logName) override;
  int32_t NextFreeExtent(uint64_t& position, uint64_t& length) override;
  [[nodiscard]] int32_t LoadAllocationBitmap() override;
  [[nodiscard]] int32_t PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                    uint32_t& bufferSize, ShortCallback callback, void* context) override;

  // Overwritten when live files hold its clusters now; uncertain when its
  // clusters are a guess (the chain no longer holds) or its set's checksum
  // fails; else good, or damaged by its content check.
  FindingState ConditionOf(const FoundItem& item) override;
  bool ClustersInUse(uint64_t offset, uint64_t length, uint64_t& inUse, uint64_t& total) override;
  // Unreadable sectors of the boot region, FAT, bitmap and directories, and
  // entry sets skipped as broken, since the last open.
  ScanReport Report() const override { return report_; }

  // Where a finding's data lies, from its entry set (found again on the
  // source when the scan that wrote it is not this engine's) and the FAT and
  // bitmap as they are now.
  struct FileData {
    ClusterPlan plan;
    uint64_t validSize = 0;
    bool checksumHolds = true;
    bool setFound = false;
  };
  FileData DataOf(const FoundItem& item);

  // For the tests.
  ExfatVolume& Volume() { return volume_; }

 private:
  struct FolderInfo {
    uint32_t parentId = 0;
    uint32_t level = 0;  // of the folder itself: 1 for a folder in the root
    bool deleted = false;
    ExfatTimes times;
    uint64_t entrySector = 0;
    std::string name;
  };
  struct DirectoryJob {
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;
    bool noFatChain = false;
    bool deleted = false;
    bool root = false;
    uint32_t level = 0;  // of the directory
  };

  int32_t OpenVolume();
  int32_t RunScan();
  void ScanDirectory(const DirectoryJob& job);
  void WriteFileRecord(const ExfatEntrySet& set, uint32_t parentId, uint32_t level, uint64_t entrySector);
  void MarkNeededFolders(uint32_t parentId);
  int32_t WriteFolderRecords();
  uint32_t ContentCheck(const std::string& name, uint32_t cluster);
  uint32_t RootId() const { return volume_.Geometry().rootCluster; }
  uint32_t FolderObjectId(const FoundItem* folder) const override { return folder ? folder->objectId : RootId(); }
  int32_t RecoverOne(const FoundItem& item, const std::filesystem::path& path, RecoverQueue& queue) override;
  uint32_t NextDirectoryClusterOf(uint32_t cluster);

  SectorDevice device_;
  uint64_t start_ = 0;        // area start, in the source's sectors
  uint64_t sectorCount_ = 0;  // area length, in the source's sectors
  uint16_t driveLetter_ = 0;
  ExfatVolume volume_;
  ScanReport report_;

  std::unordered_map<uint32_t, FolderInfo> folders_;
  std::deque<DirectoryJob> queue_;
  std::unordered_set<uint32_t> scanned_;
  std::vector<uint32_t> needed_;
  std::unordered_set<uint32_t> neededSet_;
  // What the scan read of each finding's set, by record number.
  std::unordered_map<uint32_t, ExfatSetFacts> facts_;

};

}  // namespace nuvarin
