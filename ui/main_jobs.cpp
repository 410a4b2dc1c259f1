#include "ui/main_jobs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLayout>

#include "language/language_table.h"
#include "ui/create_image_process_wnd.h"
#include "ui/message_box.h"
#include "ui/recover_process_wnd.h"
#include "ui/scan_process_wnd.h"
#include "ui/search_process_wnd.h"
#include "ui/window_texts.h"

namespace nuvarin::ui {
namespace {

// The dialogs' texts, from the main window's section of the language file.
QString Text(const char* key) {
  return app::LanguageTable::Text(app::LanguageTable::Instance().Section(QStringLiteral("MainWnd")),
                                  QString::fromLatin1(key));
}

// The long jobs run behind their own job windows: each window starts the
// job's worker when it shows, reports its progress, asks before a cancel and
// closes with the job's code once the worker has ended.
class WindowJobs : public IMainJobs {
 public:
  int Scan(QWidget* parent, ScanSearchSession& session, const std::vector<JobTarget*>& targets,
           bool professional) override {
    CScanProcessWnd wnd(session, targets, professional, parent);
    return wnd.exec();
  }
  int Search(QWidget* parent, ScanSearchSession& session, const std::string& pattern) override {
    CSearchProcessWnd wnd(session, pattern, parent);
    return wnd.exec();
  }
  int Recover(QWidget* parent, FindingSelection checked, const std::filesystem::path& destination,
              RecoverLayout layout) override {
    CRecoverProcessWnd wnd(std::move(checked), destination, parent, layout);
    return wnd.exec();
  }
  int CreateImage(QWidget* parent, const ImageJobInput& input) override {
    CCreateImageProcessWnd wnd(input, parent);
    return wnd.exec();
  }
};

class SystemDialogs : public IMainDialogs {
 public:
  QString ChooseRecoveryFolder(QWidget* parent, bool& byFolder) override {
    QFileDialog dialog(parent, Text("RecoveryFolderTitle"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // The choice of layout sits in the dialog, where the folder is chosen.
    auto* keep = new QCheckBox(Text("ChkKeepFolders"), &dialog);
    keep->setObjectName(QStringLiteral("ChkKeepFolders"));
    keep->setChecked(byFolder);
    if (auto* layout = dialog.layout()) layout->addWidget(keep);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    byFolder = keep->isChecked();
    return dialog.selectedFiles().first();
  }
  QString ChooseScanLogFolder(QWidget* parent, const QString& current) override {
    return QFileDialog::getExistingDirectory(parent, Text("ScanLogsFolderTitle"), current,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  }
  QString ChooseImageFile(QWidget* parent, const QString& proposed) override {
    return QFileDialog::getSaveFileName(parent, QString(), proposed, Text("ImageFilter"));
  }
  QString OpenImageFile(QWidget* parent) override {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), Text("ImageFilter"));
  }
  int Message(QWidget* parent, int kind, const QString& text) override {
    return CMessageBox::Show(kind, parent, text, 400, 160);
  }
};

}  // namespace

IMainJobs& DefaultJobs() {
  static WindowJobs jobs;
  return jobs;
}

IMainDialogs& DefaultDialogs() {
  static SystemDialogs dialogs;
  return dialogs;
}

}  // namespace nuvarin::ui
