// The result page's preview panel on a card of deleted photos: one click
// shows the photo in the panel and opens no window, the arrow keys walk the
// list with the panel following and it ends on the last row walked to,
// Enter opens the separate window (the panel rests meanwhile), a finding
// that is damaged or overwritten is marked in the panel, and the panel is
// named "Preview" in English and "Vorschau" in German.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QAbstractButton>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "jobs/recover_job.h"
#include "language/language_table.h"
#include "preview/media_player.h"
#include "preview/preview_edit.h"
#include "tests/support/test_support.h"
#include "tests/ui/language_folder.h"
#include "tests/ui/main_window_fixture.h"
#include "ui/message_box.h"
#include "ui/preview_wnd.h"
#include "ui/result_preview.h"
#include "ui/result_view.h"
#include "ui/result_set.h"
#include "ui/file_icons.h"

namespace nuvarin::ui {
namespace {

namespace fs = std::filesystem;
using Mode = preview::PreviewEdit::Mode;
const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new test::LanguageFolder);

// holiday-photo-NN.jpg is 80 + NN pixels wide.
int WidthOfPhoto(const QString& name) {
  return 80 + name.mid(QStringLiteral("holiday-photo-").size(), 2).toInt();
}

class ResultPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") || !test::HaveTool("convert"))
      GTEST_SKIP() << "dosfstools, mtools and imagemagick are needed";
    dir_ = std::make_unique<test::TempDir>("result-preview");
    image_ = dir_->path() / "card.img";
    auto made = test::RunCommand(test::ShellQuote(test::FixtureScript("ui_photo_card.sh").string()) + " " +
                                 test::ShellQuote(image_.string()) + " " +
                                 test::ShellQuote((dir_->path() / "originals").string()) + " 60");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    t_ = std::make_unique<fixture::Window>();
    t_->dialogs.openFiles.push_back(QString::fromStdString(image_.string()));
    t_->w->StartMode(0, 0);
    t_->w->LoadImage();
    t_->w->ScanSelected();
    ASSERT_EQ(t_->w->CurrentPage(), CMainWnd::kResultPage);
    QApplication::processEvents();
  }
  void TearDown() override { t_.reset(); }

  CResultView& View() { return t_->w->Results(); }
  CResultPreview& Panel() { return View().Preview(); }
  QTreeView* List() { return View().List(); }
  QString CurrentName() { return List()->currentIndex().siblingAtColumn(0).data().toString(); }
  // Lists the JPEG node of the type tree.
  void ListJpegs() {
    TypeTreeModel* tree = View().TreeModel();
    const QModelIndex photo = tree->GroupIndex(TypeGroup::kPhoto);
    ASSERT_TRUE(photo.isValid());
    for (int i = 0; i < tree->rowCount(photo); ++i) {
      const QModelIndex node = tree->index(i, 0, photo);
      if (node.data().toString().contains(QStringLiteral("JPEG"), Qt::CaseInsensitive)) {
        View().Tree()->setCurrentIndex(node);
        return;
      }
    }
    FAIL() << "no JPEG node";
  }
  // Waits until the panel shows the list's current row.
  bool WaitShown() {
    for (int i = 0; i < 600; ++i) {
      const Row current = View().ListModel()->RowAt(List()->currentIndex());
      if (!Panel().Preparing() && Panel().Shown() == current && Panel().Edit()->CurrentMode() != Mode::kNote)
        return true;
      QTest::qWait(20);
    }
    return false;
  }
  static int OpenDialogs() {
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && (w->inherits("QDialog") || qobject_cast<CPreviewWnd*>(w))) ++open;
    return open;
  }

  std::unique_ptr<test::TempDir> dir_;
  fs::path image_;
  std::unique_ptr<fixture::Window> t_;
};


// The result page's texts as the main window looks them up: messages by
// their number, the rest from the main window's section.
QString MainWindowText(const char* key) {
  auto& table = app::LanguageTable::Instance();
  const QString k = QString::fromLatin1(key);
  return k.startsWith(QLatin1String("MSG")) ? table.Message(k)
                                            : app::LanguageTable::Text(table.Section(QStringLiteral("MainWnd")), k);
}

