/*
 * Drives a recovery in a pop-up. Setup builds the form, the detail model and the wiring. StartJob
 * gives the worker a RecoverJob, which runs RunOne on the single finding or Run on the whole
 * selection. The per-file callbacks update the current path, the percent and the counts, and add a
 * row to the detail model. OnFinished either closes on cancel or sets finished_ and swaps
 * CancelBtn for FinishBtn. From then on OnCloseRequest closes directly. ToggleDetail switches the
 * list, the spacer and the window size between baseSize_ and baseSize_ plus kDetailGrowth.
 */
#include "ui/recover_process_wnd.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QLayout>
#include <QSizePolicy>
#include <QUrl>

#include "language/language_table.h"
#include "platform/error_codes.h"
#include "language/message_format.h"
#include "ui/common_texts.h"
#include "ui/job_texts.h"
#include "ui/recover_detail_model.h"
#include "ui/window_texts.h"
#include "ui_RecoverProcessWnd.h"

namespace nuvarin::ui {

namespace {
// What the detail list adds to the window when shown.
constexpr QSize kDetailGrowth(150, 300);
}  // namespace

CRecoverProcessWnd::CRecoverProcessWnd(FindingSelection checked, std::filesystem::path destination,
                                       QWidget* parent, RecoverLayout layout)
    : CPopUpWnd(QStringLiteral("RecoverProcessWnd"), QSize(500, 250), parent),
      findings_(std::move(checked)),
      destination_(std::move(destination)),
      layout_(layout) {
  Setup();
}

// layout_ keeps its default kByType here; single_ makes StartJob call RunOne on findings_[0].
CRecoverProcessWnd::CRecoverProcessWnd(JobFinding single, std::filesystem::path destination, QWidget* parent)
    : CPopUpWnd(QStringLiteral("RecoverProcessWnd"), QSize(500, 250), parent),
      findings_(std::vector<JobFinding>{std::move(single)}),
      destination_(std::move(destination)),
      single_(true) {
  Setup();
}

// The worker lambda reads findings_, destination_ and layout_ through this, so the worker is
// stopped before those members are destroyed.
CRecoverProcessWnd::~CRecoverProcessWnd() { StopWorker(); }

void CRecoverProcessWnd::Setup() {
  ui_ = std::make_unique<Ui::RecoverProcessWnd>();
  ui_->setupUi(this);
  // baseSize_ is the same 500x250 passed to the base class, and ToggleDetail sizes relative to it.
  setFixedSize(baseSize_);
  ui_->current->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ui_->current->setTextFormat(Qt::PlainText);
  // Parented to the window, which deletes it; details_ is only a plain pointer.
  details_ = new RecoverDetailModel(this);
  app::TextMap& section = app::LanguageTable::Instance().Section(Section());
  details_->SetHeaders(app::LanguageTable::Text(section, QStringLiteral("ColumnPath")),
                       app::LanguageTable::Text(section, QStringLiteral("ColumnResult")));
  ui_->DetailList->setModel(details_);
  // Long paths are cut in the middle: the file name at their end stays.
  ui_->DetailList->setTextElideMode(Qt::ElideMiddle);
  // The path column takes the free width and the result column fits its text. Turning off
  // stretchLastSection keeps the result column from taking the width instead.
  ui_->DetailList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  ui_->DetailList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  ui_->DetailList->header()->setStretchLastSection(false);
  // Hidden at start; DetailShown and ToggleDetail go by this visibility.
  ui_->DetailList->hide();
  ApplyTexts();
  ui_->FinishBtn->hide();
  ShowPercent(0);
  // Before the job reports anything, the counts read 0 processed of findings_.size().
  RecoverCounts counts;
  counts.total = findings_.size();
  ShowCounts(counts);
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &CRecoverProcessWnd::OnCloseRequest);
  connect(ui_->FinishBtn, &QPushButton::clicked, this, [this] { done(kJobFinished); });
  connect(ui_->DetailBtn, &QPushButton::clicked, this, &CRecoverProcessWnd::ToggleDetail);
  connect(ui_->OpenBtn, &QPushButton::clicked, this, &CRecoverProcessWnd::OpenDestination);
}

