// PreviewDriver: prepares findings one at a time for a PreviewEdit and puts
// them on it. Both the result page's panel and the separate preview window
// show findings through it.
//
// The user-interface thread never waits: each finding is prepared on a
// worker thread of its own (PreparePreview), and the outcome is handed back
// through the event loop. Asking for another finding while one is still
// being prepared cancels that preparation; the newest request starts once
// the worker has let go, so a quick walk through many findings ends showing
// the last one asked for. While preparing, the panel says so (MSG0902 and
// the name, then MSG0901 with the share done).
#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <thread>

#include "preview/media_player.h"
#include "storage/found_item.h"
#include "storage/recovery_engine.h"

namespace nuvarin {
class JobControl;
}

namespace nuvarin::preview {

class PreviewEdit;
class PreviewPresenter;
class PreviewResult;

// One finding to preview and the engine that found it (null when it cannot
// be previewed). The engine must outlive the preparation.
struct PreviewRow {
  FoundItem item{};
  IFileRecoveryParse* engine = nullptr;
};

// The finding's name as the panel shows it.
QString PreviewName(const FoundItem& item);

class PreviewDriver : public QObject {
  Q_OBJECT

 public:
  using Messages = std::function<QString(const QString& key)>;

  PreviewDriver(PreviewEdit* panel, Messages messages, MediaPlayers& players = ProgramPlayers(),
                QObject* parent = nullptr);
  // Cancels a preparation still running and waits for its worker.
  ~PreviewDriver() override;

  // Shows `row`; `key` comes back with previewShown (the caller's row number).
  void Show(int key, const PreviewRow& row);
  // Cancels what runs (its outcome is dropped), ends the players, empties
  // the panel. Does not wait.
  void Stop();
  // Stop, and waits for the worker to let go: before the engine it uses goes.
  void StopAndWait();
  // Cancels the running preparation; the panel stays as it is until the
  // worker has let go, then is emptied.
  void Cancel();
  bool Preparing() const { return static_cast<bool>(worker_); }
  // The key of the finding asked for last (-1 before the first).
  int CurrentKey() const { return key_; }
  PreviewPresenter& Presenter() { return *presenter_; }

 signals:
  // The finding asked for last is on the panel (or the panel stays empty
  // after a failed or cancelled preparation).
  void previewShown(int key);
  // The preparation of `key` reports its share done (0 .. 100).
  void progress(int key, int percent);
  // A player that never started (the owner says so: MSG1207).
  void playerFailed();

 private:
  void Start();
  QString PreparingNote(const QString& name, int percent) const;
  void Ended(uint64_t serial, int key, int code, std::shared_ptr<PreviewResult> result);
  void StopWorker();

  PreviewEdit* panel_;
  Messages messages_;
  MediaPlayers& players_;
  std::unique_ptr<PreviewPresenter> presenter_;
  std::unique_ptr<JobControl> control_;
  std::unique_ptr<std::thread> worker_;
  PreviewRow row_;
  uint64_t serial_ = 0;  // of the running worker
  int key_ = -1;
  // A newer finding waits for the running worker to end.
  bool pending_ = false;
  // The outcome of the running preparation is not wanted (Stop, Cancel).
  bool dropped_ = false;
};

}  // namespace nuvarin::preview
