// The main window's jobs: the scan and its search, recovery of the checked
// findings, the preview of one, and loading or creating an image.
#include "ui/main_wnd.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "language/language_table.h"
#include "language/message_format.h"
#include "disks/area_resolver.h"
#include "disks/image_checks.h"
#include "jobs/scan_job.h"
#include "platform/paths.h"
#include "storage/scan_log_index.h"
#include "storage/sector_device.h"
#include "storage/text_helpers.h"
#include "ui/assist_menu.h"
#include "ui/button_ex_ui.h"
#include "ui/common_texts.h"
#include "ui/main_jobs.h"
#include "ui/message_box.h"
#include "ui/preview_wnd.h"
#include "ui/result_preview.h"
#include "ui/result_view.h"
#include "ui/skin_resources.h"
#include "ui/type_page.h"
#include "ui/window_layout.h"
#include "ui/window_texts.h"
#include "ui_MainWnd.h"

namespace nuvarin::ui {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// Runs the disk page's Scan. It checks the selection, asks for access to the selected physical
// disks and moves the scan-log folder off the scanned areas. Only then does it drop the old
// results and engine and run the scan and search. Because both checks come before ForgetResults, a
// refusal leaves the previous results on the result page untouched.
void CMainWnd::ScanSelected() {
  if (!diskPage_->DiskSelected() || !diskPage_->HasSelection() || diskPage_->SelectedTargets().empty()) {
    Ask(CMessageBox::kInformation, "MSG0505");
    return;
  }
  // Images add no disk number. A selection of images alone gives an empty list, which
  // DisksReadable accepts without asking.
  std::vector<int32_t> disks;
  for (DiskEntry* e : diskPage_->SelectedTargets())
    if (!e->IsImage()) disks.push_back(e->record->diskNumber);
  if (!DisksReadable(disks)) return;
  // Read before any job runs, while the current page is still the one the scan was started from.
  scanFromTypePage_ = CurrentPage() == kFileTypePage;
  const std::vector<DiskEntry*> targets = diskPage_->SelectedTargets();
  std::vector<JobTarget*> jobTargets;
  for (DiskEntry* e : targets) jobTargets.push_back(&e->target);
  if (!ScanLogsElsewhere(jobTargets)) return;
  // The result page shows the last session's findings, which the new scan
  // replaces: it lets go of them first. The previous scan's engine goes,
  // and a deleted-file scan's folder with it.
  ForgetResults();
  // When no entry has the last scan's id, because none was scanned yet or it was removed, the
  // session releases its last scan with no target.
  DiskEntry* previous = diskPage_->EntryById(currentScanEntry_);
  session_.ReleaseLastScan(previous ? &previous->target : nullptr);
  // The last selected target's id is the one the next scan uses to release this scan.
  currentScanEntry_ = targets.back()->id;
  // The entries stay while the session uses them: a disk that comes or goes
  // meanwhile is looked at once the search is over.
  SetJobRunning(true);
  // The JobTargets point into the disk page's entries, which is why those entries must stay until
  // the search is over. lastProfessional_ keeps the mode this scan ran with.
  const int code = jobs_->Scan(this, session_, jobTargets, professional_);
  lastProfessional_ = professional_;
  // Only kJobFailed stops here. A cancelled scan still goes on to AfterScan, which searches the
  // targets that did get an engine.
  if (code == kJobFailed) {
    SetJobRunning(false);
    Ask(CMessageBox::kWarning, "MSG0504");
    return;
  }
  AfterScan(targets);
  SetJobRunning(false);
}

// The order matters. The workers stop before the result set drops its findings, and the view is
// emptied with an empty volume list before the selection info is recounted.
void CMainWnd::ForgetResults() {
  // The panel's preparation reads through an engine that may go next.
  resultView_->StopWorkers();
  results_.Reset(nullptr, registry_);
  resultView_->ShowResults({});
  UpdateSelectionInfo();
}

// Reacts only when a removed target is one of the session plan's targets. Removing a disk that was
// not part of the last scan leaves the results, the recover tab and the current page unchanged.
void CMainWnd::OnEntriesRemoved(const std::vector<const JobTarget*>& gone) {
  // The findings of a scanned area that went away point at its engine, which
  // went with it: the result page lets go of them.
  bool used = false;
  for (const PreparedScan& p : session_.Plan().targets)
    for (const JobTarget* t : gone) used = used || p.target == t;
  if (!used) return;
  ForgetResults();
  session_.Forget();
  ui_->TabRecover->setEnabled(false);
  if (CurrentPage() == kResultPage) ShowPage(kDiskPage);
}

// Loops until the log root lies on none of the targets. Each round warns with the folder and the
// area's name, or its description when the name is empty, then asks for another folder. Cancelling
// returns false, and any folder stored in earlier rounds stays set.
bool CMainWnd::ScanLogsElsewhere(const std::vector<JobTarget*>& targets) {
  auto& table = app::LanguageTable::Instance();
  app::TextMap& texts = table.Section(QStringLiteral("MainWnd"));
  for (;;) {
    const std::filesystem::path logs = platform::ScanLogRoot();
    const JobTarget* on = TargetHoldingScanLogs(targets, logs);
    if (!on) return true;
    const QString area = Q(on->name.empty() ? on->description : on->name);
    dialogs_->Message(this, CMessageBox::kWarning,
                      app::FormatMessage(app::LanguageTable::Text(texts, QStringLiteral("ScanLogsOnScannedArea")),
                                         {Q(logs.string()), area}));
    const QString folder = dialogs_->ChooseScanLogFolder(this, Q(logs.string()));
    if (folder.isEmpty()) return false;
    // The index is reopened at the new root, and the loop checks that folder too, since it may
    // also lie on a scanned area.
    platform::SetScanLogRoot(folder.toStdString());
    ScanLogIndex::Instance().Reopen(platform::ScanLogRoot());
  }
}

// Disk numbers become device paths through deps_.disks.diskDevice. Empty paths and duplicates are
// dropped, so two partitions of one disk ask for one device. With no device left it returns true
// without asking; otherwise the window is disabled only for the permission call.
bool CMainWnd::DisksReadable(const std::vector<int32_t>& diskNumbers) {
  std::vector<std::string> devices;
  for (int32_t disk : diskNumbers) {
    const std::string device = deps_.disks.diskDevice ? deps_.disks.diskDevice(disk) : std::string();
    if (!device.empty() && std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
  }
  if (devices.empty()) return true;
  setEnabled(false);
  const DiskPermission answer = deps_.diskPermission(devices);
  setEnabled(true);
  if (answer.code == kOk) return true;
  dialogs_->Message(this, CMessageBox::kWarning, DiskPermissionText(answer));
  return false;
}

// Merges the scan reports of the targets that got an engine. If none did, it returns before
// searching and the result page stays empty. Otherwise it searches with the registry's pattern and
// shows the findings once that job returns.
void CMainWnd::AfterScan(const std::vector<DiskEntry*>& targets) {
  bool any = false;
  ScanReport report;
  for (DiskEntry* e : targets) {
    if (!e->target.engine) continue;
    any = true;
    report.Merge(e->target.scanReport);
  }
  if (!any) return;
  fatCopies_ = report.FatCopies();
  jobs_->Search(this, session_, registry_.SearchPattern());
  // The results are shown: every finding of the search has a row in the
  // tree (kinds the type table does not name under Other).
  results_.Reset(&session_.Findings(), registry_);
  ui_->TabRecover->setEnabled(true);
  ShowPage(kResultPage);
  std::vector<std::pair<JobTarget*, QString>> volumes;
  // Each volume is labelled by its image file's name, else by the record's device path, else by
  // the target's description when that path is empty.
  for (DiskEntry* e : targets)
    if (e->target.engine)
      volumes.emplace_back(&e->target, e->IsImage() ? QFileInfo(Q(e->path)).fileName()
                                                    : Q(e->record->devicePath.empty() ? e->target.description
                                                                                      : e->record->devicePath));
  resultView_->ShowResults(volumes);
  UpdateSelectionInfo();
}

void CMainWnd::OpenPreview(int listRow) {
  const int count = static_cast<int>(results_.Listed().size());
  if (listRow < 0 || listRow >= count) return;
  // Rows are built on demand from the current listing. An index outside it gives an empty
  // PreviewRow, and the engine is null when the finding has no target or its target lost its
  // engine.
  auto rows = [this](int i) {
    PreviewRow row;
    if (i < 0 || i >= static_cast<int>(results_.Listed().size())) return row;
    const FindingView f = results_.At(results_.Listed()[i]);
    row.item = f.item;
    row.engine = f.target && f.target->engine ? f.target->engine.get() : nullptr;
    return row;
  };
  // The window takes over the players and the engines while it is open: the
  // panel rests, and shows the row the window ended on afterwards.
  resultView_->Preview().SetPaused(true);
  auto* wnd = new CPreviewWnd(this, count, rows, listRow, deps_.players ? *deps_.players : preview::ProgramPlayers());
  wnd->setAttribute(Qt::WA_DeleteOnClose);
  connect(wnd, &QDialog::finished, this, [this] {
    resultView_->Preview().SetPaused(false, resultView_->ListModel()->RowAt(resultView_->List()->currentIndex()));
  });
  connect(wnd, &CPreviewWnd::rowShown, this, [this](int i) {
    resultView_->List()->setCurrentIndex(resultView_->ListModel()->index(i, 0));
  });
  // The index is checked again against the listing. The one finding is copied into a selection of
  // one and recovered through the same path as the checked findings.
  connect(wnd, &CPreviewWnd::recoverRequested, this, [this](int i) {
    if (i >= 0 && i < static_cast<int>(results_.Listed().size())) Recover(std::vector<JobFinding>{results_.At(results_.Listed()[i]).Copy()});
  });
  // Modal to the window (the listing stays as it is) without blocking.
  wnd->open();
}

// With nothing checked it returns before the folder dialog opens.
void CMainWnd::RecoverChecked() {
  if (results_.CheckedCount() == 0) return;
  Recover(results_.CheckedSelection());
}

// Asks for a recovery folder and strips one trailing separator unless the folder is a single
// character: "/media/out/" becomes "/media/out", while "/" stays "/". A destination on any scanned
// area needs confirmation before the job runs.
void CMainWnd::Recover(FindingSelection findings) {
  if (findings.empty()) return;
  const QString chosen = dialogs_->ChooseRecoveryFolder(this, recoverByFolder_);
  if (chosen.isEmpty()) return;
  QString folder = chosen;
  if (folder.size() > 1 && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))) folder.chop(1);
  destination_ = folder.toStdString();
  // A destination on a scanned area is confirmed once.
  for (const auto& e : diskPage_->Entries()) {
    if (!e->target.engine || !e->record) continue;
    if (DestinationOnScannedArea(e->target.area, destination_)) {
      if (Ask(CMessageBox::kConfirm, "MSG0805") != CMessageBox::kOk) return;
      break;
    }
  }
  SetJobRunning(true);
  // The findings are moved into the job, and the layout follows recoverByFolder_.
  jobs_->Recover(this, std::move(findings), destination_,
                 recoverByFolder_ ? RecoverLayout::kByFolder : RecoverLayout::kByType);
  SetJobRunning(false);
}

