// The main window's workflow: what each page shows, the start page's group
// boxes, the disk list's default selection and hot-plug refreshes, the checks
// before an image is written, and a whole recovery from a FAT32 card image.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "disks/image_checks.h"
#include "jobs/scan_job.h"
#include "storage/file_type_groups.h"
#include "tests/support/test_support.h"
#include "tests/ui/language_folder.h"
#include "tests/ui/main_window_fixture.h"
#include "ui/button_ex_ui.h"
#include "ui/disk_list_ui.h"
#include "ui/main_jobs.h"
#include "ui/main_wnd.h"
#include "ui/message_box.h"
#include "ui/result_view.h"
#include "ui/type_page.h"
#include "ui_MainWnd.h"

namespace nuvarin::ui {
namespace {

namespace fs = std::filesystem;
using test::LanguageFolder;
// Registers the language folder as a global environment when the binary starts; gtest owns the
// object, and the pointer is kept only so the registration runs during static initialization.
const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new LanguageFolder);

using fixture::FakeDisks;
using fixture::InlineJobs;
using fixture::ScriptedDialogs;
using fixture::Window;

// Looks up a message key in the language currently set on the shared table, so every expectation
// below follows a language switch instead of fixed English text.
QString Msg(const char* key) { return app::LanguageTable::Instance().Message(QString::fromLatin1(key)); }

// Drives the window through each page in turn and checks which bars and buttons are visible, using
// one fake disk so the disk page has something to list.
TEST(MainWorkflow, EachPageShowsItsFrame) {
  Window t([](FakeDisks& d) { d.Add(0, 1, 2048, false); });
  auto& u = t.ui();
  // One expected frame per step; subBar2 also stands for SubBar1 being hidden, since the two sub
  // bars are always checked as opposites.
  struct Row {
    int page;
    bool imageMode;
    bool toolBars, subBar2, scan, recover, tabRecover, selectionInfo;
  };
  // Start, disk, file-type and result pages, then the disk page again in image mode, where Scan,
  // Recover and the recover tab are all hidden.
  const Row rows[] = {
      {CMainWnd::kStartPage, false, false, false, false, false, false, false},
      {CMainWnd::kDiskPage, false, true, true, true, false, true, false},
      {CMainWnd::kFileTypePage, false, true, true, true, false, true, false},
      {CMainWnd::kResultPage, false, true, true, false, true, true, true},
      {CMainWnd::kDiskPage, true, true, true, false, false, false, false},
  };
  for (const Row& r : rows) {
    // The start and later pages are reached with ShowPage, while the disk page is entered through
    // StartMode, whose second argument selects image mode (1) or not (0).
    if (r.page == CMainWnd::kStartPage) {
      t.w->ShowPage(CMainWnd::kStartPage);
    } else if (r.page == CMainWnd::kDiskPage) {
      t.w->StartMode(1, r.imageMode ? 1 : 0);
    } else {
      t.w->ShowPage(r.page);
    }
    SCOPED_TRACE(testing::Message() << "page " << r.page << " image " << r.imageMode);
    EXPECT_EQ(u.TabPage->currentIndex(), r.page);
    EXPECT_EQ(u.ToolBar2->isVisible(), r.toolBars);
    EXPECT_EQ(u.ToolBar3->isVisible(), r.toolBars);
    EXPECT_EQ(u.SubBar1->isVisible(), !r.subBar2);
    EXPECT_EQ(u.SubBar2->isVisible(), r.subBar2);
    EXPECT_EQ(u.BtnScan->isVisible(), r.scan);
    EXPECT_EQ(u.BtnRecover->isVisible(), r.recover);
    // The recover tab's visibility is left unchecked on the start page.
    if (r.page != CMainWnd::kStartPage) {
      EXPECT_EQ(u.TabRecover->isVisible(), r.tabRecover);
    }
    EXPECT_EQ(u.SelectedFileInfo->isVisible(), r.selectionInfo);
    // The create-image button is found by object name and must appear on the disk page in both
    // modes and on no other page.
    EXPECT_EQ(t.Find<QPushButton>("BtnCreateImage")->isVisible(), r.page == CMainWnd::kDiskPage);
  }
  // Switching between image mode and normal mode must swap the texts of Txt1 and TabScan; normal
  // mode with a first argument of 0 also leaves Professional off.
  t.w->StartMode(1, 1);
  EXPECT_EQ(u.Txt1->text(), Msg("MSG0212"));
  EXPECT_EQ(u.TabScan->text(), Msg("MSG0211"));
  t.w->StartMode(0, 0);
  EXPECT_EQ(u.Txt1->text(), Msg("MSG0501"));
  EXPECT_FALSE(t.w->Professional());
  // GoBack moves one page at a time: file-type page to disk page, then disk page to start page.
  t.w->ShowPage(CMainWnd::kFileTypePage);
  t.w->GoBack();
  EXPECT_EQ(u.TabPage->currentIndex(), CMainWnd::kDiskPage);
  t.w->GoBack();
  EXPECT_EQ(u.TabPage->currentIndex(), CMainWnd::kStartPage);
}

// With no fake disks, only the start page's group boxes, the all box, the Start button and the
// registry they drive are exercised.
TEST(MainWorkflow, StartPageBoxesSwitchGroupsAndStart) {
  Window t;
  auto* start = t.Find<QPushButton>("BtnStart");
  auto* all = t.Find<QCheckBox>("ChkRecoverAll");
  const char* boxes[] = {"ChkPhoto", "ChkMusic", "ChkVideo", "ChkOffice", "ChkArchive", "ChkOther"};
  EXPECT_EQ(all->checkState(), Qt::Checked);
  // Clicking all six group boxes unchecks every group: Start turns disabled, the all box
  // unchecked, and the registry falls back to AllGroupsPattern().
  for (const char* b : boxes) t.Find<QCheckBox>(b)->click();
  EXPECT_FALSE(start->isEnabled());
  EXPECT_EQ(all->checkState(), Qt::Unchecked);
  EXPECT_EQ(t.w->Registry().SearchPattern(), AllGroupsPattern());
  // Re-checking Music alone makes the all box partially checked, and with Video off, rm belongs to
  // the audio row.
  t.Find<QCheckBox>("ChkMusic")->click();
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
  ASSERT_NE(t.w->Registry().FindOption("rm"), nullptr);
  EXPECT_EQ(t.w->Registry().FindOption("rm")->text, "Real Media (.rm)");
  // Clicking the partially checked all box checks every group, and rm moves back to the video row,
  // the later owner in the table.
  all->click();
  EXPECT_EQ(all->checkState(), Qt::Checked);
  for (const char* b : boxes) EXPECT_TRUE(t.Find<QCheckBox>(b)->isChecked()) << b;
  EXPECT_EQ(t.w->Registry().FindOption("rm")->text, "RM Video Files (.rm)");

  // Hover help of the mode buttons.
  const std::pair<const char*, const char*> help[] = {{"BtnDeletedRecovery", "MSG0101"},
                                                     {"BtnFormattedRecovery", "MSG0102"},
                                                     {"BtnDeepRecovery", "MSG0103"},
                                                     {"BtnCreateImageMode", "MSG0104"}};
  // Emitting onHot on each mode button must put that button's help message into TxtMainInfo.
  for (const auto& [button, key] : help) {
    emit t.Find<CButtonExUI>(button)->onHot();
    EXPECT_EQ(t.Find<QLabel>("TxtMainInfo")->text(), Msg(key)) << button;
    // Read by its text (no fixed name that could stay behind when it changes).
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(t.Find<QWidget>(button));
    ASSERT_NE(face, nullptr) << button;
    EXPECT_FALSE(face->text(QAccessible::Name).isEmpty()) << button;
    // The accessible name must equal the visible text with the '&' mnemonic markers removed.
    EXPECT_EQ(face->text(QAccessible::Name), t.Find<QAbstractButton>(button)->text().remove(QLatin1Char('&'))) << button;
  }
}

// An engine that only tells when it is deleted.
class WatchedEngine : public IFileRecoveryParse {
 public:
  // Keeps the address of a flag owned by the test; the flag must outlive the engine.
  explicit WatchedEngine(bool* deleted) : deleted_(deleted) {}
  // Setting the flag on destruction is the engine's only observable effect, used to prove that a
  // removed disk's engine is freed.
  ~WatchedEngine() override { *deleted_ = true; }
  int32_t OpenImage(const fs::path&, uint16_t) override { return 0; }
  int32_t OpenDisk(uint32_t, uint64_t, uint64_t, uint16_t) override { return 0; }
  int32_t SetProgressCallback(ProgressCallback, FileCallback, void*, int32_t) override { return 0; }
  int32_t OpenLog(const char*) override { return 0; }
  int32_t ReadFolder(const FoundItem*, uint32_t, std::vector<FoundItem>&) override { return 0; }
  int32_t CountFolderFiles(const FoundItem*, uint32_t, uint32_t&) override { return 0; }
  uint64_t GetItemCount() override { return 0; }
  int32_t GetItemPath(const FoundItem*, std::string&) override { return 0; }
  int32_t RecoverItem(const FoundItem*, const fs::path&, uint32_t) override { return 0; }
  int32_t NextFreeExtent(uint64_t&, uint64_t&) override { return 0; }
  int32_t SetSearchCallback(ShortCallback, void*) override { return 0; }
  int32_t SearchItems(const std::string&, std::vector<FoundItem>&) override { return 1; }
  int32_t LoadAllocationBitmap() override { return 0; }
  int32_t PreviewItem(const FoundItem*, fs::path&, uint8_t*, uint32_t&, ShortCallback, void*) override { return 0; }

