/*
 * Shows a search run on the popup's worker in one of two ways: the first constructor searches
 * `targets` into the caller's `results`, the second runs the search step of a `session`. Both
 * share Setup for the form. StartJob picks the path by whether `session_` is set. On the worker,
 * `reachedEnd_` is recorded just before the end is reported. OnFinished then reads it on the
 * window's thread to decide whether to hand on kMsgSearchFinished.
 */
#include "ui/search_process_wnd.h"

#include <QSizePolicy>

#include "ui/job_texts.h"
#include "ui/window_texts.h"
#include "ui_SearchProcessWnd.h"

namespace nuvarin::ui {

CSearchProcessWnd::CSearchProcessWnd(std::vector<JobTarget*> targets, std::string pattern,
                                     SearchFindings& results, QWidget* parent)
    : CPopUpWnd(QStringLiteral("SearchProcessWnd"), QSize(450, 220), parent),
      ui_(std::make_unique<Ui::SearchProcessWnd>()),
      targets_(std::move(targets)),
      pattern_(std::move(pattern)),
      results_(&results) {
  Setup();
}

CSearchProcessWnd::CSearchProcessWnd(ScanSearchSession& session, std::string pattern, QWidget* parent)
    : CPopUpWnd(QStringLiteral("SearchProcessWnd"), QSize(450, 220), parent),
      ui_(std::make_unique<Ui::SearchProcessWnd>()),
      session_(&session),
      pattern_(std::move(pattern)) {
  Setup();
}

void CSearchProcessWnd::Setup() {
  ui_->setupUi(this);
  setFixedSize(450, 220);
  ui_->stage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ApplyTexts();
  ui_->percent->setText(PercentText("MSG1204", 0));
  connect(ui_->cancelbtn, &QPushButton::clicked, this, &CSearchProcessWnd::OnCloseRequest);
}

CSearchProcessWnd::~CSearchProcessWnd() { StopWorker(); }

void CSearchProcessWnd::StartJob() {
  StartWorker([this](IJobView& view, JobControl& control) {
    if (session_) {
      // The session notes how the search ended before it reports the end.
      EndHookView noting(view, [this] { reachedEnd_ = session_->SearchReachedEnd(); });
      session_->RunSearch(noting, control, pattern_);
      return;
    }
    // The hook's lambda reads the job through `running`, which can only be pointed at `job` after
    // `job` is built with the hook's view, so the job must exist before the hook fires.
    SearchJob* running = nullptr;
    EndHookView noting(view, [this, &running] { reachedEnd_ = running->ReachedEnd(); });
    SearchJob job(noting, control);
    running = &job;
    job.Run(targets_, pattern_, *results_);
  });
}

void CSearchProcessWnd::OnStage(const JobStage& stage) {
  ShowElided(ui_->stage, SearchStageText(stage));
  ui_->percent->setText(PercentText("MSG1204", 0));
  ui_->progress->setValue(0);
}

void CSearchProcessWnd::OnProgress(const JobProgress& p) {
  ui_->percent->setText(PercentText("MSG1204", p.percent));
  ui_->progress->setValue(p.percent);
}

void CSearchProcessWnd::OnCloseRequest() {
  if (!Running() || CancelConfirmed()) return;
  if (ConfirmCancel("MSG1205")) ui_->cancelbtn->setEnabled(false);
}

// The finish code is ignored: the window closes as cancelled only when a cancel was confirmed, and
// the message goes out whenever the search reached the end, with or without a cancel.
void CSearchProcessWnd::OnFinished(int /*code*/) {
  if (reachedEnd_) emit jobMessage(kMsgSearchFinished);
  done(CancelConfirmed() ? kJobCancelled : kJobFinished);
}

}  // namespace nuvarin::ui
