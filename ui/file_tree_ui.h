// The tree view of the result page's two trees, the file types and the
// folders. Their models keep the check boxes (a node checked checks what lies
// beneath it; a node above shows whether all, some or none of it is checked);
// the view shows them, reports the node that becomes current by click or
// keyboard, and opens or closes a node on a double-click.
#pragma once

#include <QTreeView>

namespace nuvarin::ui {

class CFileTreeUI : public QTreeView {
  Q_OBJECT

 public:
  explicit CFileTreeUI(QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;

 signals:
  // A node became the current node (click, keyboard or the model's reset).
  void nodeSelected(const QModelIndex& index);
};

}  // namespace nuvarin::ui
