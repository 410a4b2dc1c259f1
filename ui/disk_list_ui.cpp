/*
 * Keeps the disk list as a tree of owned nodes behind a Qt item model and shows it in a tree view.
 * Each node owns its children and points back to its parent, and every model index carries its
 * node as the internal pointer. Because of that, index, parent, data and the editing methods all
 * move between indexes and nodes through NodeOf and IndexOf. Edits announce themselves with the
 * begin/end calls Qt views need, and the view forwards current-row changes and double-clicks as
 * its own signals.
 */
#include "ui/disk_list_ui.h"

#include <QHeaderView>

namespace nuvarin::ui {

struct DiskListModel::Node {
  int level = -1;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;
  DiskListRow row;

  // Finds the node's row by a linear search of the parent's children. The root has no parent and
  // counts as row 0.
  int IndexInParent() const {
    if (!parent) return 0;
    for (size_t i = 0; i < parent->children.size(); ++i) {
      if (parent->children[i].get() == this) return static_cast<int>(i);
    }
    return 0;
  }
};

DiskListModel::DiskListModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {}

DiskListModel::~DiskListModel() = default;

void DiskListModel::SetHeaders(const QStringList& headers) {
  const int before = columnCount();
  const int after = static_cast<int>(headers.size());
  // columnCount never drops below 1, so going from no headers to three inserts columns 1 to 2
  // only.
  if (after > before) beginInsertColumns({}, before, after - 1);
  if (after < before) beginRemoveColumns({}, after, before - 1);
  headers_ = headers;
  if (after > before) endInsertColumns();
  if (after < before) endRemoveColumns();
  // Header texts are announced even when the count stays the same, so new wording with an
  // unchanged count still redraws the header.
  if (after > 0) emit headerDataChanged(Qt::Horizontal, 0, after - 1);
}

DiskListModel::Node* DiskListModel::NodeOf(const QModelIndex& index) const {
  // An invalid index, or one from another model, stands for the invisible root.
  if (!index.isValid() || index.model() != this) return root_.get();
  return static_cast<Node*>(index.internalPointer());
}

QModelIndex DiskListModel::IndexOf(const Node* node, int column) const {
  // The root maps back to an invalid index, which is what Qt expects as the parent of a top-level
  // row.
  if (!node || node == root_.get()) return {};
  return createIndex(node->IndexInParent(), column, const_cast<Node*>(node));
}

QModelIndex DiskListModel::AddRow(const QModelIndex& parent, DiskListRow row, int before) {
  Node* owner = NodeOf(parent);
  const int count = static_cast<int>(owner->children.size());
  // An out-of-range `before` appends: with 3 children, before = 5 or -1 gives at = 3.
  const int at = before >= 0 && before < count ? before : count;
  beginInsertRows(IndexOf(owner), at, at);
  auto node = std::make_unique<Node>();
  // The root's level is -1, so a top-level row gets level 0 and its children level 1.
  node->level = owner->level + 1;
  node->parent = owner;
  node->row = std::move(row);
  Node* added = node.get();
  owner->children.insert(owner->children.begin() + at, std::move(node));
  endInsertRows();
  return IndexOf(added);
}

void DiskListModel::RemoveChildren(Node* node) {
  if (node->children.empty()) return;
  // Children's children go first, so rows are removed and announced from the bottom level up
  // before their own parent goes.
  for (auto& child : node->children) RemoveChildren(child.get());
  const QModelIndex index = IndexOf(node);
  beginRemoveRows(index, 0, static_cast<int>(node->children.size()) - 1);
  node->children.clear();
  endRemoveRows();
}

void DiskListModel::RemoveRow(const QModelIndex& index) {
  if (!index.isValid() || index.model() != this) return;
  Node* node = NodeOf(index);
  RemoveChildren(node);
  Node* owner = node->parent;
  const int at = node->IndexInParent();
  beginRemoveRows(IndexOf(owner), at, at);
  // Erasing the unique_ptr frees the node; its children were already removed above.
  owner->children.erase(owner->children.begin() + at);
  endRemoveRows();
}

void DiskListModel::Clear() {
  beginResetModel();
  root_->children.clear();
  endResetModel();
}

void DiskListModel::SetTexts(const QModelIndex& index, const QStringList& texts) {
  if (!index.isValid() || index.model() != this) return;
  Node* node = NodeOf(index);
  node->row.texts = texts;
  // The whole row, from column 0 to the last column, is reported as changed.
  emit dataChanged(IndexOf(node, 0), IndexOf(node, std::max(0, columnCount() - 1)));
}

void DiskListModel::UpdateRow(const QModelIndex& index, DiskListRow row) {
  if (!index.isValid() || index.model() != this) return;
  NodeOf(index)->row = std::move(row);
  emit dataChanged(IndexOf(NodeOf(index), 0),
                   IndexOf(NodeOf(index), std::max(0, columnCount() - 1)));
}

QVariant DiskListModel::Tag(const QModelIndex& index) const {
  return index.isValid() ? NodeOf(index)->row.tag : QVariant();
}

int DiskListModel::Level(const QModelIndex& index) const { return NodeOf(index)->level; }

QModelIndex DiskListModel::FindByName(const QString& name) const {
  std::vector<const Node*> stack{root_.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (node != root_.get() && node->row.name == name) return IndexOf(node);
    // Pushing children in reverse pops the first child first, so the search runs in pre-order and
    // returns the topmost match.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      stack.push_back(it->get());
    }
  }
  return {};
}

