// Audio and video findings play in an installed media player (mpv, else
// ffplay), started and tracked here: video inside a window of the program
// (mpv's --wid), audio in the player's own small window. The player's status
// output tells when it has started playing. Only the players started here are
// ended, by their process ids: before the next preview and at exit.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nuvarin::preview {

struct PlayerProgram {
  std::string name;                       // looked up on PATH
  std::vector<std::string> videoArguments;  // "{wid}" is replaced by the window id
  std::vector<std::string> audioArguments;
  // Texts of which the first one seen in its output means "playing".
  std::vector<std::string> startSignals;
};

// mpv, then ffplay.
std::vector<PlayerProgram> DefaultPlayers();

class MediaPlayers {
 public:
  // `extraArguments` go after the program's own (the tests give the players'
  // null outputs there, so that they run without sound or display).
  explicit MediaPlayers(std::vector<PlayerProgram> programs = DefaultPlayers(),
                        std::vector<std::string> extraArguments = {});
  // Ends every player still running.
  ~MediaPlayers();
  MediaPlayers(const MediaPlayers&) = delete;
  MediaPlayers& operator=(const MediaPlayers&) = delete;

  // Called once per Play, from a watcher thread: true at the player's first
  // status output, false when it ended without one or none could be started.
  // Not called for a player ended through EndAll.
  using StartReport = std::function<void(bool started)>;

  // Starts the first player that can be started on `file`. Video goes into
  // window `windowId` when it is not 0. 0, or 2 when no player program could
  // be started (the report is then made with false before returning).
  int32_t Play(const std::filesystem::path& file, bool video, uint64_t windowId, StartReport report);
  // Ends every player started here and waits until they are gone.
  void EndAll();
  // Process ids of the players still running.
  std::vector<pid_t> Running() const;

 private:
  struct Player;
  void Watch(Player* player);
  std::vector<PlayerProgram> programs_;
  std::vector<std::string> extra_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<Player>> players_;
};

// The players of the program: ended before every preview and at exit.
MediaPlayers& ProgramPlayers();

}  // namespace nuvarin::preview
