// A tree whose nodes carry tri-state check boxes: checking a node checks
// everything beneath it, and each node above shows whether all, some or none
// of what lies beneath it is checked.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QTreeView>
#include <QVariant>

#include <memory>
#include <vector>

namespace nuvarin::ui {

class FileTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  static constexpr int kDataRole = Qt::UserRole + 1;

  explicit FileTreeModel(QObject* parent = nullptr);
  ~FileTreeModel() override;

  // Appends a node as the last child of `parent` (invalid: a top node),
  // unchecked. The nodes above it are recomputed from their children (a
  // checked parent becomes half-checked, or unchecked when this is its only
  // child).
  QModelIndex AddNode(const QModelIndex& parent, const QString& text, const QIcon& icon = {},
                      const QVariant& data = {});
  void Clear();
  void SetText(const QModelIndex& index, const QString& text);

  Qt::CheckState CheckState(const QModelIndex& index) const;
  // Sets the node and every node beneath it to `state` (a half state counts
  // as checked), recomputes the nodes above it and emits checkStateChanged
  // for `index`. Nothing when the node already has that state.
  void SetCheckState(const QModelIndex& index, Qt::CheckState state);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // The user (or SetCheckState) changed this node's check box; the nodes
  // beneath and above it have their new states already.
  void checkStateChanged(const QModelIndex& index, Qt::CheckState state);

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const Node* node) const;
  void SetSubtree(Node* node, Qt::CheckState state);
  void ChildChanged(Node* parent, Qt::CheckState before, Qt::CheckState after);

  std::unique_ptr<Node> root_;
};

class CFileTreeUI : public QTreeView {
  Q_OBJECT

 public:
  explicit CFileTreeUI(QWidget* parent = nullptr);

  FileTreeModel* Model() const { return model_; }

 signals:
  // A node became the current node (click or keyboard).
  void nodeSelected(const QModelIndex& index);

 private:
  FileTreeModel* model_;
};

}  // namespace nuvarin::ui
