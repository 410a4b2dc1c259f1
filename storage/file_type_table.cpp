/*
 * Parses the tab-separated file-type text built into the program into FileTypeRow values and
 * indexes them by extension. FileTypeRows parses the built-in text once, on first use.
 * RowOfExtension builds its map from that single vector, whose rows are never changed afterwards,
 * so the row pointers it returns stay valid.
 */
#include "storage/file_type_table.h"

#include <map>

namespace nuvarin {

// The text of storage/file_types.tsv (a generated source file).
extern const char* const kBuiltinFileTypes;

namespace {

// Ordered as the FileGroup enumerators, since FileGroupOfLayout turns a position into a group by a
// cast.
constexpr const char* kLayouts[] = {"FileTypePhoto", "FileTypeAudio", "FileTypeVideo",
                                    "FileTypeOffice", "FileTypeZip", "FileTypeOther"};

// Always returns at least one piece: empty text gives one empty piece, and "a||b" gives "a", "",
// "b".
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    out.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> FileTypeRow::Extensions() const {
  std::vector<std::string> out;
  for (std::string_view e : SplitAt(extensions, '|')) out.emplace_back(e);
  return out;
}

// Exact, case-sensitive match; `out` is written only on success.
bool FileGroupOfLayout(std::string_view layout, FileGroup& out) {
  for (size_t i = 0; i < std::size(kLayouts); ++i) {
    if (layout == kLayouts[i]) {
      out = static_cast<FileGroup>(i);
      return true;
    }
  }
  return false;
}

// Line numbers count every line from 1, skipped ones included. A column 2 of "-" leaves
// controlName empty, and the icon columns may be empty.
bool ParseFileTypeTable(std::string_view text, std::vector<FileTypeRow>& rows, std::string& error) {
  rows.clear();
  size_t lineNumber = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    // Drops a trailing CR, so a file with CRLF line ends parses the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string_view> cells = SplitAt(line, '\t');
    FileTypeRow row;
    // A row needs six cells, a known layout, text and extensions; each extension must be non-empty
    // and free of upper-case letters, '.' and '*', so "jpg|JPEG" fails.
    bool ok = cells.size() == 6 && FileGroupOfLayout(cells[0], row.group) && !cells[2].empty() && !cells[3].empty();
    if (ok) {
      for (std::string_view e : SplitAt(cells[3], '|')) {
        if (e.empty()) ok = false;
        for (char c : e) ok = ok && !(c >= 'A' && c <= 'Z') && c != '.' && c != '*';
      }
    }
    if (!ok) {
      error = "line " + std::to_string(lineNumber) +
              ": expected group, name, text, extensions (lower case, joined by |), icon, theme icon";
      rows.clear();
      return false;
    }
    if (cells[1] != "-") row.controlName = std::string(cells[1]);
    row.text = std::string(cells[2]);
    row.extensions = std::string(cells[3]);
    row.skinIcon = std::string(cells[4]);
    row.themeIcon = std::string(cells[5]);
    rows.push_back(std::move(row));
  }
  return true;
}

const std::vector<FileTypeRow>& FileTypeRows() {
  // Parsed once, on the first call; the error text is dropped.
  static const std::vector<FileTypeRow> rows = [] {
    std::vector<FileTypeRow> parsed;
    std::string error;
    // The built-in text is checked by the tests; a faulty one gives no rows.
    ParseFileTypeTable(kBuiltinFileTypes, parsed, error);
    return parsed;
  }();
  return rows;
}

const FileTypeRow* RowOfExtension(std::string_view extension) {
  // Built once; assignment into the map lets a later row replace an earlier one for the same
  // extension. std::less<> lets find take the string_view without building a string.
  static const std::map<std::string, const FileTypeRow*, std::less<>> byExtension = [] {
    std::map<std::string, const FileTypeRow*, std::less<>> map;
    for (const FileTypeRow& row : FileTypeRows()) {
      // The catch-all row is left out, so its word is never found as a named kind.
      if (row.IsOtherItem()) continue;
      for (std::string& e : row.Extensions()) map[std::move(e)] = &row;
    }
    return map;
  }();
  auto it = byExtension.find(extension);
  return it == byExtension.end() ? nullptr : it->second;
}

}  // namespace nuvarin
