// The result page's thumbnail view on a card of deleted pictures: the
// switch shows the pictures as thumbnails made at their size, a picture no
// decoder can read shows the broken-picture icon, the thumbnails share the
// details view's selection and checks, and the findings checked there are
// recovered byte for byte.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "language/language_table.h"
#include "tests/support/test_support.h"
#include "tests/ui/language_folder.h"
#include "tests/ui/main_window_fixture.h"
#include "ui/result_preview.h"
#include "ui/result_view.h"
#include "ui/thumbnail_view.h"

namespace nuvarin::ui {
namespace {

namespace fs = std::filesystem;
const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new test::LanguageFolder);

class ResultThumbnails : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") || !test::HaveTool("convert"))
      GTEST_SKIP() << "dosfstools, mtools and imagemagick are needed";
    dir_ = std::make_unique<test::TempDir>("result-thumbnails");
    originals_ = dir_->path() / "originals";
    const fs::path image = dir_->path() / "card.img";
    auto made = test::RunCommand(test::ShellQuote(test::FixtureScript("ui_photo_card.sh").string()) + " " +
                                 test::ShellQuote(image.string()) + " " + test::ShellQuote(originals_.string()) +
                                 " 24");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    t_ = std::make_unique<fixture::Window>();
    t_->dialogs.openFiles.push_back(QString::fromStdString(image.string()));
    t_->w->StartMode(0, 0);
    t_->w->LoadImage();
    t_->w->ScanSelected();
    ASSERT_EQ(t_->w->CurrentPage(), CMainWnd::kResultPage);
    QApplication::processEvents();
  }
  void TearDown() override { t_.reset(); }

  CResultView& View() { return t_->w->Results(); }
  CThumbnailView* Thumbs() { return View().Thumbnails(); }
  // Lists the type node whose name holds `kind`.
  void List(const char* kind) {
    TypeTreeModel* tree = View().TreeModel();
    const QModelIndex photo = tree->GroupIndex(TypeGroup::kPhoto);
    ASSERT_TRUE(photo.isValid());
    for (int i = 0; i < tree->rowCount(photo); ++i) {
      const QModelIndex node = tree->index(i, 0, photo);
      if (node.data().toString().contains(QString::fromLatin1(kind), Qt::CaseInsensitive)) {
        View().Tree()->setCurrentIndex(node);
        QApplication::processEvents();
        return;
      }
    }
    FAIL() << "no node for " << kind;
  }
  Row RowOf(int position) { return View().ListModel()->RowAt(View().ListModel()->index(position, 0)); }
  QString NameAt(int position) { return View().ListModel()->index(position, 0).data().toString(); }
  // The positions of the list the thumbnail view shows now.
  std::vector<int> Visible() {
    std::vector<int> shown;
    for (int i = 0; i < View().ListModel()->rowCount(); ++i)
      if (Thumbs()->viewport()->rect().intersects(Thumbs()->visualRect(View().ListModel()->index(i, 0))))
        shown.push_back(i);
    return shown;
  }
  // Waits until every visible picture has its thumbnail or is known broken.
  bool WaitVisibleMade() {
    for (int round = 0; round < 500; ++round) {
      bool all = true;
      for (int i : Visible()) {
        const Row row = RowOf(i);
        all = all && (!Thumbs()->Thumbnail(row).isNull() || Thumbs()->Broken(row));
      }
      if (all) return true;
      QTest::qWait(20);
    }
    return false;
  }

  std::unique_ptr<test::TempDir> dir_;
  fs::path originals_;
  std::unique_ptr<fixture::Window> t_;
};

TEST_F(ResultThumbnails, PicturesShowAtTheirSizeAndBrokenOnesSaySo) {
  // The switch reads by its texts; Thumbnails turns the list into the grid.
  EXPECT_EQ(View().DetailsButton()->text(), QStringLiteral("Details"));
  EXPECT_EQ(View().ThumbnailsButton()->text(), QStringLiteral("Thumbnails"));
  QAccessibleInterface* named = QAccessible::queryAccessibleInterface(View().ThumbnailsButton());
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->text(QAccessible::Name), QStringLiteral("Thumbnails"));
  QTest::mouseClick(View().ThumbnailsButton(), Qt::LeftButton);
  ASSERT_TRUE(View().ThumbnailsShown());
  ASSERT_TRUE(Thumbs()->isVisible());

  struct Case {
    const char* kind;
    // The size each picture's thumbnail must have, by its name; an empty
    // size: the broken-picture icon.
    std::map<QString, QSize> sizes;
  };
  Case jpeg{"JPEG", {}};
  for (int i = 0; i < 24; ++i) jpeg.sizes[QStringLiteral("holiday-photo-%1.jpg").arg(i, 2, 10, QLatin1Char('0'))] = QSize(80 + i, 60);
  // The largest drawing (120 x 90) is smaller than a thumbnail: kept as it is.
  const Case png{"PNG",
                 {{QStringLiteral("drawing-number-1.png"), QSize(40, 30)},
                  {QStringLiteral("drawing-number-2.png"), QSize(80, 60)},
                  {QStringLiteral("drawing-number-3.png"), QSize(120, 90)},
                  {QStringLiteral("unreadable-drawing.png"), QSize()}}};
  for (const Case& c : {jpeg, png}) {
    SCOPED_TRACE(c.kind);
    List(c.kind);
    ASSERT_TRUE(WaitVisibleMade());
    const std::vector<int> visible = Visible();
    ASSERT_FALSE(visible.empty());
    for (int i : visible) {
      const QString name = NameAt(i);
      ASSERT_TRUE(c.sizes.count(name)) << name.toStdString();
      const QSize want = c.sizes.at(name);
      const QImage thumbnail = Thumbs()->Thumbnail(RowOf(i));
      EXPECT_EQ(thumbnail.isNull() ? QSize() : thumbnail.size(), want) << name.toStdString();
      EXPECT_EQ(Thumbs()->Broken(RowOf(i)), want.isEmpty()) << name.toStdString();
    }
    EXPECT_LE(Thumbs()->CachedBytes(), kThumbnailCacheBytes);
  }
}