QModelIndex DiskListModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* owner = NodeOf(parent);
  if (row < 0 || column < 0 || column >= columnCount() ||
      row >= static_cast<int>(owner->children.size())) {
    return {};
  }
  return createIndex(row, column, owner->children[static_cast<size_t>(row)].get());
}

QModelIndex DiskListModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return IndexOf(NodeOf(child)->parent);
}

int DiskListModel::rowCount(const QModelIndex& parent) const {
  // Only indexes in column 0 have children, as Qt tree views assume.
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(NodeOf(parent)->children.size());
}

int DiskListModel::columnCount(const QModelIndex&) const {
  return std::max(1, static_cast<int>(headers_.size()));
}

QVariant DiskListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Node* node = NodeOf(index);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
      // Display, accessible and tooltip texts share the column's text. A column past the row's
      // texts reads empty.
      return index.column() < node->row.texts.size() ? node->row.texts[index.column()] : QString();
    case Qt::DecorationRole:
      return index.column() == 0 && !node->row.icon.isNull() ? QVariant(node->row.icon) : QVariant();
    case kTagRole:
      return node->row.tag;
    case kLevelRole:
      return node->level;
    case kNameRole:
      return node->row.name;
    default:
      return {};
  }
}

QVariant DiskListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= headers_.size()) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return headers_[section];
  return {};
}

CDiskListUI::CDiskListUI(QWidget* parent) : QTreeView(parent), model_(new DiskListModel(this)) {
  setModel(model_);
  setRootIsDecorated(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setExpandsOnDoubleClick(false);  // a double-click acts on the row instead
  setAllColumnsShowFocus(true);
  setIconSize(QSize(24, 24));
  header()->setStretchLastSection(false);
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { emit rowSelected(current); });
  // The index is moved to column 0, so handlers get the same row index whichever column was
  // clicked.
  connect(this, &QTreeView::doubleClicked, this,
          [this](const QModelIndex& index) { emit rowActivated(index.siblingAtColumn(0)); });
}

QModelIndex CDiskListUI::AddRow(const QModelIndex& parent, DiskListRow row, int before) {
  const QModelIndex added = model_->AddRow(parent, std::move(row), before);
  // A disk row starts expanded; rows beneath it follow their parent.
  if (!parent.isValid()) setExpanded(added, true);
  return added;
}

QVariant CDiskListUI::SelectedTag() const {
  // With single selection, the first selected row is the only one, and selectedRows reports it in
  // column 0.
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? QVariant() : model_->Tag(rows.first());
}

}  // namespace nuvarin::ui
