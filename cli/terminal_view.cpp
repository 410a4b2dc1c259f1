/*
 * Shows job events on stderr: a bar redrawn in place when stderr is a terminal, and full lines for
 * stages, messages and failures. barShown_ records that a bar line is still open. EndLine closes
 * that line before any full line is printed, so text never lands in the middle of the bar. Ctrl-C
 * goes through a process-wide atomic pointer that SetCancelTarget sets around each job, so the
 * handler cancels that job or, when none is installed, ends the program.
 */
#include "cli/terminal_view.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "platform/error_codes.h"
#include "storage/text_helpers.h"

namespace nuvarin::cli {
namespace {

// Atomics, because the signal handler reads and writes them while the jobs run.
std::atomic<JobControl*> g_cancelTarget{nullptr};
std::atomic<bool> g_interrupted{false};

void HandleInterrupt(int) {
  g_interrupted.store(true);
  JobControl* control = g_cancelTarget.load();
  if (control) {
    control->RequestCancel();
  } else {
    // With no job listening, the default action is restored and the signal raised again, so the
    // process ends as an unhandled Ctrl-C would end it.
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
}

}  // namespace

void InstallInterruptHandler() { std::signal(SIGINT, HandleInterrupt); }
void SetCancelTarget(JobControl* control) { g_cancelTarget.store(control); }
bool Interrupted() { return g_interrupted.load(); }

// Only stderr is checked: the bar goes there, so stdout may be redirected without losing it.
TerminalView::TerminalView(bool quiet) : interactive_(::isatty(STDERR_FILENO) == 1), quiet_(quiet) {}

// Leaves the terminal on a fresh line when a bar was still showing.
TerminalView::~TerminalView() { EndLine(); }

void TerminalView::Draw(const std::string& line) {
  if (!interactive_ || quiet_) return;
  // Carriage return and erase-line overwrite the previous bar instead of scrolling.
  std::fprintf(stderr, "\r\033[2K%s", line.c_str());
  std::fflush(stderr);
  barShown_ = true;
}

void TerminalView::EndLine() {
  if (barShown_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    barShown_ = false;
  }
}

namespace {

std::string StageText(const JobStage& s) {
  switch (s.job) {
    case JobKind::kScan: return "Scanning " + s.description;
    case JobKind::kSearch: return "Searching " + s.description;
    case JobKind::kRecover:
      return "Recovering " + std::to_string(s.count) + " finding" + (s.count == 1 ? "" : "s") + " to " + s.path;
    case JobKind::kImage: return "Creating image " + s.path;
    case JobKind::kPreview: return "Preparing a preview of " + s.path;
  }
  return s.description;
}

}  // namespace

void TerminalView::OnStage(const JobStage& stage) {
  if (quiet_) return;
  EndLine();
  std::fprintf(stderr, "%s\n", StageText(stage).c_str());
  std::fflush(stderr);
}

void TerminalView::OnFinished(int /*code*/) { EndLine(); }

namespace {

std::string ImagePhaseText(const JobProgress& p) {
  const std::string pass = " pass " + std::to_string(p.imagePass);
  switch (p.imagePhase) {
    case ImagePhase::kCopying: return "copying" + pass;
    case ImagePhase::kTrimming: return "trimming";
    case ImagePhase::kScraping: return "scraping";
    case ImagePhase::kRetrying: return "retrying" + pass;
    default: return "finished";
  }
}

}  // namespace

void TerminalView::OnProgress(const JobProgress& p) {
  if (!interactive_ || quiet_) return;
  // The percentage is clamped to 0..100 before it sizes the bar: 50% fills 15 of the 30 cells.
  int percent = p.percent < 0 ? 0 : (p.percent > 100 ? 100 : p.percent);
  const int width = 30;
  int filled = percent * width / 100;
  std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
  char head[32];
  std::snprintf(head, sizeof(head), " %3d%%", percent);
  std::string line = bar + head;
  line += p.etaSeconds < 0 ? "  estimating time" : "  " + DurationText(p.etaSeconds) + " left";
  // Imaging progress returns early with its own figures; the sector and file counts are not shown
  // for it.
  if (p.imagePhase != ImagePhase::kNone) {
    // A copy kept in a map: what is rescued, what failed, how fast.
    line += "  " + ImagePhaseText(p) + "  rescued " + SizeText(static_cast<int64_t>(p.bytesRescued)) + "  bad " +
            SizeText(static_cast<int64_t>(p.bytesBad)) + "  errors " + std::to_string(p.readErrors);
    if (p.bytesPerSecond) line += "  " + SizeText(static_cast<int64_t>(p.bytesPerSecond)) + "/s";
    Draw(line);
    return;
  }
  if (p.sectorsTotal != 0) {
    line += "  sectors " + std::to_string(p.sectorsDone) + "/" + std::to_string(p.sectorsTotal);
    if (showFiles_) line += "  files " + std::to_string(p.filesFound);
  }
  Draw(line);
}

bool TerminalView::AskContinuePrevious(const std::string& description) {
  // A preset answer wins. Without a terminal on both stdin and stderr, or when input ends, the
  // answer is yes. Any reply not starting with n or N, including an empty one, also means yes.
  if (resumeAnswer_ >= 0) return resumeAnswer_ == 1;
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) return true;
  EndLine();
  std::fprintf(stderr, "An unfinished deep scan of %s was found. Continue it? [Y/n] ", description.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return true;
  return !(answer.size() > 0 && (answer[0] == 'n' || answer[0] == 'N'));
}

void TerminalView::OnFileDone(const std::string& path, int32_t error, const RecoverCounts& counts) {
  if (quiet_) return;
  // Failures are printed even when output is not a terminal; cancellations are not reported as
  // failures.
  if (error != 0 && error != kCancelCode) {
    EndLine();
    std::fprintf(stderr, "failed: %s: %s\n", path.c_str(), ErrorMessage(error).c_str());
  }
  if (!interactive_) return;
  // With no files to process the line shows 100%, which avoids a division by zero.
  int percent = counts.total ? static_cast<int>(counts.processed * 100 / counts.total) : 100;
  Draw("[" + std::to_string(counts.processed) + "/" + std::to_string(counts.total) + "] " +
       std::to_string(percent) + "%  " + path);
}

void TerminalView::OnFileProgress(const std::string& path, int32_t percent, const RecoverCounts& counts) {
  if (!interactive_ || quiet_) return;
  Draw("[" + std::to_string(counts.processed) + "/" + std::to_string(counts.total) + "] " +
       std::to_string(percent) + "%  " + path);
}

// Printed even in quiet mode, unlike stage lines and progress.
void TerminalView::OnMessage(const std::string& text) {
  EndLine();
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace nuvarin::cli
