/*
 * Drives the disk image window. The constructor lays out the form with its starting texts, and
 * StartJob runs an image job on the worker with a view that records the job's result when it ends.
 * The On* handlers turn stage and progress reports into label texts. Closing asks for confirmation
 * while the job runs, and the job's end code closes the dialog.
 */
#include "ui/create_image_process_wnd.h"

#include <QSizePolicy>

#include "language/message_format.h"
#include "ui/job_texts.h"
#include "ui_CreateImageProcessWnd.h"

namespace nuvarin::ui {

CCreateImageProcessWnd::CCreateImageProcessWnd(ImageJobInput input, QWidget* parent)
    : CPopUpWnd(QStringLiteral("CreateImageWnd"), QSize(450, 250), parent),
      ui_(std::make_unique<Ui::CreateImageProcessWnd>()),
      input_(std::move(input)) {
  ui_->setupUi(this);
  setFixedSize(450, 250);
  // An Ignored horizontal policy keeps a long path in the stage label from widening the fixed-size
  // window.
  ui_->stage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ApplyTexts();
  ui_->percent->setText(app::FormatMessage(QStringLiteral("%s %d%%"), {Message("MSG0301"), QStringLiteral("0")}));
  ui_->time->setText(Message("MSG0304"));
  ui_->sectors->clear();
  connect(ui_->cancelbtn, &QPushButton::clicked, this, &CCreateImageProcessWnd::OnCloseRequest);
}

CCreateImageProcessWnd::~CCreateImageProcessWnd() { StopWorker(); }

void CCreateImageProcessWnd::StartJob() {
  StartWorker([this](IJobView& view, JobControl& control) {
    ImageJob* running = nullptr;
    // The end hook reads the job through `running`, which is set once the job exists, so result_
    // holds Result() of this run.
    EndHookView noting(view, [this, &running] { result_ = running->Result(); });
    ImageJob job(noting, control);
    running = &job;
    job.Run(input_);
  });
}

void CCreateImageProcessWnd::OnStage(const JobStage& stage) {
  ui_->stage->setText(
      app::FormatMessage(QStringLiteral("%s %s"), {Message("MSG0302"), QString::fromStdString(stage.path)}));
}

void CCreateImageProcessWnd::ShowProgress(const JobProgress& p) {
  ui_->percent->setText(app::FormatMessage(QStringLiteral("%s %d%%"), {Message("MSG0301"), QString::number(p.percent)}));
  ui_->progress->setValue(p.percent);
  ui_->time->setText(TimeLeftText(p.etaSeconds, "MSG0304", "MSG0305"));
  ui_->sectors->setText(app::FormatMessage(QStringLiteral("%s %I64u / %I64u"),
                                   {Message("MSG0303"), QString::number(p.sectorsDone),
                                    QString::number(p.sectorsTotal)}));
}

void CCreateImageProcessWnd::OnCloseRequest() {
  if (!Running() || CancelConfirmed()) return;
  // Once cancelling is confirmed, the button is disabled so the question cannot be asked again.
  if (ConfirmCancel("MSG0306")) ui_->cancelbtn->setEnabled(false);
}

void CCreateImageProcessWnd::OnFinished(int code) { done(code); }

}  // namespace nuvarin::ui
