// `nuvarin image SOURCE --to FILE.img [--map FILE.map [--retries N] [--reverse]
// [--range START,SIZE]] [--skip-bad] [--overwrite]`: copies a disk, partition
// or gap sector by sector into an image file that later scans can use
// instead of the disk. Without a map the copy stops at the first unreadable
// chunk; with one (or with --skip-bad, a one-pass copy with a map beside the
// image) it reads around bad areas in phases, keeps every step in the map
// and continues from it when run again.
#include <iostream>
#include <system_error>

#include "cli/commands.h"
#include "jobs/finding_filter.h"
#include "cli/options.h"
#include "cli/targets.h"
#include "cli/terminal_view.h"
#include "disks/area_resolver.h"
#include "disks/image_checks.h"
#include "jobs/image_job.h"
#include "platform/disk_table.h"
#include "platform/error_codes.h"
#include "storage/text_helpers.h"

namespace fs = std::filesystem;

namespace nuvarin::cli {
namespace {

// Printed after every usage error, below the line that names the specific problem.
constexpr const char kUsage[] =
    "usage: nuvarin image SOURCE --to FILE.img [--map FILE.map [--retries N] [--reverse] [--range START,SIZE]]\n"
    "                     [--skip-bad] [--overwrite]\n";

// A byte count for --range: a number with K, M, G or T, or sectors with "s".
bool ParseRangeNumber(const std::string& text, uint32_t sectorSize, uint64_t& bytes) {
  // A trailing s or S marks a sector count, so "2048s" with 512-byte sectors gives 2048 x 512 =
  // 1048576 bytes. The count is refused when multiplying it by the sector size would pass 64 bits.
  // The division in that check needs a non-zero sectorSize.
  if (!text.empty() && (text.back() == 's' || text.back() == 'S')) {
    uint64_t sectors = 0;
    if (!ParseSizeText(text.substr(0, text.size() - 1), sectors) || sectors > UINT64_MAX / sectorSize) return false;
    bytes = sectors * sectorSize;
    return true;
  }
  // Anything else is read as a size, so "1G" gives 1073741824 bytes and a bare number is taken as
  // bytes.
  return ParseSizeText(text, bytes);
}

// The text is split at the first comma into a start and a size, both in bytes from the start of
// the source. A missing comma, an unreadable half or a zero size fails with one shared message.
// For example "1G,512M" gives rangeStart 1073741824 and rangeSize 536870912. The error text is set
// only on failure.
bool ParseRange(const std::string& text, uint32_t sectorSize, RescueOptions& o, std::string& error) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos || !ParseRangeNumber(text.substr(0, comma), sectorSize, o.rangeStart) ||
      !ParseRangeNumber(text.substr(comma + 1), sectorSize, o.rangeSize) || o.rangeSize == 0) {
    error = "--range START,SIZE: bytes from the start of the source and how many (K, M, G, T, or sectors with "
            "\"s\": --range 1G,512M or --range 2048s,1000s)";
    return false;
  }
  return true;
}

