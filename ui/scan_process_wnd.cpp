#include "ui/scan_process_wnd.h"

#include <QSizePolicy>

#include "jobs/job_reporter.h"
#include "language/message_format.h"
#include "ui/job_texts.h"
#include "ui/window_texts.h"
#include "ui_ScanProcessWnd.h"

namespace nuvarin::ui {

CScanProcessWnd::CScanProcessWnd(std::vector<JobTarget*> targets, bool professional, QWidget* parent)
    : CScanProcessWnd(*new ScanSearchSession, std::move(targets), professional, parent) {
  ownSession_.reset(session_);
}

CScanProcessWnd::CScanProcessWnd(ScanSearchSession& session, std::vector<JobTarget*> targets, bool professional,
                                 QWidget* parent)
    : CPopUpWnd(QStringLiteral("ScanWnd"), QSize(450, 250), parent),
      ui_(std::make_unique<Ui::ScanProcessWnd>()),
      session_(&session),
      targets_(std::move(targets)),
      professional_(professional) {
  ui_->setupUi(this);
  setFixedSize(450, 250);
  ui_->stage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ApplyTexts();
  ui_->sectors->hide();
  ui_->totalfile->hide();
  ui_->time->setText(Message("MSG0705"));
  ui_->percent->setText(PercentText("MSG0704", 0));
  connect(ui_->cancelbtn, &QPushButton::clicked, this, &CScanProcessWnd::OnCloseRequest);
}

CScanProcessWnd::~CScanProcessWnd() {
  // A worker still waiting for the answers is let go (it sees the cancel).
  if (!goAheadGiven_) {
    goAheadGiven_ = true;
    Control().RequestCancel();
    goAhead_.set_value();
  }
  StopWorker();
}

void CScanProcessWnd::StartJob() {
  StartWorker([this, go = goAhead_.get_future().share()](IJobView& view, JobControl& control) {
    // The engines are made (and each area's start read) on the worker; the
    // questions are asked on the window's thread before the run.
    session_->Prepare(targets_, professional_);
    Post([this] { AskContinue(); });
    go.wait();
    if (control.Cancelled()) {
      // Cancelled before anything was scanned: the scan ends as a cancelled
      // scan does, with nothing new in any log.
      JobReporter(view, control).Finish(kJobFinished);
      return;
    }
    session_->RunScan(view, control);
  });
}

void CScanProcessWnd::AskContinue() {
  ScanPlan& plan = session_->Plan();
  for (size_t index : plan.Resumable()) {
    if (Control().Cancelled()) break;
    setEnabled(false);
    const bool continueIt = AskQuestion(Message("MSG1206")) == 1;
    setEnabled(true);
    plan.SetContinue(index, continueIt);
  }
  goAheadGiven_ = true;
  goAhead_.set_value();
}

void CScanProcessWnd::OnStage(const JobStage& stage) { ShowElided(ui_->stage, ScanStageText(stage)); }

void CScanProcessWnd::ShowProgress(const JobProgress& p) {
  ui_->progress->setValue(p.percent);
  ui_->time->setText(TimeLeftText(p.etaSeconds, "MSG0705", "MSG0708"));
  ui_->percent->setText(PercentText("MSG0704", p.percent));
  if (p.sectorsTotal != 0) {
    ui_->sectors->setText(app::FormatMessage(QStringLiteral("%s %I64u / %I64u"),
                                     {Message("MSG0706"), QString::number(p.sectorsDone),
                                      QString::number(p.sectorsTotal)}));
    ui_->totalfile->setText(
        app::FormatMessage(QStringLiteral("%s %I64u"), {Message("MSG0707"), QString::number(p.filesFound)}));
    ui_->sectors->show();
    ui_->totalfile->show();
  } else {
    ui_->sectors->hide();
    ui_->totalfile->hide();
  }
}

void CScanProcessWnd::OnCloseRequest() {
  // Not started yet, already over, or already cancelled: nothing to stop.
  if (!Running() || CancelConfirmed()) return;
  if (ConfirmCancel("MSG0709")) ui_->cancelbtn->setEnabled(false);
}

void CScanProcessWnd::OnFinished(int code) {
  if (code == kJobFailed) {
    done(kJobFailed);
    return;
  }
  emit jobMessage(kMsgScanFinished);
  done(kJobFinished);
}

}  // namespace nuvarin::ui
