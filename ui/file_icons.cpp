/*
 * Maps each of the six type groups to its names and icon, builds file-type options from the
 * storage table's rows, and keeps the extension registry that decides which option owns each
 * extension. Icons come from the freedesktop theme first, after EnsureIconTheme has set the search
 * paths once, and fall back to drawn letter tiles. The registry holds pointers into a
 * FileTypeTable's options, so that table must stay alive and unchanged while the registry is used.
 */
#include "ui/file_icons.h"

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStringList>

#include "storage/file_type_groups.h"

namespace nuvarin::ui {
namespace {

struct GroupNames {
  const char* layout;
  const char* node;
  const char* message;
  const char* themeIcon;
  const char* color;  // the drawn fallback icon
};

// Indexed by the TypeGroup value, so the rows follow the enum order.
constexpr GroupNames kGroups[kTypeGroupCount] = {
    {"FileTypePhoto", "NodePhoto", "MSG0807", "image-x-generic", "#2e7d32"},
    {"FileTypeAudio", "NodeAudio", "MSG0808", "audio-x-generic", "#6a1b9a"},
    {"FileTypeVideo", "NodeVideo", "MSG0809", "video-x-generic", "#c62828"},
    {"FileTypeOffice", "NodeOffice", "MSG0810", "x-office-document", "#1565c0"},
    {"FileTypeZip", "NodeZip", "MSG0811", "package-x-generic", "#8d6e63"},
    {"FileTypeOther", "NodeOther", "MSG0812", "text-x-generic", "#616161"},
};

const GroupNames& Names(TypeGroup group) {
  int i = static_cast<int>(group);
  // A value outside 0..5, such as static_cast<TypeGroup>(9), gets the kOther row instead of
  // reading past the array.
  if (i < 0 || i >= static_cast<int>(kTypeGroupCount)) i = static_cast<int>(TypeGroup::kOther);
  return kGroups[i];
}



// A 32x32 transparent pixmap with a rounded tile in the given color and a bold white letter
// centred on it.
QIcon DrawnIcon(const char* color, QChar letter) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(color));
  p.drawRoundedRect(QRectF(4, 2, 24, 28), 3, 3);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(16);
  p.setFont(font);
  p.drawText(QRectF(4, 2, 24, 28), Qt::AlignCenter, QString(letter));
  p.end();
  return QIcon(pixmap);
}

// One letter per group in enum order; the extra byte holds the literal's terminating null.
const char kGroupLetters[kTypeGroupCount + 1] = "PAVDZO";

}  // namespace

void EnsureIconTheme() {
  // The static's initializer runs once per process, so later calls only read `done`.
  static const bool done = [] {
    // Without a desktop session (offscreen, a bare X server) Qt knows neither
    // the theme nor where themes live: the system's icon folders and the
    // theme the program installs are used then.
    QStringList paths = QIcon::themeSearchPaths();
    // With XDG_DATA_DIRS "/opt/share::/usr/share" the empty part is skipped and "/opt/share/icons"
    // and "/usr/share/icons" are added after Qt's own paths unless already listed.
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dataDirs.isEmpty()) dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    for (const QString& d : dataDirs) {
      const QString icons = d + QStringLiteral("/icons");
      if (!paths.contains(icons)) paths.append(icons);
    }
    QIcon::setThemeSearchPaths(paths);
    // An unset theme or bare "hicolor" is replaced by Adwaita, and hicolor becomes the fallback
    // when none is set.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
      QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    return true;
  }();
  (void)done;
}

const char* GroupLayoutName(TypeGroup group) { return Names(group).layout; }
const char* GroupNodeName(TypeGroup group) { return Names(group).node; }
const char* GroupMessageKey(TypeGroup group) { return Names(group).message; }
const char* GroupThemeIcon(TypeGroup group) { return Names(group).themeIcon; }

// `out` is left untouched when no layout name matches.
bool GroupFromLayoutName(std::string_view name, TypeGroup& out) {
  for (size_t i = 0; i < kTypeGroupCount; ++i) {
    if (name == kGroups[i].layout) {
      out = static_cast<TypeGroup>(i);
      return true;
    }
  }
  return false;
}