// What a copy with a map says when it ends.
int ReportRescue(const ImageJob& job, int code, const ImageJobInput& input) {
  // Turns the job's end code into an exit code. Cancelled gives kExitCancelled, any other
  // unfinished end gives kExitFailed, and a finished copy prints a summary and gives kExitDone.
  const RescueCopier& r = job.Rescue();
  const RescueProgress& p = r.progress;
  const std::string map = input.mapPath.string();
  // A cancelled mapped copy keeps its map, so running the same command again picks up where it
  // stopped.
  if (code == kJobCancelled) {
    std::cerr << "nuvarin image: stopped; " << map << " records what is copied (" << SizeText(p.rescuedBytes)
              << "). Run the same command again to continue from there.\n";
    return kExitCancelled;
  }
  if (code != kJobFinished) {
    const int32_t rc = job.Result();
    // Messages are chosen in order: a problem text set by the copier comes first, then a read
    // fault on a source that disappeared, then the generic message for the result code.
    if (!r.problem.empty()) {
      std::cerr << "nuvarin image: " << r.problem << "\n";
    } else if (rc == kErrReadFault && r.sourceVanished) {
      std::cerr << "nuvarin image: the source went away (disconnected?) at byte " << r.errorPos << "; " << map
                << " records what is copied: run the same command again when the disk is back.\n";
    } else {
      std::cerr << "nuvarin image: cannot create the image: " << ErrorMessage(rc) << "\n";
    }
    return kExitFailed;
  }
  // The sector count is areaBytes divided by the sector size, so 1 GiB with 512-byte sectors
  // prints 2097152 sectors.
  std::cout << "Image written: " << input.imagePath.string() << " (" << p.areaBytes / r.sectorSize << " sectors, "
            << SizeText(static_cast<int64_t>(p.areaBytes)) << "); map: " << map << "\n";
  std::cout << "Rescued " << SizeText(static_cast<int64_t>(p.rescuedBytes)) << " (" << p.rescuedBytes << " bytes) of "
            << SizeText(static_cast<int64_t>(p.areaBytes)) << " in " << DurationText(p.elapsedMs / 1000);
  // The speed is left out when it is zero.
  if (p.bytesPerSecond) std::cout << " (" << SizeText(static_cast<int64_t>(p.bytesPerSecond)) << "/s)";
  std::cout << ".\n";
  if (p.badBytes == 0) {
    std::cout << "No unreadable sectors.\n";
  } else {
    std::cout << p.badBytes / r.sectorSize << " unreadable sectors in " << p.badAreas
              << " area" << (p.badAreas == 1 ? "" : "s") << " stay zeros in the image; " << map
              << " lists them (ddrescuelog -l- -b " << r.sectorSize << " " << map << ").";
    // The retry hint appears only when no retries were asked for and the run was not the one-pass
    // --skip-bad copy.
    if (input.rescue.retries == 0 && !input.rescue.onePass)
      std::cout << " Run again with --retries N to try them again.";
    std::cout << "\n";
  }
  // Bytes still in any of the three unfinished states after a finished run are reported as lying
  // outside --range. The exit code is still kExitDone.
  const uint64_t open = p.nonTriedBytes + p.nonTrimmedBytes + p.nonScrapedBytes;
  if (open > 0) {
    std::cout << SizeText(static_cast<int64_t>(open))
              << " of the source lie outside the range and are not copied yet; run again without --range "
                 "to copy them.\n";
  }
  return kExitDone;
}

// Sources without a disk device are taken to have 512-byte sectors. For the others, the disk's
// logical sector size is looked up by the device's file name.
uint32_t SectorSizeOfDisk(const fs::path& diskDevice) {
  return diskDevice.empty() ? 512 : platform::DiskLogicalSectorSize(diskDevice.filename().string());
}

}  // namespace

