// `nuvarin disks [--json]`: the disks, their partitions and the unallocated
// gaps, in the order and with the numbers that scan, recover and image take.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/listing.h"
#include "cli/options.h"
#include "cli/record_table.h"
#include "disks/disk_map.h"
#include "jobs/volume_space.h"
#include "storage/text_helpers.h"

namespace nuvarin::cli {
namespace {

// Each disk gets a header line with its size, and the sector size is shown only when it is not
// 512; the disk's message and table notes follow, indented.
void PrintText(std::ostream& out, const DiskMap& map) {
  if (map.Disks().empty()) {
    out << "No disks found.\n";
    return;
  }
  for (const auto& disk : map.Disks()) {
    out << "Disk " << disk.diskNumber << "  " << disk.devicePath << "  "
        << (disk.removable ? "removable" : "fixed") << "  " << SizeText(static_cast<int64_t>(disk.sizeBytes));
    if (!disk.model.empty()) out << "  " << disk.model;
    if (!disk.tableType.empty()) out << "  (" << TableTypeName(disk.tableType) << ")";
    if (disk.sectorSize != 512) out << "  " << disk.sectorSize << "-byte sectors";
    out << "\n";
    if (!disk.message.empty()) out << "  " << disk.message << "\n";
    for (const auto& note : disk.tableNotes) out << "  " << note << "\n";
    auto it = map.Records().find(disk.diskNumber);
    // A disk with no entry in Records() gets its header, message and notes but no partition rows.
    if (it == map.Records().end()) continue;
    // The disk's message is passed along with the rows.
    PrintRecordRows(out, it->second, disk.message);
  }
}

// The JSON is written by hand: a comma goes before every disk but the first, and strings go
// through JsonString.
void PrintJsonList(std::ostream& out, const DiskMap& map) {
  out << "{\"disks\":[";
  bool firstDisk = true;
  for (const auto& disk : map.Disks()) {
    out << (firstDisk ? "" : ",") << "\n {\"number\":" << disk.diskNumber
        << ",\"name\":" << JsonString(disk.name) << ",\"device\":" << JsonString(disk.devicePath)
        << ",\"model\":" << JsonString(disk.model) << ",\"removable\":" << (disk.removable ? "true" : "false")
        << ",\"sizeBytes\":" << disk.sizeBytes << ",\"sectorSize\":" << disk.sectorSize
        << ",\"table\":" << JsonString(disk.tableType) << ",\"message\":" << JsonString(disk.message)
        << ",\"notes\":";
    PrintStringsJson(out, disk.tableNotes);
    out << ",\"entries\":";
    firstDisk = false;
    auto it = map.Records().find(disk.diskNumber);
    // A disk with no records gets an empty entries array, so every disk object has the same keys.
    PrintRecordsJson(out, it != map.Records().end() ? it->second : std::vector<PartitionRecord>{});
    out << "}";
  }
  out << "\n]}\n";
}

}  // namespace

int CmdDisks(const std::vector<std::string>& args) {
  Options options(args, {}, {"json"});
  // Any positional argument, or an error reported by Options, gives the usage text and kExitUsage.
  if (!options.ok() || !options.positional().empty()) {
    std::cerr << "nuvarin disks: " << (options.ok() ? "no arguments expected" : options.error())
              << "\nusage: nuvarin disks [--json]\n";
    return kExitUsage;
  }
  DiskMap map(&ReadUnmountedFreeSpace);
  // Only a failed enumeration exits with kExitFailed; an empty disk list still succeeds, and the
  // text output then says "No disks found."
  if (!map.EnumerateDisks()) {
    std::cerr << "nuvarin disks: the list of block devices cannot be read (is /sys mounted?)\n";
    return kExitFailed;
  }
  if (options.has("json"))
    PrintJsonList(std::cout, map);
  else
    PrintText(std::cout, map);
  return kExitDone;
}

}  // namespace nuvarin::cli
