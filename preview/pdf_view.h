// PDF files: the first page rendered to a picture by Poppler's pdftoppm, run
// as a child process. The picture is written under the prefix "pdf" in the
// scan-log folder and then moved to "tmp.jpg" there, which the panel shows.
#pragma once
#include "preview/document_view.h"

namespace nuvarin::preview {

class CPDF : public IDocumentView {
 public:
  CPDF();
  // 0 with the page in PagePicture(); 87 when nothing was rendered (no
  // picture is left behind then, neither a new nor an old one).
  int32_t Convert(const std::filesystem::path& input, std::string& text) override;
  // ScanLog/"tmp.jpg".
  const std::filesystem::path& PagePicture() const { return picture_; }

 private:
  std::filesystem::path prefix_;   // ScanLog/"pdf"
  std::filesystem::path picture_;  // ScanLog/"tmp.jpg"
};

// The longer side of a rendered page, in pixels.
inline constexpr int kPdfPageSide = 1600;

}  // namespace nuvarin::preview
