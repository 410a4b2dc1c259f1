// The main window's scan-then-search session as a user goes through it:
// the folder view of a deep scan after the real job windows have closed, the
// row the user chose surviving a mode button, a stopped scan saying that its
// list may be partial, every finding of a card listed (the command line's
// count, the same files recovered byte for byte), and the check boxes and
// labels as the keyboard and the accessibility bus reach them.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "language/language_table.h"
#include "language/message_format.h"
#include "signature/catalogue.h"
#include "storage/file_type_groups.h"
#include "tests/support/test_support.h"
#include "tests/ui/language_folder.h"
#include "tests/ui/main_window_fixture.h"
#include "ui/button_ex_ui.h"
#include "ui/result_view.h"
#include "ui/type_page.h"
#include "ui/window_layout.h"
#include "ui/window_texts.h"

namespace nuvarin::ui {
namespace {

namespace fs = std::filesystem;
using fixture::FakeDisks;
using fixture::Window;
const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new test::LanguageFolder);

QString MainText(const char* key) {
  return app::LanguageTable::Text(app::LanguageTable::Instance().Section(QStringLiteral("MainWnd")),
                                  QString::fromLatin1(key));
}

QString AccessibleName(QObject* object) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
  return face ? face->text(QAccessible::Name) : QString();
}

// The bundled sample card (deleted photos and documents in folders).
fs::path SampleCard(const test::TempDir& dir) {
  const fs::path image = dir / "card.img";
  auto made = test::RunCommand(test::ShellQuote(test::FixtureScript("sample_fat32.sh").string()) + " " +
                               test::ShellQuote(image.string()));
  EXPECT_EQ(made.exitCode, 0) << made.output;
  return image;
}

// Every folder below `parent`, opened as a user opens them (depth first).
int OpenEveryFolder(FolderTreeModel* folders, QTreeView* tree, const QModelIndex& parent) {
  int opened = 0;
  if (folders->canFetchMore(parent)) folders->fetchMore(parent);
  for (int i = 0; i < folders->rowCount(parent); ++i) {
    const QModelIndex child = folders->index(i, 0, parent);
    tree->setCurrentIndex(child);  // lists its files
    tree->expand(child);
    QApplication::processEvents();
    opened += 1 + OpenEveryFolder(folders, tree, child);
  }
  return opened;
}

// Deep Recovery, Scan, the Folders tab, the image's node opened: through the
// program's own job windows (which run the jobs on their worker threads and
// close when done). Listing a folder of a deep scan searches its log again,
// long after the search window's job has ended.
TEST(MainSession, TheFolderViewOfADeepScanOutlivesTheSearchWindow) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("convert")) GTEST_SKIP() << "dosfstools and imagemagick are needed";
  test::TempDir dir("main-session-deep");
  const fs::path card = SampleCard(dir);
  fixture::ScriptedDialogs dialogs;
  MainWndDeps deps;
  deps.disks.enumerate = [] { return std::vector<PartitionRecord>{}; };
  deps.dialogs = &dialogs;  // the jobs are the program's windows
  deps.watchDevices = false;
  CMainWnd w(std::move(deps));
  w.show();
  w.LoadImages({QString::fromStdString(card.string())});
  w.StartMode(CMainWnd::Mode::kDeep);
  w.ScanSelected();
  ASSERT_EQ(w.CurrentPage(), CMainWnd::kResultPage);
  ASSERT_GT(w.SearchResults().size(), 0u);

  CResultView& view = w.Results();
  view.Views()->setCurrentIndex(1);
  FolderTreeModel* folders = view.FolderModel();
  ASSERT_EQ(folders->rowCount(), 1);
  const QModelIndex image = folders->index(0, 0);
  view.Folders()->setCurrentIndex(image);
  view.Folders()->expand(image);
  EXPECT_GT(OpenEveryFolder(folders, view.Folders(), image), 2);
  // The folders list their files in the list, as the type view does.
  std::set<QString> names;
  for (int i = 0; i < folders->rowCount(image); ++i) names.insert(folders->index(i, 0, image).data().toString().toUpper());
  EXPECT_TRUE(names.count(QStringLiteral("DCIM"))) << names.size();
  // And once more after the pages were switched: the folder view reads the
  // engines again whenever it is asked.
  w.ShowPage(CMainWnd::kDiskPage);
  w.ShowPage(CMainWnd::kResultPage);
  view.Folders()->collapseAll();
  for (int i = 0; i < folders->rowCount(image); ++i) view.Folders()->setCurrentIndex(folders->index(i, 0, image));
}

