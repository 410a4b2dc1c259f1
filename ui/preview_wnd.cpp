/*
 * Shows rows of a list one at a time in a dialog. ShowRow checks the index, stores it in current_,
 * asks the row source for the row, updates the name and the buttons, emits rowShown and hands the
 * row to the driver. The driver owns the preparation and the player. Its signals come back as a
 * message box when a player fails, and as previewShown. Language changes arrive queued and rerun
 * ApplyTexts. reject stops the driver before the dialog's own reject runs.
 */
#include "ui/preview_wnd.h"

#include <QPushButton>
#include <QToolButton>

#include "language/language_table.h"
#include "preview/hex_view.h"
#include "preview/preview_edit.h"
#include "ui/message_box.h"
#include "ui/window_texts.h"
#include "ui_PreviewWnd.h"

namespace nuvarin::ui {

namespace {

// Handed to the driver as its lookup; each call asks the language table afresh.
QString Message(const QString& key) { return app::LanguageTable::Instance().Message(key); }

}  // namespace

CPreviewWnd::CPreviewWnd(QWidget* parent, int rowCount, RowSource rows, int current, preview::MediaPlayers& players)
    : QDialog(parent), ui_(std::make_unique<Ui::PreviewWnd>()), rowCount_(rowCount), rows_(std::move(rows)),
      players_(players) {
  ui_->setupUi(this);
  // The window is not deleted when closed, so whoever created it stays its owner.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Created after setupUi because it needs the PreviewEdit widget, and before ShowRow, which calls
  // it.
  driver_ = std::make_unique<preview::PreviewDriver>(ui_->PreviewEdit, &Message, players_);
  connect(driver_.get(), &preview::PreviewDriver::playerFailed, this,
          [this] { CMessageBox::Show(CMessageBox::kInformation, this, Message(QStringLiteral("MSG1207"))); });
  connect(driver_.get(), &preview::PreviewDriver::previewShown, this, &CPreviewWnd::previewShown);
  connect(ui_->PrevBtn, &QPushButton::clicked, this, [this] { ShowRow(current_ - 1); });
  connect(ui_->NextBtn, &QPushButton::clicked, this, [this] { ShowRow(current_ + 1); });
  connect(ui_->RecoveryBtn, &QPushButton::clicked, this, [this] {
    // current_ stays -1 only when the starting row was outside the list; then Recover emits
    // nothing.
    if (current_ >= 0) emit recoverRequested(current_);
  });
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &CPreviewWnd::reject);
  // Queued, so the texts are reapplied later from the event loop rather than during the table's
  // signal.
  connect(&app::LanguageTable::Instance(), &app::LanguageTable::languageChanged, this, &CPreviewWnd::ApplyTexts,
          Qt::QueuedConnection);
  ApplyTexts();
  // ShowRow ignores a start outside the list and leaves current_ at -1. UpdateButtons then
  // disables Prev and Recover, while Next stays enabled on a non-empty list (0 < rowCount) and
  // leads to row 0.
  ShowRow(current);
  UpdateButtons();
}

// The driver cancels a preparation still running, waits for its worker and
// ends the player drawing into this window.
CPreviewWnd::~CPreviewWnd() = default;

preview::PreviewEdit* CPreviewWnd::Panel() const { return ui_->PreviewEdit; }

void CPreviewWnd::ApplyTexts() {
  ApplySection(this, app::LanguageTable::Instance().Section(QStringLiteral("PreviewWnd")));
  // The current row's item is asked for again, so the name label is rebuilt along with the other
  // texts.
  if (current_ >= 0 && current_ < rowCount_) ui_->FileName->setText(preview::PreviewName(rows_(current_).item));
  ui_->PreviewEdit->setAccessibleName(windowTitle());
  ui_->PreviewEdit->Hex()->setAccessibleName(ui_->PreviewEdit->HexButton()->text());
}

void CPreviewWnd::UpdateButtons() {
  // Example with 5 rows, on row 4: Prev is enabled (4 > 0), Next is disabled (5 < 5 is false) and
  // Recover is enabled.
  ui_->PrevBtn->setEnabled(current_ > 0);
  ui_->NextBtn->setEnabled(current_ + 1 < rowCount_);
  ui_->RecoveryBtn->setEnabled(current_ >= 0 && current_ < rowCount_);
}

void CPreviewWnd::ShowRow(int index) {
  // An index outside the list, such as Prev on row 0 or Next on the last row, changes nothing and
  // starts no preparation.
  if (index < 0 || index >= rowCount_) return;
  current_ = index;
  const PreviewRow row = rows_(index);
  ui_->FileName->setText(preview::PreviewName(row.item));
  UpdateButtons();
  // rowShown goes out before driver_->Show, so listeners see the move even when a later move
  // cancels this preparation.
  emit rowShown(index);
  driver_->Show(index, row);
}

void CPreviewWnd::reject() {
  // Closing ends what this window started; a preparation still running is
  // cancelled and ends on its own.
  driver_->Stop();
  QDialog::reject();
}

}  // namespace nuvarin::ui
