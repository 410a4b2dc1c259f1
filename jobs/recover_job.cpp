/*
 * Writes a run of findings to disk, one at a time. RecoverAll resets the counts and lists, reports
 * a stage, and chooses each finding's path by layout. Holding EngineGate, it installs OnFile as
 * the engine's progress callback and calls RecoverItem. OnFile sends progress to the reporter and
 * hands a file's final result to CountFile. CountFile records the file in `files_` under the index
 * `current_` and adds it to the failures if its error is non-zero. A cancel ends the run with
 * kJobCancelled.
 */
#include "jobs/recover_job.h"

#include <mutex>
#include <system_error>

#include "jobs/callback_guard.h"
#include "jobs/engine_gate.h"
#include "jobs/scan_job.h"
#include "storage/file_type_groups.h"
#include "storage/recovered_output.h"

namespace fs = std::filesystem;

namespace nuvarin {

void RecoverJob::CountFile(const std::string& path, int32_t error) {
  // Every file adds to `processed`, but only a non-zero error adds to `failed` and `failures_`.
  ++counts_.processed;
  files_.push_back(RecoveredFile{current_, path, error});
  if (error != 0) {
    ++counts_.failed;
    failures_.push_back(RecoverFailure{path, error});
  }
  report_.FileDone(path, error, counts_);
}

int32_t RecoverJob::OnFile(void* context, int32_t percent, int32_t weight, int32_t errorCode, const char* path) {
  auto* self = static_cast<RecoverJob*>(context);
  // A cancel is checked first, so the engine gets kCancelCode in answer to its next report.
  if (self->report_.Check() != 0) return kCancelCode;
  // Weight scales the percentage, computed in 64 bits: percent 80 at weight 100 shows 80. Only a
  // value of exactly 100 counts the file as done.
  int32_t shown = static_cast<int32_t>(static_cast<int64_t>(percent) * weight / 100);
  std::string where = path ? path : "";
  if (shown == 100) {
    self->CountFile(where, errorCode);
    return 0;
  }
  return self->report_.FileProgress(where, shown, self->counts_);
}

fs::path RecoverJob::UniquePath(const fs::path& path) {
  std::error_code ec;
  // symlink_status tests the entry itself, so a dangling link also counts as taken.
  if (!fs::exists(fs::symlink_status(path, ec))) return path;
  const fs::path folder = path.parent_path();
  const std::string stem = path.stem().string();
  const std::string ext = path.extension().string();
  // For "a.jpg" this tries "a(1).jpg", then "a(2).jpg", and so on. If every number up to 999999 is
  // taken, the original path is returned.
  for (uint32_t n = 1; n < 1000000; ++n) {
    fs::path candidate = folder / (stem + "(" + std::to_string(n) + ")" + ext);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return path;
}

fs::path RecoverJob::TypePath(const fs::path& destination, const FoundItem& item) {
  // The group folder is chosen from the name after it has been made safe.
  std::string name = SafeComponentName(item.Name());
  return UniquePath(destination / GroupFolderName(GroupOfName(name)) / name);
}

fs::path RecoverJob::FolderPath(const fs::path& destination, const std::string& itemFolderPath,
                                const FoundItem& item) {
  fs::path out = destination;
  size_t start = 0;
  // Splitting on '/' skips empty pieces: "/DCIM//2020/" gives only DCIM and 2020, each made safe.
  while (start < itemFolderPath.size()) {
    size_t slash = itemFolderPath.find('/', start);
    if (slash == std::string::npos) slash = itemFolderPath.size();
    if (slash > start) out /= SafeComponentName(std::string_view(itemFolderPath).substr(start, slash - start));
    start = slash + 1;
  }
  return UniquePath(out / SafeComponentName(item.Name()));
}

uint32_t RecoverJob::BaseDepth(const fs::path& folder) {
  std::string s = folder.string();
  // The last character is dropped before counting, so "/mnt/out/" and "/mnt/out" both give 2.
  if (!s.empty()) s.pop_back();
  uint32_t n = 0;
  for (char c : s) n += (c == '/');
  return n;
}

int RecoverJob::Run(const std::vector<JobFinding>& findings, const fs::path& destination, RecoverLayout layout) {
  return RecoverAll(findings.size(), [&findings](size_t i) { return findings[i]; }, destination, layout);
}

int RecoverJob::Run(const FindingSelection& findings, const fs::path& destination, RecoverLayout layout) {
  return RecoverAll(findings.size(), [&findings](size_t i) { return findings[i]; }, destination, layout);
}

int RecoverJob::RunOne(const JobFinding& finding, const fs::path& destination, RecoverLayout layout) {
  return RecoverAll(1, [&finding](size_t) { return finding; }, destination, layout);
}

// Findings come one at a time, so that a large selection is never copied
// whole.
int RecoverJob::RecoverAll(size_t count, const std::function<JobFinding(size_t)>& finding,
                           const fs::path& destination, RecoverLayout layout) {
  // Counts, failures and files are reset for each run, so Counts(), Failures() and Files()
  // describe only the latest one.
  counts_ = RecoverCounts{};
  counts_.total = count;
  failures_.clear();
  files_.clear();
  const uint32_t baseDepth = BaseDepth(destination);
  JobStage stage;
  stage.job = JobKind::kRecover;
  stage.path = destination.string();
  stage.count = count;
  report_.Stage(stage);
  for (size_t i = 0; i < count; ++i) {
    const JobFinding f = finding(i);
    current_ = i;
    // A finding without a target or engine is counted as failed with kErrInvalidParameter, and the
    // run goes on.
    if (!f.target || !f.target->engine) {
      CountFile(std::string(f.item.Name()), kErrInvalidParameter);
      continue;
    }
    IFileRecoveryParse& engine = *f.target->engine;
    fs::path path;
    if (layout == RecoverLayout::kByFolder) {
      std::string folder;
      {
        // Reading the item's folder also goes through the engine, so it takes the same gate.
        std::lock_guard<std::mutex> turn(EngineGate());
        engine.GetItemPath(&f.item, folder);
      }
      path = FolderPath(destination, folder, f.item);
    } else {
      path = TypePath(destination, f.item);
    }
    // A 0% report is sent before writing, so a cancel stops the run before this file is touched.
    if (report_.FileProgress(path.string(), 0, counts_) == kCancelCode) return report_.Finish(kJobCancelled);
    // This snapshot lets the step after RecoverItem tell whether OnFile already counted the file.
    uint64_t before = counts_.processed;
    int32_t rc = kErrInvalidParameter;
    {
      // The desktop program's preview may be reading through this engine on
      // its own worker: the two take turns, a finding at a time.
      std::lock_guard<std::mutex> turn(EngineGate());
      ProgressCallbackGuard unhook(&engine);
      // A non-zero answer ends the loop: the job still returns kJobFinished, and the remaining
      // findings are neither written nor counted.
      if (engine.SetProgressCallback(nullptr, &RecoverJob::OnFile, this, 100) != 0) break;
      rc = engine.RecoverItem(&f.item, path, baseDepth);
    }
    // This catches a cancel during RecoverItem even when the engine returned a normal code.
    if (rc == kCancelCode || report_.Control().Cancelled()) return report_.Finish(kJobCancelled);
    // An engine that ended without a per-file report (it could not even start
    // the file) still gets its file counted, so that no failure goes unseen.
    if (counts_.processed == before) CountFile(path.string(), rc);
  }
  return report_.Finish(kJobFinished);
}

}  // namespace nuvarin
