#include "language/language_table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>

#include "language/profile_file.h"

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
  static LanguageTable* table = [] {
    auto* t = new LanguageTable(ChosenFolder().isEmpty() ? DataFolder() : ChosenFolder());
    t->SetUserConfig(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                     QStringLiteral("/Nuvarin Data Recovery/config.ini"));
    // Qt's own dialogs and buttons speak the program's language, and change
    // with it.
    t->LoadQtTranslations();
    QObject::connect(t, &LanguageTable::languageChanged, t, &LanguageTable::LoadQtTranslations);
    return t;
  }();
  return *table;
}

QString LanguageTable::Locale() {
  return Text(Section(QStringLiteral("Language")), QStringLiteral("Locale"));
}

bool LanguageTable::LoadQtTranslations() {
  if (!QCoreApplication::instance()) return false;
  if (qtTranslator_) {
    QCoreApplication::removeTranslator(qtTranslator_);
    delete qtTranslator_;
    qtTranslator_ = nullptr;
  }
  const QString locale = Locale();
  // English is Qt's own language: nothing to load.
  if (locale.isEmpty() || locale.startsWith(QLatin1String("en"))) return true;
  auto* translator = new QTranslator(this);
  // "qt_de" gathers the catalogues of Qt's modules (qtbase_de, ...).
  if (!translator->load(QStringLiteral("qt_") + locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  qtTranslator_ = translator;
  return true;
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
      folder_(folder),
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
  // Sections are emptied, never destroyed: windows keep references to the
  // maps Section() gave them, and those must see the new texts.
  for (auto& [name, section] : texts_) section.clear();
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

void LanguageTable::SetUserConfig(const QString& path) {
  userConfigPath_ = path;
  // Only a shared file that cannot be written gives way to the user's.
  if (QFileInfo(configPath_).isWritable() || path.isEmpty() || !QFileInfo::exists(path)) return;
  configPath_ = path;
  LoadCurrentName();
  LoadLanguageList();
  LoadTexts();
}

TextMap& LanguageTable::Section(const QString& name) { return texts_[name]; }

QString LanguageTable::Text(TextMap& section, const QString& key) {
  return section[key];
}

QString LanguageTable::Message(const QString& key) {
  return Text(Section(QStringLiteral("Messages")), key);
}

bool LanguageTable::WriteSetting(const QString& section, const QString& key, const QString& text) {
  if (WriteProfileString(configPath_, section, key, text)) return true;
  if (userConfigPath_.isEmpty() || configPath_ == userConfigPath_) return false;
  // The user's own copy, with the language list of the shared one.
  QDir().mkpath(QFileInfo(userConfigPath_).absolutePath());
  if (!QFileInfo::exists(userConfigPath_)) QFile::copy(configPath_, userConfigPath_);
  QFile(userConfigPath_).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  if (!WriteProfileString(userConfigPath_, section, key, text)) return false;
  configPath_ = userConfigPath_;
  return true;
}

QString LanguageTable::Setting(const QString& section, const QString& key) const {
  return ProfileString(configPath_, section, key, QString());
}

bool LanguageTable::SetLanguage(const QString& name) {
  if (!WriteSetting(QStringLiteral("DefaultLanguage"), QStringLiteral("Default"), name)) return false;
  LoadCurrentName();
  LoadTexts();
  emit languageChanged();
  return true;
}

}  // namespace nuvarin::app
