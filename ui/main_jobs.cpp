#include "ui/main_jobs.h"

#include <QCheckBox>
#include <QLayout>
#include <QEventLoop>
#include <QFileDialog>
#include <QPointer>
#include <QProgressDialog>
#include <thread>

#include "app/language_table.h"
#include "jobs/scan_job.h"
#include "ui/message_box.h"

namespace nuvarin::ui {
namespace {

// Progress of a job on its worker, shown in a small modal dialog. The
// user-interface thread runs its own loop meanwhile; it never waits for the
// worker except for the join after the worker has said it is done.
class ProgressView : public IJobView {
 public:
  explicit ProgressView(QProgressDialog* dialog) : dialog_(dialog) {}
  void OnStage(const JobStage&) override {}
  void OnProgress(const JobProgress& p) override { Show(p.percent); }
  void OnFileProgress(const std::string&, int32_t, const RecoverCounts& c) override {
    if (c.total) Show(static_cast<int>(c.processed * 100 / c.total));
  }
  void OnFileDone(const std::string&, int32_t, const RecoverCounts& c) override {
    if (c.total) Show(static_cast<int>(c.processed * 100 / c.total));
  }
  void OnFinished(int) override {}

 private:
  void Show(int percent) {
    QPointer<QProgressDialog> d = dialog_;
    QMetaObject::invokeMethod(
        dialog_, [d, percent] { if (d) d->setValue(std::clamp(percent, 0, 99)); }, Qt::QueuedConnection);
  }
  QProgressDialog* dialog_;
};

int RunOnWorker(QWidget* parent, const QString& title, const std::function<int(IJobView&, JobControl&)>& work) {
  QProgressDialog dialog(title, QStringLiteral("Cancel"), 0, 100, parent);
  dialog.setObjectName(QStringLiteral("JobProgress"));
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setMinimumDuration(0);
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  JobControl control;
  ProgressView view(&dialog);
  QEventLoop loop;
  QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&control] { control.RequestCancel(); });
  int code = kJobFailed;
  std::thread worker([&] {
    code = work(view, control);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  dialog.show();
  loop.exec();
  worker.join();
  return code;
}

class WorkerJobs : public IMainJobs {
 public:
  int Scan(QWidget* parent, const std::vector<JobTarget*>& targets, bool professional) override {
    return RunOnWorker(parent, QStringLiteral("Scanning..."), [&](IJobView& v, JobControl& c) {
      ScanJob job(v, c);
      return job.Run(targets, professional);
    });
  }
  int Search(QWidget* parent, const std::vector<JobTarget*>& targets, const std::string& pattern,
             std::vector<JobFinding>& results) override {
    return RunOnWorker(parent, QStringLiteral("Reading the results..."), [&](IJobView& v, JobControl& c) {
      SearchJob job(v, c);
      return job.Run(targets, pattern, results);
    });
  }
  int Recover(QWidget* parent, std::vector<JobFinding> checked, const std::filesystem::path& destination,
              RecoverLayout layout) override {
    return RunOnWorker(parent, QStringLiteral("Recovering..."), [&](IJobView& v, JobControl& c) {
      RecoverJob job(v, c);
      return job.Run(checked, destination, layout);
    });
  }
  int CreateImage(QWidget* parent, const ImageJobInput& input) override {
    return RunOnWorker(parent, QStringLiteral("Creating the image..."), [&](IJobView& v, JobControl& c) {
      ImageJob job(v, c);
      return job.Run(input);
    });
  }
};

class SystemDialogs : public IMainDialogs {
 public:
  QString ChooseRecoveryFolder(QWidget* parent, bool& byFolder) override {
    QFileDialog dialog(parent, QStringLiteral("Select location for recovery"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // The choice of layout sits in the dialog, where the folder is chosen.
    auto* keep = new QCheckBox(QStringLiteral("Keep the original folders"), &dialog);
    keep->setObjectName(QStringLiteral("ChkKeepFolders"));
    keep->setChecked(byFolder);
    if (auto* layout = dialog.layout()) layout->addWidget(keep);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    byFolder = keep->isChecked();
    return dialog.selectedFiles().first();
  }
  QString ChooseImageFile(QWidget* parent, const QString& proposed) override {
    return QFileDialog::getSaveFileName(parent, QString(), proposed, QStringLiteral("Image Files (*.img)"));
  }
  QString OpenImageFile(QWidget* parent) override {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("Image Files (*.img)"));
  }
  int Message(QWidget* parent, int kind, const QString& text) override {
    return CMessageBox::Show(kind, parent, text, 400, 160);
  }
};

}  // namespace

IMainJobs& DefaultJobs() {
  static WorkerJobs jobs;
  return jobs;
}

IMainDialogs& DefaultDialogs() {
  static SystemDialogs dialogs;
  return dialogs;
}

}  // namespace nuvarin::ui
