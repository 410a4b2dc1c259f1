// What the main window shows, as a user reads it: every text comes from the
// language file (none is written into the program), and at the window's
// default size every button, box and field shows its whole text, in English
// and in German.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeView>
#include <fstream>
#include <set>
#include <sstream>

#include "language/language_table.h"
#include "tests/support/test_support.h"
#include "tests/ui/language_folder.h"
#include "tests/ui/main_window_fixture.h"
#include "ui/disk_page.h"
#include "ui/job_texts.h"
#include "ui/window_texts.h"
#include "language/message_format.h"
#include "ui/result_view.h"

namespace nuvarin::ui {
namespace {

namespace fs = std::filesystem;
using fixture::FakeDisks;
using fixture::Window;
// The language folder (test::LanguageFolder) is set up by the program's main
// window tests, which share this test program.

// A language made from the English file whose every text is marked, so that
// a text without the mark on screen was written into the program.
const QString kMark = QStringLiteral("\u00AB");
void WriteMarkedLanguage() {
  std::ifstream in(test::ShippedLanguageFile("English"));
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (line.empty() || line[0] == '[' || line[0] == ';' || eq == std::string::npos) {
      out << line << '\n';
      continue;
    }
    out << line.substr(0, eq + 1) << "\u00AB" << line.substr(eq + 1) << "\u00BB\n";
  }
  test::WriteText(test::LanguageFolder::Path() / "Languages" / "Marked.ini", out.str());
}

QString MainText(const char* key) {
  return app::LanguageTable::Text(app::LanguageTable::Instance().Section(QStringLiteral("MainWnd")),
                                  QString::fromLatin1(key));
}

// Switches the program's language for one test and back to English after it.
struct Language {
  explicit Language(const char* name) { EXPECT_TRUE(app::LanguageTable::Instance().SetLanguage(name)) << name; }
  ~Language() { app::LanguageTable::Instance().SetLanguage(QStringLiteral("English")); }
};

void Settle(QWidget* w) {
  QApplication::processEvents();
  if (w->layout()) w->layout()->activate();
  QApplication::processEvents();
}

// A disk with a partition and a gap, a card, and a loaded image: every kind
// of row the disk list has.
Window MachineWithEveryRow() {
  return Window([](FakeDisks& d) {
    d.Add(0, 1, 2048, false, "NTFS");
    d.Add(0, 2, 411648, false, "");
    d.records.back().kind = RecordKind::kGap;
    d.Add(1, 3, 2048, true);
  });
}

// Walks the window's pages (both disk-page modes) and calls `look` on each.
void OnEveryPage(Window& t, const std::function<void(const char* page)>& look) {
  t.w->StartMode(1, 0);
  Settle(t.w.get());
  look("disk page");
  t.w->StartMode(1, 1);
  Settle(t.w.get());
  look("disk page, image mode");
  t.w->StartMode(1, 0);
  t.w->ShowPage(CMainWnd::kFileTypePage);
  Settle(t.w.get());
  look("file-type page");
  t.w->ShowPage(CMainWnd::kResultPage);
  Settle(t.w.get());
  look("result page");
  t.w->ShowPage(CMainWnd::kStartPage);
  Settle(t.w.get());
  look("start page");
}

TEST(MainTexts, EveryTextComesFromTheLanguageFile) {
  WriteMarkedLanguage();
  Window t = MachineWithEveryRow();
  t.w->LoadImages({QStringLiteral("/nonexistent/card.img")});
  Language marked("Marked");
  Settle(t.w.get());
  auto expectMarked = [&](const QString& text, const QString& what, const char* page) {
    if (text.isEmpty()) return;
    EXPECT_TRUE(text.contains(kMark)) << page << ": " << what.toStdString() << " \"" << text.toStdString()
                                      << "\" is not from the language file";
  };
  OnEveryPage(t, [&](const char* page) {
    for (QWidget* w : t.w->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(t.w.get())) continue;
      const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
      expectMarked(w->toolTip(), name + " tool tip", page);
      if (auto* b = qobject_cast<QAbstractButton*>(w)) expectMarked(b->text(), name, page);
      if (auto* l = qobject_cast<QLabel*>(w)) expectMarked(l->text(), name, page);
      if (auto* g = qobject_cast<QGroupBox*>(w)) expectMarked(g->title(), name, page);
      if (auto* e = qobject_cast<QLineEdit*>(w)) expectMarked(e->placeholderText(), name, page);
      if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) {
          expectMarked(tabs->tabText(i), name + " tab", page);
          expectMarked(tabs->tabToolTip(i), name + " tab tool tip", page);
        }
      }
      if (auto* view = qobject_cast<QTreeView*>(w)) {
        expectMarked(view->accessibleName(), name + " accessible name", page);
        if (!view->isHeaderHidden())
          for (int c = 0; c < view->model()->columnCount(); ++c)
            expectMarked(view->model()->headerData(c, Qt::Horizontal).toString(), name + " header", page);
      }
      // Controls without a text of their own (the fields' clear buttons, icon
      // buttons) are still named for screen readers in the language.
      if (qobject_cast<QAbstractButton*>(w)) expectMarked(w->accessibleName(), name + " accessible name", page);
    }
  });
  // The disk list's own rows: disks, the gap, the image header.
  QAbstractItemModel* disks = t.w->Disks().List()->model();
  for (int i = 0; i < disks->rowCount(); ++i) {
    const QModelIndex top = disks->index(i, 0);
    expectMarked(top.data().toString(), QStringLiteral("disk list row"), "disk page");
    for (int j = 0; j < disks->rowCount(top); ++j) {
      const QModelIndex child = disks->index(j, 1, top);
      if (child.data().toString().isEmpty() || child.data().toString() == QLatin1String("NTFS") ||
          child.data().toString() == QLatin1String("FAT32"))
        continue;
      expectMarked(child.data().toString(), QStringLiteral("disk list type"), "disk page");
    }
  }
  // Every text the window looked up is in the file (a missing key reads as
  // an empty text, which the marked language never has).
  for (const char* section : {"MainWnd", "Messages"}) {
    for (const auto& [key, text] : app::LanguageTable::Instance().Section(QString::fromLatin1(section)))
      EXPECT_FALSE(text.isEmpty()) << "[" << section << "] " << key.toStdString() << " is looked up but missing";
  }
}

