#include "disks/disk_map.h"

#include <algorithm>
#include <filesystem>

#include "disks/gpt_header.h"
#include "disks/partition_table.h"
#include "platform/disk_table.h"
#include "platform/error_codes.h"
#include "platform/text.h"
#include "platform/volume.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

// Sorts by first sector; equal starts keep their table order.
void SortByStart(std::vector<PartitionRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const PartitionRecord& a, const PartitionRecord& b) {
    return a.firstSector < b.firstSector;
  });
}

// Volumes, gaps or the whole-disk record of one disk.
std::vector<PartitionRecord> CollectDisk(DiskInfo& disk, const platform::SysDisk& sys,
                                         VolumeFreeSpaceReader freeSpace) {
  std::vector<platform::TableEntry> table;
  // The cut-short GPT reading knows 512-byte sectors only.
  int32_t rc = disk.sectorSize == 512
                   ? ReadSourceTable(sys.devicePath, disk.sizeBytes, disk.tableType, table, disk.tableNotes)
                   : platform::ReadPartitionTable(sys.devicePath, disk.tableType, table);
  const bool readable = rc == kOk;
  if (!readable) disk.message = DiskReadMessage(rc);

  std::vector<TableArea> areas;
  for (const auto& p : platform::ListPartitions(sys.name)) {
    areas.push_back({p.number, p.start, p.size, 0, p.devicePath.string(), p.devnum});
  }
  // The kernel may not have read the table (loop devices without partition
  // scanning): then the table's entries stand in, without device nodes.
  if (areas.empty()) {
    for (const auto& e : table) {
      if (!e.extended) areas.push_back({e.number, e.start, e.size, 0, {}, 0});
    }
  }
  std::vector<TableArea> volumes;
  for (TableArea& a : areas) {
    bool extended = false;
    for (const auto& e : table) {
      if (e.number != a.number) continue;
      a.tableType = e.typeByte != 0 ? e.typeByte : (e.typeGuid.empty() ? 0 : GptTypeByte(e.typeGuid));
      extended = e.extended;
      break;
    }
    // An extended container holds other partitions; it is no volume. The
    // kernel shows it as a stub of one or two sectors.
    if (extended || (IsExtendedType(a.tableType) && a.size512 <= 2)) continue;
    volumes.push_back(std::move(a));
  }
  TableSource source;
  source.path = sys.devicePath;
  source.bytes = disk.sizeBytes;
  source.sectorSize = disk.sectorSize;
  source.diskNumber = disk.diskNumber;
  source.readable = readable;
  source.message = disk.message;
  source.freeSpace = freeSpace;
  std::vector<PartitionRecord> records = TableVolumes(source, volumes, disk.tableNotes);

  const uint64_t diskSectors = disk.sizeBytes / disk.sectorSize;
  // A disk the user may not read is listed whole, as far as sysfs tells, so
  // that it can be chosen: permission is asked when it is scanned.
  const bool refused = rc == kErrAccessDenied && !platform::RunningAsRoot();
  if (records.empty() && (readable || refused) && diskSectors > 0) {
    // A file system on the whole disk (a stick formatted without a table)
    // is a volume of its own; anything else is a blank disk.
    PartitionRecord whole;
    whole.diskNumber = disk.diskNumber;
    whole.partitionNumber = 0;
    whole.sectorSize = disk.sectorSize;
    whole.firstSector = 0;
    whole.sectorCount = diskSectors;
    // An exFAT boot sector ends in the same signature as an MBR, and some
    // libblkid versions report it as a DOS table without entries: a table
    // that lists nothing is no table when a file system starts the disk.
    if (readable && (disk.tableType.empty() || table.empty()) &&
        platform::ProbeFileSystemAt(sys.devicePath, 0, disk.sizeBytes, whole.fileSystem, &whole.label) == kOk) {
      disk.tableType.clear();
      whole.kind = RecordKind::kVolume;
      whole.devicePath = sys.devicePath.string();
      whole.type = VolumeType(whole.fileSystem, 0);
      FillVolumeSpace(whole, sys.devnum, freeSpace);
    } else {
      whole.kind = RecordKind::kBlankDisk;
      whole.type = 0;
      whole.totalBytes = whole.freeBytes = whole.LengthBytes();
      whole.usedBytes = 0;
      whole.spaceKnown = true;
    }
    records.push_back(std::move(whole));
    return records;
  }
  if (records.empty()) return records;
  AddGapRecords(records, disk.diskNumber, diskSectors, disk.sectorSize);
  SortByStart(records);
  return records;
}

}  // namespace

