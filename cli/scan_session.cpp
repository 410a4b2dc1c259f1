/*
 * Turns the scan options of the command line into a list of areas and runs one scan-and-search
 * session over them. Prepare reads the mode, file groups, resume answer and scan-log folder, then
 * PrepareAreas resolves TARGET. It either splits a whole-disk image into its partitions and gaps
 * or keeps the one target, and probes each area, dropping those this mode cannot read. Run hands
 * the areas to the ScanSearchSession and first runs its scan job, then its search job, each under
 * its own JobControl that Ctrl-C cancels. Prepare must have returned kExitDone before Run or
 * Target() is called, since both rely on targets_ being filled.
 */
#include "cli/scan_session.h"

#include <iostream>

#include "cli/commands.h"
#include "deepscan/engine_factory.h"
#include "disks/image_layout.h"
#include "jobs/scan_job.h"
#include "jobs/volume_space.h"
#include "platform/error_codes.h"
#include "platform/paths.h"

namespace nuvarin::cli {

const std::set<std::string> kSessionValueOptions = {"mode", "types", "partition", "scan-logs"};
const std::set<std::string> kSessionFlags = {"resume", "fresh"};

// Finding source codes that are not listed here come out as "unknown" rather than failing.
const char* SourceKindName(uint32_t sourceKind) {
  switch (sourceKind) {
    case kSourceFastNtfs: return "fast-ntfs";
    case kSourceFastFat: return "fast-fat";
    case kSourceNtfsRecordSearch: return "ntfs-records";
    case kSourceFatDirectorySearch: return "fat-directories";
    case kSourceSignature: return "signature";
    case kSourceFastExfat: return "fast-exfat";
    case kSourceExfatDirectorySearch: return "exfat-directories";
    case kSourceFastExt4: return "fast-ext4";
    case kSourceExt4Search: return "ext4-records";
    default: return "unknown";
  }
}

namespace {

// An empty list means every group. Otherwise each comma-separated word must name a group, and
// repeats are dropped in first-seen order: "video,photo,video" gives video, photo. The `<=` lets
// the last word, which has no comma after it, be read. After it `start` becomes size()+1 and the
// loop stops.
bool ParseTypes(const std::string& list, std::vector<FileGroup>& groups, std::string& error) {
  groups.clear();
  if (list.empty()) {
    groups = {FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo,
              FileGroup::kDocument, FileGroup::kArchive, FileGroup::kOthers};
    return true;
  }
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string word = list.substr(start, comma - start);
    FileGroup g;
    if (!ParseGroupName(word, g)) {
      error = "unknown file type group \"" + word + "\"; use any of photo,audio,video,document,archive,other";
      return false;
    }
    bool seen = false;
    for (FileGroup have : groups) seen |= (have == g);
    if (!seen) groups.push_back(g);
    start = comma + 1;
  }
  return true;
}

}  // namespace

// The checks run before anything is opened, so a usage mistake costs no disk access.
int ScanSession::Prepare(const Options& options) {
  if (options.positional().size() != 1) {
    std::cerr << "nuvarin: give exactly one TARGET (an image file, a block device or a disk number)\n";
    return kExitUsage;
  }
  // "formatted" and "deep" both select the professional engines; the mode text itself is kept only
  // for messages.
  std::string mode = options.value("mode", "deleted");
  if (mode == "deleted") {
    professional_ = false;
  } else if (mode == "formatted" || mode == "deep") {
    professional_ = true;
  } else {
    std::cerr << "nuvarin: unknown mode \"" << mode << "\"; use deleted, formatted or deep\n";
    return kExitUsage;
  }
  std::string error;
  if (!ParseTypes(options.value("types"), groups_, error)) {
    std::cerr << "nuvarin: " << error << "\n";
    return kExitUsage;
  }
  // Checked first so that at most one of the two answers below is preset.
  if (options.has("resume") && options.has("fresh")) {
    std::cerr << "nuvarin: --resume and --fresh exclude each other\n";
    return kExitUsage;
  }
  if (options.has("resume")) view_.SetResumeAnswer(1);
  if (options.has("fresh")) view_.SetResumeAnswer(0);
  if (options.has("scan-logs")) {
    if (options.value("scan-logs").empty()) {
      std::cerr << "nuvarin: --scan-logs takes a folder\n";
      return kExitUsage;
    }
    // The log root is set here, before any area is resolved, so the plan built in Run already sees
    // it.
    platform::SetScanLogRoot(options.value("scan-logs"));
  }

  return PrepareAreas(options, mode);
}

