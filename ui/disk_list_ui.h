// The disk list: disk rows with their partition rows beneath, as a tree.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QStringList>
#include <QTreeView>
#include <QVariant>

#include <memory>
#include <vector>

namespace nuvarin::ui {

// One row of the disk list: a text per column, an icon in the first column,
// the caller's tag (for example which entry the row stands for) and an
// optional name by which the row can be found again ("ImageFile").
struct DiskListRow {
  QStringList texts;
  QIcon icon;
  QVariant tag;
  QString name;
};

// The rows as a tree model: the invisible root (level -1), disk rows (level
// 0) and partition rows (level 1). A row is appended as its parent's last
// child unless the caller names the row it goes before (a disk that arrives
// after an image was loaded goes above the image rows).
class DiskListModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  static constexpr int kTagRole = Qt::UserRole + 1;
  static constexpr int kLevelRole = Qt::UserRole + 2;
  static constexpr int kNameRole = Qt::UserRole + 3;

  explicit DiskListModel(QObject* parent = nullptr);
  ~DiskListModel() override;

  void SetHeaders(const QStringList& headers);
  // Adds `row` under `parent` (invalid: a top-level disk row) before the
  // child at `before`; appends when `before` is -1 or past the last child.
  QModelIndex AddRow(const QModelIndex& parent, DiskListRow row, int before = -1);
  // Removes the row with all rows beneath it, deepest first.
  void RemoveRow(const QModelIndex& index);
  void Clear();
  // Replaces a row's texts only (after a change of language).
  void SetTexts(const QModelIndex& index, const QStringList& texts);
  // Replaces a row's texts, icon and tag (its children stay).
  void UpdateRow(const QModelIndex& index, DiskListRow row);

  QVariant Tag(const QModelIndex& index) const;
  int Level(const QModelIndex& index) const;
  // The first row with this name, depth first; invalid when none.
  QModelIndex FindByName(const QString& name) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const Node* node, int column = 0) const;
  void RemoveChildren(Node* node);

  std::unique_ptr<Node> root_;
  QStringList headers_;
};

// The view: expanding and collapsing a disk row shows and hides its
// partition rows in their order; a new disk row starts expanded, and a row
// added beneath a collapsed row stays hidden until that row is expanded.
class CDiskListUI : public QTreeView {
  Q_OBJECT

 public:
  explicit CDiskListUI(QWidget* parent = nullptr);

  DiskListModel* Model() const { return model_; }
  QModelIndex AddRow(const QModelIndex& parent, DiskListRow row, int before = -1);
  void RemoveRow(const QModelIndex& index) { model_->RemoveRow(index); }
  // The tag of the selected row; invalid when nothing is selected.
  QVariant SelectedTag() const;

 signals:
  // A row became the current row (also by keyboard).
  void rowSelected(const QModelIndex& index);
  // A row was double-clicked.
  void rowActivated(const QModelIndex& index);

 private:
  DiskListModel* model_;
};

}  // namespace nuvarin::ui
