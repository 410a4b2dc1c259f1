// The file-type table: every kind of file the program names (the rows of
// storage/file_types.tsv, built into the program), each with its group, its
// text, its extensions and its icons. It is the one source of the file
// groups for both faces: the group lists a search by group uses, the group
// of a file name (its recovery folder, the group a listing names) and the
// desktop program's file-type page and type tree all come from it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nuvarin {

enum class FileGroup { kPhoto, kAudio, kVideo, kDocument, kArchive, kOthers };

struct FileTypeRow {
  FileGroup group = FileGroup::kOthers;
  std::string controlName;  // "OptOtherFileItem" for the catch-all row, else empty
  std::string text;         // "JPG/JPEG (.jpg .jpeg)"
  std::string extensions;   // "jpg|jpeg": lower case, without dots
  std::string skinIcon;     // "jpg.png"
  std::string themeIcon;    // freedesktop icon name, "image-jpeg"

  // The extensions split at each "|".
  std::vector<std::string> Extensions() const;
  // The catch-all row of the other files ("Other Files (.*)").
  bool IsOtherItem() const { return controlName == "OptOtherFileItem"; }
};

// The group of a group layout name ("FileTypePhoto" ... "FileTypeOther");
// false for any other text.
bool FileGroupOfLayout(std::string_view layout, FileGroup& out);

// Reads a table in the file's shape (lines starting with '#' and blank lines
// are skipped; six columns separated by tabs). False, with the line number in
// `error`, on a malformed line; `rows` is then empty.
bool ParseFileTypeTable(std::string_view text, std::vector<FileTypeRow>& rows, std::string& error);

// The table built into the program, in page order.
const std::vector<FileTypeRow>& FileTypeRows();

// The row that names `extension` (lower case, without the dot): the last
// row that lists it, as a later row takes an extension over from an earlier
// one. Null for a kind the table does not name, and for the catch-all row's
// own word ("other").
const FileTypeRow* RowOfExtension(std::string_view extension);

}  // namespace nuvarin
