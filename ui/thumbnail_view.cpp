/*
 * Shows the results as a grid of thumbnails. The delegate paints each cell and notes which list
 * positions it drew. A zero-interval single-shot timer then gathers those positions into one
 * RequestDrawn call per paint pass. That call asks the loader for the visible rows plus as many
 * again after them. Finished images come back through Arrived as a queued signal and go into a
 * cost-bounded cache, or into the broken set when they could not be made. A generation number in
 * every key lets Reset discard work that was asked for under earlier results.
 */
#include "ui/thumbnail_view.h"

#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

#include "preview/preview_driver.h"
#include "preview/thumbnail_loader.h"
#include "storage/finding_condition.h"

namespace nuvarin::ui {

namespace {

constexpr int kPadding = 6;
constexpr int kCheckSize = 18;

// The cache and the loader know a thumbnail by its row and the results it
// belongs to, so that one made for earlier results is never shown.
quint64 KeyOf(uint32_t generation, Row row) { return (quint64{generation} << 32) | quint64{row}; }

// Built once on first use; when the icon theme has no "image-missing", the style's warning icon is
// used instead.
QIcon BrokenPicture() {
  static const QIcon icon = QIcon::fromTheme(QStringLiteral("image-missing"),
                                             QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
  return icon;
}

}  // namespace

ThumbnailDelegate::ThumbnailDelegate(CThumbnailView* view) : QStyledItemDelegate(view), view_(view) {}

QRect ThumbnailDelegate::CheckRect(const QRect& cell) {
  return QRect(cell.left() + kPadding, cell.top() + kPadding, kCheckSize, kCheckSize);
}

// The width is the thumbnail side, padding on both sides and 8 more pixels; the height also adds a
// 4-pixel gap and two text lines, one for the name and one for the size.
QSize ThumbnailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const int line = option.fontMetrics.height();
  return QSize(preview::kThumbnailSide + 2 * kPadding + 8,
               kPadding + preview::kThumbnailSide + 4 + 2 * line + kPadding);
}

void ThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  // Text, icon and check indicator are cleared because this delegate draws all three itself.
  opt.text.clear();
  opt.icon = QIcon();
  opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
  const bool selected = opt.state & QStyle::State_Selected;
  if (selected) {
    // A tint of the selection colour with a frame of it: the picture stays
    // as it is and the text reads in the normal colour.
    QColor tint = opt.palette.color(QPalette::Highlight);
    painter->save();
    painter->setPen(QPen(tint, 2));
    tint.setAlpha(48);
    painter->setBrush(tint);
    // The rect is inset by 1.5 so that the 2-pixel pen stays inside the cell.
    painter->drawRoundedRect(QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    painter->restore();
  }

  const QRect cell = option.rect;
  // `row` is the finding's row in the results, taken from kRowRole, while `index.row()` is its
  // position in the list; NoteDrawn needs the position, and the cache and the sets need the row.
  const Row row = static_cast<Row>(index.data(FileListModel::kRowRole).toULongLong());
  view_->NoteDrawn(static_cast<Row>(index.row()));
  const int side = preview::kThumbnailSide;
  const QRect box(cell.left() + (cell.width() - side) / 2, cell.top() + kPadding, side, side);
  const QImage picture = view_->Thumbnail(row);
  if (!picture.isNull()) {
    // The picture is fitted into the square box keeping its aspect ratio but never enlarged; for
    // example, with a side of 128, a 300x150 picture is shown as 128x64 and moved down by 32 to
    // centre it.
    const QSize shown = picture.size().scaled(box.size(), Qt::KeepAspectRatio).boundedTo(picture.size());
    const QRect target(box.left() + (side - shown.width()) / 2, box.top() + (side - shown.height()) / 2,
                       shown.width(), shown.height());
    painter->drawImage(target, picture);
  } else {
    const bool broken = view_->Broken(row);
    // Without a picture, a half-size icon is drawn in the box's centre, shown disabled while a
    // thumbnail is still on its way.
    const QIcon icon = broken ? BrokenPicture() : index.data(Qt::DecorationRole).value<QIcon>();
    const int iconSide = side / 2;
    const QRect place(box.left() + (side - iconSide) / 2, box.top() + (side - iconSide) / 2, iconSide, iconSide);
    icon.paint(painter, place, Qt::AlignCenter,
               view_->Pending(row) ? QIcon::Disabled : QIcon::Normal);
  }

  // The check box over the picture's corner.
  QStyleOptionViewItem check = opt;
  check.rect = CheckRect(cell);
  // Focus is dropped from the check's state; any state other than Checked, partial included, is
  // drawn as Off.
  check.state = check.state & ~QStyle::State_HasFocus;
  const auto state = index.data(Qt::CheckStateRole).value<Qt::CheckState>();
  check.state |= state == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
  style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, opt.widget);

  // The name and the size under the picture.
  painter->save();
  painter->setPen(opt.palette.color(QPalette::Text));
  const int line = opt.fontMetrics.height();
  QRect text(cell.left() + 2, box.bottom() + 4, cell.width() - 4, line);
  painter->drawText(text, Qt::AlignHCenter | Qt::AlignVCenter,
                    opt.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, text.width()));
  text.translate(0, line);
  painter->drawText(text, Qt::AlignHCenter | Qt::AlignVCenter,
                    index.siblingAtColumn(static_cast<int>(Column::kSize)).data().toString());
  painter->restore();
  if (opt.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(opt);
    focus.rect = cell.adjusted(1, 1, -1, -1);
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, opt.widget);
  }
}

