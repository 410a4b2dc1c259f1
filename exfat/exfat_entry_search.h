// CProfessionalExfatRecovery: exFAT entry sets and boot sectors found anywhere
// in an area by the deep scan's sweep, turned into findings with names and
// folders.
//
// The engine never walks a tree from a root. The sweep hands it every sector
// that may hold entry sets; a set counts when its checksum holds (a deleted
// one whose checksum fails counts when its name hash still does). Boot
// sectors (of the area, or of a lost or earlier exFAT volume met on the way)
// give the volumes: where their clusters lie, their FAT, their root. After
// the sweep each set is placed in the folder whose clusters hold it: a
// folder's set names its first cluster and length; sets in clusters no folder
// claims go to folders named "LostFolder" and their cluster. Exactly one
// volume is taken for each set: the one whose cluster heap holds it and
// starts nearest before it.
//
// Every read stays inside the area; every list kept while sweeping has a
// fixed upper size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "exfat/entry_set.h"
#include "exfat/exfat_volume.h"
#include "exfat/set_lookup.h"
#include "storage/finding_condition.h"
#include "storage/recovered_output.h"
#include "storage/recovery_engine_base.h"
#include "storage/scan_log_store.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

class CProfessionalExfatRecovery : public CRecoveryEngineBase, public IScanReporting {
 public:
  // Bounds of what the sweep may accumulate, whatever the area holds.
  static constexpr size_t kMaxVolumes = 64;
  static constexpr size_t kMaxFolders = 1u << 20;
  static constexpr size_t kMaxPlacedFiles = 1u << 22;
  static constexpr size_t kMaxPendingFiles = 1u << 15;

  explicit CProfessionalExfatRecovery(std::filesystem::path logFolder);
  ~CProfessionalExfatRecovery() override;

  // Open on a source the caller has already opened (tests and fuzzing).
  [[nodiscard]] int32_t OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                   uint16_t driveLetter) override;
  [[nodiscard]] int32_t OpenLog(const char*) override { return 0; }
  [[nodiscard]] int32_t PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                    uint32_t& bufferSize, ShortCallback callback, void* context) override;

  // Operations the deep scan calls besides the slots:
  // opens an existing log by name, or creates "Pro_Exfat_..." when null/empty.
  [[nodiscard]] int32_t OpenProLog(const char* name);
  // Reads the area's boot region: an exFAT volume there is the first one.
  [[nodiscard]] int32_t PrepareSweep();
  // A cheap test on a sector already in memory: it may be a boot sector or
  // hold the start of an entry set.
  static bool MayHoldEntries(const uint8_t* sector, size_t bytesPerSector);
  // A sector of the sweep at `absoluteSector`; `available` bytes of the
  // sweep's buffer follow from `sector` (the sector and what comes after it).
  // True when the sector was an exFAT boot sector or held entry sets.
  bool HandleSector(const uint8_t* sector, size_t available, uint64_t absoluteSector);
  // Files another engine lists already (the deleted-file scan of the same
  // volume), by first data sector and size (in the source's sectors): the
  // folder pass leaves them out of its folders, so that no folder is made
  // for them alone. They stay in the log for the composite to match.
  void LeaveOutKnownFiles(std::set<std::pair<uint64_t, uint64_t>> known) { knownElsewhere_ = std::move(known); }
  // The folder pass after the sweep (also after a cancelled sweep).
  [[nodiscard]] int32_t FinishFolders();

  // Where a finding of this search lies on the source, for the composite's
  // judgement against the live volume's bitmap; `guessed` when its clusters
  // are a guess or its set's checksum failed. False when not known.
  bool DataStretches(const FoundItem& item, std::vector<SourceStretch>& stretches, bool& guessed);

  ScanReport Report() const override { return report_; }
  // Volumes the sweep knows (boot sectors met), for tests.
  size_t VolumeCount() const { return volumes_.size(); }

 private:
  int32_t SourceFailed(int32_t rc, uint64_t startSector, uint16_t driveLetter) override;
  // A set met by the sweep: where its File entry lies and in which cluster
  // of which volume.
  struct Place {
    int volume = -1;
    uint32_t cluster = 0;  // directory cluster holding the File entry
  };
  struct FolderEntry {
    std::string name;
    ExfatTimes times;
    uint64_t entrySector = 0;
    uint32_t dirCluster = 0;  // where its own set lies
    uint64_t dataLength = 0;
    bool noFatChain = false;
    bool deleted = false;
  };
  struct PlacedFile {
    uint32_t itemId = 0;
    uint32_t cluster = 0;  // directory cluster holding its set
    int volume = -1;
    uint32_t firstCluster = 0;  // of its data
    uint64_t size = 0;
  };
  struct PendingFile {
    FoundItem record;  // everything but the volume's values and the item id
    uint64_t position = 0;
  };
  // Who holds a directory cluster: a folder (its first cluster), the root,
  // or no one known.
  struct Owner {
    enum class Kind { kRoot, kFolder, kLost } kind = Kind::kLost;
    uint32_t id = 0;  // folder's first cluster, or the lost run's first cluster
  };

  void ResetSweepState();
  bool InArea(uint64_t absoluteSector) const;

  // Volumes.
  void AddBootSector(const uint8_t* sector, uint64_t absoluteSector);
  int AddVolume(uint64_t volumeOffset);
  int VolumeHolding(uint64_t byteOffset) const;
  uint64_t VolumeKey(int volume) const;

  // Sets.
  void TakeSet(const ExfatEntrySet& set, uint64_t position);
  void WriteFile(FoundItem record, uint64_t position, int volume);
  uint32_t ContentCheck(const std::string& name, int volume, uint32_t cluster);
  bool Acceptable(const ExfatEntrySet& set, int volume);

  // Folders.
  void BuildOwners(int volume);
  Owner OwnerOf(int volume, uint32_t cluster) const;
  void WriteNeededFolders();
  void PlacePendingFiles();

  // Items.
  const ExfatGeometry* GeometryOf(const FoundItem& item, int& volume);
  int32_t RecoverOne(const FoundItem& item, const std::filesystem::path& path, RecoverQueue& queue) override;
  struct FileData {
    ExfatGeometry geometry;
    ClusterPlan plan;
    uint64_t validSize = 0;
    bool checksumHolds = true;
  };
  bool DataOf(const FoundItem& item, FileData& out);

  SectorDevice device_;
  uint64_t areaStart_ = 0;
  uint64_t areaCount_ = 0;
  uint16_t driveLetter_ = 0;
  uint32_t bytesPerSector_ = 512;

  std::vector<std::unique_ptr<ExfatVolume>> volumes_;
  // Folder entries by volume and first cluster.
  std::map<std::pair<int, uint32_t>, FolderEntry> folders_;
  std::vector<PlacedFile> placed_;
  std::vector<PendingFile> pending_;
  uint64_t droppedFolders_ = 0;  // folder sets met past the bound
  // Runs of directory clusters each folder (and the root) holds, by volume:
  // first cluster of the run -> (end, owner).
  std::map<int, std::map<uint32_t, std::pair<uint64_t, Owner>>> owners_;
  // Folders the log already holds a record of (also from before a reopen).
  std::set<std::pair<uint64_t, uint32_t>> writtenFolders_;
  UpcaseTable fallbackUpcase_;
  std::set<std::pair<uint64_t, uint64_t>> knownElsewhere_;
  mutable ScanReport report_;

};

}  // namespace nuvarin
