/*
 * Finds files with a scan, or reuses a finished one, and writes the chosen findings to a
 * destination folder. The options are checked first and the ScanSession is prepared. The
 * destination is tested against the scanned area before it is created. Then the scan runs,
 * findings are picked with the filter, an optional DFXML report is opened, and RecoverJob writes
 * the findings in batches, one per area folder of a whole-disk image. RecoveryKeeper collects what
 * each batch wrote, and its Finish returns any problems. A destination folder that this run
 * created and left empty is removed on the early exits.
 */
#include <iostream>
#include <system_error>

#include "cli/commands.h"
#include "cli/recover_choice.h"
#include "cli/scan_session.h"
#include "disks/area_resolver.h"
#include "jobs/recover_job.h"
#include "jobs/scan_job.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "storage/recover_options.h"

namespace fs = std::filesystem;

namespace nuvarin::cli {

int CmdRecover(const std::vector<std::string>& args) {
  // The accepted options are the session's and the finding-choice options plus this command's own.
  std::set<std::string> values = kSessionValueOptions;
  values.insert({"to", "layout"});
  values.insert(kChoiceValueOptions.begin(), kChoiceValueOptions.end());
  std::set<std::string> flags = kSessionFlags;
  flags.insert({"allow-same-device", "rescan", "raw-encrypted"});
  flags.insert(kChoiceFlags.begin(), kChoiceFlags.end());
  Options options(args, values, flags);
  if (!options.ok()) {
    std::cerr << "nuvarin recover: " << options.error() << "\n";
    return kExitUsage;
  }
  if (options.value("to").empty()) {
    std::cerr << "nuvarin recover: give the destination folder with --to DIR\n";
    return kExitUsage;
  }
  // The layout defaults to "types" when --layout is not given.
  std::string layoutWord = options.value("layout", "types");
  RecoverLayout layout;
  if (layoutWord == "types") {
    layout = RecoverLayout::kByType;
  } else if (layoutWord == "folders") {
    layout = RecoverLayout::kByFolder;
  } else {
    std::cerr << "nuvarin recover: --layout is types or folders\n";
    return kExitUsage;
  }

  FindingFilter filter;
  std::string choiceError;
  if (!ReadChoice(options, filter, choiceError)) {
    std::cerr << "nuvarin recover: " << choiceError << "\n";
    return kExitUsage;
  }
  const bool dryRun = options.has("dry-run");
  // These combinations are rejected before any scanning or writing starts.
  if (dryRun && options.has("report")) {
    std::cerr << "nuvarin recover: --report lists the files a recovery writes; a --dry-run writes none\n";
    return kExitUsage;
  }
  if (options.has("report") && options.value("report").empty()) {
    std::cerr << "nuvarin recover: --report takes the file the DFXML report is written to\n";
    return kExitUsage;
  }
  if (options.has("rescan") && options.has("resume")) {
    std::cerr << "nuvarin recover: --rescan and --resume exclude each other\n";
    return kExitUsage;
  }

  TerminalView view;
  ScanSession session(view);
  int code = session.Prepare(options);
  if (code != kExitDone) return code;
  // Right after a scan of the same target its logs are used; --rescan scans
  // again (and starts an unfinished deep scan afresh).
  session.ReuseFinishedScans(!options.has("rescan"));
  if (options.has("rescan")) view.SetResumeAnswer(0);

  std::error_code ec;
  // The path is made absolute and normalized so the on-area test and the messages see the same
  // form. A failure in ec is not checked.
  fs::path destination = fs::absolute(options.value("to"), ec).lexically_normal();
  // Checked before the folder is made: making it would already write there.
  if (!session.Target().area.IsImage() && !options.has("allow-same-device") &&
      DestinationOnScannedArea(session.Target().area, destination)) {
    std::cerr << "nuvarin recover: the destination " << destination.string() << " lies on "
              << session.Target().description
              << ", the area being recovered. Writing there can overwrite the very files you want back. "
                 "Choose a folder on another disk (or pass --allow-same-device if you accept the risk).\n";
    return kExitFailed;
  }
  // A dry run acts as if the folder already existed. Nothing is created, destinationCreated stays
  // false, and so an existing folder is never removed.
  int32_t rc = dryRun ? kErrAlreadyExists : platform::CreateFolders(destination);
  const bool destinationCreated = rc == kOk;
  // An existing folder is accepted as the destination.
  if (rc != kOk && rc != kErrAlreadyExists) {
    std::cerr << "nuvarin recover: cannot create the destination " << destination.string() << ": "
              << ErrorMessage(rc) << "\n";
    return kExitFailed;
  }

  // A destination this run made and left empty is taken away again.
  auto dropEmptyDestination = [&] {
    // Removes the folder only if this run created it and it is still empty. Errors from the
    // removal are ignored.
    if (destinationCreated && fs::is_empty(destination, ec)) fs::remove(destination, ec);
  };
  int scanCode = session.Run();
  if (scanCode == kExitCancelled) {
    std::cerr << "nuvarin recover: cancelled before recovery; nothing was written.\n";
    dropEmptyDestination();
    return kExitCancelled;
  }

  std::vector<std::string> unknownIds;
  // Choose returns the chosen findings and lists any requested id that matches no finding. A
  // single unknown id stops the run before anything is written.
  const std::vector<JobFinding> chosen = Choose(session.Findings(), filter, session.Folders(), unknownIds);
  for (const std::string& id : unknownIds) {
    std::cerr << "nuvarin recover: no finding has the id " << id << " in this scan"
              << (options.has("types") ? " among the types chosen with --types" : "") << "; `nuvarin scan "
              << options.positional()[0] << " --list` shows the ids (the last column)\n";
  }
  if (!unknownIds.empty()) {
    std::cerr << "nuvarin recover: nothing was recovered\n";
    dropEmptyDestination();
    return kExitFailed;
  }
  // The count is shown only when some choice condition was given.
  if (!filter.Empty()) {
    std::cerr << "Chose " << chosen.size() << " of " << session.Findings().size() << " findings.\n";
    if (chosen.empty() && !session.Findings().empty())
      std::cerr << "nuvarin recover: no finding meets the conditions; `nuvarin scan " << options.positional()[0]
                << " --list` shows each finding's folder, name, size and date\n";
  }
  if (dryRun) {
    PrintDryRun(std::cout, chosen, session.Folders(), destination, layout);
    // A dry run after a scan that did not complete still prints its plan but exits as failed.
    return scanCode == kExitDone ? kExitDone : kExitFailed;
  }

  RecoveryKeeper keeper(destination, destinationCreated);
  if (options.has("report")) {
    const fs::path reportPath = fs::absolute(options.value("report"), ec);
    ReportSource source;
    const ScanTarget& area = session.Target().area;
    // The report names the image file for an image, and the target's description otherwise.
    source.path = area.IsImage() ? area.imagePath.string() : session.Target().description;
    source.sectorSize = session.Facts().sectorSize;
    source.commandLine = "nuvarin recover";
    for (const std::string& a : args) source.commandLine += " " + a;
    const int32_t reportRc = keeper.OpenReport(reportPath, source);
    if (reportRc != kOk) {
      std::cerr << "nuvarin recover: cannot write the report " << reportPath.string() << ": "
                << ErrorMessage(reportRc) << "; nothing was recovered\n";
      dropEmptyDestination();
      return kExitFailed;
    }
  }

  // Each area of a whole-disk image keeps its findings in a folder of its own.
  std::vector<std::pair<fs::path, std::vector<JobFinding>>> batches;
  // Without area folders everything forms one batch in the destination itself. Otherwise each
  // target that has a folder gets a subfolder holding just its own findings.
  if (session.Folders().empty()) {
    batches.emplace_back(destination, chosen);
  } else {
    for (const auto& target : session.Targets()) {
      auto folder = session.Folders().find(target.get());
      if (folder == session.Folders().end()) continue;
      std::vector<JobFinding> own;
      for (const JobFinding& f : chosen) {
        if (f.target == target.get()) own.push_back(f);
      }
      batches.emplace_back(destination / folder->second, std::move(own));
    }
  }
  // Encrypted files are copied as their encrypted bytes only when asked.
  RecoverOptions recoverOptions;
  recoverOptions.rawEncrypted = options.has("raw-encrypted");
  for (const auto& target : session.Targets()) {
    // Only engines that implement IRecoverOptions are given the raw-encrypted setting.
    if (auto* engine = dynamic_cast<IRecoverOptions*>(target->engine.get())) engine->SetRecoverOptions(recoverOptions);
  }
  RecoverCounts counts;
  std::vector<RecoverFailure> failures;
  int jobCode = kJobFinished;
  for (const auto& [folder, findings] : batches) {
    // An empty batch starts no job and leaves jobCode as it was.
    if (findings.empty()) continue;
    // Each batch gets a fresh control, registered for cancelling only while its job runs.
    JobControl control;
    SetCancelTarget(&control);
    RecoverJob job(view, control);
    jobCode = job.Run(findings, folder, layout);
    SetCancelTarget(nullptr);
    view.EndLine();
    // The keeper records every batch that ran, including a cancelled one, so the files written
    // before the cancel reach the report.
    keeper.Keep(job, findings, session.Folders(), layout);
    counts.processed += job.Counts().processed;
    counts.failed += job.Counts().failed;
    failures.insert(failures.end(), job.Failures().begin(), job.Failures().end());
    // A cancel ends the loop, and the remaining batches are not started.
    if (jobCode == kJobCancelled) break;
  }

  const std::vector<std::string> problems = keeper.Finish();
  // Recovered files are processed minus failed: 10 processed with 2 failed prints "Recovered 8 of
  // 10 files ... (2 failed)".
  std::cout << "Recovered " << (counts.processed - counts.failed) << " of " << counts.processed
            << " file" << (counts.processed == 1 ? "" : "s") << " to " << destination.string();
  if (counts.failed) std::cout << " (" << counts.failed << " failed)";
  std::cout << "\n";
  for (const RecoverFailure& f : failures) {
    std::cout << "  failed: " << f.path << ": " << ErrorMessage(f.error) << "\n";
  }
  if (options.has("report"))
    std::cout << "Report: " << keeper.Reported() << " file" << (keeper.Reported() == 1 ? "" : "s") << " in "
              << fs::absolute(options.value("report"), ec).string() << "\n";
  for (const std::string& p : problems) std::cerr << "nuvarin recover: " << p << "\n";
  // A cancel is reported after the summary so the partial counts are still shown.
  if (jobCode == kJobCancelled) {
    std::cerr << "nuvarin recover: cancelled; the files written so far are kept.\n";
    return kExitCancelled;
  }
  // Any failed file, an incomplete scan or a problem from the keeper makes the exit kExitFailed.
  if (counts.failed || scanCode != kExitDone || !problems.empty()) return kExitFailed;
  return kExitDone;
}

}  // namespace nuvarin::cli
