/*
 * Turns a prepared PreviewResult's plan into calls on the PreviewEdit panel, looking note keys up
 * through the Messages function. A media plan hands the temporary file to the shared MediaPlayers.
 * The player's start report arrives on another thread, and a queued call carries it back to this
 * object's thread before playerFailed is emitted.
 */
#include "preview/preview_presenter.h"

#include <QMetaObject>

#include "preview/preview_edit.h"
#include "preview/preview_result.h"

namespace nuvarin::preview {

PreviewPresenter::PreviewPresenter(PreviewEdit* panel, Messages messages, MediaPlayers& players, QObject* parent)
    : QObject(parent), panel_(panel), messages_(std::move(messages)), players_(players) {}

// A player's report must not reach a presenter that is gone: its players are
// ended first (an ended player reports nothing).
PreviewPresenter::~PreviewPresenter() { players_.EndAll(); }

void PreviewPresenter::ShowFolder() {
  PanelPlan plan = FolderPlan();
  panel_->ShowNote(messages_(QString::fromLatin1(plan.noteKey)));
}

void PreviewPresenter::Clear() { panel_->ClearPreview(); }

void PreviewPresenter::Show(const PreviewResult& result) {
  const PanelPlan& plan = result.plan;
  switch (plan.kind) {
    case PanelKind::kNothing:
      panel_->ClearPreview();
      break;
    case PanelKind::kNote:
      panel_->ShowNote(messages_(QString::fromLatin1(plan.noteKey)));
      break;
    case PanelKind::kPicture:
      panel_->ShowPicture(plan.picture);
      break;
    case PanelKind::kText:
      panel_->ShowText(QString::fromStdString(plan.text));
      break;
    case PanelKind::kDump:
      panel_->ShowDump(plan.dump);
      break;
    case PanelKind::kMedia: {
      const bool video = !result.audio;
      // Audio passes window 0 to the player, which then draws nothing into the panel.
      WId window = 0;
      if (video) {
        window = panel_->ShowVideoSurface();
      } else {
        panel_->ClearPreview();
      }
      players_.Play(result.tempPath, video, static_cast<uint64_t>(window), [this](bool started) {
        if (started) return;
        // From the player's watcher thread to the panel's.
        QMetaObject::invokeMethod(
            this,
            [this] {
              // The video surface is cleared only while the panel is still in video mode, so a
              // picture or text shown since then stays.
              if (panel_->CurrentMode() == PreviewEdit::Mode::kVideo) panel_->ClearPreview();
              emit playerFailed();
            },
            Qt::QueuedConnection);
      });
      break;
    }
  }
}

}  // namespace nuvarin::preview
