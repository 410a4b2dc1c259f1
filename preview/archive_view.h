// Archives: the entry list written by the helper program
// nuvarin-archive-list (libarchive), which lies beside the program and runs as
// a child process with a time limit.
#pragma once
#include "preview/document_view.h"

namespace nuvarin::preview {

inline constexpr char kArchiveLister[] = "nuvarin-archive-list";
// The line that starts the listing proper.
inline constexpr char kListingMarker[] = "-------------------";
// Listing text kept at most.
inline constexpr size_t kListingLimit = 1 << 20;

class CZIP : public IDocumentView {
 public:
  // `programFolder` holds the lister; by default the program's helper folder
  // (platform::HelperProgram).
  explicit CZIP(std::filesystem::path programFolder = {});
  // 0 with the listing from the dashed line on; 87 when the lister printed no
  // dashed line (nothing could be listed).
  int32_t Convert(const std::filesystem::path& input, std::string& text) override;

 private:
  std::filesystem::path lister_;
};

// The listing from the first line of 19 dashes on, taken out of a lister's
// output arriving in pieces; false while no marker has been seen.
class ListingFilter {
 public:
  void Add(std::string_view piece);
  bool Found() const { return found_; }
  std::string& Text() { return text_; }

 private:
  std::string pending_;
  std::string text_;
  bool found_ = false;
};

}  // namespace nuvarin::preview
