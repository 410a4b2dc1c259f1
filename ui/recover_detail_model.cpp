/*
 * Keeps failures and successes in two vectors and presents them as one two-column table. Rows 0 to
 * failures-1 are failures, read from the back of their vector. The rest are written files in the
 * order they were added. Each Add method announces exactly the row it inserts, so attached views
 * update only that row.
 */
#include "ui/recover_detail_model.h"

#include <QColor>

#include "ui/common_texts.h"

namespace nuvarin::ui {

void RecoverDetailModel::SetHeaders(const QString& path, const QString& result) {
  headers_[kPath] = path;
  headers_[kResult] = result;
  emit headerDataChanged(Qt::Horizontal, 0, 1);
}

void RecoverDetailModel::AddFailure(const QString& path, const QString& message) {
  // A new failure is always row 0. Pushing to the back of failures_ and reading it in reverse
  // keeps this insert cheap.
  beginInsertRows(QModelIndex(), 0, 0);
  failures_.push_back(Row{path, message});
  endInsertRows();
}

void RecoverDetailModel::AddSuccess(const QString& path) {
  // rowCount is read before the push, so the new success lands after every existing row, failures
  // included.
  const int row = rowCount();
  beginInsertRows(QModelIndex(), row, row);
  written_.push_back(path);
  endInsertRows();
}

int RecoverDetailModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(failures_.size() + written_.size());
}

int RecoverDetailModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant RecoverDetailModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const size_t row = static_cast<size_t>(index.row());
  const bool failed = row < failures_.size();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
      if (failed) {
        // Reversed index: with 3 failures, row 0 maps to failures_[2], the newest.
        const Row& r = failures_[failures_.size() - 1 - row];
        return index.column() == kPath ? r.path : r.result;
      }
      // With 3 failures, row 3 is written_[0]; its result column is SuccessText().
      return index.column() == kPath ? written_[row - failures_.size()] : SuccessText();
    case Qt::ForegroundRole:
      if (failed) return QColor(0xFF, 0x00, 0x00);
      return {};
    case Qt::TextAlignmentRole:
      if (index.column() == kResult) return int(Qt::AlignCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant RecoverDetailModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only the two horizontal sections filled by SetHeaders have text; every other request is empty.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1) return {};
  return headers_[section];
}

}  // namespace nuvarin::ui
