// The part that `scan` and `recover` share: the target, the mode, the chosen
// file groups, then the scan job and the search job.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "cli/listing.h"
#include "cli/options.h"
#include "cli/targets.h"
#include "cli/terminal_view.h"
#include "jobs/scan_session.h"
#include "storage/file_type_groups.h"

namespace nuvarin::cli {

// Options that scan and recover both take ("--partition N" picks one area of
// a whole-disk image).
extern const std::set<std::string> kSessionValueOptions;
extern const std::set<std::string> kSessionFlags;

class ScanSession {
 public:
  explicit ScanSession(TerminalView& view) : view_(view) {}
  // Reads TARGET, --mode, --types, --resume/--fresh. Returns an exit code
  // (kExitDone when the session is ready to run).
  int Prepare(const Options& options);
  // Scans and searches. Returns kExitDone, kExitFailed or kExitCancelled
  // (a cancelled scan still has its findings searched).
  int Run();
  // Before Run: a finished earlier scan of the same unchanged area in the
  // same mode is used instead of a new one (recover; --rescan says no).
  void ReuseFinishedScans(bool reuse) { reuse_ = reuse; }

  // The first (often the only) area.
  JobTarget& Target() { return *targets_.front(); }
  // Every area scanned: one, or each partition (and in a deep scan each gap)
  // of a whole-disk image.
  const std::vector<std::unique_ptr<JobTarget>>& Targets() const { return targets_; }
  // The folders that keep each area's findings apart; empty for one area.
  const AreaFolders& Folders() const { return folders_; }
  const SearchFindings& Findings() const { return session_.Findings(); }
  const std::vector<FileGroup>& Groups() const { return groups_; }
  bool Professional() const { return professional_; }
  const AreaFacts& Facts() const { return facts_; }
  bool Cancelled() const { return session_.Cancelled(); }
  // What the scans could not read or decode.
  ScanReport Report() const { return session_.Report(); }

 private:
  // Reads the areas of the target named on the command line; an exit code.
  int PrepareAreas(const Options& options, const std::string& mode);
  // Says which earlier scans stand for new ones, and why a found one does not.
  void TellReuse(const ScanPlan& plan);
  TerminalView& view_;
  std::vector<std::unique_ptr<JobTarget>> targets_;
  AreaFolders folders_;
  AreaFacts facts_;
  std::vector<FileGroup> groups_;
  ScanSearchSession session_;
  bool professional_ = false;
  bool reuse_ = false;
};

// Engine name of a finding for listings ("fast-ntfs", "fast-fat", ...).
const char* SourceKindName(uint32_t sourceKind);

}  // namespace nuvarin::cli
