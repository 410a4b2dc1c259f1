/*
 * Provides two Qt models over a shared ResultSet. One is a tree of visible groups and their type
 * nodes; the other is a flat list of the rows the ResultSet currently lists. Queries go to the
 * ResultSet each time. The type tree caches only its visible groups and icons, and Rebuild or
 * Relist must run after the ResultSet changes. A check made in either model is written to the
 * ResultSet; RefreshChecks then repaints that model and checksChanged lets the other views follow.
 * Texts come from an optional message lookup, with built-in names or empty text when it is
 * missing.
 */
#include "ui/result_models.h"

#include "language/message_format.h"

#include "storage/text_helpers.h"
#include "ui/common_texts.h"

namespace nuvarin::ui {
namespace {

// Index ids at or above this value mark groups (kGroupBase plus the group value); lower ids are
// uint32_t node numbers. Example: the group with value 3 has the id kGroupBase + 3.
constexpr quintptr kGroupBase = quintptr{1} << 40;

QString Text(const std::string& s) { return QString::fromStdString(s); }

// A node with a type option uses that type's icon; one without uses its group's icon.
QIcon NodeIcon(const TypeNode& node) { return node.option ? TypeIcon(*node.option) : GroupIcon(node.group); }

// Column headers: the language table's text for the column's control name.
constexpr const char* kColumns[] = {"FileName", "Size", "ModifiedTime", "CreatedTime", "Path", "Type", "Condition"};

}  // namespace

// kPartial maps to PartiallyChecked, and every other value to Unchecked.
Qt::CheckState ToQt(CheckState state) {
  switch (state) {
    case CheckState::kChecked:
      return Qt::Checked;
    case CheckState::kPartial:
      return Qt::PartiallyChecked;
    default:
      return Qt::Unchecked;
  }
}

// ---- type tree ----

TypeTreeModel::TypeTreeModel(ResultSet& results, QObject* parent) : QAbstractItemModel(parent), results_(results) {}

// Both caches are built inside a model reset so views reread everything. nodeIcons_ follows the
// order of results_.Nodes(), so a node number indexes it.
void TypeTreeModel::Rebuild() {
  beginResetModel();
  visibleGroups_.clear();
  for (TypeGroup g : kAllTypeGroups)
    if (results_.GroupVisible(g)) visibleGroups_.push_back(g);
  nodeIcons_.clear();
  for (const TypeNode& node : results_.Nodes()) nodeIcons_.push_back(NodeIcon(node));
  endResetModel();
}

void TypeTreeModel::SetMessages(MessageLookup messages) {
  messages_ = std::move(messages);
  AllChanged({Qt::DisplayRole, Qt::AccessibleTextRole});
}

void TypeTreeModel::RefreshChecks() { AllChanged({Qt::CheckStateRole}); }

void TypeTreeModel::AllChanged(const QList<int>& roles) {
  // One dataChanged for each visible group and one over the range of its nodes; hidden groups get
  // none.
  for (size_t g = 0; g < visibleGroups_.size(); ++g) {
    const QModelIndex group = index(static_cast<int>(g), 0);
    emit dataChanged(group, group, roles);
    const int n = rowCount(group);
    if (n > 0) emit dataChanged(index(0, 0, group), index(n - 1, 0, group), roles);
  }
}

// Finds the node's row by a linear search of its group's list. A node number out of range, or one
// missing from that list, gives an invalid index.
QModelIndex TypeTreeModel::NodeIndex(uint32_t node) const {
  if (node >= results_.Nodes().size()) return {};
  const TypeGroup group = results_.Nodes()[node].group;
  const auto& list = results_.GroupNodes(group);
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == node) return createIndex(static_cast<int>(i), 0, static_cast<quintptr>(node));
  return {};
}

QModelIndex TypeTreeModel::GroupIndex(TypeGroup group) const {
  for (size_t i = 0; i < visibleGroups_.size(); ++i)
    if (visibleGroups_[i] == group) return createIndex(static_cast<int>(i), 0, kGroupBase + static_cast<quintptr>(group));
  return {};
}

bool TypeTreeModel::IsGroup(const QModelIndex& index) const {
  return index.isValid() && index.internalId() >= kGroupBase;
}

uint32_t TypeTreeModel::NodeAt(const QModelIndex& index) const {
  // Invalid indexes and groups give kNoNode.
  if (!index.isValid() || IsGroup(index)) return kNoNode;
  return static_cast<uint32_t>(index.internalId());
}

TypeGroup TypeTreeModel::GroupAt(const QModelIndex& index) const {
  if (IsGroup(index)) return static_cast<TypeGroup>(index.internalId() - kGroupBase);
  const uint32_t node = NodeAt(index);
  // An invalid index counts as kOther.
  return node == kNoNode ? TypeGroup::kOther : results_.Nodes()[node].group;
}

