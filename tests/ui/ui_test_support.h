// Language folders for the desktop tests: the program's own language files
// copied into a private folder, or files written by a test.
#pragma once

#include <QAccessible>
#include <QString>

#include <filesystem>
#include <string>

namespace nuvarin::test {

// Writes `text` (UTF-8) to `path`, creating its folder.
void WriteText(const std::filesystem::path& path, const std::string& text);
// Reads a whole file as UTF-8 text.
std::string ReadText(const std::filesystem::path& path);
// Copies the shipped "config.ini", "Languages/" and "help/" into `folder`.
void CopyShippedLanguages(const std::filesystem::path& folder);
// The shipped language file of `name` ("English", "Deutsch").
std::filesystem::path ShippedLanguageFile(const std::string& name);
inline QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }
// The name assistive technology reads for `object` (its text where it shows one).
inline QString SpokenName(QObject* object) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
  return face ? face->text(QAccessible::Name) : QString();
}

}  // namespace nuvarin::test
