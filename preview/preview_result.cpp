/*
 * Holds one finding's preview data and turns it into a PanelPlan off the user-interface thread.
 * FinishPreview picks the plan from what the extraction left. Media with a temporary file plays as
 * it is, and bytes kept in memory become a dump. A document goes through its converter and gives
 * text, a PDF page picture, or a dump of its first bytes on failure. Any other temporary file is
 * decoded as a picture by DecodePicture in a separate helper process, and the destructor deletes a
 * non-media temporary file.
 */
#include "preview/preview_result.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "preview/child_process.h"
#include "preview/office_runner.h"
#include "preview/pdf_view.h"
#include "storage/file_type_groups.h"

namespace nuvarin::preview {

namespace fs = std::filesystem;

PreviewResult::PreviewResult() : buffer(kPreviewBufferSize) {}

PreviewResult::~PreviewResult() {
  if (!media && !tempPath.empty()) {
    std::error_code ec;
    fs::remove(tempPath, ec);
  }
}

PanelPlan FolderPlan() {
  PanelPlan plan;
  plan.kind = PanelKind::kNote;
  plan.noteKey = "MSG0904";
  return plan;
}

bool IsCameraRaw(std::string_view extension) {
  static const char kRawList[] =
      "*.nef|*.nrw|*.crw|*.cr2|*.sr2|*.arw|*.srf|*.k25|*.kdc|*.dcr|*.raf|*.mef|*.mos|*.x3f|*.orf|*.erf|*.pef|*.mrw|"
      "*.dng|*.raw";
  return ListHasExtension(kRawList, extension);
}

QImage DecodePicture(const fs::path& file, bool cameraRaw, int side, const std::function<bool()>& cancelled,
                     const fs::path& helperFolder) {
  std::error_code ec;
  ScratchFolder scratch(fs::temp_directory_path(ec));
  // With no scratch folder or no regular input file, the result is a null image and the helper
  // never runs.
  if (!scratch.Ok() || !fs::is_regular_file(file, ec)) return {};
  fs::path out = scratch.Path() / "picture.png";
  ChildOptions options;
  const fs::path helper = helperFolder.empty() ? platform::HelperProgram(kPictureHelper) : helperFolder / kPictureHelper;
  options.arguments = {helper.string(), fs::absolute(file, ec).string(), out.string(),
                       std::to_string(side)};
  if (cameraRaw) options.arguments.push_back("raw");
  // The helper runs with a 3 GiB memory limit, an offscreen Qt platform, the shared helper time
  // limit, the caller's cancel poll and 16 KiB of output.
  options.memoryLimit = uint64_t{3} << 30;
  options.environment = {"QT_QPA_PLATFORM=offscreen"};
  RunLimits limits;
  limits.timeLimit = kHelperTimeLimit;
  limits.cancelled = cancelled;
  limits.outputLimit = 16 * 1024;
  if (!RunChild(options, limits).Succeeded()) return {};
  // Our own PNG, written by the helper.
  QImage image(QString::fromStdString(out.string()), "PNG");
  // A picture is refused only when both sides are at most 2: a 2 x 2 result is null, while a 3 x 2
  // one is kept.
  if (image.width() <= 2 && image.height() <= 2) return {};
  return image;
}

namespace {

std::vector<uint8_t> FirstBytes(const fs::path& path, size_t count) {
  std::vector<uint8_t> bytes(count);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // Shrinks to what was actually read: a shorter or unopenable file gives fewer bytes, possibly
  // none.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

PanelPlan PicturePlan(QImage image) {
  PanelPlan plan;
  if (image.isNull()) {
    plan.kind = PanelKind::kNote;
    plan.noteKey = "MSG0905";
  } else {
    plan.kind = PanelKind::kPicture;
    plan.picture = std::move(image);
  }
  return plan;
}

PanelPlan DumpPlan(std::vector<uint8_t> bytes) {
  PanelPlan plan;
  plan.kind = PanelKind::kDump;
  plan.dump = std::move(bytes);
  return plan;
}

}  // namespace

void FinishPreview(PreviewResult& result, const std::function<bool()>& cancelled) {
  result.plan = PanelPlan{};
  // The converter is taken out of the result, so it is destroyed on every return below and the
  // result no longer holds it.
  std::unique_ptr<IDocumentView> converter = std::move(result.converter);
  if (result.extractResult == kCancelCode) return;
  auto isCancelled = [&] { return cancelled && cancelled(); };
  std::string extension = ExtensionOf(result.finding.Name());

  if (result.media && !result.tempPath.empty()) {
    result.plan.kind = PanelKind::kMedia;
  } else if (result.tempPath.empty()) {
    // The fill count is clamped to the buffer, so a count beyond the buffer's size dumps the whole
    // buffer and nothing past it.
    const size_t filled = std::min<size_t>(result.filled, result.buffer.size());
    // An extraction that failed before any byte arrived has nothing to show.
    if (result.extractResult != kOk && filled == 0) return;
    result.plan = DumpPlan(std::vector<uint8_t>(result.buffer.begin(), result.buffer.begin() + filled));
  } else if (converter) {
    converter->SetCancel(cancelled);
    std::string text;
    int32_t rc = converter->Convert(result.tempPath, text);
    if (rc == kCancelCode || isCancelled()) return;
    if (rc != kOk) {
      result.plan = DumpPlan(FirstBytes(result.tempPath, kDocumentDumpBytes));
    } else if (result.pdf) {
      // This default page path is replaced by the page picture when the converter is a CPDF.
      fs::path page = platform::ScanLogRoot() / "tmp.jpg";
      if (auto* pdf = dynamic_cast<CPDF*>(converter.get())) page = pdf->PagePicture();
      result.plan = PicturePlan(DecodePicture(page, false, kPictureSide, cancelled));
    } else {
      result.plan.kind = PanelKind::kText;
      result.plan.text = std::move(text);
    }
  } else {
    result.plan = PicturePlan(DecodePicture(result.tempPath, IsCameraRaw(extension), kPictureSide, cancelled));
  }
  // A cancel seen after the work is done still leaves the plan empty.
  if (isCancelled()) result.plan = PanelPlan{};
}

}  // namespace nuvarin::preview