 private:
  // Not owned; points at a local bool in the test.
  bool* deleted_;
};

// Two partitions on one fixed disk give a known default; the removable disks that arrive later
// test selection, debouncing and cleanup.
TEST(MainWorkflow, DefaultSelectionAndHotPlugRefreshes) {
  Window t([](FakeDisks& d) {
    d.Add(0, 1, 2048, false, "NTFS");
    d.Add(0, 2, 411648, false, "ext4");
  });
  CDiskPage& page = t.w->Disks();
  // Shortening both timers to 30 ms keeps the QTRY polls and the fixed waits below short while
  // still spanning a full interval.
  page.ArrivalTimer().setInterval(30);
  page.RemovalTimer().setInterval(30);
  t.w->StartMode(1, 0);
  // Without a removable disk the default is the first partition of the first disk.
  EXPECT_EQ(t.SelectedName(), QStringLiteral("sda1"));  // the first partition of the first disk
  // A baseline, because constructing the window and entering the mode may already have refreshed.
  const int refreshes = page.RefreshCount();

  // A burst of arrival events gives one refresh, which selects the new card.
  t.disks.Add(1, 3, 2048, true);
  platform::DeviceEvent add;
  add.change = platform::DeviceEvent::Change::kArrival;
  // Four arrivals in a row within one interval must collapse into a single refresh.
  for (int i = 0; i < 4; ++i) page.OnDeviceEvent(add);
  QTRY_COMPARE(page.RefreshCount(), refreshes + 1);
  // Waiting 80 ms, well past the 30 ms interval, proves no second refresh trails the burst.
  QTest::qWait(80);
  EXPECT_EQ(page.RefreshCount(), refreshes + 1);
  EXPECT_EQ(t.SelectedName(), QStringLiteral("sdb3"));
  // Three entries: the two partitions of disk 0 plus the card's one partition.
  EXPECT_EQ(page.Entries().size(), 3u);

  // With the mode prepared again the removable partition is the default.
  t.w->StartMode(1, 0);
  EXPECT_EQ(t.SelectedName(), QStringLiteral("sdb3"));

  // Removing the card deletes its rows and the engine of its scan.
  bool engineDeleted = false;
  // The entry's target owns the engine through a unique_ptr, so removing the entry is what should
  // set engineDeleted.
  page.EntriesOfDisk(1).front()->target.engine = std::make_unique<WatchedEngine>(&engineDeleted);
  t.disks.Remove(1);
  platform::DeviceEvent remove;
  remove.change = platform::DeviceEvent::Change::kRemoval;
  page.OnDeviceEvent(remove);
  // Polled, because removal is handled only after the removal timer fires.
  QTRY_VERIFY(engineDeleted);
  EXPECT_TRUE(page.EntriesOfDisk(1).empty());
  EXPECT_FALSE(page.DiskSelected());

  // An arrival while a job runs waits for it and leaves the selection alone.
  t.w->StartMode(1, 0);
  const QString before = t.SelectedName();
  // While a job is marked running, refreshes are held back so the entries the job uses stay valid.
  page.SetJobRunning(true);
  t.disks.Add(2, 4, 2048, true);
  page.OnDeviceEvent(add);
  QTest::qWait(100);
  EXPECT_TRUE(page.EntriesOfDisk(2).empty()) << "no refresh while the job uses the entries";
  page.SetJobRunning(false);
  // Clearing the flag applies the held refresh at once: the new disk is listed with no further
  // wait, and the selection stays as it was.
  EXPECT_EQ(page.EntriesOfDisk(2).size(), 1u);
  EXPECT_EQ(t.SelectedName(), before);

  // An arrival followed by a removal within the delay: only one refresh runs.
  const int now = page.RefreshCount();
  page.OnDeviceEvent(add);
  page.OnDeviceEvent(remove);
  QTest::qWait(150);
  EXPECT_EQ(page.RefreshCount(), now + 1);
}

// One fixed disk plus a loaded image file, so the image rows already exist when two more disks
// arrive.
TEST(MainWorkflow, ArrivingDisksStayAboveTheImageRows) {
  Window t([](FakeDisks& d) { d.Add(0, 1, 2048, false, "NTFS"); });
  CDiskPage& page = t.w->Disks();
  page.ArrivalTimer().setInterval(30);
  t.w->StartMode(1, 0);
  t.w->LoadImages({QStringLiteral("/tmp/first.img")});
  const int refreshes = page.RefreshCount();
  t.disks.Add(1, 3, 2048, true);
  t.disks.Add(2, 5, 2048, false);
  platform::DeviceEvent add;
  add.change = platform::DeviceEvent::Change::kArrival;
  page.OnDeviceEvent(add);
  QTRY_COMPARE(page.RefreshCount(), refreshes + 1);

  DiskListModel* m = page.List()->Model();
  QStringList order;
  for (int i = 0; i < m->rowCount(); ++i) order << m->data(m->index(i, 0), DiskListModel::kNameRole).toString();
  // New disks are placed before the ImageFile row, which stays last after the refresh.
  EXPECT_EQ(order, (QStringList{"Disk0", "Disk1", "Disk2", "ImageFile"}));
  // Each row kept its children and the new card is selected.
  const QModelIndex images = m->index(3, 0);
  ASSERT_EQ(m->rowCount(images), 1);
  EXPECT_EQ(m->index(0, 0, images).data().toString(), QStringLiteral("first.img"));
  EXPECT_EQ(m->rowCount(m->index(1, 0)), 1);
  EXPECT_EQ(t.SelectedName(), QStringLiteral("sdb3"));
  // In image mode the image rows stay hidden with the header in its new place.
  t.w->StartMode(1, 1);
  EXPECT_TRUE(page.List()->isRowHidden(3, {}));
  EXPECT_FALSE(page.List()->isRowHidden(2, {}));
}

// Every CreateImage attempt takes the next queued check result, file name and answer; four failing
// checks are followed by 0, which passes.
TEST(MainWorkflow, ImageDestinationIsCheckedUntilItFits) {
  Window t([](FakeDisks& d) { d.Add(0, 1, 2048, false, "NTFS"); });
  t.w->StartMode(1, 1);
  t.w->Disks().SelectEntry(t.w->Disks().Entries().front().get());
  t.checks = {static_cast<int>(ImageCheck::kOnSource), static_cast<int>(ImageCheck::kTooLargeForFat32),
              static_cast<int>(ImageCheck::kTooLargeForFat), static_cast<int>(ImageCheck::kNotEnoughSpace), 0};
  for (int i = 0; i < 5; ++i) t.dialogs.imageFiles.push_back(QStringLiteral("/tmp/copy%1").arg(i));
  t.dialogs.answers = {CMessageBox::kOk, CMessageBox::kOk, CMessageBox::kOk, CMessageBox::kOk, CMessageBox::kOk};
  t.w->CreateImage();
  // Five messages: one for each of the four failures, then the confirmation, which the queued kOk
  // answers.
  ASSERT_EQ(t.dialogs.messages.size(), 5u);
  // Keys line up with the queued checks: on-source, too large for FAT32, too large for FAT, not
  // enough space, then the confirmation.
  const char* keys[] = {"MSG0218", "MSG0220", "MSG0219", "MSG0221", "MSG0214"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(t.dialogs.messages[i].second, Msg(keys[i])) << i;
  // The first proposed file name is built from the partition's name, file system and size.
  EXPECT_EQ(t.dialogs.proposals.front(), QStringLiteral("sda1 (NTFS, 100.00 MB).img"));
  // Only the attempt that passed reaches the job, with ".img" appended to the chosen path.
  ASSERT_EQ(t.jobs.imagePaths, std::vector<std::string>{"/tmp/copy4.img"});
  // Answered yes: deep mode, the new image listed and selected.
  EXPECT_TRUE(t.w->Professional());
  EXPECT_FALSE(t.w->ImageMode());
  ASSERT_NE(t.w->Disks().SelectedEntry(), nullptr);
  EXPECT_EQ(t.w->Disks().SelectedEntry()->path, "/tmp/copy4.img");
  EXPECT_EQ(t.w->Disks().SelectedEntry()->imageNumber, 1001);

  // An image row is no source for an image.
  t.dialogs.messages.clear();
  t.w->CreateImage();
  ASSERT_EQ(t.dialogs.messages.size(), 1u);
  EXPECT_EQ(t.dialogs.messages[0].second, Msg("MSG0216"));

  // The size rules themselves, at their limits.
  struct Limit {
    const char* fs;
    uint64_t bytes;
    ImageCheck expected;
  };
  // The FAT32 limit is exclusive (one byte under passes, the limit fails), the FAT limit is
  // inclusive (the limit passes, one over fails), and a 1 TiB image passes on ext4.
  const Limit limits[] = {
      {"FAT32", kFat32FileLimit - 1, ImageCheck::kOk},  {"FAT32", kFat32FileLimit, ImageCheck::kTooLargeForFat32},
      {"FAT", kFatImageLimit, ImageCheck::kOk},         {"FAT", kFatImageLimit + 1, ImageCheck::kTooLargeForFat},
      {"ext4", uint64_t{1} << 40, ImageCheck::kOk},
  };
  for (const Limit& l : limits) EXPECT_EQ(CheckImageSize(l.fs, l.bytes), l.expected) << l.fs << " " << l.bytes;
  // With the middle argument 0, a first argument equal to the third is refused and one more
  // passes, so the comparison is strict.
  EXPECT_EQ(CheckFreeSpace(1000, 0, 1000), ImageCheck::kNotEnoughSpace);
  EXPECT_EQ(CheckFreeSpace(1001, 0, 1000), ImageCheck::kOk);
}

// The window has no fake disks, so StartMode selects nothing and scanning must ask for a selection
// instead of starting a job.
TEST(MainWorkflow, ScanWithoutSelectionAsksForOne) {
  Window t;
  t.w->StartMode(1, 0);
  t.w->ScanSelected();
  ASSERT_EQ(t.dialogs.messages.size(), 1u);
  EXPECT_EQ(t.dialogs.messages[0].second, Msg("MSG0505"));
  EXPECT_EQ(t.jobs.scans, 0);
}

// Shorthand for ReadFile, used to compare the recovered files with their originals.
std::vector<uint8_t> Bytes(const fs::path& p) { return test::ReadFile(p); }

// End to end: a real FAT32 image made by a fixture script is loaded, scanned, checked, recovered
// and compared with the manifest's originals.
TEST(MainWorkflow, RecoversDeletedPhotosFromACardImage) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") || !test::HaveTool("convert"))
    GTEST_SKIP() << "dosfstools, mtools and imagemagick are needed";
  test::TempDir dir("main-e2e");
  const fs::path image = dir / "card.img";
  const fs::path manifest = dir / "manifest.txt";
  // The script writes the card image and a manifest whose lines carry, after a tab, the path of
  // each original file.
  auto made = test::RunCommand(test::ShellQuote(test::FixtureScript("sample_fat32.sh").string()) + " " +
                               test::ShellQuote(image.string()) + " " + test::ShellQuote(manifest.string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;

  Window t;
  t.dialogs.openFiles.push_back(QString::fromStdString(image.string()));
  t.w->StartMode(0, 0);
  t.w->LoadImage();
  // LoadImage takes its path from the scripted open dialog and must leave the image selected for
  // the scan.
  ASSERT_NE(t.w->Disks().SelectedEntry(), nullptr);
  t.w->ScanSelected();
  ASSERT_EQ(t.w->CurrentPage(), CMainWnd::kResultPage);
  // The recover tab is reachable, but the Recover button stays disabled until a finding is
  // checked.
  EXPECT_TRUE(t.ui().TabRecover->isEnabled());
  EXPECT_FALSE(t.ui().BtnRecover->isEnabled());

  // At the window's first size the type pane is wide enough for every type
  // name ("PNG Graphics Files (1)").
  CResultView& view = t.w->Results();
  QApplication::processEvents();
  const QAbstractItemView* types = view.Tree();
  // The widest type name's size hint must fit inside the type pane's viewport.
  EXPECT_LE(types->sizeHintForColumn(0), types->viewport()->width());

  // Check the photo group in the tree.
  const QModelIndex photo = view.TreeModel()->GroupIndex(TypeGroup::kPhoto);
  ASSERT_TRUE(photo.isValid());
  // Checking the photo group node checks every finding under it, which enables Recover and changes
  // the selection info away from its empty message.
  ASSERT_TRUE(view.TreeModel()->setData(photo, Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(t.ui().BtnRecover->isEnabled());
  EXPECT_NE(t.ui().SelectedFileInfo->text(), Msg("MSG0803"));
  const uint64_t checked = t.w->Findings().CheckedCount();
  EXPECT_GE(checked, 2u);

  // The folder view: the card's folders, read as they open, list their
  // deleted files with the same checks; the Condition column tells that the
  // photos' first bytes still match their type.
  FolderTreeModel* folders = view.FolderModel();
  ASSERT_EQ(folders->rowCount(), 1);
  const QModelIndex card = folders->index(0, 0);
  EXPECT_EQ(card.data().toString(), QStringLiteral("card.img"));
  // Fetches a folder's children on demand before searching, and matches names without regard to
  // case; an unmatched name gives an invalid index.
  auto child = [folders](const QModelIndex& parent, const QString& name) {
    if (folders->canFetchMore(parent)) folders->fetchMore(parent);
    for (int i = 0; i < folders->rowCount(parent); ++i)
      if (folders->index(i, 0, parent).data().toString().compare(name, Qt::CaseInsensitive) == 0)
        return folders->index(i, 0, parent);
    return QModelIndex();
  };
  const QModelIndex camera = child(child(card, QStringLiteral("DCIM")), QStringLiteral("Camera"));
  ASSERT_TRUE(camera.isValid());
  // Views index 1 is the Folders tab and 0 the Types tab.
  view.Views()->setCurrentIndex(1);
  view.Folders()->setCurrentIndex(camera);
  FileListModel* list = view.ListModel();
  auto listed = [list] {
    QStringList names;
    for (int i = 0; i < list->rowCount(); ++i) names << list->index(i, 0).data().toString();
    names.sort();
    return names.join(QStringLiteral(", ")).toStdString();
  };
  QStringList names;
  for (int i = 0; i < list->rowCount(); ++i) {
    names << list->index(i, 0).data().toString();
    EXPECT_EQ(list->index(i, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    // The file-type check inherited from the photo group must show in the folder list as well,
    // with every file's condition reading Good.
    EXPECT_EQ(list->index(i, static_cast<int>(Column::kCondition)).data().toString(), QStringLiteral("Good"));
  }
  names.sort();
  EXPECT_EQ(names, (QStringList{QStringLiteral("Birthday Party.png"), QStringLiteral("Holiday Beach 2024.jpg")}));
  EXPECT_EQ(view.HeaderBox()->checkState(), Qt::Checked);

  const fs::path out = dir / "recovered";
  fs::create_directories(out);
  // The folder is given with a trailing slash.
  t.dialogs.folders.push_back(QString::fromStdString(out.string()) + "/");
  t.w->RecoverChecked();
  // The job must receive exactly the findings that were checked.
  EXPECT_EQ(t.jobs.recovered, checked);

  // Every deleted photo of the card comes back byte for byte.
  std::ifstream in(manifest);
  std::string line;
  int photos = 0;
  while (std::getline(in, line)) {
    // A line without a tab gives npos, and npos + 1 wraps to 0, so the whole line is taken as the
    // path.
    const auto tab = line.find('\t');
    const std::string original = line.substr(tab + 1);
    // Only .jpg and .png originals are compared; the manifest's other files are skipped.
    if (original.find(".jpg") == std::string::npos && original.find(".png") == std::string::npos) continue;
    ++photos;
    const auto want = Bytes(original);
    bool found = false;
    // Every recovered file is searched by content, because the recovered names and folders are not
    // part of the expectation.
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file() && Bytes(e.path()) == want) found = true;
    EXPECT_TRUE(found) << line;
  }
  EXPECT_EQ(photos, 2);

  // Back on the Types tab the list follows the type still selected there,
  // not the folder listed last; and the folder again on the Folders tab.
  const uint32_t jpeg = view.TreeModel()->NodeAt(view.Tree()->currentIndex());
  ASSERT_NE(jpeg, kNoNode);
  EXPECT_EQ(view.Tree()->currentIndex().data().toString(), QStringLiteral("JPG/JPEG (1)"));
  view.Views()->setCurrentIndex(0);
  // The list must follow the JPEG node still current in the tree, not the Camera folder listed
  // last.
  EXPECT_EQ(listed(), "Holiday Beach 2024.jpg");
  view.Views()->setCurrentIndex(1);
  EXPECT_EQ(listed(), "Birthday Party.png, Holiday Beach 2024.jpg");
  view.Views()->setCurrentIndex(0);

  // The names of the file types in the user's language: the tree's node and
  // the file-type page's box.
  const FileTypeOption* png = nullptr;
  for (const FileTypeOption& o : t.w->Registry().Table().Options())
    if (o.userData == "png") png = &o;
  ASSERT_NE(png, nullptr);
  struct Named {
    const char* language;
    const char* node;
    const char* box;
  };
  // German first, then English, so the table is back in English afterward.
  for (const Named& n : {Named{"Deutsch", "PNG-Grafikdateien (1)", "PNG-Grafikdateien (.png)"},
                         Named{"English", "PNG Graphics Files (1)", "PNG Graphics Files (.png)"}}) {
    app::LanguageTable::Instance().SetLanguage(QString::fromLatin1(n.language));
    QApplication::processEvents();
    const QModelIndexList nodes = view.TreeModel()->match(view.TreeModel()->index(0, 0), Qt::DisplayRole,
                                                          QStringLiteral("PNG"), 1,
                                                          Qt::MatchStartsWith | Qt::MatchRecursive);
    ASSERT_EQ(nodes.size(), 1) << n.language;
    EXPECT_EQ(nodes[0].data().toString(), QString::fromUtf8(n.node)) << n.language;
    EXPECT_EQ(t.w->Types().OptionBox(*png)->text(), QString::fromUtf8(n.box)) << n.language;
  }

  // Screenshots are taken only when the variable names a folder.
  if (const char* shots = std::getenv("NUVARIN_SCREENSHOTS")) {
    // Each page larger, then at the default size in English and in German.
    const fs::path folder(shots);
    fs::create_directories(folder);
    // The page number indexes names, so the names follow the order of the page constants.
    auto grab = [&](int page, const std::string& suffix) {
      // The disk page is reached through StartMode, as elsewhere in these tests.
      if (page == CMainWnd::kDiskPage) t.w->StartMode(0, 0); else t.w->ShowPage(page);
      QApplication::processEvents();
      const char* names[] = {"start", "disk", "file_type", "result"};
      t.w->grab().save(QString::fromStdString((folder / ("main_" + std::string(names[page]) + "_page" + suffix + ".png")).string()));
    };
    struct Shot {
      const char* language;
      int width, height;
      const char* suffix;
    };
    for (const Shot& s : {Shot{"English", 1000, 620, ""}, Shot{"English", 800, 500, "_800"}, Shot{"Deutsch", 800, 500, "_800_de"}}) {
      app::LanguageTable::Instance().SetLanguage(QString::fromLatin1(s.language));
      QApplication::processEvents();
      t.w->resize(s.width, s.height);
      for (int page : {CMainWnd::kDiskPage, CMainWnd::kFileTypePage, CMainWnd::kResultPage, CMainWnd::kStartPage})
        grab(page, s.suffix);
    }
    app::LanguageTable::Instance().SetLanguage(QStringLiteral("English"));
  }

  // A divider the user dragged stays where they put it: a later resize of
  // the window does not widen the type pane to its names again.
  auto sized = [&t](int width) {
    t.w->resize(width, 500);
    return QTest::qWaitFor([&t, width] { return t.w->width() == width; }, 2000);
  };
  t.w->ShowPage(CMainWnd::kResultPage);
  ASSERT_TRUE(sized(800));
  QApplication::processEvents();
  // Handle 1 is the divider right of the type pane.
  QSplitterHandle* handle = view.Splitter()->handle(1);
  const QPoint grip = handle->rect().center();
  // Dragging the divider 80 pixels left makes the type pane narrower than its names.
  QTest::mousePress(handle, Qt::LeftButton, {}, grip);
  QTest::mouseMove(handle, grip - QPoint(80, 0));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(80, 0));
  QApplication::processEvents();
  // The drag must have worked before the resize is tested.
  ASSERT_LT(types->viewport()->width(), types->sizeHintForColumn(0));
  ASSERT_TRUE(sized(820));
  QApplication::processEvents();
  // After the window grows to 820 pixels, the pane must still be narrower than its widest name.
  EXPECT_LT(types->viewport()->width(), types->sizeHintForColumn(0));
}

}  // namespace
}  // namespace nuvarin::ui
