// The models of the result page over a ResultSet: the type tree (six groups,
// one node per file type, tri-state checks) and the file list (one row per
// listed finding, the check in the name column). Neither holds a copy of a
// finding; both stay fast with a million of them.
#pragma once
#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QIcon>
#include <functional>
#include <vector>

#include "ui/result_set.h"

namespace nuvarin::ui {

// Looks up a message text by key ("MSG0807"); the main window passes its
// language table.
using MessageLookup = std::function<QString(const char* key)>;

class TypeTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TypeTreeModel(ResultSet& results, QObject* parent = nullptr);

  // The texts' lookup; the nodes' texts change with it (another language).
  void SetMessages(MessageLookup messages);
  // Rebuilds after a search (the ResultSet was reset).
  void Rebuild();
  // The checks changed elsewhere (list, header box): repaint every node.
  void RefreshChecks();

  // Index of a type node (ResultSet::Nodes()), of a group; the node behind an index.
  QModelIndex NodeIndex(uint32_t node) const;
  QModelIndex GroupIndex(TypeGroup group) const;
  // kNoNode for a group index.
  uint32_t NodeAt(const QModelIndex& index) const;
  bool IsGroup(const QModelIndex& index) const;
  TypeGroup GroupAt(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // A node's or group's check box was changed by the user.
  void checksChanged();

 private:
  // Every group and node changed in these roles.
  void AllChanged(const QList<int>& roles);

  ResultSet& results_;
  MessageLookup messages_;
  std::vector<TypeGroup> visibleGroups_;
  std::vector<QIcon> nodeIcons_;
};

class FileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit FileListModel(ResultSet& results, QObject* parent = nullptr);

  // Texts of the header and of the Condition column; they change with it.
  void SetMessages(MessageLookup messages);
  // The listing of the ResultSet changed (node, filter, order): reset.
  void Relist();
  // The checks changed elsewhere: repaint the check column.
  void RefreshChecks();
  Row RowAt(const QModelIndex& index) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Raw values for tests and delegates.
  static constexpr int kRowRole = Qt::UserRole + 1;

 signals:
  // A row's check box was changed by the user.
  void checksChanged();

 private:
  QIcon IconOf(Row row) const;
  // "Good", "Overwritten 42%", ...; `explained`: what it means (tool tip).
  QString ConditionText(const FindingState& state, bool explained) const;
  ResultSet& results_;
  MessageLookup messages_;
  mutable std::vector<QIcon> nodeIcons_;
  mutable QIcon folderIcon_;
};

Qt::CheckState ToQt(CheckState state);

}  // namespace nuvarin::ui
