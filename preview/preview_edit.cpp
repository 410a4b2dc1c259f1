#include "preview/preview_edit.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QToolButton>
#include <algorithm>

#include "preview/byte_dump.h"
#include "preview/hex_view.h"

namespace nuvarin::preview {

namespace {
const QUrl kPictureUrl(QStringLiteral("nuvarin-preview:picture"));
}  // namespace

PreviewEdit::PreviewEdit(QWidget* parent) : QTextBrowser(parent) {
  setObjectName(QStringLiteral("PreviewEdit"));
  setOpenLinks(false);
  setUndoRedoEnabled(false);

  hex_ = new HexView(this);
  hex_->setObjectName(QStringLiteral("HexView"));
  hex_->hide();

  // The player's window lives alone in a holder: a native window makes its
  // siblings native too, and the panel's own controls are to stay plain.
  videoHolder_ = new QWidget(this);
  videoHolder_->setObjectName(QStringLiteral("VideoArea"));
  videoHolder_->hide();
  video_ = new QWidget(videoHolder_);
  video_->setObjectName(QStringLiteral("VideoSurface"));
  video_->setAttribute(Qt::WA_NativeWindow);
  video_->setAttribute(Qt::WA_DontCreateNativeAncestors);
  QPalette black = video_->palette();
  black.setColor(QPalette::Window, Qt::black);
  video_->setPalette(black);
  video_->setAutoFillBackground(true);

  hexButton_ = new QToolButton(this);
  hexButton_->setObjectName(QStringLiteral("HexBtn"));
  hexButton_->setCheckable(true);
  hexButton_->setFocusPolicy(Qt::StrongFocus);
  hexButton_->hide();
  connect(hexButton_, &QToolButton::toggled, this, &PreviewEdit::SetHexShown);
}

void PreviewEdit::Reset(Mode mode) {
  mode_ = mode;
  clear();
  SetTopSpace(0);
  picture_ = QImage();
  shownSize_ = QSize();
  note_.clear();
  hex_->hide();
  hex_->SetBytes({});
  hexButton_->blockSignals(true);
  hexButton_->setChecked(false);
  hexButton_->blockSignals(false);
  hexButton_->hide();
  videoHolder_->hide();
  LayOutOverlays();
}

void PreviewEdit::ClearPreview() { Reset(Mode::kEmpty); }

void PreviewEdit::SetTopSpace(int space) {
  QTextFrameFormat frame = document()->rootFrame()->frameFormat();
  const qreal top = document()->documentMargin() + space;
  if (frame.topMargin() == top) return;
  frame.setTopMargin(top);
  document()->rootFrame()->setFrameFormat(frame);
}

void PreviewEdit::ShowNote(const QString& text) {
  Reset(Mode::kNote);
  note_ = text;
  RenderNote();
}

void PreviewEdit::RenderNote() {
  clear();
  QTextCursor cursor(document());
  QTextBlockFormat format;
  format.setAlignment(Qt::AlignHCenter);
  // A short note sits in the middle of the panel, not at its top. The
  // layout leaves out the top margin of a document's first block, so the
  // space goes above the whole text, as the top margin of the root frame.
  const int space = std::max(0, viewport()->height() / 2 - 2 * fontMetrics().lineSpacing());
  format.setTopMargin(space);
  cursor.setBlockFormat(format);
  SetTopSpace(space);
  cursor.insertText(note_);
}

void PreviewEdit::ShowPicture(const QImage& picture) {
  Reset(Mode::kPicture);
  picture_ = picture;
  RenderPicture();
}

void PreviewEdit::RenderPicture() {
  clear();
  if (picture_.isNull()) return;
  const int margin = static_cast<int>(document()->documentMargin()) * 2 + 4;
  QSize room(std::max(16, viewport()->width() - margin), std::max(16, viewport()->height() - margin));
  // Fitted into the panel; small pictures keep their size.
  QImage shown = picture_;
  if (picture_.width() > room.width() || picture_.height() > room.height()) {
    shown = picture_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  shownSize_ = shown.size();
  document()->addResource(QTextDocument::ImageResource, kPictureUrl, shown);
  QTextCursor cursor(document());
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  cursor.setBlockFormat(centred);
  QTextImageFormat image;
  image.setName(kPictureUrl.toString());
  image.setWidth(shown.width());
  image.setHeight(shown.height());
  cursor.insertImage(image);
}

void PreviewEdit::ShowText(const QString& text) {
  Reset(Mode::kText);
  setPlainText(text);
}

void PreviewEdit::ShowDump(std::vector<uint8_t> bytes) {
  Reset(Mode::kDump);
  QString text = TextDump(bytes.data(), std::min(bytes.size(), kDumpTextBytes));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  setPlainText(text);
  hex_->SetBytes(std::move(bytes));
  hexButton_->show();
  LayOutOverlays();
}

bool PreviewEdit::HexShown() const { return mode_ == Mode::kDump && hex_->isVisible(); }

void PreviewEdit::SetHexShown(bool shown) {
  if (mode_ != Mode::kDump) shown = false;
  hex_->setVisible(shown);
  hexButton_->blockSignals(true);
  hexButton_->setChecked(shown);
  hexButton_->blockSignals(false);
  LayOutOverlays();
}

WId PreviewEdit::ShowVideoSurface() {
  Reset(Mode::kVideo);
  LayOutOverlays();
  videoHolder_->show();
  return video_->winId();
}

void PreviewEdit::LayOutOverlays() {
  // A dump keeps a strip above its text for the Hex button, so that the
  // button never covers bytes of the dump or of the hex view.
  const QSize button = hexButton_->sizeHint();
  const int strip = mode_ == Mode::kDump ? button.height() + 6 : 0;
  if (viewportMargins().top() != strip) setViewportMargins(0, strip, 0, 0);
  const QRect area = contentsRect();
  hex_->setGeometry(area.adjusted(0, strip, 0, 0));
  videoHolder_->setGeometry(area);
  video_->setGeometry(QRect(QPoint(0, 0), area.size()));
  // The hex view brings its own scroll bar; the text's would only cover it.
  const bool hexShown = mode_ == Mode::kDump && !hex_->isHidden();
  setVerticalScrollBarPolicy(hexShown ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  const int bar = hexShown ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  hexButton_->setGeometry(area.right() - bar - button.width() - 3, area.top() + 3, button.width(), button.height());
  hexButton_->raise();
}

void PreviewEdit::resizeEvent(QResizeEvent* event) {
  QTextBrowser::resizeEvent(event);
  LayOutOverlays();
  if (mode_ == Mode::kPicture) RenderPicture();
  if (mode_ == Mode::kNote) RenderNote();
}

}  // namespace nuvarin::preview
