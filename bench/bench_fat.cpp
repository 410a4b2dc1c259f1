// Fast FAT scan speed on a healthy FAT32 volume of 50,000 files in 100
// folders with 50 deletions, beside The Sleuth Kit's "fls -rd" on the same
// image, with the peak resident memory.
//   bench_fat [IMAGE]   (default: $TMPDIR/nuvarin-bench/fat32_50k.img, built once)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fat/fast_fat_recovery.h"
#include "storage/scan_log_index.h"

namespace {

// Seconds: wall-clock seconds since `since` on the monotonic steady clock, so changes to the
// system clock during a run do not bend the timings.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Run returns std::system's raw status; callers only test it against zero, which a shell command
// exiting with 0 yields.
int Run(const std::string& command) { return std::system(command.c_str()); }

// 100 folders of 500 one-cluster files with distinct 8.3 names (long names that
// share a prefix make mtools crawl), then 50 deletions.
bool BuildImage(const std::filesystem::path& image) {
  std::filesystem::path work = image.parent_path() / "fat32_50k.src";
  std::filesystem::create_directories(work);
  std::string w = "'" + work.string() + "'";
  // The image is made under a ".part" name and renamed only as the script's last step; with set -e
  // the first failing tool stops the script, so a failed build leaves nothing at the image path
  // and the next run builds again.
  std::string img = "'" + image.string() + ".part'";
  // seq -w pads the numbers, so the loops make D00..D99, each with F000..F499: 100 × 500 = 50,000
  // files. mkfs.fat counts 1,048,576 blocks of 1 KiB, a 1 GiB volume. The deletions take 10
  // folders × 5 files = 50.
  std::string script =
      "set -e; export MTOOLS_SKIP_CHECK=1; rm -rf " + w + "/*; cd " + w + "; "
      "for d in $(seq -w 0 99); do mkdir D$d; for f in $(seq -w 0 499); do echo \"folder $d file $f\" > D$d/F$f.TXT; done; done; "
      "rm -f " + img + "; mkfs.fat -F 32 -C " + img + " 1048576 >/dev/null; "
      "mcopy -s -i " + img + " D* ::/; "
      "for d in 00 11 22 33 44 55 66 77 88 99; do for f in 000 100 200 300 400; do mdel -i " + img + " ::/D$d/F$f.TXT; done; done; "
      "mv " + img + " '" + image.string() + "'; rm -rf " + w;
  // The script is left in the image's folder after the run; only the source tree is removed by the
  // script itself.
  std::filesystem::path file = image.parent_path() / "build_fat32_50k.sh";
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return false;
  std::fputs(script.c_str(), f);
  std::fclose(f);
  // The build counts as done only when bash exits with 0.
  return Run("bash '" + file.string() + "'") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path image = argc > 1 ? std::filesystem::path(argv[1])
                                         : std::filesystem::path(tmp ? tmp : "/tmp") / "nuvarin-bench" / "fat32_50k.img";
  // An image already at the path is used as it stands; it is never checked or rebuilt.
  if (!std::filesystem::exists(image)) {
    std::filesystem::create_directories(image.parent_path());
    std::printf("building %s (once)...\n", image.c_str());
    auto start = std::chrono::steady_clock::now();
    if (!BuildImage(image)) {
      std::fprintf(stderr, "could not build the image (mkfs.fat and mtools needed)\n");
      return 1;
    }
    std::printf("built in %.1f s\n", Seconds(start));
  }
  std::filesystem::path logs = image.parent_path() / "logs";
  setenv("XDG_DATA_HOME", logs.c_str(), 1);

  // best starts at 1e9 s so that the first round always replaces it; records keeps the count of
  // the last round.
  double best = 1e9;
  uint64_t records = 0;
  // Each of the three rounds gets a fresh engine and a new scan folder, and only the fastest
  // open-and-log time is kept.
  for (int round = 0; round < 3; ++round) {
    nuvarin::CFastFatRecovery engine{nuvarin::ScanLogIndex::Instance().NewScanFolder()};
    auto start = std::chrono::steady_clock::now();
    // The timed span covers OpenImage and OpenLog together; || skips OpenLog when OpenImage fails.
    if (engine.OpenImage(image, 0) != 0 || engine.OpenLog(nullptr) != 0) {
      std::fprintf(stderr, "scan failed\n");
      return 1;
    }
    best = std::min(best, Seconds(start));
    records = engine.GetItemCount();
  }
  // A second engine with no log folder times only the bitmap load; its OpenImage stays outside the
  // timed span.
  nuvarin::CFastFatRecovery engine{nuvarin::NoLogFolder()};  // the allocation bitmap only
  if (engine.OpenImage(image, 0) != 0) return 1;
  auto bitmapStart = std::chrono::steady_clock::now();
  if (engine.LoadAllocationBitmap() != 0) return 1;
  double bitmap = Seconds(bitmapStart);

  auto flsStart = std::chrono::steady_clock::now();
  // fls -rd lists deleted entries recursively, fls -r every entry; output is thrown away and the
  // times include shell start-up. Only the first status is kept, and it decides whether either
  // time is printed.
  int fls = Run("fls -rd '" + image.string() + "' > /dev/null");
  double flsTime = Seconds(flsStart);
  auto flsAllStart = std::chrono::steady_clock::now();
  Run("fls -r '" + image.string() + "' > /dev/null");
  double flsAll = Seconds(flsAllStart);

  // RUSAGE_SELF leaves out the fls children; on Linux ru_maxrss is in KiB, hence the division by
  // 1024 for MiB.
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("fast FAT scan: %.3f s (best of 3), %llu records logged\n", best,
              static_cast<unsigned long long>(records));
  std::printf("allocation bitmap: %.3f s for %u clusters\n", bitmap, engine.Geometry().clusterCount);
  if (fls == 0) std::printf("fls -rd: %.3f s, fls -r: %.3f s\n", flsTime, flsAll);
  std::printf("peak resident memory: %ld MiB\n", usage.ru_maxrss / 1024);
  return 0;
}
