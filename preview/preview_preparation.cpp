#include "preview/preview_preparation.h"

#include <algorithm>

#include "jobs/preview_job.h"
#include "platform/error_codes.h"
#include "preview/document_view.h"

namespace nuvarin::preview {

namespace {

// The job's data back into the result: the buffer returns to its owner.
void TakeBack(PreviewData& data, PreviewResult& result) {
  result.finding = data.item;
  result.media = data.media;
  result.audio = data.audio;
  result.document = data.document;
  result.pdf = data.pdf;
  result.extractResult = data.result;
  result.tempPath = data.outputPath;
  result.filled = std::min<uint32_t>(data.filled, static_cast<uint32_t>(data.buffer.size()));
  if (!data.buffer.empty()) result.buffer.swap(data.buffer);
}

}  // namespace

int PreparePreview(IFileRecoveryParse& engine, const FoundItem& item, PreviewResult& result, IJobView& view,
                   JobControl& control, MediaPlayers& players, uint32_t capacity) {
  capacity = std::min(capacity, kPreviewBufferSize);
  result.plan = PanelPlan{};
  result.converter.reset();
  result.filled = 0;

  PreviewData data;
  data.buffer.swap(result.buffer);
  // The file of an earlier preview held in this result; the job deletes it.
  data.outputPath = std::move(result.tempPath);
  result.tempPath.clear();

  PreviewJob job(view, control);
  job.SetPlayerStopper([&players] { players.EndAll(); });
  job.SetFinisher([&result](PreviewData& extracted, const std::function<bool()>& cancelled) -> int32_t {
    TakeBack(extracted, result);
    if (result.document) result.converter = CreateDocumentView(ExtensionOf(result.finding.Name()));
    FinishPreview(result, cancelled);
    if (cancelled()) {
      // The job removes the file; the result must not name it any longer.
      extracted.outputPath = result.tempPath;
      result.tempPath.clear();
      return kCancelCode;
    }
    return kOk;
  });
  const int code = job.Run(engine, item, data, capacity);
  if (!data.buffer.empty()) TakeBack(data, result);
  if (code != kJobFinished) {
    result.plan = PanelPlan{};
    result.converter.reset();
    result.tempPath.clear();
    result.filled = 0;
  }
  return code;
}

}  // namespace nuvarin::preview
