#include "deepscan/engine_factory.h"

#include <algorithm>
#include <vector>

#include "deepscan/professional_recovery.h"
#include "ext4/ext4_record_search.h"
#include "ext4/fast_ext_recovery.h"
#include "exfat/exfat_entry_search.h"
#include "exfat/fast_exfat_recovery.h"
#include "fat/fast_fat_recovery.h"
#include "fat/fat_directory_search.h"
#include "ntfs/fast_ntfs_recovery.h"
#include "ntfs/ntfs_record_search.h"
#include "signature/file_type_recovery.h"
#include "platform/block_device.h"
#include "storage/byte_reader.h"
#include "storage/retrying_read.h"
#include "storage/scan_log_index.h"
#include "storage/sector_device.h"
// Engines register below, one row each.

namespace nuvarin {
namespace {

using Creator = std::unique_ptr<IFileRecoveryParse> (*)(const std::filesystem::path& logFolder);
// Reads a volume's free space through its opened fast engine (see
// ReadVolumeFreeSpace): engine, area length in sectors, sector size, result.
using SpaceReader = int32_t (*)(IFileRecoveryParse&, uint64_t, uint32_t, uint64_t&);

struct FactoryRow {
  AreaClass areaClass;
  Creator fast;          // professional flag 0
  Creator professional;  // professional flag 1
  // The used and free space of an unmounted volume of this class; null: the
  // figures stay unknown. A file system plugs its reader in here, one line:
  // &FreeSpaceFromAllocationBitmap when its fast engine implements
  // LoadAllocationBitmap and NextFreeExtent, else a reader of its own.
  SpaceReader space = nullptr;
};

template <class Engine>
std::unique_ptr<IFileRecoveryParse> Make(const std::filesystem::path& logFolder) {
  return std::make_unique<Engine>(logFolder);
}
// The deep scan gets its searches and the makers of its fast engine from here,
// so that it needs no factory of its own.
std::unique_ptr<IFileRecoveryParse> MakeDeep(const std::filesystem::path& logFolder) {
  DeepScanMembers members;
  members.fatSearch = std::make_unique<CProfessionalFatRecovery>(logFolder);
  members.ntfsSearch = std::make_unique<CProfessionalNtfsRecovery>(logFolder);
  members.exfatSearch = std::make_unique<CProfessionalExfatRecovery>(logFolder);
  members.carver = std::make_unique<CFileTypeRecovery>(logFolder);
  members.ext4Search = std::make_unique<CProfessionalExt4Recovery>(logFolder);
  // The fast engine logs into the folder the deep scan hands it when it runs.
  members.fastForDisk = [](uint32_t diskIndex, uint64_t startSector, uint64_t sectorCount, uint16_t driveLetter) {
    return CreateEngineForDisk(diskIndex, startSector, sectorCount, driveLetter, false, NoLogFolder());
  };
  members.fastForImage = [](const std::filesystem::path& imagePath, uint16_t driveLetter) {
    return CreateEngineForImage(imagePath, driveLetter, false, NoLogFolder());
  };
  auto deep = std::make_unique<CProfessionalRecovery>(std::move(members), ScanLogIndex::Instance());
  deep->SetLogFolder(logFolder);
  return deep;
}

// One row per class of area, in the order ClassifyArea tests them.
const FactoryRow kRows[] = {
    {AreaClass::kNtfs, &Make<CFastNtfsRecovery>, &MakeDeep, &FreeSpaceFromAllocationBitmap},
    {AreaClass::kFat, &Make<CFastFatRecovery>, &MakeDeep, &FreeSpaceFromAllocationBitmap},
    {AreaClass::kExfat, &Make<CFastExfatRecovery>, &MakeDeep, &FreeSpaceFromAllocationBitmap},
    {AreaClass::kExt, &Make<CFastExtRecovery>, &MakeDeep, &FreeSpaceFromAllocationBitmap},
    {AreaClass::kOther, nullptr, &MakeDeep},
};

const FactoryRow* RowFor(AreaClass c) {
  for (const FactoryRow& row : kRows) {
    if (row.areaClass == c) return &row;
  }
  return nullptr;
}

Creator CreatorFor(AreaClass c, bool professional) {
  const FactoryRow* row = RowFor(c);
  if (!row) return nullptr;
  return professional ? row->professional : row->fast;
}

// Reads kProbeBytes from `startSector`. Sectors that cannot be read are left
// as zeros: a deep scan of an area whose boot sector is unreadable still
// sweeps it (as an area of no known file system), while a deleted-file scan
// finds nothing it could walk. False when the source is shorter.
bool ReadProbe(const SectorDevice& device, uint64_t startSector, std::vector<uint8_t>& buffer) {
  const uint32_t bps = device.bytesPerSector ? device.bytesPerSector : 512;
  const uint64_t count = (kProbeBytes + bps - 1) / bps;
  buffer.assign(count * bps, 0);
  RetriedRead read = ReadSectorsRetrying(count, device, buffer.data(), startSector, bps, nullptr);
  buffer.resize(kProbeBytes);
  return read.result != kErrInvalidParameter;
}

}  // namespace

bool EngineAvailable(AreaClass areaClass, bool professional) {
  return CreatorFor(areaClass, professional) != nullptr;
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForDisk(uint32_t diskIndex, uint64_t startSector,
                                                        uint64_t sectorCount, uint16_t driveLetter,
                                                        bool professional, const std::filesystem::path& logFolder) {
  SectorDevice disk;
  if (OpenPhysicalDrive(diskIndex, disk) != kOk) return nullptr;
  FlushVolume(diskIndex, startSector);
  std::vector<uint8_t> probe;
  if (!ReadProbe(disk, startSector, probe)) return nullptr;
  Creator create = CreatorFor(ClassifyArea(probe.data(), probe.size()), professional);
  if (!create) return nullptr;
  auto engine = create(logFolder);
  engine->OpenDisk(diskIndex, startSector, sectorCount, driveLetter);  // result shows in the scan
  return engine;
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForImage(const std::filesystem::path& imagePath,
                                                         uint16_t driveLetter, bool professional,
                                                         const std::filesystem::path& logFolder) {
  SectorDevice image;
  if (OpenImageFile(imagePath, image) != kOk) return nullptr;
  std::vector<uint8_t> probe;
  if (!ReadProbe(image, 0, probe)) return nullptr;
  Creator create = CreatorFor(ClassifyArea(probe.data(), probe.size()), professional);
  if (!create) return nullptr;
  auto engine = create(logFolder);
  engine->OpenImage(imagePath, driveLetter);  // result shows in the scan
  return engine;
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForImageArea(const std::filesystem::path& imagePath,
                                                             uint64_t startSector, uint64_t sectorCount,
                                                             uint16_t driveLetter, bool professional,
                                                             const std::filesystem::path& logFolder) {
  const uint32_t source = ImageSourceNumber(imagePath);
  if (source == UINT32_MAX) return nullptr;
  return CreateEngineForDisk(source, startSector, sectorCount, driveLetter, professional, logFolder);
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForTarget(const ScanTarget& target, bool professional,
                                                          const std::filesystem::path& logFolder) {
  if (target.IsImageArea())
    return CreateEngineForImageArea(target.imagePath, target.startSector, target.sectorCount,
                                    target.driveLetter, professional, logFolder);
  if (target.IsImage()) return CreateEngineForImage(target.imagePath, target.driveLetter, professional, logFolder);
  return CreateEngineForDisk(target.diskIndex, target.startSector, target.sectorCount, target.driveLetter,
                             professional, logFolder);
}

int32_t FreeSpaceFromAllocationBitmap(IFileRecoveryParse& engine, uint64_t areaSectors, uint32_t bytesPerSector,
                                      uint64_t& freeBytes) {
  freeBytes = 0;
  if (engine.LoadAllocationBitmap() != 0) return kErrInvalidParameter;
  uint64_t freeSectors = 0;
  uint64_t position = 0;
  // Each step moves past one free run; a bitmap of alternating clusters has
  // at most half the area's sectors in runs, so the walk is bounded.
  for (uint64_t steps = 0; position < areaSectors && steps <= areaSectors; ++steps) {
    uint64_t length = 0;
    if (engine.NextFreeExtent(position, length) != 1) return kErrInvalidParameter;
    if (length == 0) break;
    freeSectors += length;
    position += length;
  }
  freeBytes = std::min(freeSectors, areaSectors) * bytesPerSector;
  return kOk;
}

int32_t ReadVolumeFreeSpace(const ScanTarget& target, uint64_t& freeBytes) {
  freeBytes = 0;
  SectorDevice device;
  uint64_t start = target.startSector;
  uint64_t count = target.sectorCount;
  int32_t rc = kOk;
  if (target.IsImage() && !target.IsImageArea()) {
    rc = OpenImageFile(target.imagePath, device);
    start = 0;
    count = device.sectorCount;
  } else if (target.IsImageArea()) {
    const uint32_t source = ImageSourceNumber(target.imagePath);
    rc = source == UINT32_MAX ? kErrInvalidParameter : OpenPhysicalDrive(source, device);
  } else {
    rc = OpenPhysicalDrive(target.diskIndex, device);
  }
  if (rc != kOk) return rc;
  std::vector<uint8_t> probe;
  if (!ReadProbe(device, start, probe)) return kErrReadFault;
  const FactoryRow* row = RowFor(ClassifyArea(probe.data(), probe.size()));
  if (!row || !row->space || !row->fast) return kErrNotSupported;
  const uint32_t bps = device.bytesPerSector ? device.bytesPerSector : 512;
  device.Close();
  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForTarget(target, false, NoLogFolder());
  if (!engine) return kErrReadFault;
  return row->space(*engine, count, bps, freeBytes);
}

}  // namespace nuvarin
