/*
 * Turns partition-table areas into volume records and fills in each volume's space figures.
 * TableVolumes runs several steps in order. It checks each area against 64-bit limits and the end
 * of the source, then probes the area for a file system and fills its space. It sorts the records
 * by start, then drops overlapping entries that are weaker or exact repeats. Overlaps that remain
 * are flagged in both records' messages.
 */
#include "disks/partition_table.h"

#include <algorithm>

#include "disks/area_resolver.h"
#include "disks/disk_map.h"
#include "platform/disk_table.h"
#include "platform/error_codes.h"
#include "platform/text.h"
#include "platform/volume.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

// The last sector is inclusive: first 2048, count 100 gives "sectors 2048-2147".
std::string SectorRange(uint64_t first, uint64_t count) {
  return "sectors " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

std::string SourceName(const TableSource& source) { return source.imagePath.empty() ? "disk" : "image"; }

// Half-open ranges: one that ends exactly where the other starts does not overlap it.
bool Overlap(const PartitionRecord& a, const PartitionRecord& b) {
  return a.firstSector < b.firstSector + b.sectorCount && b.firstSector < a.firstSector + a.sectorCount;
}

void AddMessage(PartitionRecord& r, const std::string& text) {
  if (!r.message.empty()) r.message += " ";
  r.message += text;
}

}  // namespace

void FillVolumeSpace(PartitionRecord& r, uint64_t devnum, VolumeFreeSpaceReader freeSpace) {
  r.totalBytes = r.LengthBytes();
  // Starts from the record's own length, with used and free unknown until a reader succeeds.
  r.freeBytes = r.usedBytes = 0;
  r.spaceKnown = false;
  // Device number 0 means there is no node, so no mount is looked up.
  fs::path mount = devnum != 0 ? platform::MountPointOf(devnum) : fs::path();
  if (!mount.empty()) {
    r.mountPoint = mount.string();
    uint64_t total = 0, free = 0;
    if (platform::VolumeSpace(mount, total, free) == kOk && total > 0) {
      r.totalBytes = total;
      // Free is capped at total so that `used = total - free` at the end cannot wrap.
      r.freeBytes = std::min(free, total);
      r.spaceKnown = true;
    }
  } else if (!r.fileSystem.empty() && freeSpace != nullptr) {
    // Not mounted: the volume's own allocation data tells (the cluster
    // bitmap, the allocation table), where its file system has a reader and
    // the area can be read.
    uint64_t free = 0;
    if (freeSpace(TargetOfRecord(r), free) == kOk) {
      r.freeBytes = std::min(free, r.totalBytes);
      r.spaceKnown = true;
    }
  }
  if (r.spaceKnown) r.usedBytes = r.totalBytes - r.freeBytes;
}

std::string DiskReadMessage(int32_t rc) {
  // A refusal while already running as root cannot be cured by asking for more rights, so it gets
  // its own text.
  if (rc == kErrAccessDenied && platform::RunningAsRoot())
    return "Access denied by the system (the device is protected by a security policy)";
  if (rc == kErrAccessDenied)
    return "Not readable as this user: an administrator's permission is asked for when it is scanned or imaged "
           "(or run with sudo)";
  return "Cannot read the disk: " + ErrorMessage(rc);
}

