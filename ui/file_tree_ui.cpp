#include "ui/file_tree_ui.h"

#include <QHeaderView>

namespace nuvarin::ui {

struct FileTreeModel::Node {
  Node* parent = nullptr;
  int row = 0;
  QString text;
  QIcon icon;
  QVariant data;
  Qt::CheckState state = Qt::Unchecked;
  // How many children are checked and how many half-checked, kept up to
  // date so that a change costs the depth of the tree, not its width.
  size_t checkedChildren = 0;
  size_t partialChildren = 0;
  std::vector<std::unique_ptr<Node>> children;

  Qt::CheckState StateFromChildren() const {
    if (children.empty()) return state;
    if (checkedChildren == children.size()) return Qt::Checked;
    if (checkedChildren > 0 || partialChildren > 0) return Qt::PartiallyChecked;
    return Qt::Unchecked;
  }
};

namespace {

// Adds (delta +1) or takes away (-1) one child in `state` from the counts.
void Count(size_t& checked, size_t& partial, Qt::CheckState state, int delta) {
  size_t* counter = state == Qt::Checked ? &checked : state == Qt::PartiallyChecked ? &partial : nullptr;
  if (!counter) return;
  if (delta > 0) {
    ++*counter;
  } else if (*counter > 0) {
    --*counter;
  }
}

}  // namespace

FileTreeModel::FileTreeModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {}

FileTreeModel::~FileTreeModel() = default;

FileTreeModel::Node* FileTreeModel::NodeOf(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return root_.get();
  return static_cast<Node*>(index.internalPointer());
}

QModelIndex FileTreeModel::IndexOf(const Node* node) const {
  if (!node || node == root_.get()) return {};
  return createIndex(node->row, 0, const_cast<Node*>(node));
}

QModelIndex FileTreeModel::AddNode(const QModelIndex& parent, const QString& text,
                                   const QIcon& icon, const QVariant& data) {
  Node* owner = NodeOf(parent);
  const int at = static_cast<int>(owner->children.size());
  beginInsertRows(IndexOf(owner), at, at);
  auto node = std::make_unique<Node>();
  node->parent = owner;
  node->row = at;
  node->text = text;
  node->icon = icon;
  node->data = data;
  Node* added = node.get();
  owner->children.push_back(std::move(node));
  endInsertRows();
  // The new unchecked child changes a checked parent into a half-checked one.
  if (owner != root_.get()) {
    const Qt::CheckState before = owner->state;
    owner->state = owner->StateFromChildren();
    if (owner->state != before) {
      const QModelIndex index = IndexOf(owner);
      emit dataChanged(index, index, {Qt::CheckStateRole});
      ChildChanged(owner->parent, before, owner->state);
    }
  }
  return IndexOf(added);
}

void FileTreeModel::Clear() {
  beginResetModel();
  root_->children.clear();
  root_->checkedChildren = root_->partialChildren = 0;
  endResetModel();
}

void FileTreeModel::SetText(const QModelIndex& index, const QString& text) {
  if (!index.isValid()) return;
  NodeOf(index)->text = text;
  emit dataChanged(index, index, {Qt::DisplayRole});
}

Qt::CheckState FileTreeModel::CheckState(const QModelIndex& index) const {
  return NodeOf(index)->state;
}

void FileTreeModel::SetSubtree(Node* node, Qt::CheckState state) {
  // Iterative, so that a deep folder tree cannot exhaust the stack.
  std::vector<Node*> stack{node};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    n->state = state;
    n->checkedChildren = state == Qt::Checked ? n->children.size() : 0;
    n->partialChildren = 0;
    if (n->children.empty()) continue;
    emit dataChanged(index(0, 0, IndexOf(n)),
                     index(static_cast<int>(n->children.size()) - 1, 0, IndexOf(n)),
                     {Qt::CheckStateRole});
    for (auto& child : n->children) stack.push_back(child.get());
  }
}

void FileTreeModel::ChildChanged(Node* parent, Qt::CheckState before, Qt::CheckState after) {
  while (parent && parent != root_.get()) {
    Count(parent->checkedChildren, parent->partialChildren, before, -1);
    Count(parent->checkedChildren, parent->partialChildren, after, +1);
    const Qt::CheckState old = parent->state;
    parent->state = parent->StateFromChildren();
    if (parent->state == old) return;
    const QModelIndex index = IndexOf(parent);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    before = old;
    after = parent->state;
    parent = parent->parent;
  }
  if (parent) {
    Count(parent->checkedChildren, parent->partialChildren, before, -1);
    Count(parent->checkedChildren, parent->partialChildren, after, +1);
  }
}

void FileTreeModel::SetCheckState(const QModelIndex& index, Qt::CheckState state) {
  if (!index.isValid() || index.model() != this) return;
  if (state == Qt::PartiallyChecked) state = Qt::Checked;
  Node* node = NodeOf(index);
  const Qt::CheckState before = node->state;
  if (before == state) return;
  SetSubtree(node, state);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  ChildChanged(node->parent, before, state);
  emit checkStateChanged(index, state);
}

QModelIndex FileTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* owner = NodeOf(parent);
  if (column != 0 || row < 0 || row >= static_cast<int>(owner->children.size())) return {};
  return createIndex(row, 0, owner->children[static_cast<size_t>(row)].get());
}

QModelIndex FileTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return IndexOf(NodeOf(child)->parent);
}

int FileTreeModel::rowCount(const QModelIndex& parent) const {
  return static_cast<int>(NodeOf(parent)->children.size());
}

int FileTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant FileTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Node* node = NodeOf(index);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return node->text;
    case Qt::DecorationRole:
      return node->icon.isNull() ? QVariant() : QVariant(node->icon);
    case Qt::CheckStateRole:
      return static_cast<int>(node->state);
    case kDataRole:
      return node->data;
    default:
      return {};
  }
}

bool FileTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid()) return false;
  SetCheckState(index, static_cast<Qt::CheckState>(value.toInt()));
  return true;
}

Qt::ItemFlags FileTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

CFileTreeUI::CFileTreeUI(QWidget* parent) : QTreeView(parent), model_(new FileTreeModel(this)) {
  setModel(model_);
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setExpandsOnDoubleClick(true);  // a double-click opens or closes the node
  setIconSize(QSize(16, 16));
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { emit nodeSelected(current); });
}

}  // namespace nuvarin::ui