QModelIndex TypeTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) {
    if (row >= static_cast<int>(visibleGroups_.size())) return {};
    return createIndex(row, 0, kGroupBase + static_cast<quintptr>(visibleGroups_[row]));
  }
  // Only groups have children; a type node never has rows under it.
  if (!IsGroup(parent)) return {};
  const auto& list = results_.GroupNodes(GroupAt(parent));
  if (row >= static_cast<int>(list.size())) return {};
  return createIndex(row, 0, static_cast<quintptr>(list[row]));
}

QModelIndex TypeTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || IsGroup(child)) return {};
  // A node's parent is its group's row among the visible groups. If that group is hidden,
  // GroupIndex returns an invalid index.
  return GroupIndex(GroupAt(child));
}

int TypeTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(visibleGroups_.size());
  if (parent.column() != 0 || !IsGroup(parent)) return 0;
  return static_cast<int>(results_.GroupNodes(GroupAt(parent)).size());
}

int TypeTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TypeTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (IsGroup(index)) {
    const TypeGroup g = GroupAt(index);
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: {
        QString name = messages_ ? messages_(GroupMessageKey(g)) : QString();
        // Without a message, the built-in group name is used minus its first four characters. The
        // group count is then appended, e.g. name X with 12 gives "X (12)".
        if (name.isEmpty()) name = QString::fromLatin1(GroupNodeName(g)).mid(4);
        return QStringLiteral("%1 (%2)").arg(name).arg(results_.GroupCount(g));
      }
      case Qt::DecorationRole:
        return GroupIcon(g);
      case Qt::CheckStateRole:
        return ToQt(results_.GroupState(g));
      default:
        return {};
    }
  }
  const uint32_t node = NodeAt(index);
  const TypeNode& n = results_.Nodes()[node];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
      // The kinds the type table does not name, in the user's language.
      const QString other = n.IsOtherFiles() && messages_ ? messages_("OtherFilesNode") : QString();
      const QString count = QString::number(static_cast<qulonglong>(n.rows ? n.rows->size() : 0));
      // The OtherFilesNode text receives the count as its first argument.
      if (!other.isEmpty()) return app::FormatMessage(other, {count});
      // Without that message, the node's own text is shown, with no count.
      if (n.IsOtherFiles()) return Text(n.Text());
      const std::string name = FileTypeRowText(n.option->text).toStdString();
      // A named type shows the type name taken from its option's row text, then the count, e.g.
      // "Name (40)".
      return QStringLiteral("%1 (%2)").arg(Text(FileTypeOption::TypeNameOf(name)), count);
    }
    case Qt::DecorationRole:
      // Icons are indexed by node number, with a guard for a cache built when there were fewer
      // nodes.
      return node < nodeIcons_.size() ? nodeIcons_[node] : QIcon();
    case Qt::CheckStateRole:
      return ToQt(results_.NodeState(node));
    case Qt::ToolTipRole:
      if (n.IsOtherFiles()) return messages_ ? messages_("OtherFilesNodeTip") : QString();
      return FileTypeRowText(n.option->text);
    default:
      return {};
  }
}

bool TypeTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole) return false;
  // Any state other than Unchecked, partial included, checks everything under the index.
  const bool on = static_cast<Qt::CheckState>(value.toInt()) != Qt::Unchecked;
  if (IsGroup(index))
    results_.CheckGroup(GroupAt(index), on);
  else
    results_.CheckNode(NodeAt(index), on);
  // Every check box is repainted, because a group change alters its nodes and a node change alters
  // its group.
  RefreshChecks();
  emit checksChanged();
  return true;
}

Qt::ItemFlags TypeTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// ---- file list ----

FileListModel::FileListModel(ResultSet& results, QObject* parent)
    : QAbstractTableModel(parent), results_(results) {}

void FileListModel::Relist() {
  beginResetModel();
  // The icon cache is rebuilt only when its size differs from the number of nodes; the folder icon
  // is refreshed with it.
  if (nodeIcons_.size() != results_.Nodes().size()) {
    nodeIcons_.assign(results_.Nodes().size(), QIcon());
    folderIcon_ = FolderIcon();
  }
  endResetModel();
}

void FileListModel::SetMessages(MessageLookup messages) {
  messages_ = std::move(messages);
  emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
  const int n = rowCount();
  if (n > 0) emit dataChanged(index(0, 0), index(n - 1, columnCount() - 1), {Qt::DisplayRole});
}

void FileListModel::RefreshChecks() {
  const int n = rowCount();
  if (n > 0) emit dataChanged(index(0, 0), index(n - 1, 0), {Qt::CheckStateRole});
}