namespace {

// Why an area cannot be scanned in this mode; empty when it can.
std::string Unavailable(const AreaFacts& facts, bool professional, const std::string& mode,
                        const std::string& description) {
  // The order matters: an available engine wins, then the professional modes get one generic
  // refusal. Only deleted mode tells a volume with no known file system apart from a known class
  // without an engine.
  if (EngineAvailable(facts.areaClass, professional)) return {};
  if (professional)
    return "the " + mode +
           " scan is not available in this version yet; use --mode deleted for a volume whose file system is "
           "intact.";
  if (facts.areaClass == AreaClass::kOther)
    return "no NTFS, FAT or ext file system starts at the beginning of " + description +
           ". If the volume was formatted or its partition table lost, run a deep scan (--mode deep).";
  return std::string(AreaClassName(facts.areaClass)) + " volumes cannot be scanned yet in this version (" +
         description + ").";
}

}  // namespace

// The base target is resolved once. For an image with a partition table it becomes the chosen
// area, or is replaced by one target per area.
int ScanSession::PrepareAreas(const Options& options, const std::string& mode) {
  std::string error;
  auto base = std::make_unique<JobTarget>();
  if (!ResolveTarget(options.positional()[0], *base, error)) {
    std::cerr << "nuvarin: " << error << "\n";
    return kExitFailed;
  }
  uint32_t number = 0;
  const bool areaChosen = options.has("partition");
  // --partition is validated before the image is read, so a bad number or a device target fails as
  // a usage error.
  if (areaChosen && !ParseAreaNumber(options.value("partition"), number)) {
    std::cerr << "nuvarin: --partition takes an area number as `nuvarin info IMAGE` lists them\n";
    return kExitUsage;
  }
  if (areaChosen && !base->area.IsImage()) {
    std::cerr << "nuvarin: --partition picks an area of a disk image file; for a disk give the partition's "
                 "device (/dev/sdb1) or its number from `nuvarin disks`\n";
    return kExitUsage;
  }

  // A whole-disk image: one of its areas, or each in turn.
  ImageLayout layout;
  // A layout that cannot be read, or one with no partitions, falls through, and the whole file is
  // scanned as one volume.
  if (base->area.IsImage() && ReadImageLayout(base->area.imagePath, layout, &ReadUnmountedFreeSpace) == kOk &&
      layout.HasPartitions()) {
    for (const auto& note : layout.notes) std::cerr << "nuvarin: " << note << "\n";
    if (areaChosen) {
      const PartitionRecord* r = layout.Record(number);
      if (!r) {
        std::cerr << "nuvarin: " << base->description << " has no partition or gap " << number
                  << "; `nuvarin info " << options.positional()[0] << "` lists them\n";
        return kExitFailed;
      }
      // The chosen area replaces the base target and then takes the single-area path below.
      TargetOfImageRecord(*r, *base);
    } else {
      for (const PartitionRecord& r : layout.records) {
        auto area = std::make_unique<JobTarget>();
        TargetOfImageRecord(r, *area);
        AreaFacts facts;
        // Each area is probed before the gap check, so a gap that cannot be opened is reported
        // even in deleted mode.
        if (!ProbeArea(*area, facts, error)) {
          std::cerr << "nuvarin: skipping " << area->description << ": " << error << "\n";
          continue;
        }
        if (r.IsGap() && !professional_) continue;  // nothing to find without a file system
        std::string why = Unavailable(facts, professional_, mode, area->description);
        if (!why.empty()) {
          std::cerr << "nuvarin: skipping " << area->description << ": " << why << "\n";
          continue;
        }
        // Facts() reports the first accepted area when several are scanned.
        if (targets_.empty()) facts_ = facts;
        folders_[area.get()] = AreaFolderName(r);
        targets_.push_back(std::move(area));
      }
      if (targets_.empty()) {
        std::cerr << "nuvarin: " << base->description << " holds no area a " << mode
                  << " scan can read; a deep scan (--mode deep) sweeps every partition and gap\n";
        return kExitFailed;
      }
      // The base target is dropped here; only the per-area targets are scanned.
      return kExitDone;
    }
  } else if (areaChosen) {
    std::cerr << "nuvarin: " << base->description
              << " holds no partition table with partitions (an image of one volume, or of an empty disk); "
                 "scan it without --partition\n";
    return kExitFailed;
  }

  if (!ProbeArea(*base, facts_, error)) {
    std::cerr << "nuvarin: " << error << "\n";
    return kExitFailed;
  }
  std::string why = Unavailable(facts_, professional_, mode, base->description);
  if (!why.empty()) {
    std::cerr << "nuvarin: " << why << "\n";
    return kExitFailed;
  }
  targets_.push_back(std::move(base));
  return kExitDone;
}

