/*
 * Extracts one finding for display. Run clears the result, sizes the buffer and sets the type
 * flags from the name, then reports a stage. It stops any players (waiting longer for audio and
 * video) and deletes the previous output file before the engine's PreviewItem runs with OnProgress
 * as its callback. The finisher then runs on the same thread. A cancel at the check, from the
 * engine or from the finisher removes any output file and sets `filled` to 0.
 */
#include "jobs/preview_job.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/text.h"
#include "storage/file_type_groups.h"

namespace fs = std::filesystem;

namespace nuvarin {

void SetPreviewFlags(std::string_view name, PreviewData& data) {
  // Every flag is cleared first, so a name without an extension ends with all four false rather
  // than keeping the previous preview's flags.
  data.media = data.audio = data.document = data.pdf = false;
  const std::string ext = platform::AsciiLower(NameExtension(name));
  if (ext.empty()) return;
  // Audio sets both flags and video only `media`: for example, "Song.MP3" is lowered to "mp3" and,
  // if the audio list holds it, marks audio and media.
  if (ListHasExtension(GroupList(FileGroup::kAudio), ext)) data.audio = data.media = true;
  if (ListHasExtension(GroupList(FileGroup::kVideo), ext)) data.media = true;
  if (ListHasExtension(kPreviewDocumentList, ext)) data.document = true;
  // `pdf` needs `document` as well, so "pdf" must also be in the document list.
  data.pdf = data.document && ext == "pdf";
}

int32_t PreviewJob::OnProgress(void* context, int32_t percent, int32_t /*errorCode*/) {
  // The context is the `this` passed to PreviewItem, and the reporter's answer goes back to the
  // engine unchanged.
  auto* self = static_cast<PreviewJob*>(context);
  JobProgress p;
  p.percent = percent;
  return self->report_.Progress(p);
}

int PreviewJob::Run(IFileRecoveryParse& engine, const FoundItem& item, PreviewData& data, uint32_t capacity) {
  data.item = item;
  data.result = 0;
  // A larger buffer of an earlier preview is used as it is: `filled` limits
  // the extraction to `capacity` bytes.
  if (data.buffer.size() < capacity) {
    data.buffer.assign(capacity, 0);
    data.buffer.shrink_to_fit();
  }
  // `filled` is both input and output: PreviewItem gets the capacity and leaves the byte count it
  // wrote.
  data.filled = capacity;
  const std::string name(item.Name());
  SetPreviewFlags(name, data);

  JobStage stage;
  stage.job = JobKind::kPreview;
  stage.path = name;
  report_.Stage(stage);

  if (stopPlayers_) stopPlayers_();
  if (data.media) std::this_thread::sleep_for(std::chrono::milliseconds(kMediaReleaseWaitMs));

  std::error_code ec;
  if (!data.outputPath.empty()) {
    fs::remove(data.outputPath, ec);
    data.outputPath.clear();
  }
  // A cancel seen here stops the job before the engine is asked for anything.
  if (report_.Check() != 0) {
    data.result = kCancelCode;
    data.filled = 0;
    return report_.Finish(kJobCancelled);
  }

  data.result = engine.PreviewItem(&data.item, data.outputPath, data.buffer.data(), data.filled,
                                    &PreviewJob::OnProgress, this);
  // This caps a count larger than the buffer, so readers of `filled` never pass the vector's end.
  if (data.filled > data.buffer.size()) data.filled = static_cast<uint32_t>(data.buffer.size());
  bool cancelled = data.result == kCancelCode;
  if (!cancelled && finish_) {
    JobControl& control = report_.Control();
    // The poll refers to the reporter's control and is valid only during the finisher call.
    const std::function<bool()> poll = [&control] { return control.Cancelled(); };
    // A cancel that arrives while the finisher runs also counts, even if the finisher returns
    // normally.
    cancelled = finish_(data, poll) == kCancelCode || control.Cancelled();
    if (cancelled) data.result = kCancelCode;
  }
  if (cancelled) {
    // The engines remove a half-written file themselves; a cancel must never
    // leave one behind, whatever the engine did.
    if (!data.outputPath.empty()) fs::remove(data.outputPath, ec);
    data.outputPath.clear();
    data.filled = 0;
    return report_.Finish(kJobCancelled);
  }
  return report_.Finish(kJobFinished);
}

}  // namespace nuvarin