// Matched by exact string, so an upper-case GUID is not found and gives 0xEE.
uint8_t GptTypeByte(const std::string& guid) {
  struct Known {
    const char* guid;
    uint8_t type;
  };
  static const Known kKnown[] = {
      {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", 0x07},  // basic data
      {"de94bba4-06d1-4d40-a16a-bfd50179d6ac", 0x27},  // recovery
      {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", 0xEF},  // EFI system
      {"0fc63daf-8483-4772-8e79-3d69d8477de4", 0x83},  // Linux file system
      {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", 0x82},  // Linux swap
      {"e6d6d379-f507-44c2-a23c-238f2a3df928", 0x8E},  // Linux LVM
      {"a19d880f-05fc-4d3b-a006-743f0f84911e", 0xFD},  // Linux RAID
  };
  for (const auto& k : kKnown) {
    if (guid == k.guid) return k.type;
  }
  return 0xEE;
}

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::vector<PartitionRecord> TableVolumes(const TableSource& source, const std::vector<TableArea>& areas,
                                          std::vector<std::string>& notes) {
  // Sector units of the source, capped so that later byte offsets cannot overflow.
  const uint64_t end512 = std::min(source.bytes / 512, kMax512);
  const std::string where = SourceName(source);
  std::vector<PartitionRecord> records;
  for (const TableArea& a : areas) {
    const std::string name = "Partition " + std::to_string(a.number);
    // Byte offsets must fit in 64 bits (a damaged table or sysfs entry).
    if (a.size512 == 0 || a.start512 > kMax512 || a.size512 > kMax512 - a.start512) continue;
    uint64_t size512 = a.size512;
    std::string cut;
    // Length 0 means unknown: no area is cut or dropped for running past the end.
    if (source.bytes != 0) {
      if (a.start512 >= end512) {
        notes.push_back(name + " (" + SectorRange(a.start512, a.size512) + ") starts past the end of the " +
                        where + " (" + std::to_string(end512) + " sectors); left out.");
        continue;
      }
      // Example: end512 1000, start 900, size 200 gives size512 100 and "100 of its 200 sectors
      // are missing."
      if (size512 > end512 - a.start512) {
        size512 = end512 - a.start512;
        cut = "Runs past the end of the " + where + ": " + std::to_string(a.size512 - size512) + " of its " +
              std::to_string(a.size512) + " sectors are missing.";
      }
    }
    PartitionRecord r;
    r.kind = RecordKind::kVolume;
    r.diskNumber = source.diskNumber;
    r.partitionNumber = static_cast<int32_t>(a.number);
    r.sectorSize = source.sectorSize;
    // From 512-byte units to the source's own sectors, rounding down: start512 2048 on a
    // 4096-byte-sector disk gives sector 256.
    r.firstSector = a.start512 * 512 / source.sectorSize;
    r.sectorCount = size512 * 512 / source.sectorSize;
    r.devicePath = a.devicePath;
    r.imagePath = source.imagePath.string();
    if (source.readable) {
      int32_t rc = platform::ProbeFileSystemAt(source.path, a.start512 * 512, size512 * 512, r.fileSystem,
                                               &r.label);
      // kErrInvalidParameter leaves no message; any other probe failure records why the disk could
      // not be read.
      if (rc != kOk && rc != kErrInvalidParameter) r.message = DiskReadMessage(rc);
    } else {
      r.message = source.message;
    }
    if (!cut.empty()) AddMessage(r, cut);
    r.type = VolumeType(r.fileSystem, a.tableType);
    FillVolumeSpace(r, a.devnum, source.freeSpace);
    records.push_back(std::move(r));
  }
  // Stable, so areas that start together keep their table order. The tie rule below (`j < i`)
  // relies on that order.
  std::stable_sort(records.begin(), records.end(), [](const PartitionRecord& a, const PartitionRecord& b) {
    return a.firstSector < b.firstSector;
  });

  // Overlapping entries: a damaged table, or a stale entry left over a
  // partition made later. Keep what holds a file system; of the rest keep the
  // one that starts first (the earlier entry of two that start together). An
  // exact repeat is left out in every case.
  std::vector<bool> drop(records.size(), false);
  // Each record is compared with every record not yet dropped, until it is dropped itself.
  // Example: A (sectors 0-999, no file system) and B (500-1499, FAT): A is dropped. Two
  // overlapping records without file systems: the one that starts later is dropped. Two
  // overlapping records with file systems are both kept.
  for (size_t i = 0; i < records.size(); ++i) {
    const PartitionRecord& r = records[i];
    for (size_t j = 0; j < records.size() && !drop[i]; ++j) {
      if (j == i || drop[j] || !Overlap(r, records[j])) continue;
      const PartitionRecord& other = records[j];
      const bool repeat = other.firstSector == r.firstSector && other.sectorCount == r.sectorCount && j < i;
      const bool first = other.firstSector < r.firstSector || (other.firstSector == r.firstSector && j < i);
      const bool weaker = r.fileSystem.empty() && (!other.fileSystem.empty() || first);
      if (!repeat && !weaker) continue;
      drop[i] = true;
      notes.push_back("Partition " + std::to_string(r.partitionNumber) + " (" +
                      SectorRange(r.firstSector, r.sectorCount) + ") " +
                      (repeat ? "repeats" : "overlaps") + " partition " + std::to_string(other.partitionNumber) +
                      (repeat ? "" : " and holds no file system") + "; left out.");
    }
  }
  std::vector<PartitionRecord> kept;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!drop[i]) kept.push_back(std::move(records[i]));
  }
  // What still overlaps gets a message in each of the two records, so a pair is flagged twice.
  for (size_t i = 0; i < kept.size(); ++i) {
    for (size_t j = 0; j < kept.size(); ++j) {
      if (j != i && Overlap(kept[i], kept[j]))
        AddMessage(kept[i], "Overlaps partition " + std::to_string(kept[j].partitionNumber) +
                                ": the partition table is damaged.");
    }
  }
  return kept;
}

}  // namespace nuvarin
