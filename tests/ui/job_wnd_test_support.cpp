/*
 * Helpers for the job window tests. A global environment points the language table at copies of
 * the shipped language files before any test runs. JobCard builds the card once; CopyOfCard,
 * ImageTarget, ScanQuietly and AllFindings yield scanned targets and findings without a window.
 * QuestionAnswerer polls the GUI thread for a question box and answers it after a delay.
 * CancelTap, running on the worker, presses cancel through a queued call and blocks until the
 * answerer reports the question shown or answered.
 */
#include "tests/ui/job_wnd_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QTimer>

#include "language/language_table.h"
#include "jobs/scan_job.h"
#include "storage/file_type_groups.h"
#include "tests/ui/ui_test_support.h"
#include "ui/message_box.h"

namespace fs = std::filesystem;

namespace nuvarin::test {

namespace {

// The program's own language files, in a folder of this test program.
class ShippedLanguages : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>("ui-jobs-lang");
    CopyShippedLanguages(dir_->path());
    app::LanguageTable::UseFolder(Q(dir_->path()));
  }

 private:
  std::unique_ptr<TempDir> dir_;
};
// Registered during static initialisation so SetUp runs before the first test; the variable only
// forces that.
const auto* const kShippedLanguages = ::testing::AddGlobalTestEnvironment(new ShippedLanguages);

}  // namespace

const Card& JobCard() {
  // Allocated once and never deleted, so the card's folder outlives the static Card and every
  // test.
  static TempDir* dir = new TempDir("ui-jobs-card");  // lives as long as the program
  // Runs on the first call only; a failing script is reported, but the Card is still returned.
  static Card card = [] {
    Card c;
    c.image = *dir / "card.img";
    c.originals = *dir / "originals";
    CommandResult made = RunCommand(ShellQuote(FixtureScript("ui_jobs_card.sh").string()) + " " +
                                    ShellQuote(c.image.string()) + " " + ShellQuote(c.originals.string()));
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return c;
  }();
  return card;
}

fs::path CopyOfCard(const TempDir& dir, const std::string& name) {
  fs::path copy = dir / name;
  // Overwriting lets a name be reused within the same folder.
  fs::copy_file(JobCard().image, copy, fs::copy_options::overwrite_existing);
  return copy;
}

JobTarget ImageTarget(const fs::path& image) {
  JobTarget t;
  t.area.imagePath = image;
  t.description = "image " + image.string();
  return t;
}

bool ScanQuietly(JobTarget& target) {
  NullJobView quiet;
  JobControl control;
  // Success needs both a finished job and a zero scan result.
  return ScanJob(quiet, control).Run({&target}, false) == kJobFinished && target.scanResult == 0;
}

std::vector<JobFinding> AllFindings(JobTarget& target) {
  NullJobView quiet;
  JobControl control;
  SearchFindings found;
  SearchJob(quiet, control)
      .Run({&target},
           PatternForGroups({FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo, FileGroup::kDocument,
                             FileGroup::kArchive, FileGroup::kOthers}),
           found);
  return found.Copies();
}

const JobFinding* FindingNamed(const std::vector<JobFinding>& findings, const std::string& name) {
  for (const JobFinding& f : findings) {
    // First exact name match; the pointer is valid only while `findings` lives.
    if (std::string(f.item.Name()) == name) return &f;
  }
  return nullptr;
}

// ---- QuestionAnswerer ----

namespace {

// The question box on top, if one is open.
ui::CMessageBox* OpenQuestion() {
  auto* box = qobject_cast<ui::CMessageBox*>(QApplication::activeModalWidget());
  // Only question boxes count; any other modal widget or box kind yields nullptr.
  return box && box->BoxKind() == ui::CMessageBox::kQuestion ? box : nullptr;
}

QString QuestionText(ui::CMessageBox* box) {
  auto* label = box->findChild<QLabel*>(QStringLiteral("message"));
  return label ? label->text() : QString();
}

void ClickAnswer(ui::CMessageBox* box, bool ok) {
  auto* button = box->findChild<QAbstractButton*>(ok ? QStringLiteral("okbtn") : QStringLiteral("cancelbtn"));
  EXPECT_NE(button, nullptr);
  if (button) button->click();
}

}  // namespace

