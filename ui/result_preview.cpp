/*
 * Builds the preview panel into the given area and keeps it in step with the selected row. Show
 * records the row, puts the finding's name and any condition warning on two labels, and hands the
 * item and its target's engine to a PreviewDriver that prepares the preview. A single-shot timer
 * started with each hand-off reveals the Cancel button only if the driver is still preparing when
 * it fires. The driver's previewShown stops that timer, hides the button and is passed on only for
 * the current row. Pausing stops the driver, and Show does nothing until resuming shows a given
 * row again.
 */
#include "ui/result_preview.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

#include "language/message_format.h"
#include "preview/preview_driver.h"
#include "preview/hex_view.h"
#include "preview/preview_edit.h"
#include "ui/message_box.h"
#include "ui/window_texts.h"

namespace nuvarin::ui {

namespace {
// A preparation running this long offers a Cancel.
constexpr int kSlowPreparationMs = 1000;
}  // namespace

CResultPreview::CResultPreview(QWidget* area, ResultSet& results, MessageLookup messages,
                               preview::MediaPlayers& players, QObject* parent)
    : QObject(parent), results_(results), messages_(std::move(messages)) {
  panel_ = new QGroupBox(area);
  panel_->setObjectName(QStringLiteral("PreviewPanel"));
  area->layout()->addWidget(panel_);
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(4);
  name_ = new QLabel(panel_);
  name_->setObjectName(QStringLiteral("PreviewFileName"));
  name_->setTextFormat(Qt::PlainText);
  name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = name_->font();
  bold.setBold(true);
  name_->setFont(bold);
  column->addWidget(name_);
  condition_ = new QLabel(panel_);
  condition_->setObjectName(QStringLiteral("PreviewCondition"));
  condition_->setTextFormat(Qt::PlainText);
  condition_->setWordWrap(true);
  condition_->setStyleSheet(QStringLiteral("QLabel { color: #8a4b00; background: #fff4e0; padding: 4px; }"));
  condition_->hide();
  column->addWidget(condition_);
  edit_ = new preview::PreviewEdit(panel_);
  edit_->setObjectName(QStringLiteral("PreviewPanelEdit"));
  // The editor gets stretch 1, so it takes the height the name, warning and button leave.
  column->addWidget(edit_, 1);
  cancel_ = new QPushButton(panel_);
  cancel_->setObjectName(QStringLiteral("PreviewCancel"));
  cancel_->setAutoDefault(false);
  cancel_->hide();
  column->addWidget(cancel_, 0, Qt::AlignRight);

  // The driver asks for texts by QString key: the key is turned into Latin-1 bytes for the lookup,
  // and an empty text comes back when no lookup is set.
  driver_ = std::make_unique<preview::PreviewDriver>(
      edit_, [this](const QString& key) { return messages_ ? messages_(key.toLatin1().constData()) : QString(); },
      players);
  slow_ = new QTimer(this);
  slow_->setSingleShot(true);
  slow_->setInterval(kSlowPreparationMs);
  // Preparing is asked again when the timer fires, so a preparation that finished within the
  // second never shows the button.
  connect(slow_, &QTimer::timeout, this, [this] { cancel_->setVisible(driver_->Preparing()); });
  connect(cancel_, &QPushButton::clicked, this, &CResultPreview::AskCancel);
  connect(driver_.get(), &preview::PreviewDriver::previewShown, this, [this](int key) {
    slow_->stop();
    cancel_->hide();
    // A result for a row that is no longer the current one still stops the timer, but it is not
    // announced.
    if (static_cast<Row>(key) == row_) emit previewShown(row_);
  });
  connect(driver_.get(), &preview::PreviewDriver::playerFailed, this,
          [this] { CMessageBox::Show(CMessageBox::kInformation, panel_->window(), Text("MSG1207")); });
}

// The panel's widgets may be gone already: only the worker is waited for.
CResultPreview::~CResultPreview() { driver_.reset(); }

bool CResultPreview::Preparing() const { return driver_->Preparing(); }

QString CResultPreview::Text(const char* key) const { return messages_ ? messages_(key) : QString(); }

void CResultPreview::Show(Row row) {
  if (paused_) return;
  // A row at or past ResultCount is treated like kNoRow, which covers rows left over from before a
  // reset: the labels are emptied and the driver is stopped.
  if (row == kNoRow || row >= results_.ResultCount()) {
    row_ = kNoRow;
    name_->clear();
    name_->setAccessibleName(QString());
    condition_->hide();
    driver_->Stop();
    return;
  }
  row_ = row;
  const FindingView f = results_.At(row);
  const QString name = preview::PreviewName(f.item);
  ShowElided(name_, name);
  ShowCondition();
  preview::PreviewRow prepared;
  prepared.item = f.item;
  // Null when the finding has no target or the target has no engine.
  prepared.engine = f.target && f.target->engine ? f.target->engine.get() : nullptr;
  driver_->Show(static_cast<int>(row), prepared);
  // Each new preparation hides the button and restarts the timer, so the second is counted from
  // this hand-off and not from an earlier one.
  cancel_->hide();
  slow_->start();
}

void CResultPreview::ShowCondition() {
  // With no row a default state is used instead of asking the ResultSet; only the overwritten and
  // damaged conditions pick a warning text.
  const FindingState state = row_ == kNoRow ? FindingState{} : results_.ConditionOf(row_);
  const char* key = nullptr;
  if (state.condition == FindingCondition::kOverwritten) key = "PreviewOverwritten";
  if (state.condition == FindingCondition::kDamaged) key = "PreviewDamaged";
  if (key == nullptr) {
    condition_->hide();
    return;
  }
  // The overwritten percent is passed as the only argument, so 42 goes in as "42".
  const QString text = app::FormatMessage(Text(key), {QString::number(state.overwrittenPercent)});
  condition_->setText(text);
  condition_->setAccessibleName(text);
  condition_->show();
}

void CResultPreview::SetPaused(bool paused, Row row) {
  // Setting the same state again returns here, so a second resume does not show the row again.
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    // row_ is kept while paused; only the driver is stopped.
    driver_->Stop();
    return;
  }
  Show(row);
}

void CResultPreview::StopAndWait() {
  driver_->StopAndWait();
  slow_->stop();
  cancel_->hide();
}

void CResultPreview::AskCancel() {
  // Nothing is asked when the preparation has already ended; the driver is cancelled only when the
  // user answers OK.
  if (!driver_->Preparing()) return;
  if (CMessageBox::Show(CMessageBox::kQuestion, panel_->window(), Text("MSG0903")) != CMessageBox::kOk) return;
  driver_->Cancel();
  cancel_->hide();
}

void CResultPreview::Retranslate() {
  cancel_->setText(Text("PreviewCancel"));
  // The panel's parts are read by the panel's name; the hex view by its
  // button's text (both set from the window's section just before).
  edit_->setAccessibleName(panel_->title());
  edit_->Hex()->setAccessibleName(edit_->HexButton()->text());
  // Runs again so a visible warning takes the new language.
  ShowCondition();
}

}  // namespace nuvarin::ui
