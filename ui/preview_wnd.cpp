#include "ui/preview_wnd.h"

#include <QMetaObject>
#include <QPushButton>
#include <QToolButton>

#include "language/language_table.h"
#include "language/message_format.h"
#include "jobs/job_control.h"
#include "jobs/job_view.h"
#include "preview/hex_view.h"
#include "preview/preview_edit.h"
#include "preview/preview_preparation.h"
#include "preview/preview_presenter.h"
#include "preview/preview_result.h"
#include "ui/message_box.h"
#include "ui/window_texts.h"
#include "ui_PreviewWnd.h"

namespace nuvarin::ui {

namespace {

QString Message(const QString& key) { return app::LanguageTable::Instance().Message(key); }

QString NameOf(const FoundItem& item) {
  const std::string_view name = item.Name();
  return QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
}

// What the panel says while a row is prepared: "%s %s" with MSG0902 and the
// name, and once the extraction reports, "%s %d%%" with MSG0901.
QString PreparingNote(const QString& name, int percent) {
  QString note = app::FormatMessage(QStringLiteral("%s %s"), {Message(QStringLiteral("MSG0902")), name});
  if (percent >= 0) {
    note += QLatin1Char('\n') + app::FormatMessage(QStringLiteral("%s %d%%"),
                                                   {Message(QStringLiteral("MSG0901")), QString::number(percent)});
  }
  return note;
}

// Hands the preparation's progress to the window's thread.
class ProgressToWindow : public NullJobView {
 public:
  explicit ProgressToWindow(std::function<void(int)> post) : post_(std::move(post)) {}
  void OnProgress(const JobProgress& progress) override { post_(progress.percent); }

 private:
  std::function<void(int)> post_;
};

}  // namespace

CPreviewWnd::CPreviewWnd(QWidget* parent, int rowCount, RowSource rows, int current, preview::MediaPlayers& players)
    : QDialog(parent), ui_(std::make_unique<Ui::PreviewWnd>()), rowCount_(rowCount), rows_(std::move(rows)),
      players_(players) {
  ui_->setupUi(this);
  setAttribute(Qt::WA_DeleteOnClose, false);
  presenter_ = std::make_unique<preview::PreviewPresenter>(ui_->PreviewEdit, &Message, players_);
  connect(presenter_.get(), &preview::PreviewPresenter::playerFailed, this,
          [this] { CMessageBox::Show(CMessageBox::kInformation, this, Message(QStringLiteral("MSG1207"))); });
  connect(ui_->PrevBtn, &QPushButton::clicked, this, [this] { ShowRow(current_ - 1); });
  connect(ui_->NextBtn, &QPushButton::clicked, this, [this] { ShowRow(current_ + 1); });
  connect(ui_->RecoveryBtn, &QPushButton::clicked, this, [this] {
    if (current_ >= 0) emit recoverRequested(current_);
  });
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &CPreviewWnd::reject);
  connect(&app::LanguageTable::Instance(), &app::LanguageTable::languageChanged, this, &CPreviewWnd::ApplyTexts,
          Qt::QueuedConnection);
  ApplyTexts();
  ShowRow(current);
  UpdateButtons();
}

CPreviewWnd::~CPreviewWnd() {
  StopWorker();
  presenter_.reset();  // ends the player drawing into this window
}

preview::PreviewEdit* CPreviewWnd::Panel() const { return ui_->PreviewEdit; }

void CPreviewWnd::ApplyTexts() {
  ApplySection(this, app::LanguageTable::Instance().Section(QStringLiteral("PreviewWnd")));
  if (current_ >= 0 && current_ < rowCount_) ui_->FileName->setText(NameOf(rows_(current_).item));
  ui_->PreviewEdit->setAccessibleName(windowTitle());
  ui_->PreviewEdit->Hex()->setAccessibleName(ui_->PreviewEdit->HexButton()->text());
}

void CPreviewWnd::UpdateButtons() {
  ui_->PrevBtn->setEnabled(current_ > 0);
  ui_->NextBtn->setEnabled(current_ + 1 < rowCount_);
  ui_->RecoveryBtn->setEnabled(current_ >= 0 && current_ < rowCount_);
}

void CPreviewWnd::ShowRow(int index) {
  if (index < 0 || index >= rowCount_) return;
  current_ = index;
  const PreviewRow row = rows_(index);
  ui_->FileName->setText(NameOf(row.item));
  UpdateButtons();
  emit rowShown(index);
  if (worker_) {
    // The running preparation lets go at its next progress report or poll.
    control_->RequestCancel();
    pending_ = index;
    ui_->PreviewEdit->ShowNote(PreparingNote(NameOf(row.item), -1));
    return;
  }
  StartPreparation();
}

void CPreviewWnd::StartPreparation() {
  const int index = current_;
  const PreviewRow row = rows_(index);
  if (row.item.isFolder) {
    presenter_->ShowFolder();
    emit previewShown(index);
    return;
  }
  if (!row.engine) {
    presenter_->Clear();
    emit previewShown(index);
    return;
  }
  const QString name = NameOf(row.item);
  ui_->PreviewEdit->ShowNote(PreparingNote(name, -1));
  control_ = std::make_unique<JobControl>();
  auto result = std::make_shared<preview::PreviewResult>();
  JobControl* control = control_.get();
  preview::MediaPlayers* players = &players_;
  worker_ = std::make_unique<std::thread>([this, index, row, result, control, players, name] {
    ProgressToWindow view([this, index, name](int percent) {
      QMetaObject::invokeMethod(
          this,
          [this, index, name, percent] {
            // Only while this row is still the one being prepared.
            if (worker_ && pending_ < 0 && index == current_) {
              ui_->PreviewEdit->ShowNote(PreparingNote(name, percent));
            }
          },
          Qt::QueuedConnection);
    });
    const int code = preview::PreparePreview(*row.engine, row.item, *result, view, *control, *players);
    // The window waits for this thread before it goes, so it is still here.
    QMetaObject::invokeMethod(
        this, [this, index, code, result] { PreparationEnded(index, code, result); }, Qt::QueuedConnection);
  });
}

void CPreviewWnd::PreparationEnded(int index, int code, std::shared_ptr<preview::PreviewResult> result) {
  if (worker_) {
    worker_->join();
    worker_.reset();
  }
  if (pending_ >= 0) {
    pending_ = -1;
    result.reset();
    StartPreparation();  // the row the user has moved on to
    return;
  }
  if (!isVisible() && result) {
    // Closed while preparing: nothing is to play or show any more.
    result->media = false;
    emit previewShown(index);
    return;
  }
  if (code == kJobFinished && index == current_) {
    presenter_->Show(*result);
  } else {
    presenter_->Clear();
  }
  emit previewShown(index);
}

void CPreviewWnd::StopWorker() {
  pending_ = -1;
  if (!worker_) return;
  control_->RequestCancel();
  worker_->join();
  worker_.reset();
}

void CPreviewWnd::reject() {
  // Closing ends what this window started; a preparation still running is
  // cancelled and ends on its own.
  pending_ = -1;
  if (worker_) control_->RequestCancel();
  players_.EndAll();
  presenter_->Clear();
  QDialog::reject();
}

}  // namespace nuvarin::ui
