// CPreviewWnd: a window of its own that previews the rows of the file list one
// at a time, bigger than the result page's panel. Previous and Next walk the
// listed rows; Recover asks the main window to recover the finding shown
// through the single-item recover window; Close closes.
//
// Each row is prepared as the result page's panel prepares it
// (preview/preview_driver.h): on a worker thread, the user-interface thread
// never waits; walking on while a row is still being prepared cancels that
// preparation. A folder row shows MSG0904; a player that never starts is
// reported with MSG1207.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include "preview/media_player.h"
#include "preview/preview_driver.h"

namespace Ui {
class PreviewWnd;
}

namespace nuvarin::preview {
class PreviewEdit;
}  // namespace nuvarin::preview

namespace nuvarin::ui {

// One row of the file list as the preview window sees it: the finding and
// the engine that found it (owned by the main window's disk entry).
using PreviewRow = preview::PreviewRow;

class CPreviewWnd : public QDialog {
  Q_OBJECT

 public:
  // Row `index` (0 .. rowCount - 1) of the list, asked on the user-interface
  // thread whenever the window moves to it.
  using RowSource = std::function<PreviewRow(int index)>;

  // Opens on row `current`. The engines must outlive the window.
  CPreviewWnd(QWidget* parent, int rowCount, RowSource rows, int current,
              preview::MediaPlayers& players = preview::ProgramPlayers());
  // Cancels a preparation still running and waits for its worker.
  ~CPreviewWnd() override;

  int CurrentRow() const { return current_; }
  int RowCount() const { return rowCount_; }
  // Moves to row `index` (ignored outside the list).
  void ShowRow(int index);
  // A preparation is running.
  bool Preparing() const { return driver_->Preparing(); }
  preview::PreviewEdit* Panel() const;
  Ui::PreviewWnd& Controls() const { return *ui_; }

 signals:
  // The window moved to row `index` (the main window may select it too).
  void rowShown(int index);
  // The row's preview is on the panel (or the panel stays empty after a
  // failed or cancelled preparation).
  void previewShown(int index);
  // RecoveryBtn: recover the finding of row `index`.
  void recoverRequested(int index);

 public slots:
  void reject() override;

 private:
  void ApplyTexts();
  void UpdateButtons();

  std::unique_ptr<Ui::PreviewWnd> ui_;
  int rowCount_;
  RowSource rows_;
  int current_ = -1;
  preview::MediaPlayers& players_;
  std::unique_ptr<preview::PreviewDriver> driver_;
};

}  // namespace nuvarin::ui
