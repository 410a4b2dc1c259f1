/*
 * Reads and writes the window's layout as comma-separated whole numbers under the "Window" section
 * of the language table's settings, and picks an opening size that fits the screen. Load parses
 * each key with Numbers. Save writes back only the fields that hold values, and SizeFor clamps the
 * kept size to the available area.
 */
#include "ui/window_layout.h"

#include <QStringList>
#include <algorithm>

#include "language/language_table.h"

namespace nuvarin::ui {
namespace {

const QString kSection = QStringLiteral("Window");
constexpr int kWantedWidth = 1240;
constexpr int kWantedHeight = 760;
constexpr int kMinWidth = 640;
constexpr int kMinHeight = 400;

// One bad part empties the whole list: "800,x" or "-5" gives {}. Empty parts are skipped, so
// "800,,600" gives {800,600}.
QList<int> Numbers(const QString& text) {
  QList<int> out;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int n = part.trimmed().toInt(&ok);
    if (!ok || n < 0 || n > 100000) return {};
    out << n;
  }
  return out;
}

QString Text(const QList<int>& numbers) {
  QStringList parts;
  for (int n : numbers) parts << QString::number(n);
  return parts.join(QLatin1Char(','));
}

}  // namespace

QSize DefaultWindowSize(const QRect& available) {
  if (!available.isValid()) return {kWantedWidth, kWantedHeight};
  return {std::min(kWantedWidth, available.width()), std::min(kWantedHeight, available.height())};
}

WindowLayout WindowLayout::Load() {
  auto& table = app::LanguageTable::Instance();
  WindowLayout layout;
  const QList<int> size = Numbers(table.Setting(kSection, QStringLiteral("Size")));
  // Anything but two numbers of at least 640 x 400 leaves size invalid, so SizeFor falls back to
  // the default.
  if (size.size() == 2 && size[0] >= kMinWidth && size[1] >= kMinHeight) layout.size = QSize(size[0], size[1]);
  layout.maximized = table.Setting(kSection, QStringLiteral("Maximized")) == QLatin1String("1");
  layout.splitter = Numbers(table.Setting(kSection, QStringLiteral("ResultPanes")));
  layout.columns = Numbers(table.Setting(kSection, QStringLiteral("ResultColumns")));
  return layout;
}

bool WindowLayout::Save() const {
  auto& table = app::LanguageTable::Instance();
  bool ok = true;
  if (size.isValid())
    ok = table.WriteSetting(kSection, QStringLiteral("Size"), Text({size.width(), size.height()})) && ok;
  ok = table.WriteSetting(kSection, QStringLiteral("Maximized"), maximized ? QStringLiteral("1") : QStringLiteral("0")) && ok;
  if (!splitter.isEmpty()) ok = table.WriteSetting(kSection, QStringLiteral("ResultPanes"), Text(splitter)) && ok;
  if (!columns.isEmpty()) ok = table.WriteSetting(kSection, QStringLiteral("ResultColumns"), Text(columns)) && ok;
  return ok;
}

QSize WindowLayout::SizeFor(const QRect& available) const {
  if (!size.isValid()) return DefaultWindowSize(available);
  if (!available.isValid()) return size;
  // A kept size of 1600x900 on a 1280x1024 area gives 1280x900.
  return {std::min(size.width(), available.width()), std::min(size.height(), available.height())};
}

}  // namespace nuvarin::ui
