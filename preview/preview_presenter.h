// PreviewPresenter: puts a prepared finding on the panel. Pictures, texts,
// dumps and notes go to PreviewEdit; audio and video start a tracked player
// (video drawn into the panel's video window, audio in the player's own small
// window) and leave the panel empty. When the player never starts,
// playerFailed() asks the window that owns the panel to say so (MSG1207).
#pragma once
#include <QObject>
#include <QString>
#include <functional>

#include "preview/media_player.h"

namespace nuvarin::preview {

class PreviewEdit;
class PreviewResult;

class PreviewPresenter : public QObject {
  Q_OBJECT

 public:
  // The message texts by key ("MSG0904", ...).
  using Messages = std::function<QString(const QString& key)>;

  PreviewPresenter(PreviewEdit* panel, Messages messages, MediaPlayers& players = ProgramPlayers(),
                   QObject* parent = nullptr);
  ~PreviewPresenter() override;

  // A folder row: the MSG0904 note.
  void ShowFolder();
  // A finding whose preparation closed with 1.
  void Show(const PreviewResult& result);
  void Clear();
  MediaPlayers& Players() { return players_; }

 signals:
  // The player ended without ever playing, or none could be started.
  void playerFailed();

 private:
  PreviewEdit* panel_;
  Messages messages_;
  MediaPlayers& players_;
};

}  // namespace nuvarin::preview
