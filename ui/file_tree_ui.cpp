#include "ui/file_tree_ui.h"

#include <QItemSelectionModel>

namespace nuvarin::ui {

CFileTreeUI::CFileTreeUI(QWidget* parent) : QTreeView(parent) {
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setExpandsOnDoubleClick(true);  // a double-click opens or closes the node
}

void CFileTreeUI::setModel(QAbstractItemModel* model) {
  QTreeView::setModel(model);
  // A new model comes with a new selection model.
  if (selectionModel())
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { emit nodeSelected(current); });
}

}  // namespace nuvarin::ui
