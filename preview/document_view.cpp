/*
 * Maps a file name's extension to the converter that previews it: ExtensionOf takes the extension,
 * DocumentKindOf finds the first extension list that holds it, and CreateDocumentView makes the
 * matching IDocumentView subclass.
 */
#include "preview/document_view.h"

#include "platform/text.h"
#include "preview/archive_view.h"
#include "preview/office_converters.h"
#include "preview/pdf_view.h"
#include "storage/file_type_groups.h"

namespace nuvarin::preview {

const char* const kWordList = "*.doc|*.dot|*.docx|*.dotx|*.docm|*.dotm|*.rtf|*.odt";
const char* const kPowerPointList = "*.ppt|*.pptx|*.pptm|*.pps|*.ppsx|*.ppsm|*.odp";
const char* const kExcelList = "*.xls|*.xlsx|*.xlsm|*.csv|*.odc|*.vsd|*.vsdm|*.vsdx|*.pub|*.mpp|*.ics|*.vcf|*.msg";
const char* const kPdfList = "*.pdf";
const char* const kArchiveViewList =
    "*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso";

std::string ExtensionOf(std::string_view name) {
  // The last dot counts, so "backup.tar.gz" gives "gz" and "report.DOCX" gives "docx"; a name
  // ending in a dot gives an empty extension.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return platform::AsciiLower(name.substr(dot + 1));
}

DocumentKind DocumentKindOf(std::string_view extension) {
  if (extension.empty()) return DocumentKind::kNone;
  struct Row {
    const char* const* list;
    DocumentKind kind;
  };
  // Checked in this order and the first list that holds the extension wins, so an extension in two
  // lists gets the earlier kind.
  static const Row kRows[] = {{&kWordList, DocumentKind::kWord},
                              {&kPowerPointList, DocumentKind::kPowerPoint},
                              {&kExcelList, DocumentKind::kExcel},
                              {&kPdfList, DocumentKind::kPdf},
                              {&kArchiveViewList, DocumentKind::kArchive}};
  for (const Row& row : kRows) {
    if (ListHasExtension(*row.list, extension)) return row.kind;
  }
  return DocumentKind::kNone;
}

std::unique_ptr<IDocumentView> CreateDocumentView(std::string_view extension) {
  switch (DocumentKindOf(extension)) {
    case DocumentKind::kWord:
      return std::make_unique<CWord>();
    case DocumentKind::kPowerPoint:
      return std::make_unique<CPPT>();
    case DocumentKind::kExcel:
      return std::make_unique<CExcel>();
    case DocumentKind::kPdf:
      return std::make_unique<CPDF>();
    case DocumentKind::kArchive:
      return std::make_unique<CZIP>();
    // An empty extension, or one in no list such as "txt", ends here and gives null: no converter.
    case DocumentKind::kNone:
      break;
  }
  return nullptr;
}

}  // namespace nuvarin::preview
