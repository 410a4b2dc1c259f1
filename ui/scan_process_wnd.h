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
#include "ui/popup_wnd.h"

namespace Ui {
class ScanProcessWnd;
}

namespace nuvarin::ui {

class CScanProcessWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  // `targets` stay the caller's and must not be touched until exec() returns.
  CScanProcessWnd(std::vector<JobTarget*> targets, bool professional, QWidget* parent = nullptr);
  ~CScanProcessWnd() override;

  // Shows one progress report as the running scan would (also used by the
  // worker's events).
  void ShowProgress(const JobProgress& progress);
  // The plan the run used (after the window closed).
  const ScanPlan& Plan() const { return plan_; }

 protected:
  void StartJob() override;
  void OnCloseRequest() override;
  void OnStage(const JobStage& stage) override;
  void OnProgress(const JobProgress& progress) override { ShowProgress(progress); }
  void OnFinished(int code) override;

 private:
  void AskContinue();

  std::unique_ptr<Ui::ScanProcessWnd> ui_;
  std::vector<JobTarget*> targets_;
  bool professional_;
  ScanPlan plan_;
  std::promise<void> goAhead_;
  bool goAheadGiven_ = false;
};

}  // namespace nuvarin::ui
