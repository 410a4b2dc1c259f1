// The program's one top-level window: a four-page wizard (start, disk, file
// type, result) with a header, a banner and a tool bar. It owns the working
// state: the disk entries with the engines of their last scans, the search
// results, the checked findings, the extension registry. Each page's work is
// done by a class of its own (CDiskPage, CTypePage, CResultView); the long
// jobs run in the windows of IMainJobs.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jobs/scan_session.h"
#include "jobs/search_job.h"
#include "ui/disk_page.h"
#include "ui/disk_permission.h"
#include "ui/file_icons.h"
#include "ui/result_set.h"

namespace nuvarin::preview {
class MediaPlayers;
}

namespace Ui {
class MainWnd;
class StartPage;
}
class QCheckBox;
class QLabel;

namespace nuvarin::ui {

class CAssistMenu;
class CButtonExUI;
class CResultView;
class CTypePage;
class IMainDialogs;
class IMainJobs;

// What the window works with; tests replace the parts that reach the system.
struct MainWndDeps {
  DiskSource disks = DiskSource::System();
  IMainJobs* jobs = nullptr;        // null: DefaultJobs()
  IMainDialogs* dialogs = nullptr;  // null: DefaultDialogs()
  bool watchDevices = true;         // listen to the kernel's device events
  // The checks of an image destination (disks/image_checks.h); 0 when fine,
  // else the ImageCheck value.
  std::function<int(const ScanTarget& source, uint64_t bytes, const std::string& path)> imageCheck;
  // Makes the disks of a job readable, asking the system where the user may
  // not open one; null: EnsureDisksReadable.
  DiskPermissionCheck diskPermission;
  // The players of the result page's preview panel; null: the program's.
  preview::MediaPlayers* players = nullptr;
};

class CMainWnd : public QWidget {
  Q_OBJECT

 public:
  // Page numbers of `TabPage`.
  enum Page { kStartPage = 0, kDiskPage = 1, kFileTypePage = 2, kResultPage = 3 };

  explicit CMainWnd(QWidget* parent = nullptr);
  CMainWnd(MainWndDeps deps, QWidget* parent = nullptr);
  ~CMainWnd() override;

  // Centres the window on the screen it is on (or the primary screen).
  void CentreOnScreen();
  // The window was maximised when it was closed last: it opens so again.
  bool OpensMaximized() const { return opensMaximized_; }
  // Keeps the window's size, the result page's divider and its columns in
  // "config.ini" (done when the window closes). False when it cannot be
  // written.
  bool SaveLayout() const;

  Ui::MainWnd& Controls() { return *ui_; }
  CAssistMenu* AssistMenu() const { return assistMenu_; }
  CDiskPage& Disks() { return *diskPage_; }
  CTypePage& Types() { return *typePage_; }
  CResultView& Results() { return *resultView_; }
  ResultSet& Findings() { return results_; }
  ExtensionRegistry& Registry() { return registry_; }
  int CurrentPage() const;
  bool Professional() const { return professional_; }
  bool ImageMode() const { return createImageMode_; }
  const SearchFindings& SearchResults() const { return session_.Findings(); }
  // The scan-then-search session of the last scan.
  const ScanSearchSession& Session() const { return session_; }
  // The mode the disk page's Scan runs: the button that armed it.
  enum class Mode { kDeleted, kFormatted, kDeep };
  Mode ArmedMode() const { return armedMode_; }

  // The actions of the window's buttons (also for tests and automation).
  void StartMode(bool professional, bool imageMode);  // BtnStart and the mode buttons
  void StartMode(Mode mode);                         // the same, naming the scan mode
  void ScanSelected();                               // BtnScan
  void RecoverChecked();                             // BtnRecover
  void CreateImage();                                // BtnCreateImage
  void LoadImage();                                  // BtnLoadImage
  void GoBack();                                     // BtnPrev
  // The preview window over the listed rows, opened on row `listRow`.
  void OpenPreview(int listRow);
  void ShowPage(int page);

 public slots:
  // Shows the window normally (also when minimised) and in front: a later
  // start of the program asked for it.
  void BringForward();
  // Adds each image file to the disk list as if loaded with BtnLoadImage and
  // selects the last one (files from the command line or a later start).
  void LoadImages(const QStringList& paths);
  // Applies the "MainWnd" section and the message texts the window shows;
  // runs when the window opens and after every change of language.
  void Retranslate();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildStartPage();
  void OnGroupBox(QCheckBox* box);
  void SyncStartBoxes();
  bool GroupChosen(TypeGroup group) const;
  void ApplyPageTexts();
  void UpdateSelectionInfo();
  void AfterScan(const std::vector<DiskEntry*>& targets);
  // The result page lets go of the findings (before a new scan replaces
  // them, or when their area went away).
  void ForgetResults();
  void OnEntriesRemoved(const std::vector<const JobTarget*>& gone);
  QString Message(const char* key) const;
  // A text of the window's own section ("MainWnd").
  QString MainText(const char* key) const;
  int Ask(int kind, const char* key);
  void SetJobRunning(bool running);
  // Before a scan: while the scan-log folder lies on an area to be scanned,
  // says so and asks for another folder. False when the user gave up.
  bool ScanLogsElsewhere(const std::vector<JobTarget*>& targets);
  // Before a job reads disks: asks for the ones the user may not open (the
  // window stays drawn but takes no input meanwhile). False, after telling
  // why, when one stays unreadable; nothing has changed then.
  bool DisksReadable(const std::vector<int32_t>& diskNumbers);
  void Recover(FindingSelection findings);

  std::unique_ptr<Ui::MainWnd> ui_;
  std::unique_ptr<Ui::StartPage> start_;
  CAssistMenu* assistMenu_ = nullptr;
  MainWndDeps deps_;
  IMainJobs* jobs_;
  IMainDialogs* dialogs_;
  ExtensionRegistry registry_;
  ScanSearchSession session_;
  // What the copies of the scanned FAT volumes' tables told the last scan.
  FatCopyFacts fatCopies_;
  ResultSet results_;
  CDiskPage* diskPage_ = nullptr;
  CTypePage* typePage_ = nullptr;
  CResultView* resultView_ = nullptr;
  QCheckBox* groupBoxes_[kTypeGroupCount] = {};  // the start page's, by group

  bool professional_ = true;
  Mode armedMode_ = Mode::kDeep;
  bool createImageMode_ = false;
  bool scanFromTypePage_ = false;
  uint64_t currentScanEntry_ = 0;  // id of the entry of the last scan started
  bool lastProfessional_ = true;
  bool scanRunning_ = false;
  bool syncingStart_ = false;
  bool opensMaximized_ = false;  // the start page's boxes are being set to the registry
  bool recoverByFolder_ = false;
  std::string destination_;
};

}  // namespace nuvarin::ui
