// The folder view of the result page: the original folder tree of each
// scanned volume (lost folders included), read from the engine's folder
// relation as nodes are opened. A folder's files are listed in the file list
// with the same check marks as in the type view; a folder's own check box
// checks the files directly in it that the search found (by the mouse, by
// Space, or through the accessibility bus) and shows their state.
#pragma once
#include <QAbstractItemModel>
#include <QIcon>
#include <memory>
#include <vector>

#include "jobs/job_target.h"
#include "ui/result_set.h"

namespace nuvarin::ui {

class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit FolderTreeModel(QObject* parent = nullptr);
  ~FolderTreeModel() override;

  // The scanned targets, one top node each, with the name to show.
  void SetTargets(const std::vector<std::pair<JobTarget*, QString>>& targets);
  // The checks of the findings the folders hold (null: no check boxes).
  void SetResults(ResultSet* results) { results_ = results; }
  // The checks changed elsewhere: repaint the folders' boxes.
  void RefreshChecks();
  // The files directly in the folder of `index` (read from its engine).
  std::vector<FoundItem> Files(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // A folder's check box was changed by the user.
  void checksChanged();

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  // The rows of the search results directly in the folder (read once).
  const std::vector<Row>& RowsIn(Node* node) const;
  std::vector<FoundItem> Read(const Node* node) const;
  std::unique_ptr<Node> root_;
  ResultSet* results_ = nullptr;
  QIcon folderIcon_;
  QIcon driveIcon_;
};

}  // namespace nuvarin::ui