// The row the user chose (an image given on the command line, a partition
// picked) stays chosen whichever mode button is pressed; only without a
// usable choice does the default row (the first removable partition) apply.
TEST(MainSession, AModeButtonKeepsTheChosenRowAndNamesItsMode) {
  Window t([](FakeDisks& d) {
    d.Add(0, 1, 2048, false, "NTFS");
    d.Add(1, 2, 2048, true);
  });
  t.w->LoadImages({QStringLiteral("/nonexistent/card.img")});
  struct Press {
    const char* button;
    const char* expectedRow;
    bool scanMode;
  };
  const Press presses[] = {
      {"BtnDeletedRecovery", "card.img", true}, {"BtnFormattedRecovery", "card.img", true},
      {"BtnDeepRecovery", "card.img", true},    {"BtnStart", "card.img", true},
      // An image is no source of an image: the default row then.
      {"BtnCreateImageMode", "sdb2", false},
  };
  for (const Press& p : presses) {
    SCOPED_TRACE(p.button);
    t.w->ShowPage(CMainWnd::kStartPage);
    QTest::mouseClick(t.Find<QAbstractButton>(p.button), Qt::LeftButton);
    ASSERT_EQ(t.w->CurrentPage(), CMainWnd::kDiskPage);
    EXPECT_EQ(t.SelectedName(), QString::fromLatin1(p.expectedRow));
    auto* mode = t.Find<QLabel>("LblScanMode");
    EXPECT_EQ(mode->isVisible(), p.scanMode);
    if (p.scanMode && std::string(p.button) != "BtnStart") {
      EXPECT_EQ(mode->text(), app::FormatMessage(MainText("LblScanMode"), {MainText(p.button)}));
      EXPECT_EQ(AccessibleName(mode), mode->text());
    }
    // Back to the image for the next press.
    t.w->Disks().SelectEntry(t.w->Disks().Entries().back().get());
  }
  // BtnStart arms the deep scan.
  t.w->ShowPage(CMainWnd::kStartPage);
  QTest::mouseClick(t.Find<QAbstractButton>("BtnStart"), Qt::LeftButton);
  EXPECT_EQ(t.w->ArmedMode(), CMainWnd::Mode::kDeep);
  EXPECT_EQ(t.Find<QLabel>("LblScanMode")->text(),
            app::FormatMessage(MainText("LblScanMode"), {MainText("BtnDeepRecovery")}));

  // A partition the user picked stays picked too.
  t.w->Disks().SelectEntry(t.w->Disks().Entries().front().get());
  t.w->ShowPage(CMainWnd::kStartPage);
  QTest::mouseClick(t.Find<QAbstractButton>("BtnDeletedRecovery"), Qt::LeftButton);
  EXPECT_EQ(t.SelectedName(), QStringLiteral("sda1"));
  EXPECT_FALSE(t.w->Professional());
  // Nothing chosen: the default row.
  t.w->Disks().List()->selectionModel()->clearSelection();
  t.w->ShowPage(CMainWnd::kStartPage);
  QTest::mouseClick(t.Find<QAbstractButton>("BtnDeepRecovery"), Qt::LeftButton);
  EXPECT_EQ(t.SelectedName(), QStringLiteral("sdb2"));
}

// A scan the user stopped lists what it found so far, and says so.
TEST(MainSession, AStoppedScanSaysTheListMayBePartial) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("convert")) GTEST_SKIP() << "dosfstools and imagemagick are needed";
  test::TempDir dir("main-session-stop");
  const fs::path card = SampleCard(dir);
  Window t;
  t.w->LoadImages({QString::fromStdString(card.string())});
  t.w->StartMode(CMainWnd::Mode::kDeep);
  // The deep scan of this small card reports its start and its end only:
  // the user stops it at the first report.
  t.jobs.cancelScanAt = 0;
  t.w->ScanSelected();
  ASSERT_EQ(t.w->CurrentPage(), CMainWnd::kResultPage);
  ASSERT_TRUE(t.w->Session().ScanCancelled());
  const int32_t at = t.w->Session().StoppedAtPercent();
  EXPECT_GE(at, 0);
  EXPECT_LT(at, 100);
  const QString stopped = app::FormatMessage(MainText("ScanStopped"), {QString::number(at)});
  EXPECT_TRUE(PlainText(t.ui().Txt2->text()).contains(stopped)) << t.ui().Txt2->text().toStdString();
  EXPECT_TRUE(AccessibleName(t.ui().Txt2).contains(stopped));
  // A scan that runs through says nothing of the kind.
  t.jobs.cancelScanAt = -1;
  t.w->StartMode(CMainWnd::Mode::kDeep);
  t.w->ScanSelected();
  EXPECT_FALSE(t.w->Session().ScanCancelled());
  EXPECT_FALSE(PlainText(t.ui().Txt2->text()).contains(stopped.left(12)));
}

