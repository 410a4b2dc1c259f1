// How intact each finding is, as the file list shows it: a FAT volume whose
// deleted files are in every state a later write leaves them in, scanned
// through the main window.
#include <gtest/gtest.h>

#include <QAccessible>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>
#include <algorithm>
#include <map>

#include "language/language_table.h"
#include "tests/support/test_support.h"
#include "tests/ui/main_window_fixture.h"
#include "ui/result_view.h"

namespace nuvarin::ui {
namespace {

// The language folder (test::LanguageFolder) is set up by the program's main
// window tests, which share this test program.
using fixture::Window;

TEST(MainCondition, TheFileListTellsHowIntactEachFindingIs) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") || !test::HaveTool("convert") ||
      !test::HaveTool("faketime"))
    GTEST_SKIP() << "dosfstools, mtools, imagemagick and faketime are needed";
  test::TempDir dir("main-condition");
  const std::string image = (dir / "states.img").string();
  auto made = test::RunCommand(test::ShellQuote(test::FixtureScript("finding_condition.sh").string()) + " fat16 " +
                               test::ShellQuote(image));
  ASSERT_EQ(made.exitCode, 0) << made.output;

  Window t;
  t.w->StartMode(0, 0);
  t.w->LoadImages({QString::fromStdString(image)});
  t.w->ScanSelected();
  ASSERT_EQ(t.w->CurrentPage(), CMainWnd::kResultPage);

  // Every finding of the volume's Old folder, as the folder view lists them.
  CResultView& view = t.w->Results();
  FolderTreeModel* folders = view.FolderModel();
  ASSERT_EQ(folders->rowCount(), 1);
  const QModelIndex volume = folders->index(0, 0);
  if (folders->canFetchMore(volume)) folders->fetchMore(volume);
  QModelIndex old;
  for (int i = 0; i < folders->rowCount(volume); ++i)
    if (folders->index(i, 0, volume).data().toString().compare(QStringLiteral("Old"), Qt::CaseInsensitive) == 0)
      old = folders->index(i, 0, volume);
  ASSERT_TRUE(old.isValid());
  view.SelectFolder(old);

  FileListModel* list = view.ListModel();
  const int condition = static_cast<int>(Column::kCondition);
  auto shown = [&](int role) {
    std::map<QString, QString> texts;
    for (int i = 0; i < list->rowCount(); ++i)
      texts[list->index(i, 0).data().toString()] = list->index(i, condition).data(role).toString();
    return texts;
  };
  struct Case {
    const char* name;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {"intact photo.jpg", "Good", "Gut"},
      {"written around.txt", "Uncertain", "Unsicher"},
      {"old report.txt", "Overwritten 42%", "Zu 42 % überschrieben"},  // 5 of its 12 clusters
      {"not a document.pdf", "Damaged", "Beschädigt"},
  };
  std::map<QString, QString> english = shown(Qt::DisplayRole);
  for (const Case& c : cases) EXPECT_EQ(english[QString::fromUtf8(c.name)], QString::fromUtf8(c.english)) << c.name;
  // Each tells what it means when pointed at; the share is in the words.
  const std::map<QString, QString> tips = shown(Qt::ToolTipRole);
  for (const Case& c : cases) EXPECT_GT(tips.at(QString::fromUtf8(c.name)).size(), 20) << c.name;
  EXPECT_TRUE(tips.at(QStringLiteral("old report.txt")).contains(QStringLiteral("42%")));

  // Sorted by condition: the best first, and the other way round on the
  // second click.
  auto order = [&] {
    QStringList names;
    for (int i = 0; i < list->rowCount(); ++i) {
      const QString name = list->index(i, 0).data().toString();
      for (const Case& c : cases)
        if (name == QString::fromUtf8(c.name)) names << name;
    }
    return names;
  };
  QStringList best;
  for (const Case& c : cases) best << QString::fromUtf8(c.name);
  emit view.List()->header()->sectionClicked(condition);
  EXPECT_EQ(order(), best);
  emit view.List()->header()->sectionClicked(condition);
  std::reverse(best.begin(), best.end());
  EXPECT_EQ(order(), best);

  app::LanguageTable::Instance().SetLanguage(QStringLiteral("Deutsch"));
  QApplication::processEvents();
  const std::map<QString, QString> german = shown(Qt::DisplayRole);
  app::LanguageTable::Instance().SetLanguage(QStringLiteral("English"));
  for (const Case& c : cases) EXPECT_EQ(german.at(QString::fromUtf8(c.name)), QString::fromUtf8(c.german)) << c.name;
}

// A FAT32 card whose first FAT lost two folders: the result page's summary
// says that the copies disagree and which one was used, in the window's
// language.
TEST(MainCondition, TheSummarySaysWhichFatCopyWasUsed) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") || !test::HaveTool("mshowfat") ||
      !test::HaveTool("faketime") || !test::HaveTool("python3"))
    GTEST_SKIP() << "dosfstools, mtools, faketime and python3 are needed";
  test::TempDir dir("main-fat-copies");
  const std::string script = test::ShellQuote(test::FixtureScript("fat_damaged_table.sh").string());
  auto built = test::RunCommand(script + " build " + test::ShellQuote(dir.path().string()));
  ASSERT_EQ(built.exitCode, 0) << built.output;
  const std::string image = (dir / "first-fat.img").string();
  auto damaged = test::RunCommand(script + " damage " + test::ShellQuote(dir.path().string()) + " first-fat " +
                                  test::ShellQuote(image));
  ASSERT_EQ(damaged.exitCode, 0) << damaged.output;

  Window t;
  t.w->StartMode(0, 0);
  t.w->LoadImages({QString::fromStdString(image)});
  t.w->ScanSelected();
  ASSERT_EQ(t.w->CurrentPage(), CMainWnd::kResultPage);
  auto* summary = t.w->findChild<QLabel*>(QStringLiteral("Txt2"));
  ASSERT_NE(summary, nullptr);
  EXPECT_TRUE(summary->text().contains(
      QStringLiteral("The copies of the file allocation table disagree in 6 clusters; copy 2 was used.")))
      << summary->text().toStdString();
  // Assistive technology reads the label's own text.
  QAccessibleInterface* readOut = QAccessible::queryAccessibleInterface(summary);
  ASSERT_NE(readOut, nullptr);
  EXPECT_TRUE(readOut->text(QAccessible::Name).contains(QStringLiteral("copy 2 was used")))
      << readOut->text(QAccessible::Name).toStdString();
}

}  // namespace
}  // namespace nuvarin::ui