// Validates the options and the source, chooses between a plain copy and a mapped copy, checks the
// destination and the disk's readability, and only then runs ImageJob and reports. Removing an old
// map for --overwrite comes after every check that can fail.
int CmdImage(const std::vector<std::string>& args) {
  // The first list names options that take a value; the second names plain flags.
  Options options(args, {"to", "map", "retries", "range"}, {"skip-bad", "overwrite", "reverse"});
  // Exactly one positional SOURCE and a non-empty --to are required. The message shows the first
  // of these problems that applies.
  if (!options.ok() || options.positional().size() != 1 || options.value("to").empty()) {
    std::cerr << "nuvarin image: "
              << (!options.ok()                      ? options.error()
                  : options.positional().size() != 1 ? "name one SOURCE"
                                                     : "--to FILE.img is required")
              << "\n"
              << kUsage;
    return kExitUsage;
  }
  const std::string sourceText = options.positional()[0];
  const fs::path imagePath = options.value("to");

  ScanTarget source;
  std::string description, error;
  fs::path diskDevice;
  // Besides the target, this fills diskDevice. When it fails without an error text, the message
  // tells a plain file apart from anything else that is not a disk.
  if (!ResolveBlockTarget(sourceText, source, description, error, &diskDevice)) {
    std::error_code ec;
    if (error.empty() && fs::is_regular_file(sourceText, ec))
      error = sourceText + " is a file, not a disk; copy an image file with cp";
    else if (error.empty())
      error = sourceText + " is not a disk or partition; run \"nuvarin disks\" to see them";
    std::cerr << "nuvarin image: " << error << "\n";
    return kExitFailed;
  }
  // A map: given, or beside the image for --skip-bad.
  const bool withMap = options.has("map") || options.has("skip-bad");
  fs::path mapPath = options.value("map");
  if (withMap && mapPath.empty()) mapPath = fs::path(imagePath.string() + ".map");
  // Retries, reverse order and ranges work only in a mapped copy, so giving them without one is a
  // usage error rather than being silently ignored.
  if (!withMap && (options.has("retries") || options.has("reverse") || options.has("range"))) {
    std::cerr << "nuvarin image: --retries, --reverse and --range work on a copy kept in a map: add --map FILE.map\n"
              << kUsage;
    return kExitUsage;
  }
  std::error_code ec;
  // A run continues an earlier copy only with a map, without --overwrite, and when the map file is
  // non-empty. On error file_size returns (uintmax_t)-1, which passes "> 0", so it is the !ec test
  // that rejects a missing map.
  const bool continuing = withMap && !options.has("overwrite") && fs::file_size(mapPath, ec) > 0 && !ec;
  ec.clear();
  // An existing image is refused unless it is being replaced or continued. A continuing run writes
  // into the existing image.
  if (fs::exists(imagePath, ec) && !options.has("overwrite") && !continuing) {
    std::cerr << "nuvarin image: " << imagePath.string() << " exists; give --overwrite to replace it"
              << (withMap ? " (or keep its map to continue that copy)" : "") << "\n";
    return kExitFailed;
  }
  // Even with --overwrite, a directory or other non-regular file at the destination path is
  // refused.
  if (fs::exists(imagePath, ec) && !fs::is_regular_file(imagePath, ec)) {
    std::cerr << "nuvarin image: " << imagePath.string()
              << " is not a plain file; an image is written to a file\n";
    return kExitFailed;
  }
  const uint32_t sectorSize = SectorSizeOfDisk(diskDevice);
  // The image size is sectors times sector size, for example 1953525168 x 512 = 1000204886016
  // bytes.
  const uint64_t imageBytes = source.sectorCount * sectorSize;
  // The image path is checked first. The map path is checked on its own because it can lie
  // elsewhere; a map on the source is reported as kOnSource.
  ImageCheck check = CheckImageDestination(source, imageBytes, imagePath);
  if (check == ImageCheck::kOk && withMap && DestinationOnScannedArea(source, mapPath)) check = ImageCheck::kOnSource;
  if (check != ImageCheck::kOk) {
    std::cerr << "nuvarin image: " << ImageCheckText(check) << "\n";
    return kExitFailed;
  }

  // A disk the user may not read: asked once, before anything is written.
  if (!diskDevice.empty() && !DiskReadable(diskDevice, error)) {
    std::cerr << "nuvarin image: " << error << "\n";
    return kExitFailed;
  }

  ImageJobInput input;
  input.imagePath = imagePath;
  input.skipBad = options.has("skip-bad");
  input.diskDevice = diskDevice;
  // Map settings are filled only for a mapped copy. A plain copy leaves input.rescue at its
  // defaults and mapPath empty.
  if (withMap) {
    input.mapPath = mapPath;
    if (options.has("retries")) {
      uint64_t n = 0;
      // ParseSizeText alone would accept suffixes such as "10K", so the digit test rejects any
      // non-digit. The allowed range is 0 to 1000 passes.
      if (!ParseSizeText(options.value("retries"), n) || n > 1000 ||
          options.value("retries").find_first_not_of("0123456789") != std::string::npos) {
        std::cerr << "nuvarin image: --retries takes a number of passes (0 to 1000)\n";
        return kExitUsage;
      }
      input.rescue.retries = static_cast<uint32_t>(n);
    }
    input.rescue.reverse = options.has("reverse");
    // ParseRange needs the sector size to turn counts ending in s into bytes.
    if (options.has("range") && !ParseRange(options.value("range"), sectorSize, input.rescue, error)) {
      std::cerr << "nuvarin image: " << error << "\n";
      return kExitUsage;
    }
    // The command line kept with the copy is rebuilt as "nuvarin image" followed by each argument,
    // separated by single spaces.
    input.rescue.commandLine = "nuvarin image";
    for (const auto& a : args) input.rescue.commandLine += " " + a;
    // --overwrite starts a new copy: the old map describes the old image.
    if (options.has("overwrite")) fs::remove(mapPath, ec);
  }
  // The job receives the source as a single area: disk index, first sector, sector count and
  // sector size.
  PartitionRecord area;
  area.diskNumber = static_cast<int32_t>(source.diskIndex);
  area.firstSector = source.startSector;
  area.sectorCount = source.sectorCount;
  area.sectorSize = sectorSize;
  input.sources.push_back(area);

  TerminalView view;
  view.SetShowFileCount(false);
  view.OnMessage("Copying " + description + " (" + std::to_string(source.sectorCount) + " sectors, " +
                 SizeText(static_cast<int64_t>(imageBytes)) + ")" +
                 (continuing ? "; continuing the copy recorded in " + mapPath.string() : ""));
  // The control is reset before use and registered as the cancel target only while Run executes.
  // It is cleared right after, so a later cancel reaches nothing.
  JobControl control;
  control.Reset();
  ImageJob job(view, control);
  SetCancelTarget(&control);
  int code = job.Run(input);
  SetCancelTarget(nullptr);
  view.EndLine();
  // A mapped copy reports from the rescue state; everything below reports on the plain copier.
  if (withMap) return ReportRescue(job, code, input);

  const ImageCopier& c = job.Copier();
  // A plain copy writes in order, so after a cancel the image holds exactly the first
  // sectorsCopied sectors.
  if (code == kJobCancelled) {
    std::cerr << "nuvarin image: cancelled; " << imagePath.string() << " holds the first " << c.sectorsCopied
              << " sectors\n";
    return kExitCancelled;
  }
  if (code != kJobFinished) {
    const int32_t rc = job.Result();
    // A read fault on a source that disappeared is told apart from an ordinary read error. Only
    // the ordinary read error suggests running again with a map named after the image.
    if (rc == kErrReadFault && c.sourceVanished) {
      std::cerr << "nuvarin image: the source went away (disconnected?) at sector " << c.errorSector << "; "
                << imagePath.string() << " holds the " << c.sectorsCopied << " sectors before it\n";
    } else if (rc == kErrReadFault) {
      std::cerr << "nuvarin image: read error at sector " << c.errorSector;
      if (c.readError != 0) std::cerr << " (" << ErrorMessage(c.readError) << ")";
      std::cerr << "; " << imagePath.string() << " holds the " << c.sectorsCopied << " sectors before it.";
      std::cerr << " Run again with --map " << imagePath.string()
                << ".map to copy around unreadable sectors (phases, retries, and a map to continue from).";
      std::cerr << "\n";
    } else {
      std::cerr << "nuvarin image: cannot create the image: " << ErrorMessage(rc) << "\n";
    }
    return kExitFailed;
  }
  // The byte size is sectorsCopied times the copier's sector size.
  std::cout << "Image written: " << imagePath.string() << " (" << c.sectorsCopied << " sectors, "
            << SizeText(static_cast<int64_t>(c.sectorsCopied * c.sectorSize)) << ")\n";
  return kExitDone;
}

}  // namespace nuvarin::cli
