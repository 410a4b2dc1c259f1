// The engine factory: reads the first 16 KiB of an area, classifies it with the
// boot-area tests and creates the matching engine, already opened. The engine
// writes its logs to `logFolder` (NoLogFolder(): none until it is given one);
// a deep scan picks its own scan folder when it runs.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>

#include "storage/boot_probes.h"
#include "storage/recovery_engine.h"
#include "storage/recovery_engine_base.h"

namespace nuvarin {

std::unique_ptr<IFileRecoveryParse> CreateEngineForDisk(uint32_t diskIndex, uint64_t startSector,
                                                        uint64_t sectorCount, uint16_t driveLetter,
                                                        bool professional,
                                                        const std::filesystem::path& logFolder);
std::unique_ptr<IFileRecoveryParse> CreateEngineForImage(const std::filesystem::path& imagePath,
                                                         uint16_t driveLetter, bool professional,
                                                         const std::filesystem::path& logFolder);
// An area inside an image file: the engines open it as they open an area of a
// disk, through the image's source number (storage/sector_device.h).
std::unique_ptr<IFileRecoveryParse> CreateEngineForImageArea(const std::filesystem::path& imagePath,
                                                             uint64_t startSector, uint64_t sectorCount,
                                                             uint16_t driveLetter, bool professional,
                                                             const std::filesystem::path& logFolder);
// The one the target calls for: a whole image, an area of an image or of a disk.
std::unique_ptr<IFileRecoveryParse> CreateEngineForTarget(const ScanTarget& target, bool professional,
                                                          const std::filesystem::path& logFolder);

// Whether an engine exists for this class and mode (the command line refuses
// the rest with a clear message).
bool EngineAvailable(AreaClass areaClass, bool professional);

// Free space of the volume on an area that is not mounted, read from the
// volume's own allocation data (the cluster bitmap or the allocation table)
// by the reader its file system registers in the factory's table. 0 with
// `freeBytes` set; otherwise the figure is unknown (no reader for the file
// system, the area unreadable, the allocation data damaged).
int32_t ReadVolumeFreeSpace(const ScanTarget& target, uint64_t& freeBytes);

// The free-space reader of the engines that keep an allocation bitmap:
// loads it (LoadAllocationBitmap) and adds up the free runs NextFreeExtent
// walks, in sectors of `bytesPerSector` bytes.
int32_t FreeSpaceFromAllocationBitmap(IFileRecoveryParse& engine, uint64_t areaSectors, uint32_t bytesPerSector,
                                      uint64_t& freeBytes);

}  // namespace nuvarin
