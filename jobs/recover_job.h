// The recover job: each chosen finding written by its own engine below the
// destination, sorted into group folders ("photo", "audio", ...) under a
// unique name, or under its original folder path; every file's result counted.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jobs/finding_selection.h"
#include "jobs/job_control.h"
#include "jobs/job_reporter.h"
#include "jobs/job_view.h"
#include "jobs/search_job.h"

namespace nuvarin {

enum class RecoverLayout { kByType, kByFolder };

struct RecoverFailure {
  std::string path;
  int32_t error = 0;
};

// One file the job wrote (or tried to) for finding number `finding` of the run.
struct RecoveredFile {
  size_t finding = 0;
  std::string path;
  int32_t error = 0;
};

class RecoverJob {
 public:
  RecoverJob(IJobView& view, JobControl& control) : report_(view, control) {}
  // Writes every finding (the checked findings of any number of targets) in
  // order, each through its target's engine. Every file written reports
  // OnFileDone with its result; a file that fails counts as failed and the job
  // goes on. kJobFinished, or kJobCancelled after a cancel (files written so
  // far stay, a partly written current file too).
  int Run(const std::vector<JobFinding>& findings, const std::filesystem::path& destination,
          RecoverLayout layout);
  int Run(const FindingSelection& findings, const std::filesystem::path& destination, RecoverLayout layout);
  // One single finding (the preview's Recover button): total 1.
  int RunOne(const JobFinding& finding, const std::filesystem::path& destination,
             RecoverLayout layout = RecoverLayout::kByType);
  // Final counts and the failed files; read them after the job has ended
  // (while it runs, the events carry the counts).
  const RecoverCounts& Counts() const { return counts_; }
  const std::vector<RecoverFailure>& Failures() const { return failures_; }
  // Every file written, in order, with the finding it came from (reports,
  // times and owners are applied from it once the job has ended).
  const std::vector<RecoveredFile>& Files() const { return files_; }

  // Destination of one finding: destination/<group>/<name>, made unique with
  // "(1)", "(2)", ... before the extension.
  static std::filesystem::path TypePath(const std::filesystem::path& destination, const FoundItem& item);
  // destination/<folder path>/<name> with every component made safe.
  static std::filesystem::path FolderPath(const std::filesystem::path& destination,
                                          const std::string& itemFolderPath, const FoundItem& item);
  // `path` itself when free, else stem(1).ext, stem(2).ext, ...
  static std::filesystem::path UniquePath(const std::filesystem::path& path);
  // Number of "/" in a folder path, its last character not counted.
  static uint32_t BaseDepth(const std::filesystem::path& folder);

 private:
  static int32_t OnFile(void* context, int32_t percent, int32_t weight, int32_t errorCode, const char* path);
  int RecoverAll(size_t count, const std::function<JobFinding(size_t)>& finding,
                 const std::filesystem::path& destination, RecoverLayout layout);
  void CountFile(const std::string& path, int32_t error);
  JobReporter report_;
  RecoverCounts counts_;
  std::vector<RecoverFailure> failures_;
  std::vector<RecoveredFile> files_;
  size_t current_ = 0;
};

}  // namespace nuvarin
