// Preparing one finding for the panel.
//
// PreparePreview runs on the preparation window's worker thread: the preview
// job of jobs/ (flags by the file's group, the players of this program ended
// and, for audio and video, a second's wait before "tmp.avi" is rewritten,
// the earlier output deleted, the engine's extraction with progress and
// cancel), then the slow part of showing it (a document's converter, a
// picture decoded in its helper), so that the user-interface thread only puts
// `result.plan` on screen (PreviewPresenter::Show). The view hears the
// preview stage, its progress and, last, OnFinished with the close code.
#pragma once
#include <cstdint>

#include "jobs/job_control.h"
#include "jobs/job_view.h"
#include "preview/media_player.h"
#include "preview/preview_result.h"
#include "storage/found_item.h"
#include "storage/recovery_engine.h"

namespace nuvarin::preview {

// kJobFinished: `result` holds the finding, its flags, the temporary file or
// the bytes kept in memory, and the plan of what to show (also after an
// extraction error: extractResult tells it). kJobCancelled: nothing to show,
// no temporary file is left. A result kept from an earlier preview may be
// given again: the file it names is deleted before the extraction.
// `capacity` is the size of the memory buffer (at most kPreviewBufferSize).
int PreparePreview(IFileRecoveryParse& engine, const FoundItem& item, PreviewResult& result, IJobView& view,
                   JobControl& control, MediaPlayers& players = ProgramPlayers(),
                   uint32_t capacity = kPreviewBufferSize);

}  // namespace nuvarin::preview
