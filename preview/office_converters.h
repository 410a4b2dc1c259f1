// The office converters: word-processor files, presentations and
// spreadsheets, each read through LibreOffice (office_runner.h).
#pragma once
#include "preview/document_view.h"

namespace nuvarin::preview {

// The first 2048 characters of the document's text.
class CWord : public IDocumentView {
 public:
  CWord() : IDocumentView(kOfficeTimeLimit) {}
  int32_t Convert(const std::filesystem::path& input, std::string& text) override;
};

// The text of every shape with text on the first 20 slides, a line a shape.
class CPPT : public IDocumentView {
 public:
  CPPT() : IDocumentView(kOfficeTimeLimit) {}
  int32_t Convert(const std::filesystem::path& input, std::string& text) override;
};

// The displayed text of the first 10 x 10 cells of the sheet the file opens
// with, row by row, one after the other.
class CExcel : public IDocumentView {
 public:
  CExcel() : IDocumentView(kOfficeTimeLimit) {}
  int32_t Convert(const std::filesystem::path& input, std::string& text) override;
};

inline constexpr size_t kWordCharacters = 2048;
inline constexpr int kSlideLimit = 20;
inline constexpr int kCellRows = 10;
inline constexpr int kCellColumns = 10;

}  // namespace nuvarin::preview