struct QuestionAnswerer::Impl {
  QTimer poll;
};

QuestionAnswerer::QuestionAnswerer(bool ok, std::chrono::milliseconds hold, CancelTap* tap, QWidget* window)
    : impl_(std::make_unique<Impl>()) {
  impl_->poll.setInterval(5);
  QObject::connect(&impl_->poll, &QTimer::timeout, [this, ok, hold, tap, window] {
    ui::CMessageBox* box = OpenQuestion();
    // A box may exist before it is shown; polling goes on until it is visible.
    if (!box || !box->isVisible()) return;
    // Stopping here means each answerer handles one question.
    impl_->poll.stop();
    text_ = QuestionText(box);
    if (window) windowDisabled_ = !window->isEnabled();
    // The count at showing time, subtracted after the hold, gives ProgressWhileShown.
    const size_t before = tap ? tap->ProgressCount() : 0;
    if (tap) tap->QuestionShown();
    // With `box` as context the answer is dropped if the box is destroyed first.
    QTimer::singleShot(hold, box, [this, box, ok, tap, before] {
      if (tap) progressWhileShown_ = tap->ProgressCount() - before;
      answered_ = true;
      ClickAnswer(box, ok);
      // Signalled after the click, so a tap waiting with Until::kAnswered resumes only once the
      // answer is given.
      if (tap) tap->QuestionAnswered();
    });
  });
  impl_->poll.start();
}

QuestionAnswerer::~QuestionAnswerer() = default;

// ---- CancelTap ----

CancelTap::CancelTap(QDialog& window, const QString& cancelButton, At at, size_t stageIndex, Until until)
    : window_(window), cancelButton_(cancelButton), at_(at), stageIndex_(stageIndex), until_(until) {}

void CancelTap::QuestionShown() { shown_.set_value(); }
void CancelTap::QuestionAnswered() { answered_.set_value(); }

void CancelTap::Press() {
  // Only the first matching event presses.
  if (pressed_) return;
  pressed_ = true;
  auto* button = window_.findChild<QAbstractButton*>(cancelButton_);
  EXPECT_NE(button, nullptr) << cancelButton_.toStdString();
  if (!button) return;
  // Queued so the click runs on the window's thread, not the worker's.
  QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
  auto waitFor = until_ == Until::kShown ? shown_.get_future() : answered_.get_future();
  // Blocks the worker up to 30 s; on timeout the failure is reported and the job goes on.
  EXPECT_EQ(waitFor.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

void CancelTap::OnStage(const JobStage& stage) {
  {
    std::lock_guard<std::mutex> g(m_);
    stages_.push_back(stage);
    // One counter per stage event; progress before the first stage is counted only in progress_.
    progressPerStage_.push_back(0);
  }
  if (at_ == At::kStage && stage.targetIndex == stageIndex_) Press();
}

void CancelTap::OnProgress(const JobProgress&) {
  ++progress_;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!progressPerStage_.empty()) ++progressPerStage_.back();
  }
  if (at_ == At::kFirstProgress) Press();
}

void CancelTap::OnFileDone(const std::string&, int32_t, const RecoverCounts&) {
  if (at_ == At::kFirstFileDone) Press();
}

void CancelTap::OnFinished(int) { finished_ = true; }

std::vector<JobStage> CancelTap::Stages() {
  std::lock_guard<std::mutex> g(m_);
  return stages_;
}

size_t CancelTap::ProgressInStage(size_t stageEvent) {
  std::lock_guard<std::mutex> g(m_);
  // An index past the recorded stages yields 0.
  return stageEvent < progressPerStage_.size() ? progressPerStage_[stageEvent] : 0;
}

// ---- ExecWithin ----

int ExecWithin(QDialog& window, std::chrono::milliseconds limit) {
  bool timedOut = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    timedOut = true;
    // An open question is rejected first so its nested loop ends, then the window is closed with
    // -1.
    if (ui::CMessageBox* box = OpenQuestion()) box->reject();
    window.done(-1);
  });
  watchdog.start(limit);
  int code = window.exec();
  // After a timeout -1 is returned whatever code exec gave.
  return timedOut ? -1 : code;
}

}  // namespace nuvarin::test
