/*
 * Runs a job window's worker thread and carries its events to the window's thread. The worker
 * reports to a QueuedView, which first hands each event to the optional tap and then posts it
 * through Post. Deliver runs the posted call at once, or queues it in deferred_ while the cancel
 * question is open or earlier calls still wait. RunDeferred replays the queue in order once the
 * question is closed. StopWorker, which the destructor also runs, requests a cancel if the job is
 * not done and then joins the thread.
 */
#include "ui/popup_wnd.h"

#include <QMetaObject>
#include <QScreen>
#include <QShowEvent>

#include "language/language_table.h"
#include "ui/job_texts.h"
#include "ui/message_box.h"
#include "ui/window_texts.h"

namespace nuvarin::ui {

// The worker's view: every event goes to the tap (if any) on the worker
// thread, then to the window's thread as a queued call. Never blocks.
class CPopUpWnd::QueuedView : public IJobView {
 public:
  explicit QueuedView(CPopUpWnd& window) : window_(window) {}

  // Each event is captured by value in the posted lambda, because the lambda runs later on the
  // window's thread, after the worker's own object may be gone.
  void OnStage(const JobStage& stage) override {
    if (IJobView* tap = window_.tap_) tap->OnStage(stage);
    window_.Post([w = &window_, stage] { w->OnStage(stage); });
  }
  void OnProgress(const JobProgress& progress) override {
    if (IJobView* tap = window_.tap_) tap->OnProgress(progress);
    window_.Post([w = &window_, progress] { w->OnProgress(progress); });
  }
  void OnFileProgress(const std::string& path, int32_t percent, const RecoverCounts& counts) override {
    if (IJobView* tap = window_.tap_) tap->OnFileProgress(path, percent, counts);
    window_.Post([w = &window_, p = QString::fromStdString(path), percent, counts] {
      w->OnFileProgress(p, percent, counts);
    });
  }
  void OnFileDone(const std::string& path, int32_t error, const RecoverCounts& counts) override {
    if (IJobView* tap = window_.tap_) tap->OnFileDone(path, error, counts);
    window_.Post([w = &window_, p = QString::fromStdString(path), error, counts] {
      w->OnFileDone(p, error, counts);
    });
  }
  void OnFinished(int code) override {
    if (IJobView* tap = window_.tap_) tap->OnFinished(code);
    // ended_ is set before OnFinished runs, so Running() already reads false inside the window's
    // handler.
    window_.Post([w = &window_, code] {
      w->ended_ = true;
      w->OnFinished(code);
    });
  }

 private:
  CPopUpWnd& window_;
};

CPopUpWnd::CPopUpWnd(const QString& section, QSize size, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), section_(section) {
  setModal(true);
  setFixedSize(size);
  view_ = new QueuedView(*this);
}

CPopUpWnd::~CPopUpWnd() {
  StopWorker();
  delete view_;
}

void CPopUpWnd::ApplyTexts() { ApplySection(this, app::LanguageTable::Instance().Section(section_)); }

// Any earlier worker must have been joined first, since assigning over a joinable std::thread
// terminates the program. The control is reset and the flags are set before the thread starts, so
// the first event can find them.
void CPopUpWnd::StartWorker(std::function<void(IJobView&, JobControl&)> work) {
  control_.Reset();
  started_ = true;
  ended_ = false;
  worker_ = std::thread([this, work = std::move(work)] { work(*view_, control_); });
}

void CPopUpWnd::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, [this, fn = std::move(fn)]() mutable { Deliver(std::move(fn)); },
                            Qt::QueuedConnection);
}

void CPopUpWnd::Deliver(std::function<void()> fn) {
  // While the cancel question is open the window shows the job as it was when
  // the question came up; what arrives meanwhile follows in order afterwards.
  if (asking_ || !deferred_.empty()) {
    deferred_.push_back(std::move(fn));
    return;
  }
  fn();
}

void CPopUpWnd::RunDeferred() {
  while (!asking_ && !deferred_.empty()) {
    std::function<void()> fn = std::move(deferred_.front());
    deferred_.pop_front();
    fn();
  }
}

void CPopUpWnd::StopWorker() {
  if (!worker_.joinable()) return;
  if (!control_.Done()) control_.RequestCancel();
  worker_.join();
}

int CPopUpWnd::AskQuestion(const QString& text) {
  return CMessageBox::Show(CMessageBox::kQuestion, this, text, 400, 160);
}

bool CPopUpWnd::ConfirmCancel(const char* messageKey) {
  // A second request while the question is already open is answered false without asking again.
  if (asking_) return false;
  asking_ = true;
  const QString question = Message(messageKey);
  // The question counts as confirmed only on result 1 (kOk). No, Escape-free closing, and the
  // close button all give 2.
  const bool yes = nuvarin::ConfirmCancel(control_, [&] { return AskQuestion(question) == 1; });
  asking_ = false;
  if (yes) cancelConfirmed_ = true;
  // Events held back during the question follow once the caller has acted
  // on the answer.
  QMetaObject::invokeMethod(this, [this] { RunDeferred(); }, Qt::QueuedConnection);
  return yes;
}

void CPopUpWnd::ResizeCentred(QSize size) {
  setFixedSize(size);
  QRect area;
  if (QWidget* p = parentWidget()) {
    area = p->frameGeometry();
  } else if (QScreen* s = screen()) {
    area = s->availableGeometry();
  }
  if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

void CPopUpWnd::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // opened_ keeps a later re-show, for example after minimising, from starting the job a second
  // time.
  if (opened_) return;
  opened_ = true;
  // Started once the window is on the screen.
  QMetaObject::invokeMethod(this, [this] { StartJob(); }, Qt::QueuedConnection);
}

// Close and Escape do not close the dialog directly; the subclass decides, usually by asking to
// cancel the job.
void CPopUpWnd::reject() { OnCloseRequest(); }

}  // namespace nuvarin::ui
