// Shared by the job window tests: the FAT card made by a real tool once per
// program, targets scanned without a window, the answer to the next question
// box, and a tap on the worker that presses a window's cancel button at a
// chosen moment of the job.
#pragma once
#include <QDialog>
#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/job_target.h"
#include "jobs/job_view.h"
#include "jobs/search_job.h"
#include "tests/support/test_support.h"

namespace nuvarin::test {

// tests/fixtures/ui_jobs_card.sh, made once per test program: a FAT16 card
// with beach-photo.jpg, large-noise.jpg, readme-first and meeting-notes.txt,
// all deleted; originals/ holds their bytes.
struct Card {
  std::filesystem::path image;
  std::filesystem::path originals;
};
const Card& JobCard();
// A copy of the card under `dir` named `name` (its own scan logs).
std::filesystem::path CopyOfCard(const TempDir& dir, const std::string& name);

// An image target of `image`, described as the disk list would.
JobTarget ImageTarget(const std::filesystem::path& image);
// Scans `target` (deleted-file scan) without a window; true on success.
bool ScanQuietly(JobTarget& target);
// The findings of `target`'s log for every group, as the main window gets them.
std::vector<JobFinding> AllFindings(JobTarget& target);
// The finding named `name` among `findings` (nullptr when missing).
const JobFinding* FindingNamed(const std::vector<JobFinding>& findings, const std::string& name);

class CancelTap;

// The next question box that opens (on this thread) is answered: after `hold`
// the OK (true) or No (false) button is clicked. With a tap, the tap learns
// when the question is shown and when it was answered, and the answerer notes
// how many progress reports the tap saw meanwhile.
class QuestionAnswerer {
 public:
  explicit QuestionAnswerer(bool ok, std::chrono::milliseconds hold = std::chrono::milliseconds(0),
                            CancelTap* tap = nullptr, QWidget* window = nullptr);
  ~QuestionAnswerer();
  bool Answered() const { return answered_; }
  const QString& Text() const { return text_; }
  // The watched window was disabled while the question was shown.
  bool WindowDisabledWhenShown() const { return windowDisabled_; }
  // Progress reports the tap saw while the question was shown.
  size_t ProgressWhileShown() const { return progressWhileShown_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool answered_ = false;
  bool windowDisabled_ = false;
  size_t progressWhileShown_ = 0;
  QString text_;
};

// A tap on a job window's worker: records the events; at the chosen event it
// presses the window's cancel button (through the window's thread) and waits
// until the question is shown (`Until::kShown`) or answered
// (`Until::kAnswered`), so that the question comes exactly at that point of
// the job. The question itself is answered by a QuestionAnswerer.
class CancelTap : public IJobView {
 public:
  enum class At { kNever, kStage, kFirstProgress, kFirstFileDone };
  enum class Until { kShown, kAnswered };

  CancelTap(QDialog& window, const QString& cancelButton, At at, size_t stageIndex = 0,
            Until until = Until::kAnswered);

  // Called by the answerer: the question is shown / has been answered.
  void QuestionShown();
  void QuestionAnswered();

  void OnStage(const JobStage& stage) override;
  void OnProgress(const JobProgress& progress) override;
  void OnFileProgress(const std::string&, int32_t, const RecoverCounts&) override {}
  void OnFileDone(const std::string& path, int32_t error, const RecoverCounts& counts) override;
  void OnFinished(int code) override;

  std::vector<JobStage> Stages();
  // Progress reports seen in the stage with index `stageIndex` (counted per
  // stage event).
  size_t ProgressInStage(size_t stageEvent);
  size_t ProgressCount() const { return progress_.load(); }
  bool Finished() const { return finished_.load(); }
  bool Pressed() const { return pressed_; }

 private:
  void Press();
  QDialog& window_;
  QString cancelButton_;
  At at_;
  size_t stageIndex_;
  Until until_;
  bool pressed_ = false;  // worker side only
  std::promise<void> shown_, answered_;
  std::atomic<size_t> progress_{0};
  std::atomic<bool> finished_{false};
  std::mutex m_;
  std::vector<JobStage> stages_;
  std::vector<size_t> progressPerStage_;
};

// exec() of `window` with a watchdog: the close code, or -1 when the window
// had not closed after `limit` (it is then closed by force).
int ExecWithin(QDialog& window, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace nuvarin::test