// How much of a control's text a user sees: a button, box or label narrower
// than its text's size, or a field narrower than its hint, cuts it short.
void ExpectWholeTexts(QWidget* window, const std::string& where) {
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || w->inherits("QLineEditIconButton")) continue;
    const std::string name = w->objectName().toStdString();
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
      EXPECT_GE(b->width(), b->sizeHint().width()) << where << ": " << name << " \"" << b->text().toStdString() << "\"";
    } else if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && !l->text().isEmpty()) {
      EXPECT_GE(l->width(), l->sizeHint().width()) << where << ": " << name << " \"" << l->text().toStdString() << "\"";
    } else if (auto* e = qobject_cast<QLineEdit*>(w); e && !e->placeholderText().isEmpty()) {
      const int needed = e->fontMetrics().horizontalAdvance(e->placeholderText()) + 8;
      EXPECT_GE(e->width(), needed) << where << ": " << name << " \"" << e->placeholderText().toStdString() << "\"";
    }
  }
  // A page that scrolls sideways hides part of what it lists.
  for (auto* scroll : window->findChildren<QScrollArea*>()) {
    if (!scroll->isVisibleTo(window)) continue;
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << where << ": " << scroll->objectName().toStdString();
  }
  for (auto* tabs : window->findChildren<QTabWidget*>()) {
    if (!tabs->isVisibleTo(window)) continue;
    for (int i = 0; i < tabs->count(); ++i)
      EXPECT_GE(tabs->tabBar()->tabRect(i).width(), tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)))
          << where << ": tab " << tabs->tabText(i).toStdString();
  }
}

// Times, counts and Qt's own dialogs in the chosen language: the time left
// apart from its caption by a blank and in the language's units, one file
// worded as one, and Qt's standard buttons translated (and back again).
TEST(MainTexts, TimesCountsAndQtsOwnTextsFollowTheLanguage) {
  struct Case {
    const char* language;
    QString seventyFive;
    QString cancel;
  };
  const Case cases[] = {
      {"English", QStringLiteral("Time left: 1 Min 15 Sec"), QStringLiteral("Cancel")},
      {"Deutsch", QStringLiteral("Verbleibende Zeit: 1 Min. 15 Sek."), QStringLiteral("Abbrechen")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Language chosen(c.language);
    EXPECT_EQ(TimeLeftText(75, "MSG0705", "MSG0708"), c.seventyFive);
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    EXPECT_EQ(PlainText(box.button(QDialogButtonBox::Cancel)->text()), c.cancel);
  }
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  EXPECT_EQ(PlainText(box.button(QDialogButtonBox::Cancel)->text()), QStringLiteral("Cancel"));

  // One finding, one checked file: no "1 files".
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy")) GTEST_SKIP() << "dosfstools and mtools are needed";
  test::TempDir dir("main-texts-one");
  const fs::path card = dir / "card.img";
  const fs::path original = dir / "original.bin";
  auto made = test::RunCommand(test::ShellQuote(test::FixtureScript("fat_past_end.sh").string()) + " " +
                               test::ShellQuote(card.string()) + " " + test::ShellQuote(original.string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  Window t;
  t.w->LoadImages({QString::fromStdString(card.string())});
  t.w->StartMode(CMainWnd::Mode::kDeleted);
  t.w->ScanSelected();
  ASSERT_EQ(t.w->SearchResults().size(), 1u);
  const QString banner = PlainText(t.ui().Txt2->text());
  EXPECT_EQ(banner, app::FormatMessage(MainText("FoundOne"), {QStringLiteral("1")}));
  t.w->Results().HeaderBox()->click();
  EXPECT_TRUE(t.ui().SelectedFileInfo->text().endsWith(QStringLiteral(" 1 file"))) << t.ui().SelectedFileInfo->text().toStdString();
}

TEST(MainTexts, ReadFullyAtTheDefaultSize) {
  for (const char* language : {"English", "Deutsch"}) {
    Window t = MachineWithEveryRow();
    Language chosen(language);
    t.w->resize(800, 500);
    Settle(t.w.get());
    // The window keeps its default size: nothing forces it wider.
    EXPECT_LE(t.w->minimumSizeHint().width(), 800) << language;
    t.ui().TabRecover->setEnabled(true);
    OnEveryPage(t, [&](const char* page) {
      EXPECT_EQ(t.w->width(), 800) << language << ", " << page;
      ExpectWholeTexts(t.w.get(), std::string(language) + ", " + page);
    });
  }
}

}  // namespace
}  // namespace nuvarin::ui