TEST_F(ResultPreview, OneClickShowsThePhotoAndTheArrowKeysWalkOn) {
  ListJpegs();
  ASSERT_GE(View().ListModel()->rowCount(), 60);
  // One click on the third photo: shown in the panel, no window opens.
  const QModelIndex third = View().ListModel()->index(2, 0);
  const QRect rect = List()->visualRect(third);
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, rect.center());
  ASSERT_EQ(List()->currentIndex().row(), 2);
  ASSERT_TRUE(WaitShown());
  EXPECT_EQ(OpenDialogs(), 0);
  EXPECT_EQ(Panel().Edit()->CurrentMode(), Mode::kPicture);
  EXPECT_EQ(Panel().Edit()->Picture().width(), WidthOfPhoto(CurrentName())) << CurrentName().toStdString();
  EXPECT_EQ(Panel().NameLabel()->accessibleName(), CurrentName());  // the whole name, also where it is elided
  EXPECT_TRUE(Panel().ConditionLabel()->isHidden());

  // 50 presses of the arrow key at once: the window never waits, and the
  // panel ends on the row walked to last.
  List()->setFocus();
  for (int i = 0; i < 50; ++i) QTest::keyClick(List(), Qt::Key_Down);
  EXPECT_EQ(List()->currentIndex().row(), 52);
  ASSERT_TRUE(WaitShown());
  EXPECT_EQ(OpenDialogs(), 0);
  EXPECT_EQ(Panel().Edit()->CurrentMode(), Mode::kPicture);
  EXPECT_EQ(Panel().Edit()->Picture().width(), WidthOfPhoto(CurrentName())) << CurrentName().toStdString();
  EXPECT_EQ(Panel().NameLabel()->accessibleName(), CurrentName());  // the whole name, also where it is elided

  // Walking with the panel following, one row at a time.
  for (int step = 0; step < 3; ++step) {
    QTest::keyClick(List(), Qt::Key_Up);
    ASSERT_TRUE(WaitShown());
    EXPECT_EQ(Panel().Edit()->Picture().width(), WidthOfPhoto(CurrentName())) << CurrentName().toStdString();
  }

  // Enter opens the separate window on the same row; the panel rests while
  // it is open and follows the list again once it closed.
  QTest::keyClick(List(), Qt::Key_Return);
  auto* window = t_->w->findChild<CPreviewWnd*>();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->CurrentRow(), List()->currentIndex().row());
  EXPECT_FALSE(Panel().Preparing());
  window->reject();
  QTest::keyClick(List(), Qt::Key_Down);
  ASSERT_TRUE(WaitShown());
  EXPECT_EQ(Panel().Edit()->Picture().width(), WidthOfPhoto(CurrentName()));
}

TEST_F(ResultPreview, ThePanelIsNamedInEachLanguage) {
  for (const char* language : {"Deutsch", "English"}) {
    const QString title = QString::fromUtf8(std::string_view(language) == "Deutsch" ? "Vorschau" : "Preview");
    ASSERT_TRUE(app::LanguageTable::Instance().SetLanguage(QString::fromLatin1(language)));
    QApplication::processEvents();
    QGroupBox* panel = Panel().Panel();
    EXPECT_EQ(panel->title(), title) << language;
    QAccessibleInterface* named = QAccessible::queryAccessibleInterface(panel);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->text(QAccessible::Name), title) << language;
  }
}

