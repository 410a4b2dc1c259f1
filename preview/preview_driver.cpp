#include "preview/preview_driver.h"

#include <QMetaObject>

#include "jobs/job_control.h"
#include "jobs/job_view.h"
#include "jobs/engine_gate.h"
#include "preview/preview_edit.h"
#include "preview/preview_preparation.h"
#include "preview/preview_presenter.h"
#include "preview/preview_result.h"

namespace nuvarin::preview {

QString PreviewName(const FoundItem& item) {
  const std::string_view name = item.Name();
  return QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
}

namespace {

// Hands the preparation's progress to the panel's thread.
class ProgressToPanel : public NullJobView {
 public:
  explicit ProgressToPanel(std::function<void(int)> post) : post_(std::move(post)) {}
  void OnProgress(const JobProgress& progress) override { post_(progress.percent); }

 private:
  std::function<void(int)> post_;
};

}  // namespace

PreviewDriver::PreviewDriver(PreviewEdit* panel, Messages messages, MediaPlayers& players, QObject* parent)
    : QObject(parent), panel_(panel), messages_(std::move(messages)), players_(players) {
  presenter_ = std::make_unique<PreviewPresenter>(panel_, messages_, players_);
  connect(presenter_.get(), &PreviewPresenter::playerFailed, this, &PreviewDriver::playerFailed);
}

PreviewDriver::~PreviewDriver() {
  StopWorker();
  presenter_.reset();  // ends the player drawing into the panel
}

// What the panel says while a finding is prepared: MSG0902 and the name,
// and once the extraction reports, MSG0901 and the share done.
QString PreviewDriver::PreparingNote(const QString& name, int percent) const {
  QString note = messages_(QStringLiteral("MSG0902")) + QLatin1Char(' ') + name;
  if (percent >= 0) {
    note += QLatin1Char('\n') + messages_(QStringLiteral("MSG0901")) + QLatin1Char(' ') + QString::number(percent) +
            QLatin1Char('%');
  }
  return note;
}

void PreviewDriver::Show(int key, const PreviewRow& row) {
  key_ = key;
  row_ = row;
  dropped_ = false;
  if (worker_) {
    // The running preparation lets go at its next progress report or poll.
    control_->RequestCancel();
    pending_ = true;
    panel_->ShowNote(PreparingNote(PreviewName(row.item), -1));
    return;
  }
  Start();
}

void PreviewDriver::Stop() {
  pending_ = false;
  dropped_ = true;
  if (worker_) control_->RequestCancel();
  players_.EndAll();
  presenter_->Clear();
}

void PreviewDriver::StopAndWait() {
  Stop();
  StopWorker();
}

void PreviewDriver::Cancel() {
  pending_ = false;
  dropped_ = true;
  if (worker_) control_->RequestCancel();
}

void PreviewDriver::Start() {
  const int key = key_;
  const PreviewRow row = row_;
  if (row.item.isFolder) {
    presenter_->ShowFolder();
    emit previewShown(key);
    return;
  }
  if (!row.engine) {
    presenter_->Clear();
    emit previewShown(key);
    return;
  }
  const QString name = PreviewName(row.item);
  panel_->ShowNote(PreparingNote(name, -1));
  control_ = std::make_unique<JobControl>();
  JobControl* control = control_.get();
  MediaPlayers* players = &players_;
  const uint64_t serial = ++serial_;
  worker_ = std::make_unique<std::thread>([this, key, row, control, players, name, serial] {
    ProgressToPanel view([this, key, name](int percent) {
      QMetaObject::invokeMethod(
          this,
          [this, key, name, percent] {
            // Only while this finding is still the one being prepared.
            if (!worker_ || pending_ || dropped_ || key != key_) return;
            panel_->ShowNote(PreparingNote(name, percent));
            emit progress(key, percent);
          },
          Qt::QueuedConnection);
    });
    // The result and its buffer are made here, not on the panel's thread.
    auto result = std::make_shared<PreviewResult>();
    int code = kJobCancelled;
    {
      std::lock_guard<std::mutex> turn(EngineGate());
      if (!control->Cancelled()) code = PreparePreview(*row.engine, row.item, *result, view, *control, *players);
    }
    // The owner waits for this thread before it goes, so it is still here.
    QMetaObject::invokeMethod(
        this, [this, key, code, result, serial] { Ended(serial, key, code, result); }, Qt::QueuedConnection);
  });
}

void PreviewDriver::Ended(uint64_t serial, int key, int code, std::shared_ptr<PreviewResult> result) {
  // A worker that was waited for already (StopAndWait) reports too late.
  if (serial != serial_) return;
  if (worker_) {
    worker_->join();
    worker_.reset();
  }
  if (pending_) {
    pending_ = false;
    result.reset();
    Start();  // the finding asked for meanwhile
    return;
  }
  if (dropped_) {
    // Stopped while preparing: nothing is to play or show any more.
    if (result) result->media = false;
    presenter_->Clear();
    emit previewShown(key);
    return;
  }
  if (code == kJobFinished && key == key_) {
    presenter_->Show(*result);
  } else {
    presenter_->Clear();
  }
  emit previewShown(key);
}

void PreviewDriver::StopWorker() {
  pending_ = false;
  dropped_ = true;
  if (!worker_) return;
  control_->RequestCancel();
  worker_->join();
  worker_.reset();
  ++serial_;
}

}  // namespace nuvarin::preview