bool ThumbnailDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
  // A click on the check box toggles it, as in the details view.
  if (event->type() != QEvent::MouseButtonRelease) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  // Only a left-button release inside the check box's rect is taken; anything else returns false
  // and is left to the view's normal handling.
  if (mouse->button() != Qt::LeftButton || !CheckRect(option.rect).contains(mouse->position().toPoint())) return false;
  const auto state = index.data(Qt::CheckStateRole).value<Qt::CheckState>();
  return model->setData(index, state == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

CThumbnailView::CThumbnailView(ResultSet& results, FileListModel* model, QWidget* parent, int workers,
                               const std::filesystem::path& helperFolder)
    : QListView(parent), results_(results), model_(model) {
  loader_ = std::make_unique<preview::ThumbnailLoader>(workers, helperFolder);
  cache_.setMaxCost(kThumbnailCacheBytes);
  setModel(model_);
  setModelColumn(0);
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setWrapping(true);
  setUniformItemSizes(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSpacing(4);
  setItemDelegate(new ThumbnailDelegate(this));
  verticalScrollBar()->setSingleStep(24);
  // Every NoteDrawn restarts this timer, so a whole paint pass turns into a single RequestDrawn
  // once control returns to the event loop.
  request_ = new QTimer(this);
  request_->setSingleShot(true);
  request_->setInterval(0);
  connect(request_, &QTimer::timeout, this, &CThumbnailView::RequestDrawn);
  // Queued, so Arrived always runs in the view's thread through the event loop, whichever thread
  // emits `ready`.
  connect(loader_.get(), &preview::ThumbnailLoader::ready, this, &CThumbnailView::Arrived, Qt::QueuedConnection);
}

// Members declared after `loader_` (cache and sets) would otherwise be destroyed before it;
// resetting it first ends the loader while they still exist.
CThumbnailView::~CThumbnailView() { loader_.reset(); }

uint64_t CThumbnailView::Made() const { return loader_->Made(); }

void CThumbnailView::Reset() {
  StopAndWait();
  // Raising the generation makes Arrived drop any image keyed under the old one, even one already
  // queued.
  ++generation_;
  cache_.clear();
  broken_.clear();
  wanted_.clear();
  drawn_.clear();
  viewport()->update();
}

void CThumbnailView::StopAndWait() {
  loader_->DropAndWait();
  wanted_.clear();
}

QImage CThumbnailView::Thumbnail(Row row) const {
  const QImage* image = cache_.object(row);
  return image ? *image : QImage();
}

bool CThumbnailView::Pending(Row row) const { return wanted_.count(row) > 0; }

void CThumbnailView::NoteDrawn(Row position) const {
  drawn_.push_back(position);
  request_->start();
}

void CThumbnailView::RequestDrawn() {
  if (drawn_.empty()) return;
  // Example: drawn positions 10 to 19 give first 10 and last 19, so the requests run up to 19 + 10
  // = 29; with 25 findings listed, `ahead` is cut to 24.
  const auto [low, high] = std::minmax_element(drawn_.begin(), drawn_.end());
  const int first = static_cast<int>(*low);
  const int last = static_cast<int>(*high);
  drawn_.clear();
  const auto& listed = results_.Listed();
  const int count = static_cast<int>(listed.size());
  // What is visible, then as many rows again after it.
  const int ahead = std::min(count - 1, last + (last - first + 1));
  std::vector<preview::ThumbnailRequest> requests;
  // `wanted_` is rebuilt from this batch alone, so Pending reflects only what was just asked for.
  wanted_.clear();
  for (int position = first; position <= ahead && position < count; ++position) {
    const Row row = listed[static_cast<size_t>(position)];
    if (cache_.contains(row) || broken_.count(row)) continue;
    const FindingView f = results_.At(row);
    // Folders, names without a thumbnail type, and findings with no target or no engine are never
    // requested; they keep their type's icon.
    if (f.item.isFolder || !preview::HasThumbnail(f.item.Name()) || !f.target || !f.target->engine) continue;
    preview::ThumbnailRequest request;
    request.key = KeyOf(generation_, row);
    request.item = f.item;
    request.engine = f.target->engine.get();
    requests.push_back(request);
    wanted_.insert(row);
  }
  loader_->Want(std::move(requests));
}

void CThumbnailView::Arrived(quint64 key, const QImage& image) {
  // An image keyed under an older generation belongs to earlier results and is ignored; the low 32
  // bits hold the row.
  if (static_cast<uint32_t>(key >> 32) != generation_) return;
  const Row row = static_cast<Row>(key & 0xffffffffu);
  wanted_.erase(row);
  if (image.isNull()) {
    broken_.insert(row);
  } else {
    // The cache owns the copy and counts its bytes as cost, at least 1, evicting least recently
    // used entries once kThumbnailCacheBytes is exceeded.
    cache_.insert(row, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
  }
  viewport()->update();
  emit thumbnailReady(row);
}

void CThumbnailView::keyPressEvent(QKeyEvent* event) {
  // Space toggles the current finding's check, as in the details view.
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && currentIndex().isValid()) {
    const QModelIndex index = currentIndex();
    const auto state = index.data(Qt::CheckStateRole).value<Qt::CheckState>();
    model_->setData(index, state == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    return;
  }
  QListView::keyPressEvent(event);
}

}  // namespace nuvarin::ui
