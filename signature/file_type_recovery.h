// CFileTypeRecovery: the engine that finds files by their signatures in raw
// sectors. It does not walk an area itself: the deep scan (or the sweep
// harness) hands it every sector no file-system search claimed, through
// CarveAt. Its log is flat; recovery copies one contiguous run of sectors.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "signature/carve_state.h"
#include "signature/catalogue.h"
#include "storage/recovery_engine_base.h"
#include "storage/scan_log_store.h"
#include "storage/scan_report.h"
#include "storage/sector_device.h"

namespace nuvarin {

class CFileTypeRecovery : public CRecoveryEngineBase, public IScanReporting {
 public:
  explicit CFileTypeRecovery(std::filesystem::path logFolder);
  ~CFileTypeRecovery() override;

  [[nodiscard]] int32_t OpenImage(const std::filesystem::path& imagePath, uint16_t driveLetter) override;
  [[nodiscard]] int32_t OpenDisk(uint32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                   uint16_t driveLetter) override;
  int32_t SetProgressCallback(ProgressCallback progress, FileCallback file, void* context,
                              int32_t weight) override;
  [[nodiscard]] int32_t OpenLog(const char* logName) override;  // nothing to do: the deep scan names the log
  [[nodiscard]] int32_t ReadFolder(const FoundItem* folder, uint32_t depth, std::vector<FoundItem>& out) override;
  [[nodiscard]] int32_t CountFolderFiles(const FoundItem* folder, uint32_t depth, uint32_t& count) override;
  [[nodiscard]] int32_t GetItemPath(const FoundItem* item, std::string& path) override;
  [[nodiscard]] int32_t PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                      uint32_t& bufferSize, ShortCallback callback, void* context) override;

  // Identifies and sizes the file that starts in `sector` (absolute sector
  // `absoluteSector` of `device`), logs it and sets `skip` to the sectors the
  // caller may pass over: the whole file when its end is proven, else only
  // what its structure vouches for (the sweep looks through the guessed rest
  // again), and only the first piece of a file joined across a gap (the gap
  // may hold other files). 87: nothing carvable (skip untouched, or set past
  // the second piece of a joined file when the sector lies in it); -9527:
  // cancelled while sizing (nothing logged).
  [[nodiscard]] int32_t CarveAt(uint32_t sectorSize, const uint8_t* sector, size_t length, const SectorDevice& device,
                  uint64_t absoluteSector, uint64_t sectorsDone, uint64_t totalSectors, int32_t etaSeconds,
                  uint64_t& itemsFound, uint64_t& skip);

  // A sweep starts: resets the engine's carving context (CarveState::Reset).
  void BeginScan();
  // The carving context of this engine's scans.
  CarveState& Carving() { return carving_; }
  // Replaces the log with the existing log `logName` in the engine's log folder
  // (a deep scan that continues where it stopped).
  [[nodiscard]] int32_t ReopenLog(const char* logName);
  // Open on the area like OpenImage and OpenDisk, but continue the existing
  // log `logName` of the engine's log folder instead of creating a new one.
  // The device's result, else the log's.
  [[nodiscard]] int32_t OpenImageWithLog(const std::filesystem::path& imagePath, uint16_t driveLetter,
                                         const char* logName);
  [[nodiscard]] int32_t OpenDiskWithLog(uint32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                        uint16_t driveLetter, const char* logName);
  // Unreadable sectors met while sizing files, and the files joined across
  // gaps (since BeginScan).
  ScanReport Report() const override { return report_; }
  // Writes pending records to the log file.
  [[nodiscard]] int32_t FlushLog();

  const SectorDevice& Device() const { return device_; }
  // The file that the last successful CarveAt logged.
  const CarveHit& LastHit() const { return lastHit_; }

 private:
  int32_t CreateLog(uint64_t startSector);
  // Logs a sized file that starts at `absoluteSector`.
  void LogHit(const CarveHit& hit, uint64_t absoluteSector);
  // A new log, or the existing `logName` when one is given.
  int32_t StartLog(uint64_t startSector, const char* logName);
  // A carved file's sectors written to `path`.
  int32_t RecoverOne(const FoundItem& file, const std::filesystem::path& path, RecoverQueue& queue) override;
  // Copies the item's run of sectors to `sink` in 64 KiB pieces.
  template <class Sink>
  int32_t CopyItem(const FoundItem& item, uint64_t limit, Sink&& sink);

  SectorDevice device_;
  uint16_t driveLetter_ = 0;
  uint64_t areaStart_ = 0;
  uint64_t areaSectors_ = 0;
  uint32_t sectorSize_ = 512;
  std::vector<uint8_t> copyBuffer_;
  CarveHit lastHit_;
  CarveState carving_;
  ScanReport report_;
  // The second pieces of files joined across a gap (first and past-the-last
  // absolute sector): the sweep passes over them, they are those files'.
  std::vector<std::pair<uint64_t, uint64_t>> claimed_;
};

}  // namespace nuvarin
