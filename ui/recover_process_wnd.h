// The recover window: writes the checked findings (or one single finding, from
// the preview) below the destination folder through the recover job of jobs/,
// sorted into group folders under unique names. It shows the file being
// written, the counts, a percentage and, on request, the detail list of every
// file with its result. When the job is over the window stays open with
// "FinishBtn" until the user closes it (1); a confirmed cancel closes it with 2
// once the worker has ended.
#pragma once
#include <QSize>

#include <filesystem>
#include <memory>
#include <vector>

#include "jobs/recover_job.h"
#include "jobs/search_job.h"
#include "ui/popup_wnd.h"

namespace Ui {
class RecoverProcessWnd;
}

namespace nuvarin::ui {

class RecoverDetailModel;

class CRecoverProcessWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  // Every checked finding (copied), each through its target's engine. The
  // targets must not be touched until exec() returns.
  CRecoverProcessWnd(FindingSelection checked, std::filesystem::path destination,
                     QWidget* parent = nullptr, RecoverLayout layout = RecoverLayout::kByType);
  // One single finding.
  CRecoverProcessWnd(JobFinding single, std::filesystem::path destination, QWidget* parent = nullptr);
  ~CRecoverProcessWnd() override;

  bool Finished() const { return finished_; }
  bool DetailShown() const;
  RecoverDetailModel& Details() { return *details_; }

 protected:
  void StartJob() override;
  void OnCloseRequest() override;
  void OnFileProgress(const QString& path, int32_t percent, const RecoverCounts& counts) override;
  void OnFileDone(const QString& path, int32_t error, const RecoverCounts& counts) override;
  void OnFinished(int code) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The detail list's text for a file's error.
  QString ErrorText(int32_t error) const;
  void Setup();
  void ShowCounts(const RecoverCounts& counts);
  void ShowPercent(int32_t percent);
  void ToggleDetail();
  void OpenDestination();

  std::unique_ptr<Ui::RecoverProcessWnd> ui_;
  RecoverDetailModel* details_ = nullptr;
  FindingSelection findings_;
  std::filesystem::path destination_;
  RecoverLayout layout_ = RecoverLayout::kByType;
  bool single_ = false;
  bool finished_ = false;
  QSize baseSize_{500, 250};
};

}  // namespace nuvarin::ui
