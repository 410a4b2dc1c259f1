// The main window asks for the disks of a scan or an image before the job
// starts, with the window taking no input meanwhile; a refusal is told with
// the language file's text and changes nothing (the last scan's findings and
// engine stay, no job runs, no file is asked for). The real dialog, pkexec and
// polkit are in polkit_real_test.sh; here a stand-in answers.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QString>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "tests/support/test_support.h"
#include "tests/ui/language_folder.h"
#include "tests/ui/main_window_fixture.h"
#include "ui/disk_list_ui.h"
#include "ui/disk_permission.h"
#include "ui/main_wnd.h"

namespace nuvarin::ui {
namespace {

const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new test::LanguageFolder);

struct Asked {
  std::vector<std::vector<std::string>> calls;
  std::vector<bool> windowEnabled;
  DiskPermission answer;
};

struct PermissionWindow {
  fixture::FakeDisks disks;
  fixture::InlineJobs jobs;
  fixture::ScriptedDialogs dialogs;
  Asked asked;
  std::unique_ptr<CMainWnd> w;
  PermissionWindow() {
    disks.Add(0, 1, 2048, true);   // /dev/sda1 on /dev/sda
    disks.Add(1, 2, 2048, false);  // /dev/sdb1 and /dev/sdb2 on /dev/sdb
    disks.Add(1, 3, 206848, false);
    MainWndDeps deps;
    deps.disks = disks.Source();
    deps.jobs = &jobs;
    deps.dialogs = &dialogs;
    deps.watchDevices = false;
    deps.imageCheck = [](const ScanTarget&, uint64_t, const std::string&) { return 0; };
    deps.diskPermission = [this](const std::vector<std::string>& devices) {
      asked.calls.push_back(devices);
      asked.windowEnabled.push_back(w->isEnabled());
      DiskPermission a = asked.answer;
      if (a.code != kOk) a.device = devices.front();
      return a;
    };
    w = std::make_unique<CMainWnd>(std::move(deps));
    w->show();
  }
  DiskEntry* Entry(uint16_t letter) {
    for (const auto& e : w->Disks().Entries())
      if (e->record && e->record->letter == letter) return e.get();
    return nullptr;
  }
};

TEST(MainPermission, ARefusalIsToldAndLeavesTheLastScanAsItWas) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") || !test::HaveTool("convert"))
    GTEST_SKIP() << "dosfstools, mtools and imagemagick are needed";
  test::TempDir dir("main-permission");
  const std::string image = (dir / "card.img").string();
  auto made = test::RunCommand(test::ShellQuote(test::FixtureScript("sample_fat32.sh").string()) + " " +
                               test::ShellQuote(image));
  ASSERT_EQ(made.exitCode, 0) << made.output;

  PermissionWindow t;
  // An image needs no permission: nothing is asked.
  t.dialogs.openFiles.push_back(QString::fromStdString(image));
  t.w->StartMode(0, 0);
  t.w->LoadImage();
  t.w->ScanSelected();
  ASSERT_EQ(t.w->CurrentPage(), CMainWnd::kResultPage);
  EXPECT_TRUE(t.asked.calls.empty());
  const size_t found = t.w->SearchResults().size();
  ASSERT_GT(found, 0u);
  DiskEntry* card = t.w->Disks().SelectedEntry();
  ASSERT_TRUE(card && card->target.engine);

  // A partition of /dev/sdb, refused.
  t.asked.answer.code = kErrPermissionRefused;
  t.w->StartMode(0, 0);
  t.w->Disks().SelectEntry(t.Entry(2));
  t.w->ScanSelected();
  ASSERT_EQ(t.asked.calls.size(), 1u);
  EXPECT_EQ(t.asked.calls[0], std::vector<std::string>{"/dev/sdb"});
  EXPECT_EQ(t.asked.windowEnabled[0], false);
  EXPECT_TRUE(t.w->isEnabled());
  ASSERT_EQ(t.dialogs.messages.size(), 1u);
  EXPECT_EQ(t.dialogs.messages[0].first, CMessageBox::kWarning);
  EXPECT_EQ(t.dialogs.messages[0].second,
            QStringLiteral("Reading /dev/sdb needs an administrator's permission, and it was refused."));
  EXPECT_EQ(t.jobs.scans, 1);
  EXPECT_EQ(t.w->CurrentPage(), CMainWnd::kDiskPage);
  EXPECT_TRUE(card->target.engine) << "the last scan's engine went";
  EXPECT_EQ(t.w->SearchResults().size(), found);

  // Nothing could be asked: the reason, and the other ways in.
  t.asked.answer.code = kErrAccessDenied;
  t.asked.answer.problem = "/usr/bin/pkexec is not installed (Debian package pkexec)";
  t.w->ScanSelected();
  ASSERT_EQ(t.dialogs.messages.size(), 2u);
  const QString text = t.dialogs.messages[1].second;
  EXPECT_TRUE(text.startsWith(QStringLiteral("Reading /dev/sdb needs an administrator's permission, which could "
                                             "not be asked for: /usr/bin/pkexec is not installed")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("sudo -E nuvarin-gui"))) << text.toStdString();
  EXPECT_EQ(t.jobs.scans, 1);

  // An image of the disk row of /dev/sda: asked before the file is chosen.
  t.asked.answer = {};
  t.asked.answer.code = kErrPermissionRefused;
  t.w->StartMode(1, 1);
  t.w->Disks().SelectEntry(t.Entry(1));
  t.w->CreateImage();
  ASSERT_EQ(t.asked.calls.size(), 3u);
  EXPECT_EQ(t.asked.calls[2], std::vector<std::string>{"/dev/sda"});
  EXPECT_TRUE(t.dialogs.proposals.empty());
  EXPECT_TRUE(t.jobs.imagePaths.empty());

  // Granted: the scan runs; the two partitions of a chosen disk row ask for
  // their disk once.
  t.asked.answer = {};
  t.w->StartMode(0, 0);
  QAbstractItemView* list = t.w->Disks().List();
  for (int r = 0; r < list->model()->rowCount(); ++r)
    if (list->model()->rowCount(list->model()->index(r, 0)) == 2) list->setCurrentIndex(list->model()->index(r, 0));
  ASSERT_EQ(t.w->Disks().SelectedDisk(), 1);
  ASSERT_EQ(t.w->Disks().SelectedTargets().size(), 2u);
  t.w->ScanSelected();
  ASSERT_EQ(t.asked.calls.size(), 4u);
  EXPECT_EQ(t.asked.calls[3], std::vector<std::string>{"/dev/sdb"});
  EXPECT_EQ(t.jobs.scans, 2);
}

}  // namespace
}  // namespace nuvarin::ui