// Findings whose condition says their bytes may not be their own are marked
// in the panel, in the language chosen; good ones are not.
TEST(ResultPreviewCondition, DamagedAndOverwrittenFindingsSaySo) {
  struct Case {
    const char* name;
    FindingCondition condition;
    uint32_t percent;
    const char* english;  // how the note starts; empty: no note
    const char* german;
  };
  const Case cases[] = {
      {"good.jpg", FindingCondition::kGood, 0, "", ""},
      {"unknown.jpg", FindingCondition::kUnknown, 0, "", ""},
      {"overwritten.jpg", FindingCondition::kOverwritten, 40, "Overwritten 40 %: the preview may show other data.",
       "Zu 40 % überschrieben:"},
      {"damaged.jpg", FindingCondition::kDamaged, 0, "Damaged:", "Beschädigt:"},
  };
  SearchFindings findings;
  uint32_t id = 1;
  for (const Case& c : cases) {
    JobFinding f{};
    f.item.driveLetter = 1;
    f.item.sourceKind = kSourceFastFat;
    f.item.itemId = id++;
    f.item.size = 1000;
    f.item.SetName(c.name);
    f.condition.condition = c.condition;
    f.condition.overwrittenPercent = c.percent;
    findings.Add(f);
  }
  ExtensionRegistry registry;
  registry.Start();
  ResultSet set;
  set.Reset(&findings, registry);
  preview::MediaPlayers players(std::vector<preview::PlayerProgram>{});
  QWidget page;
  CResultView view(&page, set, &MainWindowText, nullptr, &players);
  view.ShowResults();
  page.show();
  for (const char* language : {"English", "Deutsch"}) {
    ASSERT_TRUE(app::LanguageTable::Instance().SetLanguage(QString::fromLatin1(language)));
    view.Retranslate();
    const bool german = std::string_view(language) == "Deutsch";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(language) + " " + c.name);
      FileListModel* list = view.ListModel();
      for (int i = 0; i < list->rowCount(); ++i)
        if (list->index(i, 0).data().toString() == QString::fromLatin1(c.name)) view.List()->setCurrentIndex(list->index(i, 0));
      ASSERT_EQ(view.Preview().NameLabel()->accessibleName(), QString::fromLatin1(c.name));
      QLabel* note = view.Preview().ConditionLabel();
      const QString want = QString::fromUtf8(german ? c.german : c.english);
      EXPECT_EQ(note->isHidden(), want.isEmpty());
      if (!want.isEmpty()) {
        EXPECT_TRUE(note->text().startsWith(want)) << note->text().toStdString();
        EXPECT_EQ(note->accessibleName(), note->text());
      }
    }
  }
  ASSERT_TRUE(app::LanguageTable::Instance().SetLanguage(QStringLiteral("English")));
}

// An engine whose preview takes as long as the user lets it: it reports no
// progress and polls its callback until that stops it.
class SlowEngine : public IFileRecoveryParse {
 public:
  int32_t OpenImage(const fs::path&, uint16_t) override { return kOk; }
  int32_t OpenDisk(uint32_t, uint64_t, uint64_t, uint16_t) override { return kOk; }
  int32_t SetProgressCallback(ProgressCallback, FileCallback, void*, int32_t) override { return kOk; }
  int32_t OpenLog(const char*) override { return kOk; }
  int32_t ReadFolder(const FoundItem*, uint32_t, std::vector<FoundItem>&) override { return kOk; }
  int32_t CountFolderFiles(const FoundItem*, uint32_t, uint32_t& count) override {
    count = 0;
    return kOk;
  }
  uint64_t GetItemCount() override { return 0; }
  int32_t GetItemPath(const FoundItem*, std::string& path) override {
    path.clear();
    return kOk;
  }
  int32_t RecoverItem(const FoundItem*, const fs::path&, uint32_t) override { return kOk; }
  int32_t NextFreeExtent(uint64_t&, uint64_t&) override { return 0; }
  int32_t SetSearchCallback(ShortCallback, void*) override { return kOk; }
  int32_t SearchItems(const std::string&, std::vector<FoundItem>&) override { return 1; }
  int32_t LoadAllocationBitmap() override { return kOk; }
  int32_t PreviewItem(const FoundItem*, fs::path&, uint8_t*, uint32_t& size, ShortCallback callback,
                      void* context) override {
    size = 0;
    for (int i = 0; i < 3000; ++i) {  // 30 s at most
      if (callback && callback(context, 0, 0) != 0) return kCancelCode;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return kOk;
  }
};

// A preparation that runs longer than a second offers Cancel in the panel;
// Cancel asks first (MSG0903): No lets it run on, Yes stops it and leaves the
// panel empty.
// The result page over one finding of `engine`, its panel preparing it.
struct OneFindingPage {
  OneFindingPage(std::unique_ptr<IFileRecoveryParse> engine, const char* name) {
    target.engine = std::move(engine);
    item.driveLetter = 1;
    item.sourceKind = kSourceFastFat;
    item.itemId = 1;
    item.size = 5000;
    item.SetName(name);
    findings.Add(item, &target);
    registry.Start();
    set.Reset(&findings, registry);
    view.Retranslate();
    view.ShowResults();
  }
  ~OneFindingPage() { view.StopWorkers(); }

