/*
 * Turns what the user typed, either a number from the disk list or a block-device path, into a
 * ScanTarget plus a human-readable description, and checks whether a recovery destination would
 * write onto the area being scanned. Both resolving routes enumerate the disks once through
 * DiskMap and read targets out of its partition records, so disk numbers and record letters come
 * from one consistent listing. A false return with an empty error means the text is not a block
 * device and may be tried as an image file. Partition offsets from the platform layer count
 * 512-byte units and are converted to each disk's own sector size before comparing.
 */
#include "disks/area_resolver.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "disks/disk_map.h"
#include "platform/disk_table.h"
#include "platform/error_codes.h"
#include "platform/volume.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

// At most six digits, so the text always fits the 32-bit conversion below; longer digit strings
// fall through and are treated as paths.
bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 6 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string Describe(const PartitionRecord& r, const DiskInfo* disk) {
  std::string where = disk ? disk->devicePath : "disk " + std::to_string(r.diskNumber);
  switch (r.kind) {
    case RecordKind::kGap:
      // The sector range is inclusive: a gap at 2048 with 100 sectors reads "sectors 2048-2147".
      return "unallocated space " + std::to_string(r.letter) + " of " + where + " (sectors " +
             std::to_string(r.firstSector) + "-" + std::to_string(r.firstSector + r.sectorCount - 1) + ")";
    case RecordKind::kBlankDisk:
      return "disk " + std::to_string(r.letter) + " (" + where + ")";
    case RecordKind::kVolume:
      break;
  }
  // A volume without its own device node is named by its disk and starting sector instead.
  std::string dev =
      r.devicePath.empty() ? where + " at sector " + std::to_string(r.firstSector) : r.devicePath;
  return "partition " + std::to_string(r.letter) + " (" + dev + ")";
}

}  // namespace

ScanTarget TargetOfRecord(const PartitionRecord& r) {
  ScanTarget target;
  target.driveLetter = r.letter;
  // Image records get disk index 0; the image path alone locates them.
  target.diskIndex = r.InImage() ? 0 : static_cast<uint32_t>(r.diskNumber);
  target.startSector = r.firstSector;
  target.sectorCount = r.sectorCount;
  target.imagePath = r.imagePath;
  return target;
}

bool ResolveBlockTarget(const std::string& text, ScanTarget& target, std::string& description,
                        std::string& error, fs::path* diskDevice) {
  error.clear();
  description.clear();
  if (diskDevice) diskDevice->clear();
  DiskMap map;
  if (AllDigits(text)) {
    const uint32_t number = static_cast<uint32_t>(std::stoul(text));
    if (!map.EnumerateDisks()) {
      error = "The list of disks cannot be read (is /sys mounted?)";
      return false;
    }
    std::vector<PartitionRecord> all;
    map.FlattenDisks(all);
    for (const auto& r : all) {
      if (r.letter != number) continue;
      target = TargetOfRecord(r);
      const DiskInfo* disk = map.Disk(r.diskNumber);
      description = Describe(r, disk);
      if (diskDevice && disk) *diskDevice = disk->devicePath;
      return true;
    }
    error = "There is no entry " + text + " in the disk list; run \"nuvarin disks\" to see the numbers";
    return false;
  }

  std::error_code ec;
  // Canonical form resolves symlinks such as /dev/disk/by-id links to the real node; an
  // unresolvable name is only reported as an error when it looks like a device path.
  fs::path path = fs::canonical(text, ec);
  if (ec) {
    if (text.rfind("/dev/", 0) == 0) error = "No such device: " + text;
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
    return false;  // not a device: an image, perhaps
  const uint64_t devnum = st.st_rdev;
  if (!map.EnumerateDisks()) {
    error = "The list of disks cannot be read (is /sys mounted?)";
    return false;
  }
  // A whole disk of the list, or one of its partitions? Numbers come from
  // this one enumeration, so they agree with each other.
  for (const DiskInfo& disk : map.Disks()) {
    const int32_t i = disk.diskNumber;
    auto it = map.Records().find(i);
    if (disk.devnum == devnum) {
      target = ScanTarget{};
      target.diskIndex = static_cast<uint32_t>(i);
      target.startSector = 0;
      // For example, 1000204886016 bytes on 512-byte sectors gives 1953525168 sectors; zero means
      // the drive reports no medium.
      target.sectorCount = disk.sizeBytes / disk.sectorSize;
      // A disk listed as one record (blank, or one file system on the whole
      // disk) takes that record's number.
      if (it != map.Records().end() && it->second.size() == 1 && it->second[0].firstSector == 0)
        target.driveLetter = it->second[0].letter;
      if (target.sectorCount == 0) {
        error = "The disk " + path.string() + " reports no size (no medium?)";
        return false;
      }
      description = "disk " + path.string();
      if (diskDevice) *diskDevice = disk.devicePath;
      return true;
    }
    for (const auto& p : platform::ListPartitions(disk.name)) {
      if (p.devnum != devnum) continue;
      // For example, a start of 2048 on a 4096-byte-sector disk becomes sector 256, which must
      // equal the record's first sector.
      const uint64_t first = p.start * 512 / disk.sectorSize;
      if (it != map.Records().end()) {
        for (const auto& r : it->second) {
          if (r.kind == RecordKind::kVolume && r.firstSector == first) {
            target = TargetOfRecord(r);
            description = Describe(r, &disk);
            if (diskDevice) *diskDevice = disk.devicePath;
            return true;
          }
        }
      }
      // The first partition whose device number matches decides the outcome; without a volume
      // record at its start, no later disk is tried.
      error = path.string() + " is not a partition of the disk list (an extended partition?)";
      return false;
    }
  }
  error =
      path.string() + " is not a disk or partition that can be scanned (CD-ROM, RAM disk or mapped device)";
  return false;
}

bool DestinationOnScannedArea(const ScanTarget& target, const fs::path& destination) {
  // Image targets never overlap a local destination, and an unknown destination device is treated
  // as not overlapping.
  if (target.IsImage()) return false;
  uint64_t devnum = 0;
  if (platform::DeviceOfPath(destination, devnum) != kOk || devnum == 0) return false;
  auto disks = platform::ListWholeDisks();
  if (target.diskIndex >= disks.size()) return false;
  const auto& disk = disks[target.diskIndex];
  const uint64_t sectorSize = platform::DiskLogicalSectorSize(disk.name);
  const uint64_t areaStart = target.startSector;
  uint64_t areaEnd = target.startSector + target.sectorCount;
  // A zero length or a wrapped end makes the area reach the end of the disk.
  if (areaEnd < areaStart || target.sectorCount == 0) areaEnd = UINT64_MAX;
  const auto partitions = platform::ListPartitions(disk.name);
  // The destination's file system may sit on a mapped device or on a loop
  // device whose backing file lies on the area: what counts is where the
  // bytes land.
  for (uint64_t dev : platform::UnderlyingDevices(devnum)) {
    // A file system on the whole disk lies on every area of it.
    if (dev == disk.devnum) return true;
    for (const auto& p : partitions) {
      if (p.devnum != dev) continue;
      const uint64_t first = p.start * 512 / sectorSize;
      const uint64_t end = first + p.size * 512 / sectorSize;
      // Half-open ranges: a partition at 2048-4096 and an area starting at 4096 do not overlap.
      if (first < areaEnd && areaStart < end) return true;
    }
  }
  return false;
}

}  // namespace nuvarin
