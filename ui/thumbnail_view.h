// The file list as a grid of thumbnails: the same model, selection and checks
// as the details view, each finding drawn as its picture (or its type's icon,
// or a broken-picture icon when it cannot be decoded) with its check box, name
// and size under it. Thumbnails are made off the user-interface thread
// (preview/thumbnail_loader.h) for what is visible and a page ahead, and kept
// in a cache of bounded size from which the least recently used go first.
#pragma once
#include <QCache>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>
#include <filesystem>
#include <memory>
#include <unordered_set>
#include <vector>

#include "ui/result_models.h"
#include "ui/result_set.h"

class QTimer;

namespace nuvarin::preview {
class ThumbnailLoader;
}

namespace nuvarin::ui {

// The cache's bound: what the thumbnails of the visible pages take many
// times over, well below what a desktop can spare.
inline constexpr qsizetype kThumbnailCacheBytes = qsizetype{200} << 20;

class CThumbnailView;

class ThumbnailDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ThumbnailDelegate(CThumbnailView* view);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  // The check box's place in a cell at `cell`.
  static QRect CheckRect(const QRect& cell);

 private:
  CThumbnailView* view_;
};

class CThumbnailView : public QListView {
  Q_OBJECT
 public:
  // `helperFolder`: where the picture helper is (empty: the program's).
  CThumbnailView(ResultSet& results, FileListModel* model, QWidget* parent = nullptr, int workers = 2,
                 const std::filesystem::path& helperFolder = {});
  ~CThumbnailView() override;

  // New results: the cache is emptied, running work dropped.
  void Reset();
  // Drops what is queued and waits for the workers to leave the engines.
  void StopAndWait();

  // What the delegate draws for `row`: the thumbnail (null when there is
  // none yet, or none to make), and whether the picture is broken.
  QImage Thumbnail(Row row) const;
  bool Broken(Row row) const { return broken_.count(row) > 0; }
  bool Pending(Row row) const;
  // Positions in the list drawn since the last request (the delegate notes
  // them).
  void NoteDrawn(Row position) const;
  // Thumbnails in the cache, and the bytes they take.
  qsizetype CachedCount() const { return cache_.count(); }
  qsizetype CachedBytes() const { return cache_.totalCost(); }
  uint64_t Made() const;
  preview::ThumbnailLoader& Loader() { return *loader_; }

 signals:
  // A thumbnail arrived (tests and the benchmark wait on it).
  void thumbnailReady(quint64 row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void RequestDrawn();
  void Arrived(quint64 row, const QImage& image);

  ResultSet& results_;
  FileListModel* model_;
  std::unique_ptr<preview::ThumbnailLoader> loader_;
  QCache<Row, QImage> cache_;
  std::unordered_set<Row> broken_;
  mutable std::vector<Row> drawn_;
  mutable std::unordered_set<Row> wanted_;  // asked for and not back yet
  QTimer* request_;
  uint32_t generation_ = 0;
};

}  // namespace nuvarin::ui
