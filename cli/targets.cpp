/*
 * Turns the TARGET text into a JobTarget and probes the start of the area it names. An existing
 * regular file is an image; anything else goes to block-device resolution. ProbeArea opens the
 * image or disk, works out its size and sector size, reads the first 16 KiB and classifies them.
 * For disks it first asks for read permission via DiskReadable. The remaining functions build the
 * targets, descriptions and folder names for the partitions and gaps of a whole-disk image, and
 * parse --partition.
 */
#include "cli/targets.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "disks/area_resolver.h"
#include "storage/recovered_output.h"
#include "platform/device_permission.h"
#include "platform/disk_table.h"
#include "platform/error_codes.h"
#include "storage/retrying_read.h"
#include "storage/sector_device.h"

namespace nuvarin::cli {
namespace {

// Appends a hint chosen by the error code: sudo for access denied, the path for file or path not
// found. Other codes get the plain message.
std::string OpenFailureText(const std::string& what, int32_t code) {
  std::string text = "cannot open " + what + ": " + ErrorMessage(code);
  if (code == kErrAccessDenied)
    text += " Reading disks needs root or membership of the \"disk\" group: run with sudo.";
  if (code == kErrFileNotFound || code == kErrPathNotFound) text += " Check the path.";
  return text;
}

}  // namespace

std::string PermissionRefusedText(const std::filesystem::path& device) {
  return "Reading " + device.string() + " needs an administrator's permission, and it was refused.";
}

bool DiskReadable(const std::filesystem::path& device, std::string& error) {
  error.clear();
  // Only kErrPermissionRefused gets the "refused" wording; any other failure means the question
  // could not be asked at all.
  const int32_t rc = platform::EnsureDeviceReadable(device);
  if (rc == kOk) return true;
  if (rc == kErrPermissionRefused) {
    error = PermissionRefusedText(device);
  } else {
    const std::string problem = platform::PermissionProblem(device);
    error = "Reading " + device.string() + " needs an administrator's permission, which could not be asked for" +
            (problem.empty() ? std::string() : ": " + problem) +
            ". Run the command with sudo, or ask your administrator to add you to the \"disk\" group.";
  }
  return false;
}

bool ResolveTarget(const std::string& text, JobTarget& target, std::string& error) {
  // Reset first so that fields from an earlier use of the same target cannot leak into this one.
  target = JobTarget{};
  struct stat st {};
  if (::stat(text.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    target.area.imagePath = text;
    target.description = "image " + text;
    return true;
  }
  if (::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = text + " is a folder. Give a disk image file, a block device such as /dev/sdb1, or a "
                   "number from `nuvarin disks`.";
    return false;
  }
  std::string description;
  // ResolveBlockTarget may leave its own message in error; only when it leaves none is a generic
  // one built below.
  if (ResolveBlockTarget(text, target.area, description, error)) {
    target.description = description;
    return true;
  }
  if (error.empty()) {
    // A path that does not exist gets the open-failure text with the last error code; an existing
    // non-file, non-device gets a plain refusal.
    error = ::stat(text.c_str(), &st) != 0 ? OpenFailureText(text, LastErrorCode())
                                             : text + " is neither an image file nor a block device.";
  }
  return false;
}

bool ProbeArea(const JobTarget& target, AreaFacts& facts, std::string& error) {
  facts = AreaFacts{};
  SectorDevice device;
  int32_t rc;
  uint64_t firstByte = 0;
  if (target.area.IsImage()) {
    rc = OpenImageFile(target.area.imagePath, device);
    if (rc != kOk) {
      error = OpenFailureText(target.area.imagePath.string(), rc);
      return false;
    }
    GetImageFileSize(target.area.imagePath, facts.bytes);
    // Images are always treated as 512-byte sectors; their real sector size is not probed.
    facts.sectorSize = 512;
    facts.sectors = device.sectorCount;
    if (target.area.IsImageArea()) {
      // A partition or gap of a whole-disk image: its own sectors only.
      if (target.area.startSector >= device.sectorCount) {
        error = target.description + " lies past the end of the image.";
        return false;
      }
      // The area is clipped to the image: start 1000, count 500 in a 1200-sector image gives 200
      // sectors, 102400 bytes.
      facts.sectors = std::min(target.area.sectorCount, device.sectorCount - target.area.startSector);
      facts.bytes = facts.sectors * 512;
      firstByte = target.area.startSector * 512;
    }
  } else {
    // A disk the user may not read: permission is asked once, here, before
    // anything is read or written.
    std::filesystem::path disk;
    // When no device path is found for the disk index, the permission step is skipped and the open
    // below reports any failure.
    if (platform::DiskDevicePath(target.area.diskIndex, disk) == kOk && !DiskReadable(disk, error)) return false;
    rc = OpenPhysicalDrive(target.area.diskIndex, device);
    if (rc != kOk) {
      error = OpenFailureText(target.description, rc);
      return false;
    }
    facts.sectorSize = device.bytesPerSector;
    facts.sectors = target.area.sectorCount;
    facts.bytes = target.area.sectorCount * device.bytesPerSector;
    firstByte = target.area.startSector * device.bytesPerSector;
  }
  if (facts.bytes < kProbeBytes) {
    error = target.description + " holds only " + std::to_string(facts.bytes) +
            " bytes; a volume needs at least 16 KiB. Check that the image was copied completely.";
    return false;
  }
  // Sectors of the start that cannot be read are taken as zeros: a deep scan
  // of a damaged area still runs (as an area of no known file system when
  // the boot sector is among them) and reports what it could not read.
  const uint32_t bps = facts.sectorSize ? facts.sectorSize : 512;
  // Rounds up to whole sectors: a 16 KiB probe is 32 sectors of 512 bytes or 4 of 4096. Only the
  // first kProbeBytes of the buffer are classified.
  const uint64_t probeSectors = (kProbeBytes + bps - 1) / bps;
  std::vector<uint8_t> probe(probeSectors * bps);
  RetriedRead read = ReadSectorsRetrying(probeSectors, device, probe.data(), firstByte / bps, bps, nullptr);
  // Only an invalid-parameter result fails the probe; other read errors leave zeros and let
  // classification go on.
  if (read.result == kErrInvalidParameter) {
    error = "cannot read the start of " + target.description + ": " + ErrorMessage(kErrReadFault);
    return false;
  }
  facts.areaClass = ClassifyArea(probe.data(), kProbeBytes);
  return true;
}

void TargetOfImageRecord(const PartitionRecord& r, JobTarget& target) {
  target = JobTarget{};
  target.area = TargetOfRecord(r);
  const std::string number = std::to_string(r.letter);
  const std::string image = "image " + r.imagePath;
  // The gap's sector range is inclusive: first sector 2048 and 100 sectors read "2048-2147".
  if (r.IsGap()) {
    target.description = "unallocated space " + number + " of " + image + " (sectors " +
                         std::to_string(r.firstSector) + "-" + std::to_string(r.firstSector + r.sectorCount - 1) +
                         ")";
    return;
  }
  target.description = "partition " + number + " of " + image;
  if (!r.fileSystem.empty()) {
    target.description += " (" + r.fileSystem;
    if (!r.label.empty()) target.description += " \"" + r.label + "\"";
    target.description += ")";
  }
}

std::string AreaFolderName(const PartitionRecord& r) {
  // Gaps never carry a label. The name is passed through SafeComponentName before it becomes a
  // folder.
  std::string name = (r.IsGap() ? "Unallocated " : "Partition ") + std::to_string(r.letter);
  if (!r.IsGap() && !r.label.empty()) name += " " + r.label;
  return SafeComponentName(name);
}

bool ParseAreaNumber(const std::string& text, uint32_t& number) {
  // At most five digits keeps stoul far from overflow. "65536" still fits and is refused by the
  // range check, and "007" reads as 7.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long n = std::stoul(text);
  if (n == 0 || n > 65535) return false;
  number = static_cast<uint32_t>(n);
  return true;
}

}  // namespace nuvarin::cli
