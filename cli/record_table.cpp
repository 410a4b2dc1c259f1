/*
 * Formats partition records for the disk list, either as fixed-width text rows or as JSON.
 * PrintRecordRows fills in readable device and file-system cells where a record lacks them.
 * PrintRecordsJson writes the raw fields instead, passing every text through the listing's
 * JsonString.
 */
#include "cli/record_table.h"

#include <cstdio>

#include "cli/listing.h"
#include "storage/text_helpers.h"

namespace nuvarin::cli {
namespace {

// Empty text cells print "-" so the columns stay readable.
std::string Cell(const std::string& s) { return s.empty() ? "-" : s; }

}  // namespace

const char* RecordKindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::kVolume:
      return "partition";
    case RecordKind::kGap:
      return "unallocated";
    case RecordKind::kBlankDisk:
      return "disk";
  }
  // Reached only for a value outside the three enumerators; such a record reads as a partition.
  return "partition";
}

std::string TableTypeName(const std::string& tableType) {
  // "dos" and "gpt" get their common names, and any other table type passes through unchanged.
  if (tableType == "dos") return "MBR";
  if (tableType == "gpt") return "GPT";
  return tableType;
}

void PrintRecordRows(std::ostream& out, const std::vector<PartitionRecord>& records,
                     const std::string& sharedMessage) {
  // One 512-byte buffer serves the heading and every row. snprintf truncates a longer row instead
  // of overrunning the buffer.
  char line[512];
  std::snprintf(line, sizeof(line), "  %-4s %-18s %-12s %-14s %12s %12s %10s %10s %10s  %s\n", "No.", "Device",
                "File system", "Label", "First sector", "Sectors", "Size", "Used", "Free", "Mounted on");
  out << line;
  for (const auto& r : records) {
    std::string device = r.devicePath;
    // Gaps and blank disks get fixed device texts whatever devicePath holds. A volume without a
    // device path is named by its number, e.g. "(partition 2)".
    if (r.kind == RecordKind::kGap)
      device = "(unallocated)";
    else if (r.kind == RecordKind::kBlankDisk)
      device = "(whole disk)";
    else if (device.empty())
      device = "(partition " + std::to_string(r.partitionNumber) + ")";
    std::string fileSystem = r.fileSystem;
    // A volume with no recognised file system shows its partition type byte instead, e.g. 7
    // becomes "type 0x07". Type 0 leaves the cell "-".
    if (fileSystem.empty() && r.kind == RecordKind::kVolume && r.type != 0) {
      char type[16];
      std::snprintf(type, sizeof(type), "type 0x%02X", r.type);
      fileSystem = type;
    }
    // The first column is the record's letter printed as a number. Used and free space print "-"
    // when spaceKnown is false.
    std::snprintf(line, sizeof(line), "  %-4u %-18s %-12s %-14s %12llu %12llu %10s %10s %10s  %s\n",
                  static_cast<unsigned>(r.letter), device.c_str(), Cell(fileSystem).c_str(), Cell(r.label).c_str(),
                  static_cast<unsigned long long>(r.firstSector), static_cast<unsigned long long>(r.sectorCount),
                  SizeText(static_cast<int64_t>(r.totalBytes)).c_str(),
                  !r.spaceKnown ? "-" : SizeText(static_cast<int64_t>(r.usedBytes)).c_str(),
                  !r.spaceKnown ? "-" : SizeText(static_cast<int64_t>(r.freeBytes)).c_str(),
                  Cell(r.mountPoint).c_str());
    out << line;
    // A message equal to sharedMessage is not repeated under each row; any other message goes on
    // its own indented line.
    if (!r.message.empty() && r.message != sharedMessage) out << "       " << r.message << "\n";
  }
}

void PrintStringsJson(std::ostream& out, const std::vector<std::string>& texts) {
  out << "[";
  for (size_t i = 0; i < texts.size(); ++i) out << (i ? ", " : "") << JsonString(texts[i]);
  out << "]";
}

void PrintRecordsJson(std::ostream& out, const std::vector<PartitionRecord>& records) {
  out << "[";
  bool first = true;
  for (const auto& r : records) {
    // Every text field goes through JsonString; numbers are written bare, and the type byte is
    // widened so it prints as a number.
    out << (first ? "" : ",") << "\n  {\"number\":" << r.letter << ",\"kind\":\"" << RecordKindName(r.kind)
        << "\",\"device\":" << JsonString(r.devicePath) << ",\"partition\":" << r.partitionNumber
        << ",\"type\":" << static_cast<unsigned>(r.type) << ",\"fileSystem\":" << JsonString(r.fileSystem)
        << ",\"label\":" << JsonString(r.label) << ",\"firstSector\":" << r.firstSector
        << ",\"sectorCount\":" << r.sectorCount << ",\"totalBytes\":" << r.totalBytes
        // Unknown used and free space is null, never a false zero.
        << ",\"usedBytes\":" << (r.spaceKnown ? std::to_string(r.usedBytes) : std::string("null"))
        << ",\"freeBytes\":" << (r.spaceKnown ? std::to_string(r.freeBytes) : std::string("null"))
        << ",\"mountPoint\":" << JsonString(r.mountPoint) << ",\"message\":" << JsonString(r.message) << "}";
    first = false;
  }
  out << "]";
}

}  // namespace nuvarin::cli
