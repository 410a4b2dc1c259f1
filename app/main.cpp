// nuvarin-gui: the desktop program.
#include <QApplication>
#include <QIcon>

#include "ui/main_wnd.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Nuvarin Data Recovery"));
  QApplication::setDesktopFileName(QStringLiteral("nuvarin-gui"));
  // Without a desktop session Qt knows no icon theme; drive and file-type
  // icons come from the freedesktop theme the program installs with.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  }

  nuvarin::ui::CMainWnd window;
  window.CentreOnScreen();
  window.show();
  return app.exec();
}
