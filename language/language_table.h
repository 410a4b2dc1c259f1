// The texts of the program in the user's language.
//
// "config.ini" names the languages and the current one; "Languages/<name>.ini"
// holds one language's texts in sections: a window's section maps its control
// names to their texts, and the section "Messages" maps MSG keys to message
// texts. One table serves the whole process; windows fetch their section when
// they open and again on `languageChanged`.
#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <utility>
#include <vector>

class QTranslator;

namespace nuvarin::app {

// Keys and texts of one section, ordered by UTF-16 code units.
using TextMap = std::map<QString, QString>;

struct LanguageEntry {
  QString name;     // file name without ".ini", and the value of "Default"
  QString display;  // what the language menu shows
};

class LanguageTable : public QObject {
  Q_OBJECT

 public:
  // The process-wide table, loaded from DataFolder() on the first call.
  static LanguageTable& Instance();

  // The folder that holds "config.ini" and "Languages/": the program's own
  // folder when the files lie there (a build tree), else the installed data
  // folder <prefix>/share/nuvarin-data-recovery beside the program's bin/.
  static QString DataFolder();
  // Makes Instance() load from `folder` instead of DataFolder(); only before
  // the first Instance() call (tests give each process a folder of its own).
  static void UseFolder(const QString& folder);

  // A table over `folder` (holding "config.ini" and "Languages/"), loaded at
  // once. Missing files give an empty language list, the name "English" and
  // empty sections.
  explicit LanguageTable(const QString& folder, QObject* parent = nullptr);

  // The section's map; an unknown section is created empty. The reference
  // stays valid for the life of the table and shows the texts of the current
  // language after every SetLanguage. Use it on the user-interface thread
  // only: a worker gets copies of the texts it needs before it starts.
  TextMap& Section(const QString& name);
  // The key's text in `section`; a missing key is added with an empty text.
  static QString Text(TextMap& section, const QString& key);
  // Text(Section("Messages"), key).
  QString Message(const QString& key);

  // The current language's locale ("de"), from its file's section
  // "Language"; empty when the file names none.
  QString Locale();
  // Installs Qt's own translations of the current language (Debian's
  // qt6-translations-l10n), replacing those of an earlier language. Instance()
  // does so at once and after every change of language. False when the
  // language has translations that cannot be found.
  bool LoadQtTranslations();

  const std::vector<LanguageEntry>& Languages() const { return languages_; }
  const QString& CurrentLanguage() const { return current_; }

  // Writes `name` as the current language into "config.ini", reads the
  // current name and the texts again and emits languageChanged(). False when
  // "config.ini" cannot be written (the texts are then left as they were).
  bool SetLanguage(const QString& name);

  // Other settings kept in "config.ini" (the window's size, ...): the text
  // of `key` in `section`, empty when there is none; and writing it, into
  // the user's copy when the shared file cannot be written (as SetLanguage
  // does). False when neither can be written.
  QString Setting(const QString& section, const QString& key) const;
  bool WriteSetting(const QString& section, const QString& key, const QString& text);

  // Where the choice goes when the shared "config.ini" cannot be written (an
  // installed program): this file is read instead of the shared one once it
  // exists, and SetLanguage creates it from the shared one. Instance() uses
  // the user's config folder.
  void SetUserConfig(const QString& path);

  // The folder the table was loaded from (with "help/" beside "Languages/").
  const QString& Folder() const { return folder_; }
  const QString& ConfigPath() const { return configPath_; }
  const QString& LanguagesFolder() const { return languagesFolder_; }

 signals:
  // The texts were reloaded: every open window applies its section again.
  void languageChanged();

 private:
  void LoadCurrentName();
  void LoadLanguageList();
  void LoadTexts();

  QString folder_;
  QString configPath_;
  QString userConfigPath_;
  QString languagesFolder_;  // ends in "/"
  QString current_;
  std::vector<LanguageEntry> languages_;
  std::map<QString, TextMap> texts_;
  QTranslator* qtTranslator_ = nullptr;  // owned (a child); installed while set
};

}  // namespace nuvarin::app
