// The hex view of a finding's bytes: a line per 16 bytes (offset, the bytes in
// hex, the same bytes as characters). Only the visible lines are drawn, so a
// full 20 MiB buffer scrolls as easily as a small file.
#pragma once
#include <QAbstractScrollArea>
#include <cstdint>
#include <vector>

namespace nuvarin::preview {

class HexView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit HexView(QWidget* parent = nullptr);
  void SetBytes(std::vector<uint8_t> bytes);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // The text of line `line` as drawn.
  QString LineText(size_t line) const;
  size_t LineCount() const;
  // First line shown.
  size_t TopLine() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void UpdateScrollBars();
  int LineHeight() const;
  std::vector<uint8_t> bytes_;
};

}  // namespace nuvarin::preview
