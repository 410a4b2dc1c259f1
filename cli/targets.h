// What the user names as TARGET: an image file, a block device or a number
// from `nuvarin disks`, and what its first 16 KiB hold.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "disks/partition_record.h"
#include "jobs/job_target.h"
#include "storage/boot_probes.h"

namespace nuvarin::cli {

struct AreaFacts {
  uint64_t bytes = 0;
  uint64_t sectors = 0;
  uint32_t sectorSize = 512;
  AreaClass areaClass = AreaClass::kOther;
};

// Fills the target from TARGET. False with a message that says what to do.
bool ResolveTarget(const std::string& text, JobTarget& target, std::string& error);
// Makes sure the user can read disk `device` (a whole-disk device path),
// asking the system for permission once where the user may not open it
// (polkit decides; see platform/device_permission.h). False with a message
// when permission was refused or could not be asked for.
bool DiskReadable(const std::filesystem::path& device, std::string& error);
// "Reading /dev/sdb needs an administrator's permission, and it was refused."
std::string PermissionRefusedText(const std::filesystem::path& device);
// Opens the area read-only, reads its size and its first 16 KiB, and
// classifies them. For a disk the user may not read, permission is asked
// first (DiskReadable). False with a message (missing, unreadable, refused,
// too short).
bool ProbeArea(const JobTarget& target, AreaFacts& facts, std::string& error);

// One partition or gap of a whole-disk image as a target: its area, a
// description ("partition 1 of image /x/disk.img (NTFS \"SYSTEM\")").
void TargetOfImageRecord(const PartitionRecord& record, JobTarget& target);
// The folder that keeps an area's findings apart from the other areas' when
// a whole-disk image is scanned area by area: "Partition 1 SYSTEM",
// "Unallocated 2".
std::string AreaFolderName(const PartitionRecord& record);
// The number given to --partition: 1 to 65535; false otherwise.
bool ParseAreaNumber(const std::string& text, uint32_t& number);

}  // namespace nuvarin::cli
