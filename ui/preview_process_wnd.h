// The preview preparation window: extracts one finding through its engine into
// a temporary file of the scan-log folder or a memory buffer (the preview job
// of jobs/), with the file name, stage and percent. Closes with 2 after a
// cancel (no temporary file is left), else 1, also after an extraction error
// (PreviewData::result tells it; the preview shows what it has).
#pragma once
#include <functional>
#include <memory>

#include "jobs/preview_job.h"
#include "jobs/search_job.h"
#include "ui/popup_wnd.h"

namespace Ui {
class PreviewProcessWnd;
}

namespace nuvarin::ui {

class CPreviewProcessWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  // `finding`'s target gives the engine. `data` is the preview panel's
  // result, kept across previews; neither may be touched until exec()
  // returns.
  CPreviewProcessWnd(JobFinding finding, PreviewData& data, QWidget* parent = nullptr,
                     uint32_t capacity = kPreviewBufferBytes);
  ~CPreviewProcessWnd() override;

  // Ends the players this program started, before the extraction.
  void SetPlayerStopper(std::function<void()> stop) { stopPlayers_ = std::move(stop); }

 protected:
  void StartJob() override;
  void OnCloseRequest() override;
  void OnProgress(const JobProgress& progress) override;
  void OnFinished(int code) override;

 private:
  std::unique_ptr<Ui::PreviewProcessWnd> ui_;
  JobFinding finding_;
  PreviewData& data_;
  uint32_t capacity_;
  std::function<void()> stopPlayers_;
};

}  // namespace nuvarin::ui
