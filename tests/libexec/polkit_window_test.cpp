// The desktop program as an ordinary user with a card on a loop device the
// user may not read: run by polkit_real_test.sh as its test user, with the
// real pkexec, polkitd and the installed helper. Granted.* runs under a rule
// that allows the program's action, Refused.* under one that refuses it.
//
// Environment: NUVARIN_TEST_DEVICE (the loop device), NUVARIN_TEST_OPEN_DEVICE
// (the installed helper), NUVARIN_TEST_MANIFEST (the card's deleted files and
// copies of their bytes, from tests/fixtures/sample_fat32.sh).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "language/language_table.h"
#include "platform/device_permission.h"
#include "platform/paths.h"
#include "storage/file_type_groups.h"
#include "tests/support/test_support.h"
#include "tests/ui/language_folder.h"
#include "tests/ui/main_window_fixture.h"
#include "ui/disk_page.h"
#include "ui/main_wnd.h"
#include "ui/result_view.h"

namespace nuvarin::ui {
namespace {

namespace fs = std::filesystem;

const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new test::LanguageFolder);

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The main window on the machine's real disk list, with the jobs run at once
// and the dialogs answered by the test.
struct RealWindow {
  DiskSource disks = DiskSource::System();
  fixture::InlineJobs jobs;
  fixture::ScriptedDialogs dialogs;
  std::unique_ptr<CMainWnd> w;
  std::string device = Env("NUVARIN_TEST_DEVICE");

  RealWindow() {
    platform::SetOpenDeviceHelper(Env("NUVARIN_TEST_OPEN_DEVICE"));
    MainWndDeps deps;
    deps.disks = disks;
    deps.jobs = &jobs;
    deps.dialogs = &dialogs;
    deps.watchDevices = false;
    w = std::make_unique<CMainWnd>(std::move(deps));
    w->show();
  }
  // The row of the loop device (a blank disk to a user who cannot read it).
  DiskEntry* Card() {
    for (const auto& e : w->Disks().Entries())
      if (e->record && disks.diskDevice(e->record->diskNumber) == device) return e.get();
    return nullptr;
  }
};

void ExpectOrdinaryUser() {
  ASSERT_NE(::geteuid(), 0u) << "runs as the test user of polkit_real_test.sh";
  ASSERT_FALSE(Env("NUVARIN_TEST_DEVICE").empty());
}

TEST(Granted, TheFirstScanAsksThenTheCardIsScannedAndRecoveredAsTheUser) {
  ExpectOrdinaryUser();
  RealWindow t;
  ASSERT_TRUE(platform::DeviceNeedsPermission(t.device)) << t.device << " is readable without permission";
  t.w->StartMode(0, 0);
  DiskEntry* card = t.Card();
  ASSERT_NE(card, nullptr) << t.device << " is not in the disk list";
  t.w->Disks().SelectEntry(card);
  t.w->ScanSelected();
  ASSERT_TRUE(t.dialogs.messages.empty()) << t.dialogs.messages[0].second.toStdString();
  EXPECT_EQ(t.jobs.scans, 1);
  ASSERT_EQ(t.w->CurrentPage(), CMainWnd::kResultPage);
  EXPECT_FALSE(platform::DeviceNeedsPermission(t.device));

  // Everything found is checked and recovered into a folder of the user's.
  CResultView& view = t.w->Results();
  for (TypeGroup g : kAllTypeGroups) {
    const QModelIndex group = view.TreeModel()->GroupIndex(g);
    if (group.isValid()) view.TreeModel()->setData(group, Qt::Checked, Qt::CheckStateRole);
  }
  ASSERT_GE(t.w->Findings().CheckedCount(), 5u);
  test::TempDir dir("polkit-window");
  const fs::path out = dir / "recovered";
  fs::create_directories(out);
  t.dialogs.folders.push_back(QString::fromStdString(out.string()));
  t.w->RecoverChecked();
  ASSERT_TRUE(t.dialogs.messages.empty()) << t.dialogs.messages[0].second.toStdString();

  std::ifstream manifest(Env("NUVARIN_TEST_MANIFEST"));
  std::string line;
  int files = 0;
  while (std::getline(manifest, line)) {
    ++files;
    const auto want = test::ReadFile(line.substr(line.find('\t') + 1));
    bool found = false;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file() && test::ReadFile(e.path()) == want) found = true;
    EXPECT_TRUE(found) << line;
  }
  EXPECT_EQ(files, 5);
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid()) << e.path();
  }

  // A second scan of the same disk asks no more.
  t.w->StartMode(0, 0);
  t.w->Disks().SelectEntry(t.Card());
  t.w->ScanSelected();
  EXPECT_TRUE(t.dialogs.messages.empty());
  EXPECT_EQ(t.jobs.scans, 2);
}

TEST(Refused, AScanOrAnImageOfTheCardIsRefusedAndNothingChanges) {
  ExpectOrdinaryUser();
  RealWindow t;
  const QString refused = QStringLiteral("Reading %1 needs an administrator's permission, and it was refused.")
                              .arg(QString::fromStdString(t.device));
  t.w->StartMode(0, 0);
  DiskEntry* card = t.Card();
  ASSERT_NE(card, nullptr) << t.device << " is not in the disk list";
  t.w->Disks().SelectEntry(card);
  t.w->ScanSelected();
  ASSERT_EQ(t.dialogs.messages.size(), 1u);
  EXPECT_EQ(t.dialogs.messages[0].second, refused);
  EXPECT_EQ(t.jobs.scans, 0);
  EXPECT_EQ(t.w->CurrentPage(), CMainWnd::kDiskPage);
  EXPECT_EQ(t.w->Disks().SelectedEntry(), card);
  EXPECT_FALSE(card->target.engine);
  EXPECT_FALSE(fs::exists(platform::ScanLogRoot())) << platform::ScanLogRoot();

  // Create Image asks too, before a file is chosen; refused, no file dialog.
  t.w->StartMode(1, 1);
  t.w->Disks().SelectEntry(t.Card());
  t.w->CreateImage();
  ASSERT_EQ(t.dialogs.messages.size(), 2u);
  EXPECT_EQ(t.dialogs.messages[1].second, refused);
  EXPECT_TRUE(t.dialogs.proposals.empty());
  EXPECT_TRUE(t.jobs.imagePaths.empty());
  EXPECT_TRUE(platform::DeviceNeedsPermission(t.device));
}

}  // namespace
}  // namespace nuvarin::ui
