// The search window: searches every scanned target's log for the chosen file
// types through the search job of jobs/, appending to the main window's
// result list. It hands kMsgSearchFinished to the main window when the search
// went through every target (also after a cancel; not when a target without
// an engine ended it early) and closes with 1, or 2 after a confirmed cancel.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "jobs/job_target.h"
#include "jobs/scan_session.h"
#include "jobs/search_job.h"
#include "ui/popup_wnd.h"

namespace Ui {
class SearchProcessWnd;
}

namespace nuvarin::ui {

class CSearchProcessWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  // `pattern`: PatternForGroups of the chosen groups. `targets` and `results`
  // stay the caller's and must not be touched until exec() returns.
  CSearchProcessWnd(std::vector<JobTarget*> targets, std::string pattern, SearchFindings& results,
                    QWidget* parent = nullptr);
  // The search step of `session` (after its scan): its findings are replaced.
  // The session stays the caller's and must not be touched until exec()
  // returns.
  CSearchProcessWnd(ScanSearchSession& session, std::string pattern, QWidget* parent = nullptr);
  ~CSearchProcessWnd() override;

  // The search visited every target (false after an early end).
  bool ReachedEnd() const { return reachedEnd_; }

 protected:
  void StartJob() override;
  void OnCloseRequest() override;
  void OnStage(const JobStage& stage) override;
  void OnProgress(const JobProgress& progress) override;
  void OnFinished(int code) override;

 private:
  void Setup();
  std::unique_ptr<Ui::SearchProcessWnd> ui_;
  ScanSearchSession* session_ = nullptr;
  std::vector<JobTarget*> targets_;
  std::string pattern_;
  SearchFindings* results_ = nullptr;
  bool reachedEnd_ = false;  // written by the worker before its end is posted
};

}  // namespace nuvarin::ui
