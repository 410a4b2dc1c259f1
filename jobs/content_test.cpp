/*
 * Lowercases an extension in a stack buffer and looks for it among the signature catalogue's rows.
 */
#include "jobs/content_test.h"

#include "signature/catalogue.h"

namespace nuvarin {

bool HasContentTest(std::string_view extension) {
  // Rejecting empty extensions and ones over eight characters keeps lower within its eight bytes.
  if (extension.empty() || extension.size() > 8) return false;
  char lower[8];
  for (size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(lower, extension.size());
  for (const CatalogueRow& row : CatalogueRows())
    if (row.extension != nullptr && key == row.extension) return true;
  return false;
}

}  // namespace nuvarin
