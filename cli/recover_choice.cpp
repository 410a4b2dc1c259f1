/*
 * Connects recover's choice options to the finding filter and handles what follows a copy.
 * ReadChoice turns the option texts into a FindingFilter. Choose applies the filter to the scan's
 * findings through FactsOf, which uses the same ids and folders the listings print; PrintDryRun
 * shows where each chosen finding would go. RecoveryKeeper is used in order: construct it,
 * optionally call OpenReport, call Keep after each RecoverJob, then Finish. Finish closes the
 * report and returns problems as lines for the user.
 */
#include "cli/recover_choice.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "cli/scan_session.h"
#include "platform/error_codes.h"
#include "storage/text_helpers.h"

namespace fs = std::filesystem;

namespace nuvarin::cli {

// Option names without their dashes. "report" is listed here but not read by ReadChoice.
const std::set<std::string> kChoiceValueOptions = {"only", "match", "min-size", "max-size", "since", "until",
                                                   "report"};
const std::set<std::string> kChoiceFlags = {"deleted-only", "dry-run"};

bool ReadChoice(const Options& options, FindingFilter& filter, std::string& error) {
  FilterOptionTexts texts;
  texts.only = options.value("only");
  texts.match = options.value("match");
  texts.minSize = options.value("min-size");
  texts.maxSize = options.value("max-size");
  texts.since = options.value("since");
  texts.until = options.value("until");
  texts.deletedOnly = options.has("deleted-only");
  for (const char* name : {"only", "match", "min-size", "max-size", "since", "until"}) {
    // An option that is present but holds only spaces or tabs is refused before BuildFilter sees
    // it.
    if (options.has(name) && options.value(name).find_first_not_of(" \t") == std::string::npos) {
      error = std::string("--") + name + " needs a value";
      return false;
    }
  }
  return BuildFilter(texts, filter, error);
}

FindingFacts FactsOf(const FindingView& f, const AreaFolders& areas) {
  // Size, time and deletion state come from the item. The id and folder are then replaced by the
  // listing's texts, area prefixes included.
  FindingFacts facts = nuvarin::FactsOf(f.item);
  facts.id = FindingId(f, areas);
  facts.folderPath = FindingFolder(f, areas);
  return facts;
}

std::vector<JobFinding> Choose(const SearchFindings& findings, const FindingFilter& filter, const AreaFolders& areas,
                               std::vector<std::string>& unknownIds) {
  unknownIds.clear();
  // With no conditions, every finding is copied and unknownIds stays empty.
  if (filter.Empty()) return findings.Copies();
  std::vector<JobFinding> out;
  std::set<std::string> seen;
  for (const FindingView f : findings) {
    const FindingFacts facts = FactsOf(f, areas);
    // Every finding's id is recorded, matched or not. An --only id is therefore reported unknown
    // only when no finding has it, not when another condition excluded it.
    seen.insert(facts.id);
    if (filter.Matches(facts)) out.push_back(f.Copy());
  }
  for (const std::string& id : filter.ids) {
    if (!seen.count(id)) unknownIds.push_back(id);
  }
  return out;
}

void PrintDryRun(std::ostream& out, const std::vector<JobFinding>& findings, const AreaFolders& areas,
                 const fs::path& destination, RecoverLayout layout) {
  uint64_t bytes = 0;
  for (const JobFinding& f : findings) {
    const std::string folder = FindingFolder(f, areas);
    // The target path comes from RecoverJob's own path functions for the chosen layout.
    const fs::path to = layout == RecoverLayout::kByFolder ? RecoverJob::FolderPath(destination, folder, f.item)
                                                           : RecoverJob::TypePath(destination, f.item);
    out << FindingId(f, areas) << "\t" << folder << f.item.Name() << "\t" << f.item.size << "\t" << to.string()
        << "\n";
    bytes += f.item.size;
  }
  out << "Would recover " << findings.size() << " file" << (findings.size() == 1 ? "" : "s") << " ("
      << SizeText(static_cast<int64_t>(bytes)) << ") to " << destination.string()
      << "; nothing was written (--dry-run).\n";
}

RecoveryKeeper::RecoveryKeeper(fs::path destination, bool destinationCreated)
    : destination_(destination), attributes_(destination, OutputOwnerFromEnvironment(), destinationCreated) {}

int32_t RecoveryKeeper::OpenReport(const fs::path& path, const ReportSource& source) {
  report_ = std::make_unique<DfxmlReport>();
  const int32_t rc = report_->Open(path, source);
  if (rc != kOk) {
    // On failure report_ is cleared, so Keep adds no entries and Finish closes nothing.
    report_.reset();
    return rc;
  }
  reportPath_ = path;
  // A source sector size of 0 falls back to 512 for the byte runs.
  sectorSize_ = source.sectorSize ? source.sectorSize : 512;
  return kOk;
}

void RecoveryKeeper::Keep(const RecoverJob& job, const std::vector<JobFinding>& findings, const AreaFolders& areas,
                          RecoverLayout layout) {
  for (const RecoveredFile& file : job.Files()) {
    // Files whose finding index lies outside `findings` are skipped.
    if (file.finding >= findings.size()) continue;
    const JobFinding& f = findings[file.finding];
    const fs::path written = file.path;
    // Times and owner are applied before the error check, so failed files get them too.
    attributes_.FileWritten(written, f.item);
    if (file.error != kOk) continue;
    // The folder is taken without the area prefix because FoldersFound walks the engine's own
    // tree. Only the by-folder layout recreates those folders.
    const std::string itemFolder = FindingFolder(f, {});
    if (layout == RecoverLayout::kByFolder && f.target && f.target->engine && !itemFolder.empty())
      attributes_.FoldersFound(*f.target->engine, itemFolder, written.parent_path());
    if (!report_) continue;
    ReportedFile r;
    r.written = written;
    // The report name is the written path relative to the destination, both normalised. For
    // example, "/out/photo/a.jpg" under "/out" gives "photo/a.jpg".
    r.name = written.lexically_normal().lexically_relative(destination_.lexically_normal()).string();
    r.originalPath = FindingFolder(f, areas) + std::string(f.item.Name());
    r.sourceKind = SourceKindName(f.item.sourceKind);
    r.findingId = FindingId(f, areas);
    r.item = f.item;
    r.runs = KnownByteRuns(f.item, sectorSize_);
    const int32_t rc = report_->Add(r);
    // A failing Add does not stop the loop; the count and the last error are kept for Finish.
    if (rc != kOk) {
      ++reportFailures_;
      reportError_ = rc;
    }
  }
}

std::vector<std::string> RecoveryKeeper::Finish() {
  std::vector<std::string> problems;
  // The attributes are finished first. The report file is then handed to Written so it gets the
  // same treatment as recovered files.
  attributes_.Finish();
  if (report_) {
    const int32_t rc = report_->Close();
    // A close error is kept only when no Add error was recorded before it.
    if (rc != kOk && reportError_ == kOk) reportError_ = rc;
    attributes_.Written(reportPath_);
  }
  if (attributes_.Failures() != 0)
    problems.push_back("the times or the owner of " + std::to_string(attributes_.Failures()) +
                       " recovered file(s) or folder(s) could not be set: " + ErrorMessage(attributes_.LastError()));
  if (reportError_ != kOk)
    problems.push_back("the report " + reportPath_.string() + " is incomplete: " + ErrorMessage(reportError_));
  return problems;
}

}  // namespace nuvarin::cli
