// File types as the desktop program names and draws them: the file-type table
// of storage/file_type_table.h (the one both faces take their file groups
// from), from which the file-type page is laid out, and the extension
// registry that the start-page group boxes switch, the search pattern comes
// from and the type tree takes each type's group, name and icon from.
#pragma once
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QIcon;

namespace nuvarin::ui {

// The six groups of the file-type page, in page order.
enum class TypeGroup : int { kPhoto = 0, kAudio, kVideo, kOffice, kZip, kOther };
constexpr size_t kTypeGroupCount = 6;
constexpr std::array<TypeGroup, kTypeGroupCount> kAllTypeGroups = {
    TypeGroup::kPhoto, TypeGroup::kAudio, TypeGroup::kVideo,
    TypeGroup::kOffice, TypeGroup::kZip, TypeGroup::kOther};

// "FileTypePhoto" ... "FileTypeOther": the group's layout on the file-type page.
const char* GroupLayoutName(TypeGroup group);
// "NodePhoto" ... "NodeOther": the group's node in the type tree.
const char* GroupNodeName(TypeGroup group);
// The language key of the group node's text: "MSG0807" ... "MSG0812".
const char* GroupMessageKey(TypeGroup group);
// Freedesktop icon of the group as a whole ("image-x-generic", ...).
const char* GroupThemeIcon(TypeGroup group);
// False for a name that is not one of the six layouts.
bool GroupFromLayoutName(std::string_view name, TypeGroup& out);

// One option of the file-type page: one file type.
struct FileTypeOption {
  TypeGroup group = TypeGroup::kOther;
  std::string controlName;  // "OptOtherFileItem", else empty
  std::string text;         // "JPG/JPEG (.jpg .jpeg)"
  std::string userData;     // "jpg|jpeg"
  std::string skinIcon;     // "jpg.png" in the skin folder FileIcon
  std::string themeIcon;    // freedesktop icon name, "image-jpeg"

  // The user data split at each "|" (a text without "|" is one extension).
  std::vector<std::string> Extensions() const;
  // The text up to, and without, the character in front of its first "(":
  // "JPG/JPEG (.jpg .jpeg)" gives "JPG/JPEG", "OGG Files(.ogg)" "OGG File".
  std::string TypeName() const;
  // The same cut of another text of the row (its translation).
  static std::string TypeNameOf(const std::string& text);
  // The background attribute cut at its first blank: "file='FileIcon/jpg.png'".
  std::string IconAttribute() const;
  bool IsOtherItem() const { return controlName == "OptOtherFileItem"; }
};

class FileTypeTable {
 public:
  // Reads a table in the shape of storage/file_types.tsv (lines starting
  // with '#' and blank lines are skipped). False, with the line number in
  // `error`, on a malformed line.
  static bool Parse(std::string_view text, FileTypeTable& out, std::string& error);
  // The table built into the program (storage/file_types.tsv).
  static const FileTypeTable& Builtin();

  const std::vector<FileTypeOption>& Options() const { return options_; }
  // The options of one group in page order.
  std::vector<const FileTypeOption*> GroupOptions(TypeGroup group) const;
  // The catch-all option `OptOtherFileItem`; null when the table has none.
  const FileTypeOption* OtherItem() const;

 private:
  std::vector<FileTypeOption> options_;
};

// Ordered map from an extension (lower case, no dot) to the option that owns
// it. Keys are ordered by plain byte comparison.
class ExtensionRegistry {
 public:
  explicit ExtensionRegistry(const FileTypeTable& table = FileTypeTable::Builtin()) : table_(&table) {}

  // Empties the registry and switches the six groups on in page order.
  void Start();
  // On: every extension of every option of the group (in page order) is
  // given to that option, replacing an earlier owner. Off: each of them is
  // erased, whichever option owns it now.
  void SetGroup(TypeGroup group, bool on);
  // One option alone (the file-type page): on, its extensions become its
  // own; off, they are erased whichever option owns them (rows that share
  // an extension go off together).
  void SetOption(const FileTypeOption& option, bool on);
  // True when the option owns at least one extension.
  bool Owns(const FileTypeOption& option) const;
  // True when every extension of the option is chosen, whichever option
  // owns it: the row's box on the file-type page shows this.
  bool Holds(const FileTypeOption& option) const;
  // The owner of `extension`, or null.
  const FileTypeOption* FindOption(std::string_view extension) const;
  // "*.3g2|*.3gp|..." in key order; when empty, the five fixed group lists.
  std::string SearchPattern() const;
  bool Empty() const { return map_.empty(); }
  size_t Size() const { return map_.size(); }
  const FileTypeTable& Table() const { return *table_; }

 private:
  const FileTypeTable* table_;
  std::map<std::string, const FileTypeOption*, std::less<>> map_;
};

// Icon of a file type: the theme icon by name, falling back to the group's
// generic icon and then to a drawn one, so that a desktop without an icon
// theme still tells the groups apart.
QIcon TypeIcon(const FileTypeOption& option);
// Makes the system's icon themes reachable also without a desktop session.
void EnsureIconTheme();
QIcon GroupIcon(TypeGroup group);
QIcon FolderIcon();

}  // namespace nuvarin::ui
