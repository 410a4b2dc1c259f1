/*
 * Prints the facts about one target: its size, sectors and sector size, what it holds, a disk's
 * own report on its health and, for an image of a whole disk, the partition table, partitions and
 * gaps. ResolveTarget and ProbeArea supply the basic facts. For targets that are not images,
 * ResolveBlockTarget is asked again only to find the disk device for QueryDiskHealth.
 * ReadImageLayout supplies the partition listing for images. The same facts are printed either as
 * one JSON object or as aligned text, and the text adds advice when the disk reports damage.
 */
#include <iostream>
#include <optional>

#include "cli/commands.h"
#include "cli/listing.h"
#include "cli/options.h"
#include "cli/record_table.h"
#include "cli/targets.h"
#include "disks/area_resolver.h"
#include "disks/disk_health.h"
#include "disks/image_layout.h"
#include "jobs/volume_space.h"
#include "storage/text_helpers.h"

namespace fs = std::filesystem;

namespace nuvarin::cli {
namespace {

// A count the disk did not report becomes JSON null rather than 0.
std::string JsonCount(const std::optional<uint64_t>& v) { return v ? std::to_string(*v) : "null"; }

// Builds the health object. An unanswered query yields only "answered": false and the reason, with
// no other keys.
std::string HealthJson(const DiskHealth& h) {
  std::string out = "{\"answered\": " + std::string(h.answered ? "true" : "false");
  if (!h.answered) return out + ", \"why\": " + JsonString(h.why) + "}";
  out += ", \"failing\": " + std::string(h.Failing() ? "true" : "false");
  // The pass result has three states: null when unknown, otherwise true or false.
  out += ", \"passed\": " + std::string(!h.passed ? "null" : *h.passed ? "true" : "false");
  out += ", \"reallocated\": " + JsonCount(h.reallocated) + ", \"pending\": " + JsonCount(h.pending) +
         ", \"uncorrectable\": " + JsonCount(h.uncorrectable) + ", \"powerOnHours\": " + JsonCount(h.powerOnHours) +
         ", \"model\": " + JsonString(h.model) + ", \"serial\": " + JsonString(h.serial) + "}";
  return out;
}

}  // namespace

// A missing or extra TARGET gives kExitUsage. A target that cannot be resolved or probed gives
// kExitFailed with that step's error.
int CmdInfo(const std::vector<std::string>& args) {
  Options options(args, {}, {"json"});
  if (!options.ok() || options.positional().size() != 1) {
    std::cerr << "nuvarin info: " << (options.ok() ? "give exactly one TARGET" : options.error()) << "\n";
    return kExitUsage;
  }
  JobTarget target;
  AreaFacts facts;
  std::string error;
  if (!ResolveTarget(options.positional()[0], target, error) || !ProbeArea(target, facts, error)) {
    std::cerr << "nuvarin: " << error << "\n";
    return kExitFailed;
  }
  // A disk (or a partition of one): its own account of its health.
  std::optional<DiskHealth> health;
  fs::path diskDevice;
  // Health is asked only for a target that resolves to a disk device. That lookup's error text is
  // discarded, so a failed lookup simply leaves the health out.
  if (!target.area.IsImage()) {
    ScanTarget area;
    std::string description, ignored;
    if (ResolveBlockTarget(options.positional()[0], area, description, ignored, &diskDevice) && !diskDevice.empty())
      health = QueryDiskHealth(diskDevice);
  }
  // An image of a whole disk: its partitions and gaps, as `disks` lists a disk's.
  ImageLayout layout;
  // A layout that cannot be read is treated as not a whole-disk image. ReadUnmountedFreeSpace is
  // handed over as a callback.
  const bool image = target.area.IsImage() &&
                     ReadImageLayout(target.area.imagePath, layout, &ReadUnmountedFreeSpace) == kOk;
  if (options.has("json")) {
    std::cout << "{\"target\": " << JsonString(target.description) << ", \"bytes\": " << facts.bytes
              << ", \"sectors\": " << facts.sectors << ", \"sectorSize\": " << facts.sectorSize
              << ", \"fileSystem\": \"" << AreaClassName(facts.areaClass) << "\"";
    if (image) {
      // The table type is an empty string when the layout has no partitions.
      std::cout << ", \"table\": " << JsonString(layout.HasPartitions() ? layout.tableType : "")
                << ", \"entries\": ";
      PrintRecordsJson(std::cout, layout.records);
      std::cout << ", \"notes\": ";
      PrintStringsJson(std::cout, layout.notes);
    }
    if (health) std::cout << ", \"health\": " << HealthJson(*health);
    std::cout << "}\n";
    return kExitDone;
  }
  std::cout << "Target:      " << target.description << "\n"
            << "Size:        " << facts.bytes << " bytes (" << SizeText(static_cast<int64_t>(facts.bytes)) << ")\n"
            << "Sectors:     " << facts.sectors << "\n"
            << "Sector size: " << facts.sectorSize << " bytes\n";
  if (health) {
    std::cout << "Health:      " << DiskHealthText(*health) << "\n";
    // The advice names the copies after the device's file name, so a device /dev/sdb gives sdb.img
    // and sdb.map.
    if (health->answered && health->Failing()) {
      const std::string name = diskDevice.filename().string();
      std::cout << "             The disk reports damaged sectors: every read may make it worse. Copy it first\n"
                << "             (nuvarin image " << diskDevice.string() << " --to " << name << ".img --map " << name
                << ".map on another disk)\n"
                << "             and scan the image (nuvarin scan " << name << ".img) instead of the disk.\n";
    }
  }
  // Without a partitioned layout, only the kind of content is shown.
  if (!image || !layout.HasPartitions()) {
    std::cout << "Holds:       " << AreaClassName(facts.areaClass) << "\n";
    return kExitDone;
  }
  size_t volumes = 0;
  // Each record is either a partition or a gap, so the gap count is the rest: 5 records with 3
  // partitions give 2 gaps.
  for (const auto& r : layout.records) volumes += r.IsGap() ? 0 : 1;
  const size_t gaps = layout.records.size() - volumes;
  std::cout << "Holds:       " << TableTypeName(layout.tableType) << " partition table, " << volumes << " partition"
            << (volumes == 1 ? "" : "s") << " and " << gaps << " unallocated gap" << (gaps == 1 ? "" : "s") << "\n";
  for (const auto& note : layout.notes) std::cout << "  " << note << "\n";
  PrintRecordRows(std::cout, layout.records);
  std::cout << "Scan or recover one of them with --partition N; without it, every partition is scanned in turn\n"
               "(a deep scan sweeps the unallocated gaps too).\n";
  return kExitDone;
}

}  // namespace nuvarin::cli