// The extensions the carver knows, each once.
std::vector<std::string> CarverExtensions() {
  std::vector<std::string> out;
  for (const CatalogueRow& row : CatalogueRows())
    if (std::find(out.begin(), out.end(), row.extension) == out.end()) out.push_back(row.extension);
  return out;
}

// Every finding of a card is listed: one deleted file of every kind the
// carver knows and one of a kind nobody knows. The type tree's total is the
// number of findings `nuvarin scan --json` lists, and checking everything
// recovers at least what `nuvarin recover` does, byte for byte.
TEST(MainSession, EveryFindingIsListedAsTheCommandLineListsIt) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy")) GTEST_SKIP() << "dosfstools and mtools are needed";
  test::TempDir dir("main-session-kinds");
  const fs::path files = dir / "files";
  fs::create_directories(files);
  // Real files where the carving tests' samples hold one of the kind; the
  // rest carry a few kilobytes of their own bytes.
  const fs::path samples = dir / "samples";
  std::map<std::string, fs::path> sampleOf;
  if (test::RunCommand(test::ShellQuote(test::FixtureScript("carve_make_samples.sh").string()) + " " +
                       test::ShellQuote(samples.string()) + " >/dev/null 2>&1").exitCode == 0) {
    for (const auto& e : fs::directory_iterator(samples)) {
      std::string ext = e.path().extension().string();
      if (ext.size() > 1) sampleOf.emplace(ext.substr(1), e.path());
    }
  }
  std::vector<std::string> kinds = CarverExtensions();
  kinds.push_back("zqx");  // a kind nobody names
  for (const std::string& ext : kinds) {
    const fs::path to = files / (ext + " sample." + ext);
    if (sampleOf.count(ext)) {
      fs::copy_file(sampleOf[ext], to);
    } else {
      std::string bytes;
      for (int i = 0; i < 300; ++i) bytes += "sample bytes of " + ext + " " + std::to_string(i) + "\n";
      test::WriteText(to, bytes);
    }
  }
  const fs::path card = dir / "card.img";
  auto made = test::RunCommand(test::ShellQuote(test::FixtureScript("ui_every_kind_card.sh").string()) + " " +
                               test::ShellQuote(card.string()) + " " + test::ShellQuote(files.string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;

  // The command line's count.
  const std::string nuvarin = test::ShellQuote(test::BuiltProgram("cli/nuvarin").string());
  const std::string logs = "XDG_DATA_HOME=" + test::ShellQuote((dir / "cli-logs").string()) + " ";
  auto scan = test::RunCommand(logs + nuvarin + " scan " + test::ShellQuote(card.string()) + " --json </dev/null");
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  size_t cliCount = 0;
  for (size_t at = scan.output.find("\"itemId\""); at != std::string::npos; at = scan.output.find("\"itemId\"", at + 1))
    ++cliCount;
  // Every kind is listed, but for pictures whose bytes contradict their
  // kind (both faces leave those out alike): kinds without a real sample.
  size_t contradicted = 0;
  for (const std::string& ext : kinds)
    contradicted += GroupOfName("x." + ext) == FileGroup::kPhoto && !sampleOf.count(ext) ? 1 : 0;
  ASSERT_GE(cliCount, kinds.size() - contradicted);
  EXPECT_NE(scan.output.find("flv sample.flv"), std::string::npos);
  const fs::path cliOut = dir / "cli-out";
  auto recovered = test::RunCommand(logs + nuvarin + " recover " + test::ShellQuote(card.string()) + " --to " +
                                    test::ShellQuote(cliOut.string()) + " </dev/null");
  ASSERT_EQ(recovered.exitCode, 0) << recovered.output;

  // The window's count: the groups of the type tree add up to it.
  Window t;
  t.w->LoadImages({QString::fromStdString(card.string())});
  t.w->StartMode(CMainWnd::Mode::kDeleted);
  t.w->ScanSelected();
  ASSERT_EQ(t.w->CurrentPage(), CMainWnd::kResultPage);
  EXPECT_EQ(t.w->SearchResults().size(), cliCount);
  TypeTreeModel* tree = t.w->Results().TreeModel();
  uint64_t total = 0;
  for (int g = 0; g < tree->rowCount(); ++g) {
    const QString text = tree->index(g, 0).data().toString();
    const auto open = text.lastIndexOf(QLatin1Char('('));
    total += text.mid(open + 1, text.size() - open - 2).toULongLong();
  }
  EXPECT_EQ(total, cliCount);
  // The unknown kind sits in the Other files node, named from the language file.
  const QModelIndex other = tree->GroupIndex(TypeGroup::kOther);
  ASSERT_TRUE(other.isValid());
  const QModelIndex rest = tree->index(tree->rowCount(other) - 1, 0, other);
  EXPECT_TRUE(rest.data().toString().startsWith(MainText("OtherFilesNode").section(QLatin1Char('('), 0, 0)));

  // Everything checked and recovered: every file the command line brought
  // back comes back from the window with the same bytes.
  for (int g = 0; g < tree->rowCount(); ++g) tree->setData(tree->index(g, 0), Qt::Checked, Qt::CheckStateRole);
  EXPECT_EQ(t.w->Findings().CheckedCount(), cliCount);
  const fs::path windowOut = dir / "window-out";
  fs::create_directories(windowOut);
  t.dialogs.folders.push_back(QString::fromStdString(windowOut.string()));
  t.w->RecoverChecked();
  std::multiset<std::vector<uint8_t>> fromWindow;
  for (const auto& e : fs::recursive_directory_iterator(windowOut))
    if (e.is_regular_file()) fromWindow.insert(test::ReadFile(e.path()));
  size_t cliFiles = 0;
  for (const auto& e : fs::recursive_directory_iterator(cliOut)) {
    if (!e.is_regular_file()) continue;
    ++cliFiles;
    auto it = fromWindow.find(test::ReadFile(e.path()));
    EXPECT_NE(it, fromWindow.end()) << e.path();
    if (it != fromWindow.end()) fromWindow.erase(it);
  }
  EXPECT_GE(cliFiles, kinds.size() - contradicted);
}

// Check boxes act on their state, not on a click: toggled as the
// accessibility bus toggles them (Orca's Toggle action calls toggle(), which
// clicks nothing), by the keyboard, or by the mouse, they do the same.
TEST(MainSession, CheckBoxesActOnTheirStateChange) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("convert")) GTEST_SKIP() << "dosfstools and imagemagick are needed";
  test::TempDir dir("main-session-toggle");
  const fs::path card = SampleCard(dir);
  Window t;
  // The start page: toggling "All file types" chooses none, then all.
  auto* all = t.Find<QCheckBox>("ChkRecoverAll");
  ASSERT_EQ(all->checkState(), Qt::Checked);
  all->toggle();
  EXPECT_TRUE(t.w->Registry().Empty());
  EXPECT_FALSE(t.Find<QPushButton>("BtnStart")->isEnabled());
  t.Find<QCheckBox>("ChkPhoto")->toggle();
  EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
  EXPECT_NE(t.w->Registry().FindOption("jpg"), nullptr);
  all->toggle();  // half-checked: everything
  EXPECT_EQ(all->checkState(), Qt::Checked);
  EXPECT_NE(t.w->Registry().FindOption("mp3"), nullptr);

  t.w->LoadImages({QString::fromStdString(card.string())});
  t.w->StartMode(CMainWnd::Mode::kDeleted);
  t.w->ScanSelected();
  ASSERT_EQ(t.w->CurrentPage(), CMainWnd::kResultPage);
  CResultView& view = t.w->Results();
  QApplication::processEvents();
  // "Select all" toggled: every row shown is checked, toggled again none.
  QCheckBox* selectAll = view.HeaderBox();
  const size_t listed = t.w->Findings().Listed().size();
  ASSERT_GT(listed, 0u);
  selectAll->toggle();
  EXPECT_EQ(t.w->Findings().ListedChecked(), listed);
  EXPECT_TRUE(t.ui().BtnRecover->isEnabled());
  selectAll->toggle();
  EXPECT_EQ(t.w->Findings().ListedChecked(), 0u);
  EXPECT_FALSE(t.ui().BtnRecover->isEnabled());

  // The type tree by the keyboard: Space on the current node checks it, and
  // its cell tells its state to assistive technology.
  QTreeView* types = view.Tree();
  types->setFocus();
  const QModelIndex node = types->currentIndex();
  ASSERT_TRUE(node.isValid());
  QTest::keyClick(types, Qt::Key_Space);
  EXPECT_EQ(node.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  EXPECT_GT(t.w->Findings().CheckedCount(), 0u);
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(types);
  ASSERT_NE(tree, nullptr);
  bool toldChecked = false;
  for (int i = 0; i < tree->childCount(); ++i) {
    QAccessibleInterface* cell = tree->child(i);
    if (cell && cell->text(QAccessible::Name) == node.data().toString())
      toldChecked = cell->state().checkable && cell->state().checked;
  }
  EXPECT_TRUE(toldChecked);
  QTest::keyClick(types, Qt::Key_Space);
  EXPECT_EQ(node.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
  // The file list too.
  QTreeView* list = view.List();
  list->setFocus();
  list->setCurrentIndex(view.ListModel()->index(0, 0));
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_EQ(view.ListModel()->index(0, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  // The selection summary reads what it shows.
  EXPECT_EQ(AccessibleName(t.ui().SelectedFileInfo), t.ui().SelectedFileInfo->text());
  EXPECT_TRUE(t.ui().SelectedFileInfo->accessibleName().isEmpty());

  // The folder tree: Space on a folder checks the files found in it.
  view.Views()->setCurrentIndex(1);
  FolderTreeModel* folders = view.FolderModel();
  QTreeView* tree2 = view.Folders();
  auto child = [folders](const QModelIndex& parent, const QString& name) {
    if (folders->canFetchMore(parent)) folders->fetchMore(parent);
    for (int i = 0; i < folders->rowCount(parent); ++i)
      if (folders->index(i, 0, parent).data().toString().compare(name, Qt::CaseInsensitive) == 0)
        return folders->index(i, 0, parent);
    return QModelIndex();
  };
  const QModelIndex camera = child(child(folders->index(0, 0), QStringLiteral("DCIM")), QStringLiteral("Camera"));
  ASSERT_TRUE(camera.isValid());
  tree2->setFocus();
  tree2->setCurrentIndex(camera);
  // One of its photos is checked already (above): half-checked, and Space
  // checks all of them.
  EXPECT_EQ(camera.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
  QTest::keyClick(tree2, Qt::Key_Space);
  EXPECT_EQ(camera.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  ASSERT_GT(view.ListModel()->rowCount(), 0);
  for (int i = 0; i < view.ListModel()->rowCount(); ++i)
    EXPECT_EQ(view.ListModel()->index(i, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked) << i;
  QTest::keyClick(tree2, Qt::Key_Space);
  EXPECT_EQ(camera.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
}

// The file-type page at start: every row chosen, no group half-checked; rows
// that share an extension move together.
TEST(MainSession, TheFileTypePageStartsWithEveryRowAndMovesSharedRowsTogether) {
  Window t;
  t.w->ShowPage(CMainWnd::kFileTypePage);
  CTypePage& page = t.w->Types();
  for (const FileTypeOption& o : t.w->Registry().Table().Options())
    EXPECT_TRUE(page.OptionBox(o)->isChecked()) << o.text;
  for (TypeGroup g : kAllTypeGroups) EXPECT_EQ(page.GroupBox(g)->checkState(), Qt::Checked) << GroupLayoutName(g);
  auto row = [&](const char* text) -> QCheckBox* {
    for (const FileTypeOption& o : t.w->Registry().Table().Options())
      if (o.text == text) return page.OptionBox(o);
    return nullptr;
  };
  row("Real Media (.rm)")->toggle();
  EXPECT_FALSE(row("RM Video Files (.rm)")->isChecked());
  EXPECT_EQ(page.GroupBox(TypeGroup::kAudio)->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(page.GroupBox(TypeGroup::kVideo)->checkState(), Qt::PartiallyChecked);
  EXPECT_TRUE(row("Canon (.cr2)")->isChecked());
  EXPECT_TRUE(row("DNG Photo Files (.dng)")->isChecked());
  // The start page follows: Audio and Video still chosen in part.
  EXPECT_EQ(t.Find<QCheckBox>("ChkRecoverAll")->checkState(), Qt::Checked);
  // A group box toggled from half-checked: the whole group.
  page.GroupBox(TypeGroup::kAudio)->toggle();
  EXPECT_TRUE(row("Real Media (.rm)")->isChecked());
  EXPECT_EQ(page.GroupBox(TypeGroup::kAudio)->checkState(), Qt::Checked);
}

// Used and free space that cannot be read says so, never a false zero.
TEST(MainSession, UnknownSpaceIsSaidToBeUnknown) {
  Window t([](FakeDisks& d) {
    d.Add(0, 1, 2048, false, "FAT32");
    d.Add(0, 2, 411648, false, "NTFS");
    d.records[1].spaceKnown = true;
    d.records[1].usedBytes = 1 << 20;
    d.records[1].freeBytes = d.records[1].totalBytes - (1 << 20);
  });
  t.w->StartMode(CMainWnd::Mode::kDeep);
  CDiskPage& page = t.w->Disks();
  page.SelectEntry(page.Entries()[0].get());
  const QString unknown = MainText("SpaceUnknown");
  EXPECT_TRUE(page.InfoLabel(5)->text().endsWith(unknown)) << page.InfoLabel(5)->text().toStdString();
  EXPECT_TRUE(page.InfoLabel(6)->text().endsWith(unknown));
  page.SelectEntry(page.Entries()[1].get());
  EXPECT_TRUE(page.InfoLabel(5)->text().endsWith(QStringLiteral("1.00 MB")));
  EXPECT_FALSE(page.InfoLabel(6)->text().endsWith(unknown));
}

// The window's size: the default fits every result column and the screen;
// a size, divider and column widths the user left are kept in config.ini.
TEST(MainSession, TheWindowKeepsTheSizeAndColumnsTheUserLeft) {
  struct Case {
    QRect available;
    QSize expected;
  };
  const Case cases[] = {
      {QRect(0, 0, 1280, 800), QSize(1240, 760)},
      {QRect(0, 0, 1280, 770), QSize(1240, 760)},
      {QRect(0, 0, 1024, 600), QSize(1024, 600)},
      {QRect(0, 32, 1920, 1048), QSize(1240, 760)},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultWindowSize(c.available), c.expected) << c.available.width();

  QList<int> columns, panes;
  {
    Window t;
    t.w->resize(1111, 666);
    t.w->ShowPage(CMainWnd::kResultPage);
    QApplication::processEvents();
    t.w->Results().List()->header()->resizeSection(1, 123);
    QSplitter* splitter = t.w->Results().Splitter();
    splitter->setSizes({260, 700});
    emit splitter->splitterMoved(260, 1);
    columns = t.w->Results().ColumnWidths();
    panes = t.w->Results().PaneSizes();
    ASSERT_EQ(panes.size(), 2);
    t.w->close();  // kept when the window closes
  }
  Window again;
  again.w->ShowPage(CMainWnd::kResultPage);
  QTest::qWait(50);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(again.w->size(), QSize(std::min(1111, screen.width()), std::min(666, screen.height())));
  EXPECT_EQ(again.w->Results().ColumnWidths(), columns);
  EXPECT_EQ(again.w->Results().List()->header()->sectionSize(1), 123);
  // The type pane as the user left it; the list takes what the (here
  // smaller) window has left.
  EXPECT_EQ(again.w->Results().Splitter()->sizes().value(0), panes[0]);
  // Later tests of this program open at the default size again.
  for (const char* key : {"Size", "ResultPanes", "ResultColumns"})
    app::LanguageTable::Instance().WriteSetting(QStringLiteral("Window"), QString::fromLatin1(key), QString());
}

// On a real screen of 1280 x 800 (run under Xvfb): the window opens at least
// 1000 pixels wide, no larger than the screen, and after a scan the result
// list shows every column without scrolling sideways.
TEST(MainSessionOnScreen, OpensWideEnoughForEveryColumn) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs a real display (Xvfb)";
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("convert")) GTEST_SKIP() << "dosfstools and imagemagick are needed";
  test::TempDir dir("main-session-screen");
  const fs::path card = SampleCard(dir);
  Window t;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_GE(t.w->width(), 1000);
  EXPECT_LE(t.w->frameGeometry().width(), screen.width() + 16);
  EXPECT_LE(t.w->height(), screen.height());
  t.w->LoadImages({QString::fromStdString(card.string())});
  t.w->StartMode(CMainWnd::Mode::kDeleted);
  t.w->ScanSelected();
  ASSERT_EQ(t.w->CurrentPage(), CMainWnd::kResultPage);
  QTest::qWait(200);
  QTreeView* list = t.w->Results().List();
  EXPECT_LE(list->header()->length(), list->viewport()->width());
}

}  // namespace
}  // namespace nuvarin::ui
