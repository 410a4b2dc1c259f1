/*
 * Maps file names and group choices to the extension-mask lists that search patterns are made of.
 * Each group's list is built once from FileTypeRows() in BuiltList and handed out by GroupList.
 * ListHasExtension and PatternHasExtension test whole "*.ext" tokens of such lists, while
 * GroupOfName and PreviewDestination classify a single name through the table or the lists.
 * Patterns join group lists with '|' and select the others group by the ".other" token.
 */
#include "storage/file_type_groups.h"

#include "platform/text.h"
#include "storage/found_item.h"
#include "storage/recovered_output.h"

namespace nuvarin {

// Checked before the photo and audio/video lists in PreviewDestination, so these kinds, archives
// included, are written under their own name whatever their table group.
const char* const kPreviewDocumentList =
    "*.pdf|*.doc|*.dot|*.docx|*.dotx|*.docm|*.dotm|*.rtf|*.odt|*.ppt|*.pptx|*.pptm|*.pps|*.ppsx|"
    "*.ppsm|*.odp|*.xls|*.xlsx|*.xlsm|*.csv|*.odc|*.vsd|*.vsdm|*.vsdx|*.pub|*.mpp|*.ics|*.vcf|"
    "*.msg|*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso";
const char* const kOtherToken = ".other";

// Any value outside the six enumerators also gives "others".
const char* GroupFolderName(FileGroup group) {
  switch (group) {
    case FileGroup::kPhoto: return "photo";
    case FileGroup::kAudio: return "audio";
    case FileGroup::kVideo: return "video";
    case FileGroup::kDocument: return "document";
    case FileGroup::kArchive: return "archive";
    case FileGroup::kOthers: return "others";
  }
  return "others";
}

// The word is lower-cased with platform::AsciiLower before the compare; `out` is left unchanged on
// false.
bool ParseGroupName(std::string_view word, FileGroup& out) {
  static const struct {
    const char* name;
    FileGroup group;
  } kNames[] = {{"photo", FileGroup::kPhoto},       {"audio", FileGroup::kAudio},
                {"video", FileGroup::kVideo},       {"document", FileGroup::kDocument},
                {"archive", FileGroup::kArchive},   {"others", FileGroup::kOthers},
                {"other", FileGroup::kOthers}};
  std::string lower = platform::AsciiLower(word);
  for (const auto& n : kNames) {
    if (lower == n.name) {
      out = n.group;
      return true;
    }
  }
  return false;
}

namespace {

// The five lists, each made once from the table.
const std::string& BuiltList(FileGroup group) {
  // Built on the first call, with one slot per enumerator indexed by its value. Others rows are
  // skipped, so slot 5 stays empty, and an extension already in a list is not added again, so the
  // first row that names it sets its place. The strings never change afterwards, so the pointers
  // GroupList returns stay valid.
  static const std::vector<std::string> lists = [] {
    std::vector<std::string> out(static_cast<size_t>(FileGroup::kOthers) + 1);
    for (const FileTypeRow& row : FileTypeRows()) {
      if (row.group == FileGroup::kOthers) continue;
      std::string& list = out[static_cast<size_t>(row.group)];
      for (const std::string& ext : row.Extensions()) {
        if (ListHasExtension(list, ext)) continue;
        if (!list.empty()) list += "|";
        list += "*.";
        list += ext;
      }
    }
    return out;
  }();
  return lists[static_cast<size_t>(group)];
}

char LowerAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Others gets an empty list rather than masks; its kinds are chosen by kOtherToken instead.
const char* GroupList(FileGroup group) {
  if (group == FileGroup::kOthers) return "";
  return BuiltList(group).c_str();
}

// Uses the last dot: "a.tar.gz" gives "gz", ".bashrc" gives "bashrc", and "name." has nothing
// after the dot, so it is others.
FileGroup GroupOfName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return FileGroup::kOthers;
  const std::string ext = platform::AsciiLower(name.substr(dot + 1));
  const FileTypeRow* row = RowOfExtension(ext);
  return row ? row->group : FileGroup::kOthers;
}

bool NamedExtension(std::string_view ext) { return RowOfExtension(ext) != nullptr; }

// Case-sensitive and whole-token: for ext "avi" only a 5-character token, "*.avi", matches. An
// empty list yields one empty token, which matches nothing.
bool ListHasExtension(std::string_view list, std::string_view ext) {
  if (ext.empty()) return false;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t bar = list.find('|', pos);
    std::string_view token = list.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
    if (token.size() == ext.size() + 2 && token.substr(0, 2) == "*." && token.substr(2) == ext) return true;
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  return false;
}

// Unlike ListHasExtension, compares ASCII letters without regard to case; ".other" never matches,
// as it lacks the "*." start.
bool PatternHasExtension(std::string_view pattern, std::string_view ext) {
  if (ext.empty()) return false;
  size_t pos = 0;
  while (pos <= pattern.size()) {
    const size_t bar = pattern.find('|', pos);
    std::string_view token =
        pattern.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
    if (token.size() == ext.size() + 2 && token[0] == '*' && token[1] == '.') {
      bool same = true;
      for (size_t i = 0; i < ext.size() && same; ++i) same = LowerAsciiChar(token[2 + i]) == LowerAsciiChar(ext[i]);
      if (same) return true;
    }
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  return false;
}

std::filesystem::path PreviewDestination(std::string_view name, const std::filesystem::path& folder) {
  const std::string ext = platform::AsciiLower(NameExtension(name));
  if (ListHasExtension(kPreviewDocumentList, ext)) {
    std::filesystem::path target = folder / SafeComponentName(name);
    // The length is counted in UTF-16 units; a path of 260 or more gives an empty path.
    if (platform::Utf8ToUtf16(target.string()).size() < 260) return target;
    return {};
  }
  if (ListHasExtension(GroupList(FileGroup::kPhoto), ext)) return folder / "tmp.jpg";
  if (ListHasExtension(GroupList(FileGroup::kAudio), ext) || ListHasExtension(GroupList(FileGroup::kVideo), ext))
    return folder / "tmp.avi";
  return {};
}

// Each later list is appended after a bar, so the result starts with the photo list.
std::string AllGroupsPattern() {
  std::string p = GroupList(FileGroup::kPhoto);
  for (FileGroup g : {FileGroup::kAudio, FileGroup::kVideo, FileGroup::kDocument, FileGroup::kArchive}) {
    const char* list = GroupList(g);
    p += "|";
    p += list;
  }
  return p;
}

// Lists follow the order of `groups`, repeats included, and ".other" always goes last; an empty
// vector gives an empty pattern.
std::string PatternForGroups(const std::vector<FileGroup>& groups) {
  std::string p;
  bool others = false;
  for (FileGroup g : groups) {
    if (g == FileGroup::kOthers) {
      others = true;
      continue;
    }
    if (!p.empty()) p += "|";
    p += GroupList(g);
  }
  if (others) {
    if (!p.empty()) p += "|";
    p += kOtherToken;
  }
  return p;
}

}  // namespace nuvarin
