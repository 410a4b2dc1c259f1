// The main window under test: jobs that run at once on the test's thread,
// dialogs answered from queues, and a machine whose disks the test plugs in
// and out.
#pragma once

#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jobs/image_job.h"
#include "jobs/recover_job.h"
#include "jobs/scan_job.h"
#include "jobs/scan_session.h"
#include "jobs/search_job.h"
#include "preview/media_player.h"
#include "ui/disk_list_ui.h"
#include "ui/main_jobs.h"
#include "ui/main_wnd.h"
#include "ui/message_box.h"
#include "ui_MainWnd.h"

namespace nuvarin::ui::fixture {

namespace fs = std::filesystem;

// The jobs run at once on the test's thread.
class InlineJobs : public IMainJobs {
 public:
  // Runs the real session steps on this thread: Prepare, then RunScan with a view that reports
  // nothing and a fresh JobControl; the job's own result code is returned.
  int Scan(QWidget*, ScanSearchSession& session, const std::vector<JobTarget*>& targets,
           bool professional) override {
    // Counted before any work, so a test sees every call the window makes.
    ++scans;
    NullJobView view;
    JobControl control;
    session.Prepare(targets, professional);
    // With a threshold set, a view that cancels replaces the silent one and is handed the same
    // control that goes to RunScan.
    if (cancelScanAt >= 0) {
      // The user stops the scan once it has reached that share.
      CancellingView stopping(control, cancelScanAt);
      return session.RunScan(stopping, control);
    }
    return session.RunScan(view, control);
  }
  int Search(QWidget*, ScanSearchSession& session, const std::string& pattern) override {
    // Kept so a test can check the pattern the window passed on.
    lastPattern = pattern;
    NullJobView view;
    JobControl control;
    return session.RunSearch(view, control, pattern);
  }
  // Records how many findings were checked and runs a real RecoverJob into destination.
  int Recover(QWidget*, FindingSelection checked, const fs::path& destination, RecoverLayout layout) override {
    recovered = checked.size();
    NullJobView view;
    JobControl control;
    RecoverJob job(view, control);
    return job.Run(checked, destination, layout);
  }
  // Writes no image: the path is recorded and imageResult returned, which is kJobFinished unless
  // the test sets another code.
  int CreateImage(QWidget*, const ImageJobInput& input) override {
    imagePaths.push_back(input.imagePath.string());
    return imageResult;
  }
  // Cancels the scan at its first report of at least this share (-1: never).
  class CancellingView : public NullJobView {
   public:
    CancellingView(JobControl& control, int32_t at) : control_(control), at_(at) {}
    // Every report at or above at_ calls RequestCancel, so it may be called more than once; with
    // at_ 50, reports of 10, 30 and 50 cancel at 50, and with 0 the first report cancels.
    void OnProgress(const JobProgress& p) override {
      if (p.percent >= at_) control_.RequestCancel();
    }

