/*
 * CZIP runs the lister as a time-limited, cancellable child and streams its output through a
 * ListingFilter. The filter drops everything before the first dashed marker and keeps at most
 * kListingLimit bytes from the marker on.
 */
#include "preview/archive_view.h"

#include <algorithm>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "preview/child_process.h"

namespace nuvarin::preview {

namespace fs = std::filesystem;

void ListingFilter::Add(std::string_view piece) {
  if (found_) {
    // Once the marker is found, appends are cut so text_ never passes kListingLimit; later output
    // is dropped.
    text_.append(piece.substr(0, kListingLimit - std::min(kListingLimit, text_.size())));
    return;
  }
  // The marker may straddle two pieces: keep a tail of the text before it.
  pending_.append(piece);
  size_t at = pending_.find(kListingMarker);
  if (at == std::string::npos) {
    // The marker is 19 dashes (sizeof also counts the terminating zero), so 18 kept characters are
    // the longest possible unfinished marker.
    size_t keep = sizeof(kListingMarker) - 2;
    if (pending_.size() > keep) pending_.erase(0, pending_.size() - keep);
    return;
  }
  found_ = true;
  text_ = pending_.substr(at, kListingLimit);
  pending_.clear();
}

CZIP::CZIP(fs::path programFolder)
    : IDocumentView(kHelperTimeLimit),
      lister_(programFolder.empty() ? platform::HelperProgram(kArchiveLister) : programFolder / kArchiveLister) {}

int32_t CZIP::Convert(const fs::path& input, std::string& text) {
  text.clear();
  std::error_code ec;
  if (!fs::is_regular_file(input, ec)) return kErrFileNotFound;
  ListingFilter filter;
  ChildOptions options;
  options.arguments = {lister_.string(), "l", input.string()};
  RunLimits limits;
  limits.timeLimit = timeLimit_;
  limits.cancelled = cancelled_;
  limits.sink = [&filter](std::string_view piece) { filter.Add(piece); };
  RunResult run = RunChild(options, limits);
  if (run.startError != kOk) return run.startError;
  if (run.cancelled) return kCancelCode;
  // No marker means the lister listed nothing, whatever its exit status.
  if (!filter.Found()) return kErrInvalidParameter;
  text = std::move(filter.Text());
  return kOk;
}

}  // namespace nuvarin::preview
