/*
 * Draws a byte buffer as hex dump lines in a scroll area, formatting each line on demand with
 * HexDump. The vertical scroll bar counts lines rather than pixels, so its value is the first line
 * drawn; SetBytes and resizes recompute the ranges, and paintEvent formats only the lines that fit
 * the viewport.
 */
#include "preview/hex_view.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "preview/byte_dump.h"

namespace nuvarin::preview {

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setFocusPolicy(Qt::StrongFocus);
  // The vertical value is a line index, so a single step scrolls one line.
  verticalScrollBar()->setSingleStep(1);
}

void HexView::SetBytes(std::vector<uint8_t> bytes) {
  bytes_ = std::move(bytes);
  verticalScrollBar()->setValue(0);
  UpdateScrollBars();
  viewport()->update();
}

// Rounds up: with 16 bytes a line, 33 bytes give 3 lines and an empty buffer gives none.
size_t HexView::LineCount() const { return (bytes_.size() + kHexLine - 1) / kHexLine; }

size_t HexView::TopLine() const { return static_cast<size_t>(verticalScrollBar()->value()); }

QString HexView::LineText(size_t line) const {
  if (line >= LineCount()) return {};
  size_t from = line * kHexLine;
  // The last line may hold fewer bytes; `from` is passed so the offset column shows the position
  // in the whole buffer.
  QString text = HexDump(bytes_.data() + from, std::min(kHexLine, bytes_.size() - from), from);
  text.chop(1);  // the line break
  return text;
}

// Never 0, since UpdateScrollBars divides by it.
int HexView::LineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

void HexView::UpdateScrollBars() {
  int visible = std::max(1, viewport()->height() / LineHeight());
  auto lines = static_cast<int>(std::min<size_t>(LineCount(), INT32_MAX));
  // The maximum keeps the last full page on screen: 100 lines with 30 visible give a range of 0 to
  // 70.
  verticalScrollBar()->setRange(0, std::max(0, lines - visible));
  verticalScrollBar()->setPageStep(visible);
  // Eighty digit widths stand for the width of a drawn line when setting the horizontal range.
  int width = fontMetrics().horizontalAdvance(QString(80, QLatin1Char('0')));
  horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
}

void HexView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void HexView::keyPressEvent(QKeyEvent* event) {
  QScrollBar* bar = verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_Home:
      bar->setValue(bar->minimum());
      break;
    case Qt::Key_End:
      bar->setValue(bar->maximum());
      break;
    default:
      QAbstractScrollArea::keyPressEvent(event);  // arrows and pages scroll
      return;
  }
}

void HexView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), palette().base());
  painter.setPen(palette().text().color());
  const int height = LineHeight();
  const int ascent = fontMetrics().ascent();
  const int left = 4 - horizontalScrollBar()->value();
  size_t line = TopLine();
  for (int y = 0; y < viewport()->height() && line < LineCount(); y += height, ++line) {
    painter.drawText(left, y + ascent, LineText(line));
  }
}

}  // namespace nuvarin::preview
