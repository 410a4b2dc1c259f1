// The common frame of the job windows: a small modal window that runs one job
// of jobs/ on a worker thread and shows its progress.
//
// The worker reports through IJobView; the frame posts every event to the
// window's own thread, where the window words it from the language table. The
// user-interface thread never waits for the worker: the one pause is the
// cancel question, which holds the job's lock so that the worker stops at its
// next report until the user has answered. "No" lets the job go on; "OK" sets
// the cancel flag, and the window closes when the worker's end arrives.
//
// Close codes (the result of exec()): kJobFinished 1, kJobCancelled 2,
// kJobFailed 3 (jobs/job_control.h).
#pragma once
#include <QDialog>
#include <QSize>
#include <QString>

#include <deque>
#include <functional>
#include <thread>

#include "jobs/job_control.h"
#include "jobs/job_view.h"

namespace nuvarin::ui {

// Messages a job window hands to the main window when its job ended
// (jobMessage): a scan finished (also after a cancel), a search finished.
constexpr int kMsgScanFinished = 1025;
constexpr int kMsgSearchFinished = 1026;

class CPopUpWnd : public QDialog {
  Q_OBJECT

 public:
  ~CPopUpWnd() override;

  // True from the start of the worker until its end has been handled.
  bool Running() const { return started_ && !ended_; }
  // True once the user confirmed cancelling.
  bool CancelConfirmed() const { return cancelConfirmed_; }
  // A second view that sees every event on the worker thread before it is
  // posted to the window (automation and tests). Set before the window opens.
  void SetWorkerTap(IJobView* tap) { tap_ = tap; }
  // The language section of the window's control texts.
  const QString& Section() const { return section_; }

 public slots:
  // The window's close button and Escape: as the job's cancel button.
  void reject() override;

 signals:
  // kMsgScanFinished or kMsgSearchFinished, emitted on the window's thread
  // just before the window closes.
  void jobMessage(int message);

 protected:
  // `section`: the language section of the controls; `size`: the window's
  // size in pixels.
  CPopUpWnd(const QString& section, QSize size, QWidget* parent);

  // Applies the window's language section to its controls (after setupUi).
  void ApplyTexts();

  // Runs `work` on the worker thread with the window's view and the job's
  // control. `work` ends through the job's Finish (the view's OnFinished).
  void StartWorker(std::function<void(IJobView&, JobControl&)> work);
  // Calls `fn` on the window's thread (from the worker); after the cancel
  // question if one is open.
  void Post(std::function<void()> fn);
  // Ends the worker: cancels it if it still runs and joins it. Every window
  // calls this first in its destructor, before its members go away.
  void StopWorker();
  JobControl& Control() { return control_; }

  // The confirmation of a cancel with the question of `messageKey`. Holds the
  // job's lock while asking; true after OK (the cancel flag is then set).
  bool ConfirmCancel(const char* messageKey);
  // Shows a question of kind 4 (400 x 160) and returns its result (1 = OK).
  int AskQuestion(const QString& text);

  // The window opened: start the job.
  virtual void StartJob() = 0;
  // "closebtn", the window's close button, Escape, or the job's cancel button.
  virtual void OnCloseRequest() = 0;

  // The job's events, on the window's thread.
  virtual void OnStage(const JobStage&) {}
  virtual void OnProgress(const JobProgress&) {}
  virtual void OnFileProgress(const QString&, int32_t, const RecoverCounts&) {}
  virtual void OnFileDone(const QString&, int32_t, const RecoverCounts&) {}
  // The worker has ended with `code` (its done flag is set).
  virtual void OnFinished(int code) = 0;

  // Resizes the fixed-size window and centres it on its parent (or screen).
  void ResizeCentred(QSize size);

  void showEvent(QShowEvent* event) override;

 private:
  class QueuedView;
  void Deliver(std::function<void()> fn);
  void RunDeferred();

  QString section_;
  JobControl control_;
  QueuedView* view_ = nullptr;
  IJobView* tap_ = nullptr;
  std::thread worker_;
  bool started_ = false;
  bool ended_ = false;
  bool asking_ = false;
  bool cancelConfirmed_ = false;
  bool opened_ = false;
  std::deque<std::function<void()>> deferred_;
};

}  // namespace nuvarin::ui
