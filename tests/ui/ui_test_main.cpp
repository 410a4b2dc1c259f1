// main() of the desktop test programs: a QApplication on the offscreen
// platform (or the one NUVARIN_TEST_PLATFORM names, "xcb" for the tests that
// run under Xvfb), with the icon theme the program itself uses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
  const QByteArray platform = qgetenv("NUVARIN_TEST_PLATFORM");
  qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
  QApplication app(argc, argv);
  QIcon::setThemeName(QStringLiteral("Adwaita"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