// "jpg|jpeg" gives {"jpg", "jpeg"}; an empty text gives one empty string, and "a||b" gives an
// empty middle entry.
std::vector<std::string> FileTypeOption::Extensions() const {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t bar = userData.find('|', from);
    out.push_back(userData.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  return out;
}

std::string FileTypeOption::TypeName() const { return TypeNameOf(text); }

std::string FileTypeOption::TypeNameOf(const std::string& text) {
  size_t paren = text.find('(');
  if (paren == std::string::npos) return text;
  // A leading "(" gives an empty name, where paren - 1 would wrap around.
  if (paren == 0) return std::string();
  return text.substr(0, paren - 1);
}

std::string FileTypeOption::IconAttribute() const { return "file='FileIcon/" + skinIcon + "'"; }

namespace {

FileTypeOption OptionOfRow(const FileTypeRow& row) {
  FileTypeOption option;
  // The row's group is taken by its number, so the storage numbering must match TypeGroup order.
  option.group = static_cast<TypeGroup>(static_cast<int>(row.group));
  option.controlName = row.controlName;
  option.text = row.text;
  option.userData = row.extensions;
  option.skinIcon = row.skinIcon;
  option.themeIcon = row.themeIcon;
  return option;
}

}  // namespace

bool FileTypeTable::Parse(std::string_view text, FileTypeTable& out, std::string& error) {
  // Cleared before parsing, so a false return leaves `out` empty.
  out.options_.clear();
  std::vector<FileTypeRow> rows;
  if (!ParseFileTypeTable(text, rows, error)) return false;
  for (const FileTypeRow& row : rows) out.options_.push_back(OptionOfRow(row));
  return true;
}

const FileTypeTable& FileTypeTable::Builtin() {
  // The table both faces take their file groups from.
  static const FileTypeTable table = [] {
    FileTypeTable t;
    for (const FileTypeRow& row : FileTypeRows()) t.options_.push_back(OptionOfRow(row));
    return t;
  }();
  return table;
}

std::vector<const FileTypeOption*> FileTypeTable::GroupOptions(TypeGroup group) const {
  std::vector<const FileTypeOption*> out;
  for (const FileTypeOption& o : options_)
    if (o.group == group) out.push_back(&o);
  return out;
}

const FileTypeOption* FileTypeTable::OtherItem() const {
  for (const FileTypeOption& o : options_)
    if (o.IsOtherItem()) return &o;
  return nullptr;
}

void ExtensionRegistry::Start() {
  map_.clear();
  // Later groups overwrite earlier owners, so an extension listed under both Photo and Other
  // belongs to Other after Start.
  for (TypeGroup g : kAllTypeGroups) SetGroup(g, true);
}

void ExtensionRegistry::SetGroup(TypeGroup group, bool on) {
  for (const FileTypeOption& o : table_->Options()) {
    if (o.group != group) continue;
    // Extensions() returns a fresh vector that lives for the whole loop, so its strings can be
    // moved into map keys.
    for (std::string& ext : o.Extensions()) {
      if (on)
        map_[std::move(ext)] = &o;
      else
        map_.erase(ext);
    }
  }
}

void ExtensionRegistry::SetOption(const FileTypeOption& option, bool on) {
  for (std::string& ext : option.Extensions()) {
    if (on) {
      map_[std::move(ext)] = &option;
    } else {
      // Off whoever owns it now: a row that shares the extension goes off
      // with this one, as both stand for the same files.
      map_.erase(ext);
    }
  }
}

bool ExtensionRegistry::Owns(const FileTypeOption& option) const {
  // Owns needs one extension pointing at this very option; Holds below only needs each extension
  // present under any owner.
  for (const std::string& ext : option.Extensions())
    if (FindOption(ext) == &option) return true;
  return false;
}

bool ExtensionRegistry::Holds(const FileTypeOption& option) const {
  for (const std::string& ext : option.Extensions())
    if (FindOption(ext) == nullptr) return false;
  return true;
}

const FileTypeOption* ExtensionRegistry::FindOption(std::string_view extension) const {
  auto it = map_.find(extension);
  return it == map_.end() ? nullptr : it->second;
}

std::string ExtensionRegistry::SearchPattern() const {
  // An empty registry searches every group rather than nothing.
  if (map_.empty()) return AllGroupsPattern();
  std::string pattern;
  // std::map yields keys in byte order, so "3g2" comes before "jpg" and "mp3".
  for (const auto& [ext, option] : map_) {
    if (!pattern.empty()) pattern += '|';
    pattern += "*.";
    pattern += ext;
  }
  return pattern;
}

QIcon GroupIcon(TypeGroup group) {
  EnsureIconTheme();
  const GroupNames& n = Names(group);
  QIcon icon = QIcon::fromTheme(QString::fromLatin1(n.themeIcon));
  if (!icon.isNull()) return icon;
  // The tile shows the group's letter from kGroupLetters, e.g. "P" for photo, and is drawn anew on
  // each call.
  return DrawnIcon(n.color, QChar(kGroupLetters[static_cast<int>(group)]));
}

QIcon TypeIcon(const FileTypeOption& option) {
  EnsureIconTheme();
  QIcon icon = QIcon::fromTheme(QString::fromStdString(option.themeIcon));
  if (!icon.isNull()) return icon;
  // Tries the option's own theme icon, then the group's theme icon, then the group's drawn tile.
  return GroupIcon(option.group);
}

QIcon FolderIcon() {
  EnsureIconTheme();
  QIcon icon = QIcon::fromTheme(QStringLiteral("folder"));
  if (!icon.isNull()) return icon;
  return DrawnIcon("#f9a825", QChar('F'));
}

}  // namespace nuvarin::ui
