// The scan window: scans the chosen targets one after the other through the
// scan job of jobs/ (each target keeps the engine of its scan), with stage,
// percent, time left, sectors and files found. Before the run, on the window's
// own thread, it asks whether each unfinished earlier deep scan should be
// continued. It hands kMsgScanFinished to the main window when the scan ends,
// also after a cancel (what was found is kept), and closes with 1; with 3 when
// a target's engine cannot be created (no message then).
#pragma once
#include <future>
#include <memory>
#include <vector>

#include "jobs/job_target.h"
#include "jobs/scan_job.h"
#include "jobs/scan_session.h"
#include "ui/popup_wnd.h"

namespace Ui {
class ScanProcessWnd;
}

namespace nuvarin::ui {

class CScanProcessWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  // The scan step of `session` over `targets`: the engines are made on the
  // worker (Prepare), the questions asked here, then the scan runs. The
  // session and the targets stay the caller's and must not be touched until
  // exec() returns.
  CScanProcessWnd(ScanSearchSession& session, std::vector<JobTarget*> targets, bool professional,
                  QWidget* parent = nullptr);
  // The same with a session of the window's own (a scan without a search).
  CScanProcessWnd(std::vector<JobTarget*> targets, bool professional, QWidget* parent = nullptr);
  ~CScanProcessWnd() override;

  // Shows one progress report as the running scan would (also used by the
  // worker's events).
  void ShowProgress(const JobProgress& progress);
  // The plan the run used (after the window closed).
  const ScanPlan& Plan() const { return session_->Plan(); }

 protected:
  void StartJob() override;
  void OnCloseRequest() override;
  void OnStage(const JobStage& stage) override;
  void OnProgress(const JobProgress& progress) override { ShowProgress(progress); }
  void OnFinished(int code) override;

 private:
  void AskContinue();

  std::unique_ptr<Ui::ScanProcessWnd> ui_;
  std::unique_ptr<ScanSearchSession> ownSession_;
  ScanSearchSession* session_;
  std::vector<JobTarget*> targets_;
  bool professional_;
  std::promise<void> goAhead_;
  bool goAheadGiven_ = false;
};

}  // namespace nuvarin::ui
