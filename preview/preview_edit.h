// PreviewEdit: the read-only panel that shows one finding: a centred note, a
// picture scaled to the panel, a document's text, or the text dump of its
// bytes with a "Hex" button that switches to the hex view of the same bytes.
// A video plays in a window of its own laid over the panel (the player draws
// into it). The panel only shows; what to show is decided with the
// preparation (preview_result.h) and the presenter (preview_presenter.h).
#pragma once
#include <QImage>
#include <QTextBrowser>
#include <cstdint>
#include <vector>

class QToolButton;

namespace nuvarin::preview {

class HexView;

// Bytes of a dump shown as text at most (the hex view shows all of them).
inline constexpr size_t kDumpTextBytes = 1 << 20;

class PreviewEdit : public QTextBrowser {
  Q_OBJECT

 public:
  enum class Mode { kEmpty, kNote, kPicture, kText, kDump, kVideo };

  explicit PreviewEdit(QWidget* parent = nullptr);

  void ClearPreview();
  void ShowNote(const QString& text);
  void ShowPicture(const QImage& picture);
  void ShowText(const QString& text);
  void ShowDump(std::vector<uint8_t> bytes);
  // The window a video player draws into, laid over the panel and shown.
  WId ShowVideoSurface();

  Mode CurrentMode() const { return mode_; }
  bool HexShown() const;
  void SetHexShown(bool shown);
  QToolButton* HexButton() const { return hexButton_; }
  HexView* Hex() const { return hex_; }
  QWidget* VideoSurface() const { return video_; }
  bool VideoShown() const { return mode_ == Mode::kVideo && videoHolder_->isVisible(); }
  // The picture as decoded, and as it is drawn now (fitted to the panel).
  const QImage& Picture() const { return picture_; }
  QSize ShownPictureSize() const { return shownSize_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Reset(Mode mode);
  void LayOutOverlays();
  void RenderPicture();
  void RenderNote();
  // Space above the text, beyond the document's own margin.
  void SetTopSpace(int space);

  Mode mode_ = Mode::kEmpty;
  QToolButton* hexButton_;
  HexView* hex_;
  QWidget* videoHolder_;
  QWidget* video_;
  QImage picture_;
  QSize shownSize_;
  QString note_;
};

}  // namespace nuvarin::preview
