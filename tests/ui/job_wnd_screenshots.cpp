/*
 * Drives each job window (scan, search, recover, image copy, preview) on copies of the shared test
 * card and pictures it while its job runs. The worker is held through a HoldTap at a chosen
 * report, the window is grabbed, the worker is released, and the window's end is awaited. The scan
 * step also pictures the cancel question. Search, recover, image and preview all use `card`, which
 * must scan first. Every picture goes to `save`, named with `language`.
 */
#include "tests/ui/job_wnd_screenshots.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <future>

#include "preview/preview_result.h"
#include "tests/ui/job_wnd_test_support.h"
#include "ui/create_image_process_wnd.h"
#include "ui/message_box.h"
#include "ui/preview_process_wnd.h"
#include "ui/recover_process_wnd.h"
#include "ui/scan_process_wnd.h"
#include "ui/search_process_wnd.h"
#include "storage/file_type_groups.h"

namespace nuvarin::test {

namespace {

// Holds the worker at its n-th progress report (or finished file) until
// released, so that the window can be pictured while its job runs.
class HoldTap : public NullJobView {
 public:
  enum class At { kProgress, kFileDone };
  HoldTap(At at, int n) : at_(at), n_(n) {}
  ~HoldTap() override { Release(); }
  void OnProgress(const JobProgress&) override {
    // Only events of the chosen kind are counted, and the equality fires Hold just once, at the
    // n-th.
    if (at_ == At::kProgress && ++seen_ == n_) Hold();
  }
  void OnFileDone(const std::string&, int32_t, const RecoverCounts&) override {
    if (at_ == At::kFileDone && ++seen_ == n_) Hold();
  }
  // Read on the GUI thread while the worker sets it, hence the atomic.
  bool Held() const { return held_.load(); }
  void Release() {
    // The exchange makes a second Release (explicit, then from the destructor) a no-op; setting
    // the promise twice would throw.
    if (!released_.exchange(true)) release_.set_value();
  }

 private:
  void Hold() {
    held_ = true;
    // Blocks the worker's thread only; the GUI thread keeps handling events, so the window can
    // still be painted and grabbed.
    release_.get_future().wait();
  }
  At at_;
  int n_;
  int seen_ = 0;
  std::atomic<bool> held_{false}, released_{false};
  std::promise<void> release_;
};

void Settle() {
  // Five rounds of events with 60 ms waits, about 300 ms, so pending repaints are done before a
  // grab.
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QTest::qWait(60);
  }
}

template <typename Done>
void WaitFor(Done done) {
  // At most 300 polls of 20 ms, about 6 s; it then returns whether or not `done` holds.
  for (int i = 0; i < 300 && !done(); ++i) QTest::qWait(20);
}

// Shows `window` with `tap`, pictures it once the worker is held, lets it
// go and waits for the job's end.
void Running(ui::CPopUpWnd& window, HoldTap& tap, const QString& name,
             const std::function<void(const QPixmap&, const QString&)>& save) {
  window.SetWorkerTap(&tap);
  window.show();
  // If the worker never reaches the hold, this times out and the picture shows whatever state the
  // window is in.
  WaitFor([&] { return tap.Held(); });
  Settle();
  save(window.grab(), name);
}

}  // namespace

void JobWindowShots(const QString& language, const std::function<void(const QPixmap&, const QString&)>& save) {
  TempDir dir("ui-shots");
  JobTarget card = ImageTarget(CopyOfCard(dir, "card.img"));
  {
    JobTarget target = ImageTarget(CopyOfCard(dir, "scan.img"));
    ui::CScanProcessWnd window({&target}, false);
    HoldTap tap(HoldTap::At::kProgress, 2);
    Running(window, tap, QStringLiteral("job-scan-running-%1").arg(language), save);
    // The cancel question over the running scan, answered No.
    QTimer::singleShot(300, [&] {
      Settle();
      save(QGuiApplication::primaryScreen()->grabWindow(0), QStringLiteral("job-scan-cancel-%1").arg(language));
      if (auto* box = qobject_cast<ui::CMessageBox*>(QApplication::activeModalWidget())) box->done(2);
    });
    window.findChild<QPushButton*>(QStringLiteral("cancelbtn"))->click();
    // Only after the question is answered does the scan go on, so the window can then finish and
    // hide.
    tap.Release();
    WaitFor([&] { return window.isHidden(); });
  }
  // Without a scanned card the remaining windows have nothing to work on, so no further pictures
  // are taken.
  if (!ScanQuietly(card)) return;
  {
    SearchFindings results;
    ui::CSearchProcessWnd window({&card},
                                 PatternForGroups({FileGroup::kPhoto, FileGroup::kDocument, FileGroup::kOthers}),
                                 results);
    HoldTap tap(HoldTap::At::kProgress, 1);
    Running(window, tap, QStringLiteral("job-search-running-%1").arg(language), save);
    tap.Release();
    WaitFor([&] { return window.isHidden(); });
  }
  const std::vector<JobFinding> findings = AllFindings(card);
  {
    // A destination where photos cannot be written: one failure in the list.
    const std::filesystem::path dest = dir / "saved";
    std::filesystem::create_directories(dest);
    WriteFile(dest / "photo", "x", 1);
    ui::CRecoverProcessWnd window(findings, dest);
    // The detail list is opened before the job starts, so both the running and the finished
    // pictures show it.
    window.findChild<QPushButton*>(QStringLiteral("DetailBtn"))->click();
    HoldTap tap(HoldTap::At::kFileDone, 3);
    Running(window, tap, QStringLiteral("job-recover-running-%1").arg(language), save);
    tap.Release();
    // This window stays open when done, so its end is awaited through Finished and it is closed by
    // reject below.
    WaitFor([&] { return window.Finished(); });
    Settle();
    save(window.grab(), QStringLiteral("job-recover-finished-%1").arg(language));
    window.reject();
  }
  {
    ImageJobInput input;
    input.imagePath = dir / "copy.img";
    // The card's image file stands as the disk device being copied.
    input.diskDevice = card.area.imagePath;
    ui::CCreateImageProcessWnd window(input);
    HoldTap tap(HoldTap::At::kProgress, 3);
    Running(window, tap, QStringLiteral("job-image-running-%1").arg(language), save);
    tap.Release();
    WaitFor([&] { return window.isHidden(); });
  }
  if (const JobFinding* photo = FindingNamed(findings, "large-noise.jpg")) {
    preview::PreviewResult result;
    ui::CPreviewProcessWnd window(*photo, result);
    HoldTap tap(HoldTap::At::kProgress, 2);
    Running(window, tap, QStringLiteral("job-preview-running-%1").arg(language), save);
    tap.Release();
    WaitFor([&] { return window.isHidden(); });
  }
}

}  // namespace nuvarin::test