void CRecoverProcessWnd::StartJob() {
  StartWorker([this](IJobView& view, JobControl& control) {
    RecoverJob job(view, control);
    if (single_) {
      // findings_[0] exists because the single-finding constructor builds a one-element vector.
      job.RunOne(findings_[0], destination_, layout_);
    } else {
      job.Run(findings_, destination_, layout_);
    }
  });
}

void CRecoverProcessWnd::ShowCounts(const RecoverCounts& c) {
  // MSG1102 receives processed, total, succeeded and failed, in that order.
  ui_->recovered->setText(app::FormatMessage(Message("MSG1102"),
                                     {QString::number(c.processed), QString::number(c.total),
                                      QString::number(c.Succeeded()), QString::number(c.failed)}));
}

void CRecoverProcessWnd::ShowPercent(int32_t percent) {
  ui_->progress->setValue(percent);
  ui_->percent->setText(PercentText("MSG1101", percent));
}

void CRecoverProcessWnd::OnFileProgress(const QString& path, int32_t percent, const RecoverCounts& counts) {
  ShowElided(ui_->current, path);
  ShowPercent(percent);
  ShowCounts(counts);
}

void CRecoverProcessWnd::OnFileDone(const QString& path, int32_t error, const RecoverCounts& counts) {
  // A non-zero error becomes a failure at the top of the detail list, with ErrorText. Zero is
  // appended as a success.
  if (error != 0) {
    details_->AddFailure(path, ErrorText(error));
  } else {
    details_->AddSuccess(path);
  }
  ShowElided(ui_->current, path);
  // A finished file shows 100 percent even if its last progress report was lower.
  ShowPercent(100);
  ShowCounts(counts);
}

void CRecoverProcessWnd::OnFinished(int code) {
  // A cancel confirmed while the job ran closes with kJobCancelled, even when the job itself
  // reports finished.
  if (code == kJobCancelled || CancelConfirmed()) {
    done(kJobCancelled);
    return;
  }
  // Otherwise the window stays open, with FinishBtn in place of CancelBtn.
  finished_ = true;
  ui_->FinishBtn->show();
  ui_->CancelBtn->hide();
}

void CRecoverProcessWnd::OnCloseRequest() {
  // Once the job has ended, a close request closes with kJobFinished and asks nothing.
  if (finished_) {
    done(kJobFinished);
    return;
  }
  // Ignored when no job runs or a cancel is already confirmed. The button is disabled only after
  // the user confirms, and OnFinished does the closing.
  if (!Running() || CancelConfirmed()) return;
  if (ConfirmCancel("MSG1103")) ui_->CancelBtn->setEnabled(false);
}

QString CRecoverProcessWnd::ErrorText(int32_t error) const {
  // In the user's language; the command line and the logs keep the English.
  return ErrorCodeText(error);
}

void CRecoverProcessWnd::resizeEvent(QResizeEvent* event) {
  CPopUpWnd::resizeEvent(event);
  // The width available for the current path may have changed, so the path is elided again.
  ReElide(ui_->current);
}

bool CRecoverProcessWnd::DetailShown() const { return !ui_->DetailList->isHidden(); }

void CRecoverProcessWnd::ToggleDetail() {
  const bool show = !DetailShown();
  ui_->DetailList->setVisible(show);
  // The spacer is fixed while the list is shown, so the list gets the space, and expanding while
  // it is hidden, to fill the space the list leaves.
  ui_->spacer->changeSize(0, 0, QSizePolicy::Minimum, show ? QSizePolicy::Fixed : QSizePolicy::Expanding);
  // Invalidated so the layout takes the spacer change into account before the resize.
  layout()->invalidate();
  // The window goes from 500x250 to 650x550 when the list is shown, and back when it is hidden.
  ResizeCentred(show ? baseSize_ + kDetailGrowth : baseSize_);
}

void CRecoverProcessWnd::OpenDestination() {
  // Opens the destination folder with the desktop's handler; the outcome of openUrl is not
  // checked.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(destination_.string())));
}

}  // namespace nuvarin::ui
