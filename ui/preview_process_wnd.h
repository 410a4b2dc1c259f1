// The preview preparation window: prepares one finding for the preview panel
// on the worker (preview/'s PreparePreview: the extraction by its engine into
// a temporary file of the scan-log folder or the memory buffer, then the
// converter or the picture's decoding), with the file name, stage and
// percent. Closes with 2 after a cancel (no temporary file is left), else 1,
// also after an extraction error (PreviewResult::extractResult tells it; the
// panel shows what the plan says).
#pragma once
#include <memory>

#include "jobs/search_job.h"
#include "preview/media_player.h"
#include "preview/preview_result.h"
#include "ui/popup_wnd.h"

namespace Ui {
class PreviewProcessWnd;
}

namespace nuvarin::ui {

class CPreviewProcessWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  // `finding`'s target gives the engine. `result` is the preview panel's,
  // kept across previews (the file of the previous preview is deleted
  // first); `players` are ended before the extraction. None of them may be
  // touched until exec() returns.
  CPreviewProcessWnd(JobFinding finding, preview::PreviewResult& result, QWidget* parent = nullptr,
                     preview::MediaPlayers& players = preview::ProgramPlayers(),
                     uint32_t capacity = preview::kPreviewBufferSize);
  ~CPreviewProcessWnd() override;

 protected:
  void StartJob() override;
  void OnCloseRequest() override;
  void OnProgress(const JobProgress& progress) override;
  void OnFinished(int code) override;

 private:
  std::unique_ptr<Ui::PreviewProcessWnd> ui_;
  JobFinding finding_;
  preview::PreviewResult& result_;
  preview::MediaPlayers& players_;
  uint32_t capacity_;
};

}  // namespace nuvarin::ui