  JobTarget target;
  FoundItem item{};
  SearchFindings findings;
  ExtensionRegistry registry;
  ResultSet set;
  preview::MediaPlayers players{std::vector<preview::PlayerProgram>{}};
  QWidget page;
  CResultView view{&page, set, &MainWindowText, nullptr, &players};
};

TEST(ResultPreviewCancel, ASlowPreparationOffersCancelAndAsksFirst) {
  OneFindingPage one(std::make_unique<SlowEngine>(), "slow.txt");
  QWidget& page = one.page;
  CResultView& view = one.view;
  page.show();
  CResultPreview& panel = view.Preview();
  ASSERT_TRUE(panel.Preparing());
  EXPECT_TRUE(panel.CancelButton()->isHidden());  // not at once
  ASSERT_TRUE(QTest::qWaitFor([&panel] { return panel.CancelButton()->isVisible(); }, 5000));
  EXPECT_EQ(panel.CancelButton()->text(), QStringLiteral("Cancel"));

  for (const bool yes : {false, true}) {
    QString asked;
    QTimer::singleShot(100, [&asked, yes] {
      auto* box = qobject_cast<CMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      if (auto* text = box->findChild<QLabel*>(QStringLiteral("message"))) asked = text->text();
      box->findChild<QAbstractButton*>(yes ? QStringLiteral("okbtn") : QStringLiteral("cancelbtn"))->click();
    });
    QTest::mouseClick(panel.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(asked, app::LanguageTable::Instance().Message(QStringLiteral("MSG0903")));
    if (!yes) {
      QTest::qWait(200);
      EXPECT_TRUE(panel.Preparing());  // it runs on
    }
  }
  ASSERT_TRUE(QTest::qWaitFor([&panel] { return !panel.Preparing(); }, 5000));
  EXPECT_TRUE(panel.CancelButton()->isHidden());
  EXPECT_EQ(panel.Edit()->CurrentMode(), Mode::kEmpty);
}

// Counts the calls that are inside it at once: the panel's preparation takes
// half a second, a recovery a tenth.
class CountingEngine : public SlowEngine {
 public:
  int32_t PreviewItem(const FoundItem*, fs::path&, uint8_t*, uint32_t& size, ShortCallback callback,
                      void* context) override {
    Inside in(*this);
    size = 0;
    for (int i = 0; i < 50; ++i) {
      if (callback && callback(context, 0, 0) != 0) return kCancelCode;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return kOk;
  }
  int32_t RecoverItem(const FoundItem*, const fs::path&, uint32_t) override {
    Inside in(*this);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++recovered;
    return kOk;
  }
  std::atomic<int> most{0};
  std::atomic<int> recovered{0};

 private:
  struct Inside {
    explicit Inside(CountingEngine& e) : engine(e) {
      const int now = ++engine.inside_;
      int seen = engine.most;
      while (now > seen && !engine.most.compare_exchange_weak(seen, now)) {
      }
    }
    ~Inside() { --engine.inside_; }
    CountingEngine& engine;
  };
  std::atomic<int> inside_{0};
};

// A recovery started while the panel prepares a preview of a finding of the
// same engine waits for its turn: one engine serves one call at a time.
TEST(ResultPreviewTurns, ARecoveryWaitsForThePanelsPreparation) {
  auto owned = std::make_unique<CountingEngine>();
  CountingEngine& engine = *owned;
  OneFindingPage one(std::move(owned), "notes.txt");
  CResultView& view = one.view;
  ASSERT_TRUE(view.Preview().Preparing());

  test::TempDir out("preview-turns");
  NullJobView jobView;
  JobControl control;
  std::atomic<int> code{-1};
  std::thread recovery([&] {
    RecoverJob job(jobView, control);
    code = job.RunOne(JobFinding{one.item, &one.target, {}}, out.path(), RecoverLayout::kByType);
  });
  ASSERT_TRUE(QTest::qWaitFor([&code] { return code != -1; }, 10000));
  recovery.join();
  EXPECT_EQ(code, kJobFinished);
  EXPECT_EQ(engine.recovered, 1);
  EXPECT_EQ(engine.most, 1) << "the recovery ran inside the engine while the preview did";
  ASSERT_TRUE(QTest::qWaitFor([&view] { return !view.Preview().Preparing(); }, 5000));
}

}  // namespace
}  // namespace nuvarin::ui
