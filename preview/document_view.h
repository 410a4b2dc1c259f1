// Document converters: each turns an extracted document into something the
// preview panel can show (the first text of a word-processor file, the first
// cells of a spreadsheet, the text of the first slides, a picture of a PDF's
// first page, the entry list of an archive). The formats are never parsed
// here: real programs made for them run as separate processes with a time
// limit, so that a hostile file can neither crash nor hang the program.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nuvarin::preview {

// Time a converter gives its helper program before ending it.
inline constexpr std::chrono::milliseconds kOfficeTimeLimit{45000};
inline constexpr std::chrono::milliseconds kHelperTimeLimit{15000};

class IDocumentView {
 public:
  // 0 on success with the preview text in `text` (UTF-8; the PDF converter
  // writes a picture file instead and leaves `text` empty); 87 when the
  // conversion produced nothing, or another error code.
  virtual int32_t Convert(const std::filesystem::path& input, std::string& text) = 0;
  virtual ~IDocumentView() = default;

  // Polled while the helper runs; true ends it (Convert then returns -9527).
  void SetCancel(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
  void SetTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }

 protected:
  explicit IDocumentView(std::chrono::milliseconds limit) : timeLimit_(limit) {}
  std::function<bool()> cancelled_;
  std::chrono::milliseconds timeLimit_;
};

enum class DocumentKind { kNone, kWord, kPowerPoint, kExcel, kPdf, kArchive };

// Extension lists, searched in this order.
extern const char* const kWordList;
extern const char* const kPowerPointList;
extern const char* const kExcelList;
extern const char* const kPdfList;
extern const char* const kArchiveViewList;

// Lower-cased text after the last "." of a file name; empty without a dot.
std::string ExtensionOf(std::string_view name);
// The converter kind of an extension (lower case, without the dot).
DocumentKind DocumentKindOf(std::string_view extension);
// The converter for an extension, or null when no converter handles it.
std::unique_ptr<IDocumentView> CreateDocumentView(std::string_view extension);

}  // namespace nuvarin::preview
