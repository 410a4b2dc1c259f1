// exFAT deleted-file scan and recovery on a card of 50,000 files in 100
// folders with 5 % deleted (bench/make_exfat_bench_image.sh, written through
// exfat-fuse), beside The Sleuth Kit's tsk_recover on the same image: time of
// each (best of 3), files brought back, and how many of the deleted files
// came back byte for byte.
//   bench_exfat [DIR]   (default: $TMPDIR/nuvarin-bench/exfat_50k, built once; needs root)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exfat/fast_exfat_recovery.h"
#include "storage/scan_log_index.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Hands the command to the shell; a nonzero status means it failed or could not start.
int Run(const std::string& command) { return std::system(command.c_str()); }

// Single quotes keep a path with spaces as one shell word.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A file that cannot be opened reads as empty.
std::vector<char> Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Scans the card and writes every finding below `out` under its folders.
bool ScanAndRecover(const fs::path& image, const fs::path& out, uint64_t& files) {
  // Each call takes a new scan folder, so every timed round works in a log folder of its own.
  nuvarin::CFastExfatRecovery engine{nuvarin::ScanLogIndex::Instance().NewScanFolder()};
  if (engine.OpenImage(image, 0) != 0 || engine.OpenLog(nullptr) != 0) return false;
  // files is reset only once the scan has opened; on failure the caller's count keeps its earlier
  // value.
  files = 0;
  struct Pending {
    std::unique_ptr<nuvarin::FoundItem> folder;
    uint32_t depth;
    fs::path path;
  };
  // Depth-first walk with an explicit stack: the root is read with no folder item at depth 0, and
  // each found folder is copied to the heap so it outlives the children vector it came from, then
  // pushed one level deeper with its output path.
  std::vector<Pending> stack;
  stack.push_back({nullptr, 0, out});
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    std::vector<nuvarin::FoundItem> children;
    // One failed folder read ends the whole run as a failure, even after files have been written.
    if (engine.ReadFolder(p.folder.get(), p.depth, children) != 0) return false;
    for (const nuvarin::FoundItem& child : children) {
      const fs::path path = p.path / std::string(child.Name());
      if (child.isFolder) {
        stack.push_back({std::make_unique<nuvarin::FoundItem>(child), p.depth + 1, path});
      } else if (engine.RecoverItem(&child, path, 0) == 0) {
        ++files;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp") / "nuvarin-bench" / "exfat_50k";
  const fs::path image = dir / "card.img";
  if (!fs::exists(image)) {
    fs::create_directories(dir);
    std::printf("building %s (once)...\n", image.c_str());
    auto start = std::chrono::steady_clock::now();
    if (Run("bash " + Quote(fs::path(NUVARIN_SOURCE_DIR) / "bench" / "make_exfat_bench_image.sh") + " " +
            Quote(dir)) != 0) {
      std::fprintf(stderr, "could not build the card (root, mkfs.exfat and exfat-fuse needed)\n");
      return 1;
    }
    std::printf("built in %.1f s\n", Seconds(start));
  }
  setenv("XDG_DATA_HOME", (dir / "logs").c_str(), 1);

  // Starting at 1e9 s makes the first finished round win the minimum.
  double ours = 1e9;
  uint64_t recovered = 0;
  const fs::path ourOut = dir / "recovered";
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(ourOut);
    // sync flushes pending writes, such as the previous round's recovered files, before the timer
    // starts.
    Run("sync");
    auto start = std::chrono::steady_clock::now();
    if (!ScanAndRecover(image, ourOut, recovered)) {
      std::fprintf(stderr, "scan failed\n");
      return 1;
    }
    ours = std::min(ours, Seconds(start));
  }
  double tsk = 1e9;
  const fs::path tskOut = dir / "tsk";
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(tskOut);
    Run("sync");
    auto start = std::chrono::steady_clock::now();
    // A failing tsk_recover only stops its own rounds, leaving tsk at 1e9 when the first one
    // fails; the program goes on.
    if (Run("tsk_recover -f exfat " + Quote(image) + " " + Quote(tskOut) + " > /dev/null") != 0) {
      std::fprintf(stderr, "tsk_recover failed\n");
      break;
    }
    tsk = std::min(tsk, Seconds(start));
  }

  // Byte for byte against the originals, for both.
  std::ifstream list(dir / "deleted.txt");
  uint64_t deleted = 0, oursExact = 0, tskExact = 0, tskFiles = 0;
  // Each line names a deleted file by its path relative to originals, and the same relative path
  // is looked up in both outputs.
  for (std::string line; std::getline(list, line);) {
    if (line.empty()) continue;
    ++deleted;
    const std::vector<char> want = Bytes(dir / "originals" / line);
    // Exact means present and equal in every byte, length included.
    if (fs::exists(ourOut / line) && Bytes(ourOut / line) == want) ++oursExact;
    if (fs::exists(tskOut / line) && Bytes(tskOut / line) == want) ++tskExact;
  }
  // tskFiles counts every regular file tsk_recover wrote, not only the deleted ones.
  for (const auto& e : fs::recursive_directory_iterator(tskOut))
    if (e.is_regular_file()) ++tskFiles;

  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("deleted files on the card: %llu\n", static_cast<unsigned long long>(deleted));
  std::printf("deleted-file scan + recovery: %.3f s (best of 3), %llu files written, %llu of them byte-exact\n", ours,
              static_cast<unsigned long long>(recovered), static_cast<unsigned long long>(oursExact));
  std::printf("tsk_recover: %.3f s (best of 3), %llu files written, %llu of them byte-exact\n", tsk,
              static_cast<unsigned long long>(tskFiles), static_cast<unsigned long long>(tskExact));
  std::printf("time ratio (ours / tsk_recover): %.2f\n", ours / tsk);
  std::printf("peak resident memory: %ld MiB\n", usage.ru_maxrss / 1024);
  // Exit 2 unless every deleted file came back byte-exact from this program's own scan;
  // tsk_recover's results never change the exit code.
  return oursExact == deleted ? 0 : 2;
}