// Cancelling the file dialog leaves the disk list and the selection unchanged.
void CMainWnd::LoadImage() {
  const QString path = dialogs_->OpenImageFile(this);
  if (path.isEmpty()) return;
  DiskEntry* e = diskPage_->AddImage(path.toStdString());
  diskPage_->SelectEntry(e);
}

// The source is either a selected partition entry, which must not be an image, or a whole disk
// number. Its size, a proposed file name and the job input are gathered, access to the disk is
// checked, and a destination is asked for until one passes the image checks.
void CMainWnd::CreateImage() {
  DiskEntry* entry = diskPage_->SelectedEntry();
  const int32_t disk = diskPage_->SelectedDisk();
  if (!diskPage_->HasSelection() || (entry == nullptr && disk < 0) || (entry && entry->IsImage())) {
    Ask(CMessageBox::kInformation, "MSG0216");
    return;
  }
  ScanTarget source;
  uint64_t bytes = 0;
  QString proposed;
  ImageJobInput input;
  if (entry) {
    const PartitionRecord& r = *entry->record;
    source = entry->target.area;
    // A record with totalBytes of 0 falls back to LengthBytes. A whole disk falls back to 0 when
    // no diskBytes function is set.
    bytes = r.totalBytes ? r.totalBytes : r.LengthBytes();
    const QString name = r.devicePath.empty() ? QString::number(r.letter) : QFileInfo(Q(r.devicePath)).fileName();
    proposed = QStringLiteral("%1 (%2, %3)").arg(name, r.fileSystem.empty() ? RawFileSystemText() : Q(r.fileSystem),
                                                Q(SizeText(static_cast<int64_t>(bytes))));
    input.sources.push_back(r);
    input.diskNumber = static_cast<uint32_t>(r.diskNumber);
  } else {
    source.diskIndex = static_cast<uint32_t>(disk);
    bytes = deps_.disks.diskBytes ? deps_.disks.diskBytes(disk) : 0;
    proposed = app::FormatMessage(app::LanguageTable::Text(app::LanguageTable::Instance().Section(QStringLiteral("MainWnd")),
                                                           QStringLiteral("ImageNameDisk")),
                                  {QString::number(disk + 1)});
    input.diskNumber = static_cast<uint32_t>(disk);
    if (deps_.disks.diskDevice) input.diskDevice = deps_.disks.diskDevice(disk);
  }
  // Access is checked before the file dialog opens, so a refusal asks nothing more.
  if (!DisksReadable({entry ? entry->record->diskNumber : disk})) return;
  QString path;
  // ".img" is appended when missing, ignoring case: "backup" becomes "backup.img", while
  // "Backup.IMG" stays as it is. A check result without a message, 0 included, accepts the path;
  // the four listed results show their message and reopen the dialog.
  for (;;) {
    path = dialogs_->ChooseImageFile(this, proposed + QStringLiteral(".img"));
    if (path.isEmpty()) return;
    if (!path.endsWith(QStringLiteral(".img"), Qt::CaseInsensitive)) path += QStringLiteral(".img");
    const int check = deps_.imageCheck(source, bytes, path.toStdString());
    const char* key = nullptr;
    switch (static_cast<ImageCheck>(check)) {
      case ImageCheck::kOnSource: key = "MSG0218"; break;
      case ImageCheck::kTooLargeForFat32: key = "MSG0220"; break;
      case ImageCheck::kTooLargeForFat: key = "MSG0219"; break;
      case ImageCheck::kNotEnoughSpace: key = "MSG0221"; break;
      default: break;
    }
    if (key == nullptr) break;
    Ask(CMessageBox::kInformation, key);
  }
  input.imagePath = path.toStdString();
  SetJobRunning(true);
  const int code = jobs_->CreateImage(this, input);
  SetJobRunning(false);
  // A failure is reported, while any other code except kJobFinished, such as a cancel, returns
  // silently.
  if (code == kJobFailed) {
    Ask(CMessageBox::kInformation, "MSG0217");
    return;
  }
  if (code != kJobFinished) return;
  if (Ask(CMessageBox::kQuestion, "MSG0214") != CMessageBox::kOk) return;
  // The mode is set first; the new image is then added and selected on the disk page, ready for
  // the scan.
  StartMode(true, false);  // a professional scan, of the image
  DiskEntry* image = diskPage_->AddImage(path.toStdString());
  diskPage_->SelectEntry(image);
}

}  // namespace nuvarin::ui
