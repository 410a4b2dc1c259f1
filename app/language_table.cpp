#include "app/language_table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "app/profile_file.h"

namespace nuvarin::app {

namespace {

constexpr int kMaxLanguageName = 63;

const QString kDefaultLanguage = QStringLiteral("English");

QString& ChosenFolder() {
  static QString folder;
  return folder;
}

}  // namespace

LanguageTable& LanguageTable::Instance() {
  // Lives until the process ends; windows may still ask while they close.
  static LanguageTable* table =
      new LanguageTable(ChosenFolder().isEmpty() ? DataFolder() : ChosenFolder());
  return *table;
}

void LanguageTable::UseFolder(const QString& folder) { ChosenFolder() = folder; }

QString LanguageTable::DataFolder() {
  const QString program = QCoreApplication::applicationDirPath();
  if (QFileInfo::exists(program + QStringLiteral("/Languages"))) return program;
  const QString installed =
      QDir::cleanPath(program + QStringLiteral("/../share/nuvarin-data-recovery"));
  if (QFileInfo::exists(installed + QStringLiteral("/Languages"))) return installed;
  return program;
}

LanguageTable::LanguageTable(const QString& folder, QObject* parent)
    : QObject(parent),
      configPath_(folder + QStringLiteral("/config.ini")),
      languagesFolder_(folder + QStringLiteral("/Languages/")) {
  LoadCurrentName();
  LoadLanguageList();
  LoadTexts();
}

void LanguageTable::LoadCurrentName() {
  current_ = ProfileString(configPath_, QStringLiteral("DefaultLanguage"),
                           QStringLiteral("Default"), kDefaultLanguage)
                 .left(kMaxLanguageName);
  // An empty name would name the file ".ini"; the default language serves.
  if (current_.isEmpty()) current_ = kDefaultLanguage;
}

void LanguageTable::LoadLanguageList() {
  languages_.clear();
  for (const ProfileSection& section : ReadProfile(configPath_)) {
    if (section.name.compare(QStringLiteral("Languages"), Qt::CaseInsensitive) != 0) continue;
    for (const ProfileLine& line : section.lines) {
      languages_.push_back(LanguageEntry{line.key, line.hasEquals ? line.text : line.key});
    }
    break;  // the first section of that name, as the profile call reads it
  }
}

void LanguageTable::LoadTexts() {
  texts_.clear();
  // A name that reaches out of the folder is no language file.
  if (current_.contains(QLatin1Char('/'))) return;
  for (const ProfileSection& section :
       ReadProfile(languagesFolder_ + current_ + QStringLiteral(".ini"))) {
    TextMap& map = texts_[section.name];
    for (const ProfileLine& line : section.lines) {
      map.emplace(line.key, line.text);  // the first occurrence of a key counts
    }
  }
}

TextMap& LanguageTable::Section(const QString& name) { return texts_[name]; }

QString LanguageTable::Text(TextMap& section, const QString& key) {
  return section[key];
}

QString LanguageTable::Message(const QString& key) {
  return Text(Section(QStringLiteral("Messages")), key);
}

bool LanguageTable::SetLanguage(const QString& name) {
  if (!WriteProfileString(configPath_, QStringLiteral("DefaultLanguage"),
                          QStringLiteral("Default"), name)) {
    return false;
  }
  LoadCurrentName();
  LoadTexts();
  emit languageChanged();
  return true;
}

}  // namespace nuvarin::app
