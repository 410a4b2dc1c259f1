/*
 * Renders page one of a PDF to a PNG with pdftoppm as a child process, then moves it onto the
 * picture path; both files are removed first, and a failed or cancelled run removes what it wrote.
 */
#include "preview/pdf_view.h"

#include <system_error>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "preview/child_process.h"

namespace nuvarin::preview {

namespace fs = std::filesystem;

CPDF::CPDF()
    : IDocumentView(kHelperTimeLimit),
      prefix_(platform::ScanLogRoot() / "pdf"),
      picture_(platform::ScanLogRoot() / "tmp.jpg") {}

int32_t CPDF::Convert(const fs::path& input, std::string& text) {
  text.clear();
  std::error_code ec;
  // With -singlefile, pdftoppm writes exactly the prefix plus ".png".
  fs::path written = prefix_;
  written += ".png";
  // Whatever an earlier page left must not pass for this one.
  fs::remove(written, ec);
  fs::remove(picture_, ec);
  if (!fs::is_regular_file(input, ec)) return kErrFileNotFound;
  platform::CreateFolders(prefix_.parent_path());

  ChildOptions options;
  options.arguments = {"pdftoppm", "-f", "1", "-l", "1", "-png", "-singlefile", "-scale-to",
                       std::to_string(kPdfPageSide), fs::absolute(input, ec).string(), prefix_.string()};
  // 1 << 30 bytes caps the renderer at 1 GiB.
  options.memoryLimit = uint64_t{1} << 30;
  RunLimits limits;
  limits.timeLimit = timeLimit_;
  limits.cancelled = cancelled_;
  limits.outputLimit = 16 * 1024;
  RunResult run = RunChild(options, limits);
  if (run.startError != kOk) return run.startError;
  // A missing file makes file_size set `ec` and return the all-ones value rather than 0, so `ec`
  // is checked as well.
  if (run.cancelled || !run.Succeeded() || fs::file_size(written, ec) == 0 || ec) {
    // A renderer that failed or was ended may have left half a picture.
    fs::remove(written, ec);
    return run.cancelled ? kCancelCode : kErrInvalidParameter;
  }
  fs::rename(written, picture_, ec);
  if (ec) {
    fs::remove(written, ec);
    return ErrnoToCode(ec.value());
  }
  return kOk;
}

}  // namespace nuvarin::preview
