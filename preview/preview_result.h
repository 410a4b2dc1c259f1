// PreviewResult: one finding prepared for the preview panel. The preparation
// fills it on a worker thread: the engine's extraction (into a temporary file
// of the scan-log folder or the 20 MiB buffer), then the slow part of showing
// it (the converter of a document, the decoding of a picture), so that the
// panel on the user-interface thread only puts the outcome on screen.
#pragma once
#include <QImage>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "preview/document_view.h"
#include "storage/found_item.h"

namespace nuvarin::preview {

inline constexpr uint32_t kPreviewBufferSize = 0x1400000;  // 20 MiB
// Bytes of a document's file shown when its converter fails.
inline constexpr size_t kDocumentDumpBytes = 8192;
// The longest side of a decoded picture; the panel scales it further.
inline constexpr int kPictureSide = 2048;

// What the panel shows for a prepared finding.
enum class PanelKind {
  kNothing,  // the preparation failed or was cancelled: the panel stays empty
  kNote,     // a centred note (noteKey of the "Messages" texts)
  kPicture,  // picture
  kText,     // a converter's text, left-aligned
  kDump,     // the text dump of `dump` (the hex view shows the same bytes)
  kMedia,    // audio or video: the player plays the temporary file
};

struct PanelPlan {
  PanelKind kind = PanelKind::kNothing;
  const char* noteKey = "";
  QImage picture;
  std::string text;           // UTF-8
  std::vector<uint8_t> dump;  // the bytes of a dump
};

class PreviewResult {
 public:
  PreviewResult();
  // Frees the buffer and deletes the temporary file, unless it is media (the
  // player may still be playing it).
  ~PreviewResult();
  PreviewResult(const PreviewResult&) = delete;
  PreviewResult& operator=(const PreviewResult&) = delete;

  FoundItem finding{};
  // kPreviewBufferSize bytes; the preparation lends it to the preview job.
  std::vector<uint8_t> buffer;
  uint32_t filled = 0;
  std::filesystem::path tempPath;
  bool media = false;
  bool audio = false;
  bool document = false;
  bool pdf = false;
  std::unique_ptr<IDocumentView> converter;

  // The extraction's result (the engine's code; -9527 when cancelled).
  int32_t extractResult = -1;
  // What the panel is to show, set by FinishPreview.
  PanelPlan plan;
};

// The panel's note for a folder row (MSG0904).
PanelPlan FolderPlan();

// After the extraction: runs the converter of a document, decodes a picture
// (or a PDF's first page) in a helper process and sets `result.plan`.
// `cancelled` is polled while a helper runs; a cancel leaves the plan empty.
void FinishPreview(PreviewResult& result, const std::function<bool()>& cancelled);

// Decodes a picture file in the helper process nuvarin-picture (found in
// `helperFolder`, by default the program's helper folder), no larger
// than `side`; a null image when it cannot be decoded (also a picture of at
// most 2 x 2 pixels, which is what an undecodable file often yields).
QImage DecodePicture(const std::filesystem::path& file, bool cameraRaw, int side,
                     const std::function<bool()>& cancelled, const std::filesystem::path& helperFolder = {});

// Camera RAW extensions, whose embedded preview picture is shown.
bool IsCameraRaw(std::string_view extension);

inline constexpr char kPictureHelper[] = "nuvarin-picture";

}  // namespace nuvarin::preview
