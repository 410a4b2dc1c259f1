/*
 * Runs one preview preparation as a pop-up job. The constructor shows the file name, the MSG0902
 * stage and 0 percent. StartJob hands the worker a lambda that either writes an error result
 * itself or calls PreparePreview with the panel's result, the players and the capacity. OnProgress
 * copies each reported percent into the label and the bar. OnFinished closes the dialog. The
 * worker writes through result_ and players_, which are references, so the destructor calls
 * StopWorker before the members go away.
 */
#include "ui/preview_process_wnd.h"

#include <QSizePolicy>

#include "jobs/job_reporter.h"
#include "preview/preview_preparation.h"
#include "language/message_format.h"
#include "ui/job_texts.h"
#include "ui_PreviewProcessWnd.h"

namespace nuvarin::ui {

CPreviewProcessWnd::CPreviewProcessWnd(JobFinding finding, preview::PreviewResult& result, QWidget* parent,
                                       preview::MediaPlayers& players, uint32_t capacity)
    : CPopUpWnd(QStringLiteral("PreviewProcessWnd"), QSize(450, 250), parent),
      ui_(std::make_unique<Ui::PreviewProcessWnd>()),
      finding_(std::move(finding)),
      result_(result),
      players_(players),
      capacity_(capacity) {
  ui_->setupUi(this);
  setFixedSize(450, 250);
  // The Ignored horizontal policy keeps a long name or stage text from asking the fixed 450x250
  // layout for more width.
  ui_->FileName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ui_->stage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Plain text, so a file name that contains markup is shown as written.
  ui_->FileName->setTextFormat(Qt::PlainText);
  ui_->stage->setTextFormat(Qt::PlainText);
  ApplyTexts();
  const QString name = QString::fromStdString(std::string(finding_.item.Name()));
  ui_->FileName->setText(name);
  // The stage line is the MSG0902 text and the name, joined by the "%s %s" pattern.
  ui_->stage->setText(app::FormatMessage(QStringLiteral("%s %s"), {Message("MSG0902"), name}));
  ui_->percent->setText(PercentText("MSG0901", 0));
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &CPreviewProcessWnd::OnCloseRequest);
}

CPreviewProcessWnd::~CPreviewProcessWnd() { StopWorker(); }

void CPreviewProcessWnd::StartJob() {
  StartWorker([this](IJobView& view, JobControl& control) {
    // A finding without a target or an engine still produces a complete result:
    // kErrInvalidParameter, an empty plan and nothing filled. The job also ends as finished rather
    // than cancelled, so OnFinished closes with kJobFinished.
    if (!finding_.target || !finding_.target->engine) {
      // The finding's scan left no engine: nothing to show.
      result_.finding = finding_.item;
      result_.extractResult = kErrInvalidParameter;
      result_.plan = preview::PanelPlan{};
      result_.filled = 0;
      JobReporter(view, control).Finish(kJobFinished);
      return;
    }
    preview::PreparePreview(*finding_.target->engine, finding_.item, result_, view, control, players_, capacity_);
  });
}

void CPreviewProcessWnd::OnProgress(const JobProgress& p) {
  ui_->percent->setText(PercentText("MSG0901", p.percent));
  ui_->progress->setValue(p.percent);
}

void CPreviewProcessWnd::OnCloseRequest() {
  // Nothing happens when no job runs or a cancel was already confirmed. Otherwise the button is
  // disabled only after the user confirms. This method never closes the window; that is left to
  // OnFinished.
  if (!Running() || CancelConfirmed()) return;
  if (ConfirmCancel("MSG0903")) ui_->CancelBtn->setEnabled(false);
}

// Every code other than kJobCancelled, an error included, closes with kJobFinished.
void CPreviewProcessWnd::OnFinished(int code) { done(code == kJobCancelled ? kJobCancelled : kJobFinished); }

}  // namespace nuvarin::ui
