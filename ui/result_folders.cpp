/*
 * Builds a folder tree that is read only when opened. SetTargets makes one volume node for each
 * target that has an engine. fetchMore reads a node's folder through the engine only when the view
 * asks, and adds its subfolders sorted by name. Each index's internal pointer is its Node, owned
 * through the children vectors under root_. When results_ is set, a folder's check state comes
 * from the ResultSet rows of the files directly in it, read once and cached in the node. setData
 * writes all of those rows. Files reads the same folder again on each call.
 */
#include "ui/result_folders.h"

#include <algorithm>
#include <functional>

#include "ui/common_texts.h"
#include "ui/file_icons.h"

namespace nuvarin::ui {
namespace {
// Folder relations on disk are hostile: a listing stops at this many items.
constexpr size_t kMaxChildren = 1000000;
}  // namespace

// One folder of the tree; root_ is an invisible node above the volume nodes.
struct FolderTreeModel::Node {
  Node* parent = nullptr;
  JobTarget* target = nullptr;
  bool isVolume = false;  // a top node: the volume's root folder
  FoundItem item{};       // the folder (not for a volume)
  uint32_t level = 0;     // level of the items inside this folder
  QString name;
  bool fetched = false;
  bool hasFolders = true;  // until read
  bool rowsRead = false;
  std::vector<ui::Row> rows;  // the findings directly in it
  std::vector<std::unique_ptr<Node>> children;
  // Linear search through the parent's children; a node with no parent counts as row 0.
  int Position() const {
    if (!parent) return 0;
    for (size_t i = 0; i < parent->children.size(); ++i)
      if (parent->children[i].get() == this) return static_cast<int>(i);
    return 0;
  }
};

FolderTreeModel::FolderTreeModel(QObject* parent) : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {
  // Root is marked fetched, so canFetchMore never reads it; its children come only from
  // SetTargets.
  root_->fetched = true;
  folderIcon_ = FolderIcon();
  driveIcon_ = QIcon::fromTheme(QStringLiteral("drive-harddisk"));
}

FolderTreeModel::~FolderTreeModel() = default;

void FolderTreeModel::SetTargets(const std::vector<std::pair<JobTarget*, QString>>& targets) {
  beginResetModel();
  // Cleared inside the reset, so views drop their indexes before the nodes those indexes point to
  // are freed.
  root_->children.clear();
  for (const auto& [target, name] : targets) {
    // Targets without an engine are skipped, so a volume's row can differ from its position in
    // `targets`.
    if (!target || !target->engine) continue;
    auto node = std::make_unique<Node>();
    node->parent = root_.get();
    node->target = target;
    node->isVolume = true;
    // A volume root is level 0, and each child gets its parent's level plus one.
    node->level = 0;
    node->name = name;
    root_->children.push_back(std::move(node));
  }
  endResetModel();
}

FolderTreeModel::Node* FolderTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

std::vector<FoundItem> FolderTreeModel::Read(const Node* node) const {
  std::vector<FoundItem> items;
  if (!node || !node->target || !node->target->engine) return items;
  // What could be listed is shown; a folder the engine cannot list shows empty.
  (void)node->target->engine->ReadFolder(node->isVolume ? nullptr : &node->item, node->level, items);
  // Example: a listing of 1,500,000 entries is cut to its first 1,000,000.
  if (items.size() > kMaxChildren) items.resize(kMaxChildren);
  return items;
}

std::vector<FoundItem> FolderTreeModel::Files(const QModelIndex& index) const {
  std::vector<FoundItem> items = Read(NodeOf(index));
  // Folders are removed, since the tree shows them as nodes.
  std::erase_if(items, [](const FoundItem& i) { return i.isFolder != 0; });
  return items;
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* p = NodeOf(parent);
  // The tree has only column 0, and rows exist only for children already fetched.
  if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size())) return {};
  return createIndex(row, 0, p->children[row].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  const Node* n = NodeOf(child);
  // Volumes have root_ as parent, so they get an invalid parent index, as top-level rows.
  if (!n->parent || n->parent == root_.get()) return {};
  // The parent's row comes from Position, a linear scan over its siblings.
  return createIndex(n->parent->Position(), 0, n->parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  // Only fetched children count, so an unopened folder has zero rows until fetchMore runs.
  return parent.column() > 0 ? 0 : static_cast<int>(NodeOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
  const Node* n = NodeOf(parent);
  // Before fetching, a node reports children so the view offers to expand it. After fetching, only
  // real subfolders count.
  return n->fetched ? !n->children.empty() : n->hasFolders;
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const { return !NodeOf(parent)->fetched; }

void FolderTreeModel::fetchMore(const QModelIndex& parent) {
  Node* n = NodeOf(parent);
  if (n->fetched) return;
  // Marked fetched before reading, so a folder that is empty or cannot be read is not read again.
  n->fetched = true;
  std::vector<FoundItem> items = Read(n);
  // Pointers into `items`, which stays alive until each child copies its FoundItem.
  std::vector<const FoundItem*> folders;
  for (const FoundItem& i : items)
    if (i.isFolder) folders.push_back(&i);
  // Names are compared as strings, byte by byte, so in ASCII "B" sorts before "a".
  std::sort(folders.begin(), folders.end(), [](const FoundItem* a, const FoundItem* b) { return a->Name() < b->Name(); });
  if (folders.empty()) {
    n->hasFolders = false;
    // No subfolders: the node is repainted so the view can drop its expander.
    emit dataChanged(parent, parent);
    return;
  }
  // children is empty here, since a node is filled only once, so the new rows are 0 to n-1.
  beginInsertRows(parent, 0, static_cast<int>(folders.size()) - 1);
  for (const FoundItem* f : folders) {
    auto c = std::make_unique<Node>();
    c->parent = n;
    c->target = n->target;
    c->item = *f;
    c->level = n->level + 1;
    // Names are taken as UTF-8.
    c->name = QString::fromUtf8(f->Name().data(), static_cast<qsizetype>(f->Name().size()));
    n->children.push_back(std::move(c));
  }
  endInsertRows();
}

const std::vector<Row>& FolderTreeModel::RowsIn(Node* node) const {
  // Read once per node, and only when results_ is set. Later check changes are read from results_,
  // but the list of rows stays as first read. The node is written through a non-const pointer,
  // although the method is const.
  if (!node->rowsRead && results_) {
    std::vector<FoundItem> items = Read(node);
    std::erase_if(items, [](const FoundItem& i) { return i.isFolder != 0; });
    node->rows = results_->RowsOf(items);
    node->rowsRead = true;
  }
  return node->rows;
}

void FolderTreeModel::RefreshChecks() {
  // Recurses only into fetched nodes; rowCount is zero for the others, so unopened folders are
  // neither read nor repainted.
  std::function<void(const QModelIndex&)> refresh = [&](const QModelIndex& parent) {
    const int n = rowCount(parent);
    if (n == 0) return;
    emit dataChanged(index(0, 0, parent), index(n - 1, 0, parent), {Qt::CheckStateRole});
    for (int i = 0; i < n; ++i) refresh(index(i, 0, parent));
  };
  refresh({});
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || !results_) return false;
  // Checked from unchecked or half-checked: all of them; else none.
  const bool on = static_cast<Qt::CheckState>(value.toInt()) != Qt::Unchecked;
  // Each row is set through SetChecked. A folder with no rows changes nothing but still emits both
  // signals.
  for (Row r : RowsIn(NodeOf(index))) results_->SetChecked(r, on);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  emit checksChanged();
  return true;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Node* n = NodeOf(index);
  if (role == Qt::CheckStateRole) {
    if (!results_) return {};
    size_t checked = 0;
    // The first paint of a folder's box can read that folder from its engine.
    const std::vector<Row>& rows = RowsIn(NodeOf(index));
    for (Row r : rows) checked += results_->IsChecked(r) ? 1 : 0;
    // A folder with no rows shows unchecked. Example: 3 rows with 2 checked give PartiallyChecked.
    if (checked == 0) return Qt::Unchecked;
    return checked == rows.size() ? Qt::Checked : Qt::PartiallyChecked;
  }
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return n->name;
    case Qt::DecorationRole:
      return n->isVolume ? driveIcon_ : folderIcon_;
    case Qt::ToolTipRole:
      // A volume's item is value-initialised, so its tooltip is its plain name.
      return n->item.isDeleted ? DeletedFolderText(n->name) : n->name;
    default:
      return {};
  }
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Check boxes appear only while a ResultSet is attached.
  if (results_) f |= Qt::ItemIsUserCheckable;
  return f;
}

}  // namespace nuvarin::ui