Row FileListModel::RowAt(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= static_cast<int>(results_.Listed().size())) return kNoRow;
  return results_.Listed()[index.row()];
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(results_.Listed().size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(Column::kCount);
}

QIcon FileListModel::IconOf(Row row) const {
  const FoundItem& item = results_.Item(row);
  if (item.isFolder) {
    // Created on first use when the cache is empty.
    if (folderIcon_.isNull()) folderIcon_ = FolderIcon();
    return folderIcon_;
  }
  const uint32_t node = results_.NodeOfRow(row);
  if (node == kNoNode) return {};
  // Resized if the nodes changed since Relist; each icon is then made on first request.
  if (nodeIcons_.size() != results_.Nodes().size()) nodeIcons_.assign(results_.Nodes().size(), QIcon());
  if (nodeIcons_[node].isNull()) nodeIcons_[node] = NodeIcon(results_.Nodes()[node]);
  return nodeIcons_[node];
}

QString FileListModel::ConditionText(const FindingState& state, bool explained) const {
  // Any condition not listed below uses ConditionUnknown.
  const char* key = "ConditionUnknown";
  switch (state.condition) {
    case FindingCondition::kGood:
      key = "ConditionGood";
      break;
    case FindingCondition::kOverwritten:
      key = "ConditionOverwritten";
      break;
    case FindingCondition::kDamaged:
      key = "ConditionDamaged";
      break;
    case FindingCondition::kUncertain:
      key = "ConditionUncertain";
      break;
    case FindingCondition::kEncrypted:
      key = "ConditionEncrypted";
      break;
    case FindingCondition::kUnsupported:
      key = "ConditionUnsupported";
      break;
    default:
      break;
  }
  if (!messages_) return {};
  // With explained true the key gets a "Tip" suffix, e.g. ConditionDamagedTip. The temporary
  // string lives until the end of this statement, and the overwritten percent is passed as the
  // first argument.
  const QString text = messages_(explained ? (std::string(key) + "Tip").c_str() : key);
  return app::FormatMessage(text, {QString::number(state.overwrittenPercent)});
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  const Row row = RowAt(index);
  if (row == kNoRow) return {};
  const FoundItem& item = results_.Item(row);
  const Column column = static_cast<Column>(index.column());
  // kRowRole returns the ResultSet row number for any column.
  if (role == kRowRole) return static_cast<qulonglong>(row);
  if (role == Qt::CheckStateRole)
    return column == Column::kName ? QVariant(results_.IsChecked(row) ? Qt::Checked : Qt::Unchecked) : QVariant();
  if (role == Qt::DecorationRole) return column == Column::kName ? QVariant(IconOf(row)) : QVariant();
  if (role == Qt::TextAlignmentRole && column == Column::kSize)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  // Every other role is empty. The tooltip repeats the display text, except in the Condition
  // column, where it asks for the explained text.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (column) {
    case Column::kName:
      return QString::fromUtf8(item.Name().data(), static_cast<qsizetype>(item.Name().size()));
    case Column::kSize:
      // Folders show no size.
      return item.isFolder ? QString() : Text(SizeText(static_cast<int64_t>(item.size)));
    case Column::kModified:
      return Text(DateText(item.modificationTime));
    case Column::kCreated:
      return Text(DateText(item.creationTime));
    case Column::kPath:
      return Text(results_.PathOf(row));
    case Column::kType:
      // "folder" and "file" in the user's language; an extension as written.
      if (item.isFolder) return FolderTypeText();
      // Example: "README" has no dot and gets FileTypeText, while "a.jpg" goes to TypeColumnText.
      if (item.Name().rfind('.') == std::string_view::npos) return FileTypeText();
      return Text(TypeColumnText(item));
    case Column::kCondition:
      return ConditionText(results_.ConditionOf(row), role == Qt::ToolTipRole);
    default:
      return {};
  }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(Column::kCount)) return {};
  if (role != Qt::DisplayRole) return {};
  // kColumns is indexed directly by the section number.
  return messages_ ? messages_(kColumns[section]) : QString();
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || index.column() != 0) return false;
  const Row row = RowAt(index);
  if (row == kNoRow) return false;
  // Unlike the trees, only Checked checks here; a partial value counts as unchecked.
  const bool on = static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked;
  // When SetChecked returns false, nothing is repainted or signalled, yet setData still reports
  // success.
  if (!results_.SetChecked(row, on)) return true;
  // Rows sharing the finding's key may be listed too.
  RefreshChecks();
  emit checksChanged();
  return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // List rows never have children; only column 0 is checkable.
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

}  // namespace nuvarin::ui