   private:
    JobControl& control_;
    int32_t at_;
  };
  int cancelScanAt = -1;
  int scans = 0;
  std::string lastPattern;
  size_t recovered = 0;
  std::vector<std::string> imagePaths;
  int imageResult = kJobFinished;
};

// Answers the window's questions from queues and records every message.
class ScriptedDialogs : public IMainDialogs {
 public:
  // byFolder is set from keepFolders on every call, even when the queue is empty and an empty path
  // comes back.
  QString ChooseRecoveryFolder(QWidget*, bool& byFolder) override {
    byFolder = keepFolders;
    return Next(folders);
  }
  QString ChooseImageFile(QWidget*, const QString& proposed) override {
    proposals.push_back(proposed);
    return Next(imageFiles);
  }
  QString OpenImageFile(QWidget*) override { return Next(openFiles); }
  QString ChooseScanLogFolder(QWidget*, const QString& current) override {
    logFolderAsked.push_back(current);
    return Next(logFolders);
  }
  // Every message is recorded with its kind; with no answer queued the box counts as OK.
  int Message(QWidget*, int kind, const QString& text) override {
    messages.push_back({kind, text});
    return answers.empty() ? CMessageBox::kOk : NextAnswer();
  }
  // An empty queue gives an empty QString instead of failing, so a test queues only the answers it
  // needs.
  static QString Next(std::deque<QString>& q) {
    if (q.empty()) return {};
    QString v = q.front();
    q.pop_front();
    return v;
  }
  // Called only when answers is not empty, since front() on an empty deque is undefined.
  int NextAnswer() {
    int v = answers.front();
    answers.pop_front();
    return v;
  }
  std::deque<QString> folders, imageFiles, openFiles, logFolders;
  std::vector<QString> logFolderAsked;
  std::deque<int> answers;
  std::vector<QString> proposals;
  std::vector<std::pair<int, QString>> messages;
  bool keepFolders = false;
};

// A machine whose disks the test plugs in and out.
struct FakeDisks {
  std::vector<PartitionRecord> records;
  std::map<int32_t, bool> removable;
  // Each partition has 204800 sectors of 512 bytes, so totalBytes is 104857600; the path joins the
  // disk's letter with the drive letter's number, e.g. disk 1 and letter 'E' (69) give /dev/sdb69,
  // and the last Add for a disk sets its removable flag.
  void Add(int32_t disk, uint16_t letter, uint64_t first, bool isRemovable, const char* fs = "FAT32") {
    PartitionRecord r;
    r.diskNumber = disk;
    r.letter = letter;
    r.firstSector = first;
    r.sectorCount = 204800;
    r.totalBytes = r.sectorCount * 512;
    r.fileSystem = fs;
    r.devicePath = "/dev/sd" + std::string(1, static_cast<char>('a' + disk)) + std::to_string(letter);
    records.push_back(r);
    removable[disk] = isRemovable;
  }
  // Drops every partition of that disk; its removable flag stays in the map.
  void Remove(int32_t disk) {
    std::erase_if(records, [&](const PartitionRecord& r) { return r.diskNumber == disk; });
  }
  // The lambdas capture this, so each enumeration reads records as they are now and FakeDisks must
  // outlive the window; every disk reports 8 GiB (8 << 30 bytes).
  DiskSource Source() {
    DiskSource s;
    s.enumerate = [this] { return records; };
    // operator[] inserts false for a disk never added.
    s.isRemovable = [this](int32_t d) { return removable[d]; };
    s.diskBytes = [](int32_t) { return uint64_t{8} << 30; };
    s.diskDevice = [](int32_t d) { return "/dev/sd" + std::string(1, static_cast<char>('a' + d)); };
    return s;
  }
};

// Members are built in declaration order, so disks, jobs, dialogs, checks and players exist before
// w takes pointers to them, and w, declared last, is destroyed first.
struct Window {
  FakeDisks disks;
  InlineJobs jobs;
  ScriptedDialogs dialogs;
  std::vector<int> checks;  // image check results, in order
  // The preview panel plays nothing.
  preview::MediaPlayers players{std::vector<preview::PlayerProgram>{}};
  std::unique_ptr<CMainWnd> w;
  // plug runs before the window is built, so its disks are there at the first enumeration.
  explicit Window(const std::function<void(FakeDisks&)>& plug = {}) {
    if (plug) plug(disks);
    MainWndDeps deps;
    deps.disks = disks.Source();
    deps.jobs = &jobs;
    deps.dialogs = &dialogs;
    deps.watchDevices = false;
    deps.players = &players;
    // Each image check takes the next queued result; an empty queue gives 0.
    deps.imageCheck = [this](const ScanTarget&, uint64_t, const std::string&) {
      if (checks.empty()) return 0;
      int c = checks.front();
      checks.erase(checks.begin());
      return c;
    };
    w = std::make_unique<CMainWnd>(std::move(deps));
    w->show();
  }
  Ui::MainWnd& ui() { return w->Controls(); }
  template <typename T = QWidget>
  T* Find(const char* name) {
    return w->findChild<T*>(QString::fromLatin1(name));
  }
  // Reads column 0 of the disk list's current row, or an empty string when no row is current.
  QString SelectedName() {
    QModelIndex i = w->Disks().List()->currentIndex();
    return i.isValid() ? i.siblingAtColumn(0).data().toString() : QString();
  }
};

}  // namespace nuvarin::ui::fixture
