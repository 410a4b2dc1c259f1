// The preview job: one finding extracted by its engine into a temporary file
// of the scan-log folder ("tmp.jpg" for pictures, "tmp.avi" for audio and
// video, documents under their own name) or into a memory buffer, with
// progress and cancel. Showing the result (players, converters, pictures) is
// the preview panel's work, after the job.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "jobs/job_control.h"
#include "jobs/job_reporter.h"
#include "jobs/job_view.h"
#include "storage/found_item.h"
#include "storage/recovery_engine.h"

namespace nuvarin {

constexpr uint32_t kPreviewBufferBytes = 20u << 20;  // 20 MiB
constexpr uint32_t kMediaReleaseWaitMs = 1000;       // for a player to let go of "tmp.avi"

// The prepared preview of one finding (the preview panel's result holds
// one). Keep it across previews: the next preview deletes the file the
// previous one wrote.
struct PreviewData {
  FoundItem item{};
  std::filesystem::path outputPath;  // the temporary file; empty when the bytes are in `buffer`
  std::vector<uint8_t> buffer;       // at least the capacity given to Run
  uint32_t filled = 0;               // bytes of `buffer` that hold the finding's data
  bool media = false;                // audio or video: played by a player
  bool audio = false;
  bool document = false;             // converted for display (office files, PDF, archives)
  bool pdf = false;
  int32_t result = 0;                // the engine's PreviewItem result (0, an error, kCancelCode)
};

class PreviewJob {
 public:
  PreviewJob(IJobView& view, JobControl& control) : report_(view, control) {}
  // Ends the players this program started (preview/ supplies it); called
  // before every extraction, so that "tmp.avi" is free to be rewritten.
  void SetPlayerStopper(std::function<void()> stop) { stopPlayers_ = std::move(stop); }
  // The slow part of showing a finding, run on the worker after a successful
  // extraction and before the job ends (the panel's converter run, a picture
  // decoded): given the data and a poll that turns true once the job is
  // cancelled. kCancelCode from it closes the job as cancelled, with the
  // temporary file removed.
  using Finisher = std::function<int32_t(PreviewData& data, const std::function<bool()>& cancelled)>;
  void SetFinisher(Finisher finish) { finish_ = std::move(finish); }

  // Extracts `item` through `engine` into `data`: the item copied, the flags
  // set by the extension's group, the players ended (and a wait of
  // kMediaReleaseWaitMs for audio and video), the previous output file
  // deleted, then PreviewItem with a buffer of `capacity` bytes, then the
  // finisher (also after an extraction error). kJobCancelled after a cancel
  // (no temporary file is left), else kJobFinished, also after an extraction
  // error (data.result tells it).
  int Run(IFileRecoveryParse& engine, const FoundItem& item, PreviewData& data,
          uint32_t capacity = kPreviewBufferBytes);

 private:
  static int32_t OnProgress(void* context, int32_t percent, int32_t errorCode);
  JobReporter report_;
  std::function<void()> stopPlayers_;
  Finisher finish_;
};

// The flags of a finding named `name`: audio and media for the audio list,
// media for the video list, document for the documents previews convert, pdf
// for ".pdf".
void SetPreviewFlags(std::string_view name, PreviewData& data);

}  // namespace nuvarin
