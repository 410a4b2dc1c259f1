// The detail list of the recover window: one row per written file with its
// result. A failed file's row goes to the top (newest failure first, in red),
// a successful file's row to the end, so that failures are seen first however
// long the list grows. Both insertions are cheap: a recovery may write a
// million files.
#pragma once
#include <QAbstractTableModel>
#include <QString>

#include <vector>

namespace nuvarin::ui {

class RecoverDetailModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kPath = 0, kResult = 1 };

  explicit RecoverDetailModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  void SetHeaders(const QString& path, const QString& result);
  // A failed file: inserted at the top.
  void AddFailure(const QString& path, const QString& message);
  // A written file: appended with the language's word for success.
  void AddSuccess(const QString& path);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    QString path;
    QString result;
  };

  std::vector<Row> failures_;   // oldest first; shown newest first
  std::vector<QString> written_;
  QString headers_[2];
};

}  // namespace nuvarin::ui