namespace {

// "2026-12-13 14:52 UTC", the times of the listings to the minute.
std::string ScanTimeText(uint64_t filetime) {
  // Keeps the first 16 characters of the listing time, its date and minute. "-" stands for an
  // unknown time.
  std::string text = FiletimeText(filetime);
  return text == "-" ? "an unknown time" : text.substr(0, 16) + " UTC";
}

const char* WhyNotReused(ScanReuse reason) {
  switch (reason) {
    case ScanReuse::kUnfinished: return "it was stopped before it finished";
    case ScanReuse::kImageWritten: return "the image file was written since";
    case ScanReuse::kAreaChanged: return "the area was written since";
    case ScanReuse::kLogsIncomplete: return "its logs are incomplete";
    case ScanReuse::kWithOthers: return "other areas of the same source are scanned again";
    default: return "it does not fit";
  }
}

}  // namespace

void ScanSession::TellReuse(const ScanPlan& plan) {
  const bool several = plan.targets.size() > 1;
  for (const PreparedScan& p : plan.targets) {
    // The area is named only when several are scanned; with one it is already clear which area is
    // meant.
    const std::string of = several ? " of " + p.target->description : "";
    if (p.reuse) {
      view_.OnMessage("Using the scan of " + ScanTimeText(p.reuseTime) + of + " (logs in " +
                      p.reuseFolder.string() + "); --rescan scans again");
    } else if (p.foundEarlier && p.earlierScan != ScanReuse::kReusable) {
      view_.OnMessage("Scanning " + p.target->description + " again: the earlier scan is not used, " +
                      WhyNotReused(p.earlierScan) + ".");
    }
  }
}

int ScanSession::Run() {
  std::vector<JobTarget*> targets;
  // The session borrows raw pointers; targets_ keeps ownership, and the pointers stay valid as
  // long as this object does.
  for (auto& t : targets_) targets.push_back(t.get());
  session_.Prepare(targets, professional_, reuse_);
  ScanPlan& plan = session_.Plan();
  // Checked before anything runs: the plan refuses when its log folder lies on an area being
  // scanned, and then nothing is scanned or written.
  if (plan.logFolderOnScannedArea) {
    std::cerr << "nuvarin: the scan-log folder " << plan.logFolder.string() << " lies on "
              << plan.refusedTarget->description
              << ", the area being scanned. Scan logs written there could overwrite the very files you want "
                 "back, so nothing was scanned or written. Choose a folder on another disk with --scan-logs DIR "
                 "(the desktop program reads "
              << platform::kScanLogsVariable << ").\n";
    return kExitFailed;
  }
  TellReuse(plan);
  // Each resumable deep scan gets its answer through SetContinue before RunScan, which is why the
  // questions come between planning and scanning.
  for (size_t i : plan.Resumable()) {
    const std::string& description = plan.targets[i].target->description;
    bool again = view_.AskContinuePrevious(description);
    plan.SetContinue(i, again);
    view_.OnMessage(again ? "Continuing the earlier deep scan of " + description + " where it stopped."
                          : "Starting a new deep scan of " + description + ".");
  }
  JobControl scanControl;
  // The scan's control is installed only while RunScan runs and is cleared straight after. A
  // Ctrl-C between the jobs therefore ends the program instead of cancelling a finished job.
  SetCancelTarget(&scanControl);
  int code = session_.RunScan(view_, scanControl);
  SetCancelTarget(nullptr);
  if (code == kJobFailed) {
    // Only the first target that was not created, or has no engine, is named; if every target
    // started, nothing extra is printed.
    for (const PreparedScan& p : plan.targets) {
      if (p.created && p.target->engine) continue;
      std::cerr << "nuvarin: could not start a scan of " << p.target->description
                << ": the area could not be opened or its first 16 KiB could not be read.\n";
      break;
    }
    return kExitFailed;
  }
  // A cancelled scan does not stop the run: its partial results still go through the search.
  if (session_.ScanCancelled()) view_.OnMessage("Scan cancelled; showing what was found so far.");

  JobControl searchControl;
  SetCancelTarget(&searchControl);
  session_.RunSearch(view_, searchControl, groups_);
  SetCancelTarget(nullptr);
  // Cancelling the search ends the run as cancelled, whatever the scans reported.
  if (session_.Cancelled()) return kExitCancelled;
  int result = kExitDone;
  for (JobTarget* t : targets) {
    // Every target with a nonzero scan result is reported, not only the first, and any one of them
    // makes the exit code kExitFailed.
    if (t->scanResult == 0) continue;
    std::cerr << "nuvarin: the scan of " << t->description << " ended with an error: "
              << ErrorMessage(t->scanResult) << " The findings listed may be incomplete.\n";
    result = kExitFailed;
  }
  return result;
}

}  // namespace nuvarin::cli
