/*
 * Looks up shared window texts and result-code texts in the language table. Each lookup falls back
 * to built-in English when the language's entry is missing or empty.
 */
#include "ui/common_texts.h"

#include "language/language_table.h"
#include "language/message_format.h"
#include "platform/error_codes.h"

namespace nuvarin::ui {

QString CommonText(const char* key, const char* english) {
  auto& table = app::LanguageTable::Instance();
  const QString text = app::LanguageTable::Text(table.Section(QStringLiteral("Common")), QString::fromLatin1(key));
  // An entry that exists but is empty also falls back to `english`.
  return text.isEmpty() ? QString::fromUtf8(english) : text;
}

QString SuccessText() { return CommonText("Success", "Success"); }
QString FolderTypeText() { return CommonText("TypeFolder", "folder"); }
QString FileTypeText() { return CommonText("TypeFile", "file"); }

QString DeletedFolderText(const QString& name) {
  return app::FormatMessage(CommonText("DeletedFolder", "%s (deleted)"), {name});
}

QString RawFileSystemText() { return CommonText("RawFileSystem", "RAW"); }
QString AlreadyRunningText() { return CommonText("AlreadyRunning", "Nuvarin Data Recovery is running."); }

QString FileTypeRowText(const std::string& english) {
  auto& table = app::LanguageTable::Instance();
  const QString key = QString::fromStdString(english);
  const QString text = app::LanguageTable::Text(table.Section(QStringLiteral("FileTypes")), key);
  // The row's English text is its own key, so an untranslated row shows unchanged.
  return text.isEmpty() ? key : text;
}

// Code 5 gives "Error5"; code -106 gives "Error-106".
QString ErrorCodeKey(int32_t code) { return QStringLiteral("Error%1").arg(code); }

QString ErrorCodeText(int32_t code) {
  auto& table = app::LanguageTable::Instance();
  const QString text = app::LanguageTable::Text(table.Section(QStringLiteral("Common")), ErrorCodeKey(code));
  // Without a translation, ErrorMessage supplies the English text.
  return text.isEmpty() ? QString::fromStdString(ErrorMessage(code)) : text;
}

}  // namespace nuvarin::ui
