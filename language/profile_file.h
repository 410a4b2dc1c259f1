// Settings files in the classic INI shape: "[Section]" headers followed by
// "key=text" lines. Read the way the system profile calls of the original
// platform read them: section names and keys in config files match without
// regard to case, a line splits at its first "=", blank lines and lines
// starting with ";" are no entries, and spaces around keys and texts are
// dropped. Files are UTF-8 (an optional byte-order mark is skipped).
#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace nuvarin::app {

// One "key=text" line of a section; a line without "=" has the whole line as
// key and `hasEquals` false.
struct ProfileLine {
  QString key;
  QString text;
  bool hasEquals = false;
};

struct ProfileSection {
  QString name;
  std::vector<ProfileLine> lines;
};

// The sections of a file in file order. A section header that appears twice
// gives two entries; the caller decides how they merge. A missing or
// unreadable file gives no sections.
std::vector<ProfileSection> ReadProfile(const QString& path);

// The text of `key` in the first section named `section` that holds the key
// (both compared without regard to case); `fallback` when there is none.
QString ProfileString(const QString& path, const QString& section, const QString& key,
                      const QString& fallback);

// Sets `key` in `section` to `text`, keeping every other line of the file as
// it is: the first matching line is replaced, else the key is added at the
// end of the first matching section, else the section is appended. The file
// is replaced in one step (written beside it, then renamed). False when it
// cannot be written.
bool WriteProfileString(const QString& path, const QString& section, const QString& key,
                        const QString& text);

}  // namespace nuvarin::app
