// The disk image window: copies a disk, or one volume or gap of it, into an
// image file through the image job of jobs/, with stage, percent, time left
// and sectors. Closes with 1 when the image is complete, 2 when the user
// cancelled it, 3 for any other error (the file then holds what was copied).
#pragma once
#include <memory>

#include "jobs/image_job.h"
#include "ui/popup_wnd.h"

namespace Ui {
class CreateImageProcessWnd;
}

namespace nuvarin::ui {

class CCreateImageProcessWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  // The main window fills `input` (image path, the chosen record or the disk,
  // and the copier's "skip bad areas" choice where it offers one).
  explicit CCreateImageProcessWnd(ImageJobInput input, QWidget* parent = nullptr);
  ~CCreateImageProcessWnd() override;

  // The copier's result after the window closed (0, a system error, 30, or
  // the cancel code).
  int32_t Result() const { return result_; }
  void ShowProgress(const JobProgress& progress);

 protected:
  void StartJob() override;
  void OnCloseRequest() override;
  void OnStage(const JobStage& stage) override;
  void OnProgress(const JobProgress& progress) override { ShowProgress(progress); }
  void OnFinished(int code) override;

 private:
  std::unique_ptr<Ui::CreateImageProcessWnd> ui_;
  ImageJobInput input_;
  int32_t result_ = 0;  // written by the worker before its end is posted
};

}  // namespace nuvarin::ui
