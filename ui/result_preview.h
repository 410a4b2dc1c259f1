// The result page's preview panel: the finding selected in the file list
// shown beside it (its name, a warning when its condition says the bytes may
// not be its own, and the preview itself), prepared off the user-interface
// thread as the separate preview window prepares it. A preparation that runs
// longer than a second offers a Cancel (asked with MSG0903).
#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "ui/result_models.h"
#include "ui/result_set.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace nuvarin::preview {
class PreviewDriver;
class PreviewEdit;
class MediaPlayers;
}  // namespace nuvarin::preview

namespace nuvarin::ui {

class CResultPreview : public QObject {
  Q_OBJECT

 public:
  // Builds the panel into `area` (which has a layout). `messages` looks up
  // the main window's texts and message keys.
  CResultPreview(QWidget* area, ResultSet& results, MessageLookup messages, preview::MediaPlayers& players,
                 QObject* parent = nullptr);
  ~CResultPreview() override;

  // Shows the finding of `row` (kNoRow empties the panel). Ignored while
  // paused.
  void Show(Row row);
  // While the separate preview window is open the panel shows nothing and
  // starts nothing (the window owns the players then); on resuming it shows
  // `row`.
  void SetPaused(bool paused, Row row = kNoRow);
  // Cancels a running preparation and waits for its worker: before the
  // engines it uses go.
  void StopAndWait();
  void Retranslate();

  QGroupBox* Panel() const { return panel_; }
  preview::PreviewEdit* Edit() const { return edit_; }
  QLabel* NameLabel() const { return name_; }
  QLabel* ConditionLabel() const { return condition_; }
  QPushButton* CancelButton() const { return cancel_; }
  bool Preparing() const;
  // The row whose preview is on the panel (or being prepared); kNoRow.
  Row Shown() const { return row_; }

 signals:
  // The preview of `row` is on the panel.
  void previewShown(Row row);

 private:
  QString Text(const char* key) const;
  void ShowCondition();
  void AskCancel();

  ResultSet& results_;
  MessageLookup messages_;
  QGroupBox* panel_;
  QLabel* name_;
  QLabel* condition_;
  preview::PreviewEdit* edit_;
  QPushButton* cancel_;
  QTimer* slow_;
  std::unique_ptr<preview::PreviewDriver> driver_;
  Row row_ = kNoRow;
  bool paused_ = false;
};

}  // namespace nuvarin::ui