TEST_F(ResultThumbnails, SelectionAndChecksAreTheDetailsViewsAndTheCheckedComeBack) {
  List("JPEG");
  View().ShowThumbnails(true);
  ASSERT_TRUE(WaitVisibleMade());
  // A click on a thumbnail selects its finding in both views and previews it.
  const QModelIndex third = View().ListModel()->index(2, 0);
  QTest::mouseClick(Thumbs()->viewport(), Qt::LeftButton, {}, Thumbs()->visualRect(third).center());
  EXPECT_EQ(View().List()->currentIndex().row(), 2);
  EXPECT_EQ(View().Preview().Shown(), RowOf(2));

  // Its check box by the mouse, the next finding's by the space bar.
  QTest::mouseClick(Thumbs()->viewport(), Qt::LeftButton, {},
                    ThumbnailDelegate::CheckRect(Thumbs()->visualRect(third)).center());
  Thumbs()->setFocus();
  QTest::keyClick(Thumbs(), Qt::Key_Right);
  QTest::keyClick(Thumbs(), Qt::Key_Space);
  // And one more checked in the details view shows checked in the grid.
  View().ListModel()->setData(View().ListModel()->index(5, 0), Qt::Checked, Qt::CheckStateRole);
  std::vector<QString> checked;
  for (int i = 0; i < View().ListModel()->rowCount(); ++i) {
    if (View().ListModel()->index(i, 0).data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked)
      checked.push_back(NameAt(i));
  }
  ASSERT_EQ(checked, (std::vector<QString>{NameAt(2), NameAt(3), NameAt(5)}));
  EXPECT_EQ(t_->w->Findings().CheckedCount(), 3u);

  // Recovering from the grid: the checked photos, byte for byte.
  const fs::path out = dir_->path() / "recovered";
  fs::create_directories(out);
  t_->dialogs.folders.push_back(QString::fromStdString(out.string()));
  t_->w->RecoverChecked();
  std::map<std::string, fs::path> written;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.is_regular_file()) written[e.path().filename().string()] = e.path();
  ASSERT_EQ(written.size(), 3u);
  for (const QString& name : checked) {
    ASSERT_TRUE(written.count(name.toStdString())) << name.toStdString();
    EXPECT_EQ(test::ReadFile(written[name.toStdString()]), test::ReadFile(originals_ / name.toStdString()))
        << name.toStdString();
  }
}

// Pictures of the result page with the preview panel and with the thumbnail
// view, in English and German, for review (scripts/screenshots sets
// NUVARIN_SCREENSHOTS to the folder).
TEST_F(ResultThumbnails, Screenshots) {
  const char* shots = std::getenv("NUVARIN_SCREENSHOTS");
  if (!shots) GTEST_SKIP() << "NUVARIN_SCREENSHOTS names no folder";
  const fs::path folder(shots);
  fs::create_directories(folder);
  auto save = [&](const std::string& name) {
    QTest::qWait(300);  // the window lays itself out again after a language change
    t_->w->grab().save(QString::fromStdString((folder / name).string()));
  };
  t_->w->resize(1240, 760);
  List("JPEG");
  for (const char* language : {"English", "Deutsch"}) {
    const std::string suffix = std::string_view(language) == "Deutsch" ? "_de" : "";
    app::LanguageTable::Instance().SetLanguage(QString::fromLatin1(language));
    QApplication::processEvents();
    View().ShowThumbnails(false);
    View().List()->setCurrentIndex(View().ListModel()->index(7, 0));
    for (int i = 0; i < 300 && (View().Preview().Preparing() || View().Preview().Shown() != RowOf(7)); ++i)
      QTest::qWait(20);
    save("main_result_preview" + suffix + ".png");
    View().ShowThumbnails(true);
    ASSERT_TRUE(WaitVisibleMade());
    save("main_result_thumbnails" + suffix + ".png");
  }
  View().ShowThumbnails(false);
  app::LanguageTable::Instance().SetLanguage(QStringLiteral("English"));
}

}  // namespace
}  // namespace nuvarin::ui
