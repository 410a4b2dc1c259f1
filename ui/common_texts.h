// Words that several windows share and the windows' wording of result codes,
// from the language file's section "Common". A language that lacks a text
// shows the English one built in here (for a result code, the system's
// English text that the command line and the logs use).
#pragma once
#include <QString>
#include <cstdint>
#include <string>

namespace nuvarin::ui {

// The text of `key` in "Common"; `english` when the language has none.
QString CommonText(const char* key, const char* english);

// "Success": a file was written.
QString SuccessText();
// The Type column of a folder and of a file without an extension.
QString FolderTypeText();
QString FileTypeText();
// A folder's name marked as deleted ("Photos (deleted)").
QString DeletedFolderText(const QString& name);
// The file system of an area that has none the program knows.
QString RawFileSystemText();
// A second start found the program running and could not reach it.
QString AlreadyRunningText();

// A row of the file-type table ("PNG Graphics Files (.png)") in the user's
// language: the language file's section "FileTypes" holds a row's text under
// its English text; the English text when it has none.
QString FileTypeRowText(const std::string& english);

// A result code (platform/error_codes.h) in the user's language: the text of
// "Error<code>" in "Common" ("Error5", "Error-106"), else the English one.
QString ErrorCodeText(int32_t code);
// The key of a code's text.
QString ErrorCodeKey(int32_t code);

}  // namespace nuvarin::ui
