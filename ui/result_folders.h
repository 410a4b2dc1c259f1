// The folder view of the result page: the original folder tree of each
// scanned volume (lost folders included), read from the engine's folder
// relation as nodes are opened. A folder's files are listed in the file list
// with the same check marks as in the type view.
#pragma once
#include <QAbstractItemModel>
#include <QIcon>
#include <memory>
#include <vector>

#include "jobs/job_target.h"

namespace nuvarin::ui {

class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit FolderTreeModel(QObject* parent = nullptr);
  ~FolderTreeModel() override;

  // The scanned targets, one top node each, with the name to show.
  void SetTargets(const std::vector<std::pair<JobTarget*, QString>>& targets);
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
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  std::vector<FoundItem> Read(const Node* node) const;
  std::unique_ptr<Node> root_;
  QIcon folderIcon_;
  QIcon driveIcon_;
};

}  // namespace nuvarin::ui
