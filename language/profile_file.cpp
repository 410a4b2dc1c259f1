/*
 * Reads and edits INI-style files. FileLines turns the file into UTF-8 lines with every line-break
 * style unified, and SectionHeader, IsEntry and SplitLine sort each trimmed line into header,
 * entry or nothing. ReadProfile builds the whole section list, and ProfileString rereads and
 * searches it on each call. WriteProfileString works on the raw lines instead, so that untouched
 * comments, blank lines and spacing are written back unchanged.
 */
#include "language/profile_file.h"

#include <QFile>
#include <QSaveFile>

namespace nuvarin::app {

namespace {

// The file's lines, UTF-8, without a byte-order mark; empty when unreadable.
QStringList FileLines(const QString& path, bool* readable = nullptr) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (readable) *readable = false;
    return {};
  }
  if (readable) *readable = true;
  QString all = QString::fromUtf8(file.readAll());
  if (all.startsWith(QChar(0xFEFF))) all.remove(0, 1);
  // "\r\n" must become "\n" before a lone "\r" does, or each such line break would turn into two
  // and add an empty line.
  all.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  all.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return all.split(QLatin1Char('\n'));
}

// "[name]" (spaces around the brackets allowed; text after "]" ignored):
// true with the name.
bool SectionHeader(const QString& line, QString* name) {
  const QString trimmed = line.trimmed();
  if (!trimmed.startsWith(QLatin1Char('['))) return false;
  const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
  if (close < 0) return false;
  *name = trimmed.mid(1, close - 1).trimmed();
  return true;
}

bool IsEntry(const QString& trimmed) {
  return !trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char(';'));
}

ProfileLine SplitLine(const QString& trimmed) {
  ProfileLine line;
  const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
  if (eq < 0) {
    line.key = trimmed;
    return line;
  }
  line.key = trimmed.left(eq).trimmed();
  line.text = trimmed.mid(eq + 1).trimmed();
  line.hasEquals = true;
  return line;
}

bool SameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

std::vector<ProfileSection> ReadProfile(const QString& path) {
  std::vector<ProfileSection> sections;
  for (const QString& raw : FileLines(path)) {
    QString name;
    if (SectionHeader(raw, &name)) {
      sections.push_back(ProfileSection{name, {}});
      continue;
    }
    const QString trimmed = raw.trimmed();
    // Lines before the first header belong to no section.
    if (sections.empty() || !IsEntry(trimmed)) continue;
    sections.back().lines.push_back(SplitLine(trimmed));
  }
  return sections;
}

QString ProfileString(const QString& path, const QString& section, const QString& key,
                      const QString& fallback) {
  for (const ProfileSection& s : ReadProfile(path)) {
    if (!SameName(s.name, section)) continue;
    for (const ProfileLine& line : s.lines) {
      // Lines without "=" are skipped, so a bare "key" line never answers a lookup.
      if (line.hasEquals && SameName(line.key, key)) return line.text;
    }
  }
  return fallback;
}

bool WriteProfileString(const QString& path, const QString& section, const QString& key,
                        const QString& text) {
  bool readable = false;
  QStringList lines = FileLines(path, &readable);
  if (!readable) lines.clear();
  // A file that ended with a line break splits into a last empty piece.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();

  const QString entry = key + QLatin1Char('=') + text;
  qsizetype sectionAt = -1;    // header line of the first matching section
  qsizetype sectionEnd = -1;   // one past its last entry line
  bool inSection = false;
  bool done = false;
  for (qsizetype i = 0; i < lines.size() && !done; ++i) {
    QString name;
    if (SectionHeader(lines[i], &name)) {
      // Only the first section of that name is searched and extended; a later duplicate is left
      // alone.
      if (inSection) break;  // the first matching section ended without the key
      inSection = SameName(name, section);
      if (inSection) sectionAt = sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    const QString trimmed = lines[i].trimmed();
    if (!IsEntry(trimmed)) continue;
    // sectionEnd follows the last entry, not the last line. For "[A]", "k=1", "", "[B]" and key
    // "j", the header sets it to 1 and "k=1" sets it to 2, so "j=v" goes in at index 2, before the
    // blank line.
    sectionEnd = i + 1;
    const ProfileLine line = SplitLine(trimmed);
    if (line.hasEquals && SameName(line.key, key)) {
      // The line is rewritten with the caller's key spelling and without the old spacing.
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    if (sectionAt >= 0) {
      lines.insert(sectionEnd, entry);
    } else {
      // A missing or unreadable file ends up holding just this section and entry.
      lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
      lines.append(entry);
    }
  }

  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
  // QSaveFile writes beside the file and renames on commit; a failed write or rename returns false
  // and leaves the old file as it was.
  return file.commit();
}

}  // namespace nuvarin::app
