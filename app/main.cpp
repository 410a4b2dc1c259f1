// nuvarin-gui: the desktop program. One instance per user; a later start
// hands its image files to the running one and ends.
#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>

#include "app/command_line.h"
#include "app/shutdown.h"
#include "app/single_instance.h"
#include "platform/paths.h"
#include "ui/common_texts.h"
#include "ui/main_wnd.h"
#include "ui/message_box.h"

namespace {

void Print(const QString& text) { std::fputs(text.toLocal8Bit().constData(), stderr); }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Nuvarin Data Recovery"));
  QApplication::setDesktopFileName(QStringLiteral("nuvarin-gui"));
  // Without a desktop session Qt knows no icon theme; drive and file-type
  // icons come from the freedesktop theme the program is installed with.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  }

  const QStringList arguments = QApplication::arguments();
  if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
    std::fputs(nuvarin::app::Usage().toLocal8Bit().constData(), stdout);
    return 0;
  }
  const nuvarin::app::StartRequest request = nuvarin::app::ParseArguments(arguments);
  for (const QString& problem : request.problems) Print(QStringLiteral("nuvarin-gui: %1\n").arg(problem));

  nuvarin::app::SingleInstance instance;
  if (!instance.Acquire()) {
    if (!instance.NotifyRunning(request.images)) {
      nuvarin::ui::CMessageBox::Show(nuvarin::ui::CMessageBox::kInformation, nullptr,
                                     nuvarin::ui::AlreadyRunningText());
    }
    return 0;
  }
  if (!instance.Listen()) {
    Print(QStringLiteral("nuvarin-gui: later starts cannot reach this one (%1)\n")
              .arg(instance.SocketPath()));
  }

  {
    nuvarin::ui::CMainWnd window;
    window.CentreOnScreen();
    if (window.OpensMaximized())
      window.showMaximized();
    else
      window.show();
    QObject::connect(&instance, &nuvarin::app::SingleInstance::activated, &window,
                     [&window](const QStringList& images) {
                       window.BringForward();
                       window.LoadImages(images);
                     });
    if (!request.images.isEmpty()) {
      QTimer::singleShot(0, &window, [&window, images = request.images] { window.LoadImages(images); });
    }
    app.exec();
  }
  // The window and everything it owns are gone; then the helpers and files.
  nuvarin::app::CleanUpAtExit(nuvarin::platform::ScanLogRoot());
  return 0;
}
