// ui_screenshots FOLDER: opens every window of the desktop program that can
// be reached without a disk (each page of the main window, the assist menu,
// each kind of message box) in English and in German, and writes a PNG of
// each into FOLDER. Run by scripts/screenshots under Xvfb, so that windows
// are drawn by a real X server as users see them.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

#include "language/language_table.h"
#include "tests/ui/job_wnd_screenshots.h"
#include "tests/ui/ui_test_support.h"
#include "ui/assist_menu.h"
#include "ui/main_wnd.h"
#include "ui/message_box.h"
#include "ui_MainWnd.h"

namespace {

using nuvarin::app::LanguageTable;
using nuvarin::ui::CMainWnd;
using nuvarin::ui::CMessageBox;

QString out;
int written = 0;

void Save(const QPixmap& picture, const QString& name) {
  const QString path = out + QLatin1Char('/') + name + QStringLiteral(".png");
  if (picture.isNull() || !picture.save(path)) {
    std::fprintf(stderr, "ui_screenshots: could not write %s\n", qPrintable(path));
    return;
  }
  std::printf("%s\n", qPrintable(path));
  ++written;
}

void Settle() {
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QTest::qWait(60);
  }
}

// The whole screen, for windows with popups over them.
QPixmap Screen() { return QGuiApplication::primaryScreen()->grabWindow(0); }

void MessageBoxes(QWidget* parent, const QString& language) {
  const struct {
    int kind;
    const char* name;
  } kinds[] = {{CMessageBox::kError, "error"},
               {CMessageBox::kConfirm, "confirm"},
               {CMessageBox::kInformation, "information"},
               {CMessageBox::kWarning, "warning"},
               {CMessageBox::kQuestion, "question"}};
  auto& table = LanguageTable::Instance();
  const QString texts[] = {table.Message("MSG0504"), table.Message("MSG0805"),
                           table.Message("MSG0214"), table.Message("MSG0221"),
                           table.Message("MSG1206")};
  for (int i = 0; i < 5; ++i) {
    QTimer::singleShot(300, [i, kinds, language] {
      auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!box) return;
      Settle();
      Save(box->grab(), QStringLiteral("messagebox-%1-%2").arg(QLatin1String(kinds[i].name), language));
      box->done(1);
    });
    CMessageBox::Show(kinds[i].kind, parent, texts[i]);
  }
}

void Shots(const QString& language) {
  CMainWnd window;
  window.CentreOnScreen();
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "ui_screenshots: window not shown\n");
  // The later pages are only reached through a scan: the main window's test shoots them with a
  // real image (main_*_page*.png); a page shown without one has the wrong step's header.
  Settle();
  Save(window.grab(), QStringLiteral("main-start-%1").arg(language));

  window.Controls().BtnAssist->click();
  Settle();
  auto* menu = window.AssistMenu();
  if (QAction* languages = menu->LanguageMenu()->menuAction()) {
    menu->setActiveAction(languages);
    menu->LanguageMenu()->popup(menu->mapToGlobal(menu->actionGeometry(languages).topRight()));
  }
  Settle();
  Save(Screen(), QStringLiteral("main-assist-menu-%1").arg(language));
  menu->LanguageMenu()->hide();
  menu->hide();

  MessageBoxes(&window, language);
  nuvarin::test::JobWindowShots(language, Save);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: ui_screenshots FOLDER\n");
    return 2;
  }
  out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  // A private copy of the language files: switching languages rewrites config.ini.
  QTemporaryDir languages;
  nuvarin::test::CopyShippedLanguages(languages.path().toStdString());
  LanguageTable::UseFolder(languages.path());

  Shots(QStringLiteral("en"));
  LanguageTable::Instance().SetLanguage(QStringLiteral("Deutsch"));
  Shots(QStringLiteral("de"));
  return written > 0 ? 0 : 1;
}
