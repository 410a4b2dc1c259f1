// A scan whose scan-log folder lies on the area to be scanned: the main
// window says so, asks for another folder and scans only once the logs go
// elsewhere, so that no log lands in the free space of the lost files.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "language/language_table.h"
#include "disks/area_resolver.h"
#include "platform/disk_table.h"
#include "platform/paths.h"
#include "storage/scan_log_index.h"
#include "tests/support/test_support.h"
#include "tests/ui/language_folder.h"
#include "tests/ui/main_window_fixture.h"

namespace nuvarin::ui {
namespace {

namespace fs = std::filesystem;
using fixture::FakeDisks;
using fixture::InlineJobs;
using fixture::Window;

// The window's texts come from the language files of the build.
const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new test::LanguageFolder);

// Records the scan-log folder each scan would write to, and scans nothing
// (the scanned disk here is the machine's own).
class RecordingJobs : public InlineJobs {
 public:
  int Scan(QWidget*, ScanSearchSession&, const std::vector<JobTarget*>& targets, bool) override {
    ++scans;
    logRoots.push_back(platform::ScanLogRoot());
    // The job's own check agrees with the window's.
    refusedByJob = TargetHoldingScanLogs(targets, platform::ScanLogRoot()) != nullptr;
    return kJobCancelled;
  }
  std::vector<fs::path> logRoots;
  bool refusedByJob = false;
};

// The disk of the machine that holds `folder`; -1 when no listed disk does.
int DiskHolding(const fs::path& folder) {
  const size_t disks = platform::ListWholeDisks().size();
  for (size_t i = 0; i < disks; ++i) {
    ScanTarget whole;
    whole.diskIndex = static_cast<uint32_t>(i);
    if (DestinationOnScannedArea(whole, folder)) return static_cast<int>(i);
  }
  return -1;
}

// The scan-log folder of the process, put back after the test.
struct LogRoot {
  explicit LogRoot(const fs::path& folder) { Use(folder); }
  ~LogRoot() { Use({}); }
  static void Use(const fs::path& folder) {
    platform::SetScanLogRoot(folder);
    ScanLogIndex::Instance().Reopen(platform::ScanLogRoot());
  }
};

TEST(MainScanLogs, AFolderOnTheScannedDiskIsRefusedUntilAnotherIsChosen) {
  test::TempDir dir("main-scan-logs");
  const int disk = DiskHolding(dir.path());
  if (disk < 0) GTEST_SKIP() << "the temporary folder lies on no disk this machine lists";
  // Memory-backed, so on no disk at all.
  const fs::path elsewhere = fs::path("/dev/shm") / ("nuvarin-scan-logs-" + std::to_string(getpid()));
  std::error_code ec;
  fs::create_directories(elsewhere, ec);
  if (ec || DiskHolding(elsewhere) >= 0) GTEST_SKIP() << "no folder off the disks (/dev/shm) to choose";
  const fs::path onDisk = dir / "logs";
  LogRoot root(onDisk);

  Window t([disk](FakeDisks& d) {
    d.Add(disk, 1, 0, false, "ext4");
    d.records.back().sectorCount = 0;  // the whole disk
  });
  RecordingJobs jobs;
  // The window was made with the fixture's jobs; scans go to these instead.
  t.w.reset();
  MainWndDeps deps;
  deps.disks = t.disks.Source();
  deps.jobs = &jobs;
  deps.dialogs = &t.dialogs;
  deps.watchDevices = false;
  t.w = std::make_unique<CMainWnd>(std::move(deps));
  t.w->StartMode(0, 0);

  // Given up: nothing is scanned and the folder stays.
  t.w->ScanSelected();
  ASSERT_EQ(t.dialogs.messages.size(), 1u);
  EXPECT_EQ(t.dialogs.messages[0].first, CMessageBox::kWarning);
  EXPECT_TRUE(t.dialogs.messages[0].second.contains(QString::fromStdString(onDisk.string())))
      << t.dialogs.messages[0].second.toStdString();
  ASSERT_EQ(t.dialogs.logFolderAsked.size(), 1u);
  EXPECT_EQ(t.dialogs.logFolderAsked[0], QString::fromStdString(onDisk.string()));
  EXPECT_EQ(jobs.scans, 0);

  // A second folder on the same disk is refused as well; the third one,
  // off the disk, is taken and the scan goes on with it.
  t.dialogs.messages.clear();
  t.dialogs.logFolders = {QString::fromStdString((dir / "other").string()), QString::fromStdString(elsewhere.string())};
  t.w->ScanSelected();
  EXPECT_EQ(t.dialogs.messages.size(), 2u);
  ASSERT_EQ(jobs.scans, 1);
  EXPECT_EQ(jobs.logRoots[0], elsewhere);
  EXPECT_FALSE(jobs.refusedByJob);
  EXPECT_EQ(ScanLogIndex::Instance().Root(), elsewhere);
  fs::remove_all(elsewhere, ec);
}

}  // namespace
}  // namespace nuvarin::ui
