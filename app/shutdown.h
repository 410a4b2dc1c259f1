// What the program leaves behind at exit.
#pragma once

#include <filesystem>

#include "preview/preview_presenter.h"

namespace nuvarin::app {

// Ends the media players and helper programs this program started (only
// those, by their process ids), then deletes the preview's temporary video
// "tmp.avi" in `scanLogFolder`. Runs after the main window is gone.
void CleanUpAtExit(const std::filesystem::path& scanLogFolder,
                   preview::MediaPlayers& players = preview::ProgramPlayers());

}  // namespace nuvarin::app
