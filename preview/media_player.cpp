/*
 * Starts a media player child per preview and follows each with a watcher thread. Play tries the
 * programs in order until one starts and hands the Player to Watch, which drains its output, looks
 * for a start text and reports once. Play and EndAll share lock_ and players_: Play joins and
 * drops players whose watcher has set done, and EndAll marks every player as ending, signals it
 * and joins all watchers.
 */
#include "preview/media_player.h"

#include <signal.h>

#include <algorithm>
#include <chrono>

#include "platform/error_codes.h"
#include "preview/child_process.h"

namespace nuvarin::preview {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::vector<PlayerProgram> DefaultPlayers() {
  // mpv prints this status line once it plays; the "%" is the start signal.
  const std::string status = "--term-status-msg=A: ${time-pos} / ${duration} (${percent-pos}%)";
  // The video arguments embed the player in the program's window through {wid}; the audio
  // arguments instead force a 420x120 window of the player's own.
  PlayerProgram mpv{"mpv",
                    {"--wid={wid}", "--keep-open=no", "--no-input-terminal", status},
                    {"--force-window=immediate", "--geometry=420x120", "--keep-open=no", "--no-input-terminal", status},
                    {"%"}};
  // ffplay's status line starts with the clock and the kind of sync.
  PlayerProgram ffplay{"ffplay",
                       {"-hide_banner", "-stats"},
                       {"-hide_banner", "-stats", "-x", "420", "-y", "120"},
                       {"M-A:", "A-V:", "M-V:"}};
  return {mpv, ffplay};
}

struct MediaPlayers::Player {
  ChildProcess child;
  pid_t pid = -1;
  std::vector<std::string> signals;
  StartReport report;
  // Set by EndAll before it signals, so the watcher makes no report for a player ended on purpose.
  std::atomic<bool> ending{false};
  std::atomic<bool> done{false};
  std::thread watcher;
};

MediaPlayers::MediaPlayers(std::vector<PlayerProgram> programs, std::vector<std::string> extraArguments)
    : programs_(std::move(programs)), extra_(std::move(extraArguments)) {}

MediaPlayers::~MediaPlayers() { EndAll(); }

void MediaPlayers::Watch(Player* player) {
  bool started = false;
  std::string seen;
  std::string piece;
  while (player->child.ReadSome(piece, milliseconds(100))) {
    if (piece.empty() || started) {
      piece.clear();  // keep draining: a full pipe would stall the player
      continue;
    }
    seen += piece;
    piece.clear();
    started = std::any_of(player->signals.begin(), player->signals.end(),
                          [&](const std::string& s) { return seen.find(s) != std::string::npos; });
    if (started) {
      if (!player->ending && player->report) player->report(true);
      seen.clear();
    } else if (seen.size() > 256) {
      // Only the tail is kept, so a start text split between two reads still matches while memory
      // stays bounded: 300 unmatched bytes shrink to their last 64.
      seen.erase(0, seen.size() - 64);
    }
  }
  // The output has ended; this waits in 200 ms steps until the child itself has exited and been
  // reaped.
  while (!player->child.WaitExit(milliseconds(200))) {
  }
  if (!started && !player->ending && player->report) player->report(false);
  // Set last, so a player seen as done has no report pending and its thread is about to return.
  player->done = true;
}

int32_t MediaPlayers::Play(const fs::path& file, bool video, uint64_t windowId, StartReport report) {
  std::lock_guard<std::mutex> guard(lock_);
  // Players that have ended on their own are forgotten.
  for (auto it = players_.begin(); it != players_.end();) {
    if ((*it)->done) {
      (*it)->watcher.join();
      it = players_.erase(it);
    } else {
      ++it;
    }
  }
  for (const PlayerProgram& program : programs_) {
    ChildOptions options;
    options.arguments.push_back(program.name);
    for (const std::string& arg : video ? program.videoArguments : program.audioArguments) {
      size_t at = arg.find("{wid}");
      if (at == std::string::npos) {
        options.arguments.push_back(arg);
      } else if (windowId != 0) {
        // For example "--wid={wid}" with window 12345 becomes "--wid=12345"; with window 0 such an
        // argument is dropped.
        options.arguments.push_back(arg.substr(0, at) + std::to_string(windowId) + arg.substr(at + 5));
      }
    }
    options.arguments.insert(options.arguments.end(), extra_.begin(), extra_.end());
    options.arguments.push_back(file.string());
    auto player = std::make_unique<Player>();
    // A program that cannot be started is skipped; report has not been moved yet, so it remains
    // for the next program or the final false report.
    if (player->child.Start(options) != kOk) continue;
    player->pid = player->child.Pid();
    player->signals = program.startSignals;
    player->report = std::move(report);
    Player* raw = player.get();
    // raw stays valid because the Player lives in players_ until its watcher has been joined.
    player->watcher = std::thread([this, raw] { Watch(raw); });
    players_.push_back(std::move(player));
    return kOk;
  }
  if (report) report(false);
  return kErrFileNotFound;
}

void MediaPlayers::EndAll() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& player : players_) {
    player->ending = true;
    SignalChild(player->pid, SIGTERM);
  }
  // SIGTERM gets up to 1.5 s; players whose watcher has not finished by then are killed, and only
  // then are the watchers joined, so EndAll returns once every player child has exited.
  auto until = std::chrono::steady_clock::now() + milliseconds(1500);
  auto allDone = [&] {
    return std::all_of(players_.begin(), players_.end(), [](const auto& p) { return p->done.load(); });
  };
  while (!allDone() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
  for (auto& player : players_) {
    if (!player->done) SignalChild(player->pid, SIGKILL);
  }
  for (auto& player : players_) player->watcher.join();
  players_.clear();
}

MediaPlayers& ProgramPlayers() {
  static MediaPlayers players;
  return players;
}

std::vector<pid_t> MediaPlayers::Running() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<pid_t> pids;
  for (const auto& player : players_) {
    if (!player->done) pids.push_back(player->pid);
  }
  return pids;
}

}  // namespace nuvarin::preview