uint8_t VolumeType(const std::string& fileSystem, uint8_t tableType) {
  const std::string fsName = platform::AsciiLower(fileSystem);
  if (fsName == "ntfs") return kTypeNtfs;
  if (fsName == "fat32") return kTypeFat32;
  if (fsName == "fat") return kTypeFat;
  return tableType;
}

void AddGapRecords(std::vector<PartitionRecord>& records, int32_t diskNumber, uint64_t diskSectors,
                   uint32_t sectorSize, uint64_t runningEnd, uint64_t cylinder) {
  std::vector<PartitionRecord> gaps;
  auto addGap = [&](uint64_t first, uint64_t count) {
    PartitionRecord g;
    g.letter = kNoLetter;
    g.type = 0;
    g.kind = RecordKind::kGap;
    g.diskNumber = diskNumber;
    g.partitionNumber = 0;
    g.firstSector = first;
    g.sectorCount = count;
    g.sectorSize = sectorSize;
    g.totalBytes = g.freeBytes = g.LengthBytes();
    g.usedBytes = 0;
    g.spaceKnown = true;
    gaps.push_back(std::move(g));
  };
  for (const auto& r : records) {
    if (r.IsGap()) continue;
    // Overlapping or nested entries never make a gap, and never move the
    // running end backwards.
    if (r.firstSector > runningEnd && r.firstSector - runningEnd > cylinder)
      addGap(runningEnd, r.firstSector - runningEnd);
    uint64_t end = r.firstSector + r.sectorCount;
    if (end < r.firstSector) end = UINT64_MAX;
    runningEnd = std::max(runningEnd, end);
  }
  if (diskSectors > runningEnd && diskSectors - runningEnd > cylinder)
    addGap(runningEnd, diskSectors - runningEnd);
  records.insert(records.end(), gaps.begin(), gaps.end());
}

void NumberRecords(std::map<int32_t, std::vector<PartitionRecord>>& records) {
  uint32_t counter = 1;
  for (auto& [disk, list] : records) {
    for (auto& r : list) {
      if (r.letter == kNoLetter) r.letter = static_cast<uint16_t>(std::min<uint32_t>(counter, 0xFFFF));
      ++counter;
    }
  }
}

int DiskMap::EnumerateDisks() {
  records_.clear();
  disks_.clear();
  std::error_code ec;
  if (!fs::is_directory(platform::SysfsRoot() / "block", ec)) return 0;
  auto sysDisks = platform::ListWholeDisks();
  for (size_t i = 0; i < sysDisks.size() && i < kMaxDisks; ++i) {
    const auto& sys = sysDisks[i];
    DiskInfo disk;
    disk.diskNumber = static_cast<int32_t>(i);
    disk.name = sys.name;
    disk.devicePath = sys.devicePath.string();
    disk.devnum = sys.devnum;
    disk.model = platform::DiskModel(sys.name);
    disk.sectorSize = platform::DiskLogicalSectorSize(sys.name);
    disk.sizeBytes = std::min(platform::DiskSize512(sys.name), kMax512) * 512;
    disk.removable = platform::IsRemovableDiskName(sys.name);
    auto list = CollectDisk(disk, sys, freeSpace_);
    if (disk.sizeBytes == 0 && disk.message.empty()) disk.message = "No medium";
    if (!list.empty()) records_[disk.diskNumber] = std::move(list);
    disks_.push_back(std::move(disk));
  }
  NumberRecords(records_);
  return 1;
}

void DiskMap::FlattenDisks(std::vector<PartitionRecord>& out) const {
  for (const auto& [disk, list] : records_) out.insert(out.end(), list.begin(), list.end());
}

int DiskMap::NextRecord(DiskCursor& cursor, PartitionRecord& out) const {
  auto it = records_.begin();
  for (size_t i = 0; i < cursor.disk && it != records_.end(); ++i) ++it;
  while (it != records_.end()) {
    if (cursor.record < it->second.size()) {
      out = it->second[cursor.record++];
      return 1;
    }
    ++it;
    ++cursor.disk;
    cursor.record = 0;
  }
  return 0;
}

void DiskMap::FindMissingRecords(const std::vector<PartitionRecord>& previous,
                                 std::vector<PartitionRecord>& out) {
  EnumerateDisks();
  for (const auto& old : previous) {
    bool found = false;
    auto it = records_.find(old.diskNumber);
    if (it != records_.end()) {
      for (const auto& r : it->second) {
        if (r.firstSector == old.firstSector) {
          found = true;
          break;
        }
      }
    }
    if (!found) out.push_back(old);
  }
}

const DiskInfo* DiskMap::Disk(int32_t diskNumber) const {
  for (const auto& d : disks_) {
    if (d.diskNumber == diskNumber) return &d;
  }
  return nullptr;
}

}  // namespace nuvarin
