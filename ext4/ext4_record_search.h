// CProfessionalExt4Recovery: the deep scan's search for ext4 structures in
// the sectors of the sweep. It takes extent-tree leaves (magic, a room that
// fits a block size, sane extents) and folder blocks that begin with "."
// and "..". Leaves of one file share the start value of their checksums,
// which follows from each leaf alone (ext4/crc32c.h): grouped by it, a file's
// leaves give its whole map of extents. Where the area's volume is still
// readable, the start value names the file: it folds in the inode's number
// and generation, and a removed inode keeps its generation, its times and,
// in a folder block found by the sweep, maybe its name. Files rebuilt so
// are listed under "Lost files"; their length is that of their extents (the
// exact size went with the inode), so their condition is "uncertain".
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ext4/crc32c.h"
#include "ext4/ext4_volume.h"
#include "ext4/extent_tree.h"
#include "ext4/run_store.h"
#include "storage/finding_condition.h"
#include "storage/recovered_output.h"
#include "storage/recovery_engine_base.h"
#include "storage/scan_log_store.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

class CProfessionalExt4Recovery final : public CRecoveryEngineBase, public IFindingCondition, public IScanReporting {
 public:
  static constexpr uint32_t kLostFilesId = 1;
  // Most leaves and folder entries kept from one sweep.
  static constexpr size_t kMaxLeaves = size_t{1} << 20;
  static constexpr size_t kMaxEntries = size_t{1} << 22;

  explicit CProfessionalExt4Recovery(std::filesystem::path logFolder);
  ~CProfessionalExt4Recovery() override;

  [[nodiscard]] int32_t OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                   uint16_t driveLetter) override;
  // The composite opens the log itself (OpenProLog); this one only reopens.
  [[nodiscard]] int32_t OpenLog(const char* logName) override { return logName ? OpenProLog(logName) : 0; }
  [[nodiscard]] int32_t PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                    uint32_t& bufferSize, ShortCallback callback, void* context) override;
  FindingState ConditionOf(const FoundItem& item) override;
  ScanReport Report() const override { return report_; }

  // The log "Pro_Ext4_..." (null: a new one), for the deep scan.
  int32_t OpenProLog(const char* logName);
  // Cheap test of a sector's first bytes: may it start a leaf or a folder block?
  static bool MayBeStructure(const uint8_t* sector, size_t length);
  // Takes the sector at absolute sector `sector` (`left` bytes of the sweep
  // buffer from it) when it starts an extent leaf or a folder block; false
  // leaves it to the other searches.
  bool HandleSector(const uint8_t* bytes, size_t left, uint64_t sector);
  // After the sweep: groups the leaves into files and logs them.
  int32_t FinishFolders();

  size_t LeavesFound() const { return leaves_.size(); }

 private:
  // Children of the root are recorded under the root inode.
  uint32_t FolderObjectId(const FoundItem* folder) const override {
    return folder ? folder->objectId : ext4::kRootInode;
  }
  struct Leaf {
    uint64_t sector = 0;  // absolute sector of the node
    uint32_t blockSize = 0;
    bool haveSeed = false;
    uint32_t seed = 0;
    std::vector<ext4::Extent> extents;
  };
  struct NameEntry {
    uint32_t folder = 0;
    std::string name;
  };
  bool ReadAt(uint64_t sector, size_t bytes, std::vector<uint8_t>& out);
  const ext4::Crc32cSeedSolver& Solver(size_t length);
  int32_t RecoverOne(const FoundItem& item, const std::filesystem::path& path, RecoverQueue& queue) override;
  bool ReadBlocks(uint32_t blockSize, uint64_t first, uint64_t count, uint8_t* out) const;

  SectorDevice device_;
  ext4::Volume volume_;
  bool volumeOpen_ = false;
  uint64_t start_ = 0;
  uint64_t sectorCount_ = 0;
  uint16_t driveLetter_ = 0;
  std::vector<Leaf> leaves_;
  std::unordered_map<uint32_t, NameEntry> names_;  // inode -> a name a folder block gives it
  std::map<size_t, std::unique_ptr<ext4::Crc32cSeedSolver>> solvers_;
  ext4::RunStore runs_;
  bool runsLoaded_ = false;
  std::filesystem::path runsPath_;
  ScanReport report_;
};

}  // namespace nuvarin
