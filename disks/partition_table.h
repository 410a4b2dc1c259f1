// From a partition table to disk-list records, for disks and for whole-disk
// image files alike: the entries are checked against the end of the source
// and against each other, each sound one becomes a volume record with its file
// system and label, and the unallocated gaps are added between and after them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disks/partition_record.h"
#include "storage/recovery_engine.h"

namespace nuvarin {

// One partition as the table (or the kernel) gives it, in 512-byte units.
struct TableArea {
  uint32_t number = 0;     // the table's partition number
  uint64_t start512 = 0;
  uint64_t size512 = 0;
  uint8_t tableType = 0;   // MBR-style type byte (GPT types mapped)
  std::string devicePath;  // the kernel's node ("/dev/sdb1"); empty for images and unscanned tables
  uint64_t devnum = 0;     // the node's device number; 0 without one
};

// Reads the free space of a volume that is not mounted from its own
// allocation data (the cluster bitmap, the allocation table): 0 with
// `freeBytes` set, otherwise the figure is unknown. The engines know how; the
// faces pass the factory's ReadVolumeFreeSpace (deepscan/engine_factory.h),
// which lies above this folder.
using VolumeFreeSpaceReader = int32_t (*)(const ScanTarget& target, uint64_t& freeBytes);

// The source the table describes: a whole disk or an image file.
struct TableSource {
  std::filesystem::path path;  // device or file the file-system probes read
  uint64_t bytes = 0;          // its length; 0 when unknown (no end checks then)
  uint32_t sectorSize = 512;   // the record's sector unit
  int32_t diskNumber = -1;     // -1 for an image file
  std::filesystem::path imagePath;  // set for an image file
  bool readable = true;        // false: the source cannot be opened (no probes)
  std::string message;         // why it cannot be read, copied to its records
  VolumeFreeSpaceReader freeSpace = nullptr;  // null: unmounted volumes' space stays unknown
};

// Volume records of the table's areas, sorted by first sector. Areas that
// start at or past the end of a source of known length, or hold nothing, are
// left out; an area that runs past the end is cut to it (and says so in its
// message). Of areas that overlap, one that holds no file system is left out
// when another overlapping area holds one, starts before it, or starts with
// it and comes first in the table. Every area
// left out adds a sentence to `notes`. Reads go only to the areas' own byte
// ranges inside the source.
std::vector<PartitionRecord> TableVolumes(const TableSource& source, const std::vector<TableArea>& areas,
                                          std::vector<std::string>& notes);

// Largest count of 512-byte units whose byte offset fits in 63 bits.
constexpr uint64_t kMax512 = (1ULL << 54) - 1;

// Total, used and free bytes of a volume: the mounted file system's figures
// (device number `devnum`, 0 for none); for a volume that is not mounted,
// its length and what its own allocation data tells (`freeSpace`); where
// neither can be read, the length with used and free unknown (spaceKnown
// false).
void FillVolumeSpace(PartitionRecord& r, uint64_t devnum, VolumeFreeSpaceReader freeSpace);
// Why a disk could not be read, in words that say what to do.
std::string DiskReadMessage(int32_t rc);
// MBR-style byte of a GPT partition type (lower-case GUID); 0xEE when unknown.
uint8_t GptTypeByte(const std::string& guid);
bool IsExtendedType(uint8_t type);

}  // namespace nuvarin
