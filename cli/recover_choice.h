// What `nuvarin recover` writes besides the files: the choice of findings
// (--only, --match, sizes, dates, --deleted-only), the list of a dry run,
// and after the copy the files' own times, their owner under sudo and the
// DFXML report (--report).
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/listing.h"
#include "cli/options.h"
#include "jobs/finding_filter.h"
#include "jobs/recover_job.h"
#include "storage/dfxml_report.h"
#include "storage/output_attributes.h"

namespace nuvarin::cli {

// Options of the choice and the report.
extern const std::set<std::string> kChoiceValueOptions;
extern const std::set<std::string> kChoiceFlags;

// Reads the choice options; false with a message for the user.
bool ReadChoice(const Options& options, FindingFilter& filter, std::string& error);

// What the filter looks at of a finding, as the listings show it.
FindingFacts FactsOf(const FindingView& finding, const AreaFolders& areas);

// The findings the filter lets through, in order; `unknownIds` receives the
// ids of --only that no finding has.
std::vector<JobFinding> Choose(const SearchFindings& findings, const FindingFilter& filter,
                               const AreaFolders& areas, std::vector<std::string>& unknownIds);

// --dry-run: one line per finding that would be written, and where.
void PrintDryRun(std::ostream& out, const std::vector<JobFinding>& findings, const AreaFolders& areas,
                 const std::filesystem::path& destination, RecoverLayout layout);

// Applies the originals' times and the sudo user's ownership to what a
// recovery wrote, and writes the DFXML report when one was asked for.
class RecoveryKeeper {
 public:
  RecoveryKeeper(std::filesystem::path destination, bool destinationCreated);
  // Opens the report; an error code (the message is the caller's).
  int32_t OpenReport(const std::filesystem::path& path, const ReportSource& source);
  // After one job over `findings` (each finding's files in job.Files()),
  // written with `layout`.
  void Keep(const RecoverJob& job, const std::vector<JobFinding>& findings, const AreaFolders& areas,
            RecoverLayout layout);
  // Sets the folders' times and ends the report. Problems as lines for the user.
  std::vector<std::string> Finish();
  uint64_t Reported() const { return report_ ? report_->FilesReported() : 0; }

 private:
  std::filesystem::path destination_;
  OutputAttributes attributes_;
  std::unique_ptr<DfxmlReport> report_;
  std::filesystem::path reportPath_;
  uint64_t reportFailures_ = 0;
  int32_t reportError_ = 0;
  uint32_t sectorSize_ = 512;
};

}  // namespace nuvarin::cli
