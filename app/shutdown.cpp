#include "app/shutdown.h"

#include <system_error>

#include "preview/child_process.h"

namespace nuvarin::app {

void CleanUpAtExit(const std::filesystem::path& scanLogFolder, preview::MediaPlayers& players) {
  // Players first: a player still reading "tmp.avi" is gone before the file.
  players.EndAll();
  preview::EndAllChildren();
  std::error_code ec;
  std::filesystem::remove(scanLogFolder / "tmp.avi", ec);
}

}  // namespace nuvarin::app
