// CFastExtRecovery: the deleted-file scan of an ext2/3/4 volume. Removing a
// file clears the extents in its inode, so the live inode no longer says
// where the data was; the journal still holds earlier copies of the inode
// tables and folder blocks, and a folder block keeps a removed name in its
// slack until the space is used again (ext4/deleted_history.h). Each removed
// file is listed with its name, folder, size and times and recovered from
// the extents of the newest copy of its inode in which it was in use; files
// whose name is gone are listed under "Lost files" as "inode_<n>", with an
// extension from their first bytes. It also serves the volume's block
// bitmap to the deep scan's free-space sweep.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ext4/deleted_history.h"
#include "ext4/ext4_volume.h"
#include "ext4/run_store.h"
#include "storage/finding_condition.h"
#include "storage/recovered_output.h"
#include "storage/recovery_engine_base.h"
#include "storage/scan_log_store.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

class CFastExtRecovery final : public CRecoveryEngineBase,
                               public IFindingCondition,
                               public IAllocationQuery,
                               public IScanReporting {
 public:
  // Object id of the "Lost files" folder (inode 1 is never a file or folder).
  static constexpr uint32_t kLostFilesId = 1;
  static constexpr const char* kLostFilesName = "Lost files";
  // Longest folder chain followed for one finding.
  static constexpr uint32_t kMaxFolderDepth = 4096;

  explicit CFastExtRecovery(std::filesystem::path logFolder);
  ~CFastExtRecovery() override;

  [[nodiscard]] int32_t OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                   uint16_t driveLetter) override;
  [[nodiscard]] int32_t OpenLog(const char* logName) override;
  int32_t NextFreeExtent(uint64_t& position, uint64_t& length) override;
  [[nodiscard]] int32_t LoadAllocationBitmap() override;
  [[nodiscard]] int32_t PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                    uint32_t& bufferSize, ShortCallback callback, void* context) override;

  // Overwritten by the share of its blocks that the live block bitmap marks
  // in use; uncertain where the scan had to guess which use of an inode the
  // name or data belong to.
  FindingState ConditionOf(const FoundItem& item) override;
  bool ClustersInUse(uint64_t offset, uint64_t length, uint64_t& inUse, uint64_t& total) override;
  ScanReport Report() const override { return report_; }

  // Inspection (tests, benchmarks).
  bool IsOpen() const { return opened_; }
  const ext4::Volume& Volume() const { return volume_; }
  const ext4::HistoryStats& Stats() const { return stats_; }
  const ext4::RunEntry* RunsOf(const FoundItem& item);

 private:
  int32_t SourceFailed(int32_t rc, uint64_t startSector, uint16_t driveLetter) override;
  // Children of the root are recorded under the root inode.
  uint32_t FolderObjectId(const FoundItem* folder) const override {
    return folder ? folder->objectId : ext4::kRootInode;
  }
  int32_t OpenArea();
  int32_t Scan();
  int32_t WriteFindings(const ext4::DeletedHistory& history);
  bool HaveBitmap();
  // Marks in the loaded bitmap what group `g`, never written, holds all the same.
  void MarkUninitGroup(uint32_t g);
  bool LoadRuns();
  int32_t RecoverOne(const FoundItem& item, const std::filesystem::path& path, RecoverQueue& queue) override;

  SectorDevice device_;
  ext4::Volume volume_;
  bool opened_ = false;
  int32_t openError_ = kErrInvalidHandle;
  uint64_t start_ = 0;
  uint64_t sectorCount_ = 0;
  uint16_t driveLetter_ = 0;
  ext4::HistoryStats stats_;
  ext4::RunStore runs_;
  bool runsLoaded_ = false;
  std::filesystem::path runsPath_;
  std::vector<uint8_t> bitmap_;  // bit i: block firstDataBlock + i (clusters on bigalloc) in use
  uint64_t bitmapBits_ = 0;
  bool bitmapTried_ = false;
  ScanReport report_;
};

}  // namespace nuvarin
