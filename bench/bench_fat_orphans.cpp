// The deleted-file scan on a FAT32 volume of 50,000 files in 100 folders, five
// of which (2,500 files) were deleted whole after a second session of writing
// put their later directory clusters far from their first ones, part of them
// in a gap before the folder (bench/make_fat_deleted_folders.sh): how many of
// the 2,500 come back in their own folders, and what the search of the free
// space for loose directory clusters costs (its reads, bytes and time),
// beside The Sleuth Kit's "fls -rd" on the same image.
//   bench_fat_orphans [IMAGE ORIGINALS]
//   (default: $TMPDIR/nuvarin-bench/fat32_deleted_folders.img, built once)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fat/fast_fat_recovery.h"
#include "storage/scan_log_index.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Run(const std::string& command) { return std::system(command.c_str()); }

// A deleted short name lost its first character: "F24/F382.TXT" is listed as
// "!24/!382.txt".
std::string Listed(const std::string& path) {
  static const std::regex shortName("F[0-9]{2}|F[0-9]{3}\\.TXT");
  std::string out;
  size_t from = 0;
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (std::regex_match(part, shortName)) {
      part[0] = '!';
      for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    out += part;
    if (slash == std::string::npos) break;
    out += '/';
    from = slash + 1;
  }
  return out;
}

std::set<std::string> ListedFiles(nuvarin::CFastFatRecovery& engine) {
  std::set<std::string> out;
  std::function<void(const nuvarin::FoundItem*, uint32_t, const std::string&)> walk =
      [&](const nuvarin::FoundItem* folder, uint32_t depth, const std::string& path) {
        std::vector<nuvarin::FoundItem> items;
        if (engine.ReadFolder(folder, depth, items) != 0) return;
        for (const nuvarin::FoundItem& item : items) {
          const std::string name = path + std::string(item.Name());
          if (item.isFolder) {
            if (depth < 16) walk(&item, depth + 1, name + "/");
          } else {
            out.insert(name);
          }
        }
      };
  walk(nullptr, 0, "");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = std::filesystem::path(tmp ? tmp : "/tmp") / "nuvarin-bench";
  std::filesystem::path image = argc > 2 ? std::filesystem::path(argv[1]) : base / "fat32_deleted_folders.img";
  std::filesystem::path originals = argc > 2 ? std::filesystem::path(argv[2]) : base / "fat32_deleted_folders.orig";
  if (!std::filesystem::exists(image)) {
    std::filesystem::create_directories(image.parent_path());
    std::printf("building %s (once)...\n", image.c_str());
    auto start = std::chrono::steady_clock::now();
    if (Run(std::string("bash '") + NUVARIN_BENCH_FAT_FOLDERS_SCRIPT + "' '" + image.string() + "' '" +
            originals.string() + "'") != 0) {
      std::fprintf(stderr, "could not build the image (mkfs.fat, mtools and python3 needed)\n");
      return 1;
    }
    std::printf("built in %.1f s\n", Seconds(start));
  }
  std::set<std::string> deleted;
  {
    std::ifstream list(originals / "deleted.txt");
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) deleted.insert(Listed(line));
  }
  std::filesystem::path logs = image.parent_path() / "logs";
  setenv("XDG_DATA_HOME", logs.c_str(), 1);

  double best = 1e9;
  nuvarin::CFastFatRecovery::LooseSearchFacts loose;
  size_t found = 0, records = 0;
  for (int round = 0; round < 3; ++round) {
    nuvarin::CFastFatRecovery engine{nuvarin::ScanLogIndex::Instance().NewScanFolder()};
    auto start = std::chrono::steady_clock::now();
    if (engine.OpenImage(image, 0) != 0 || engine.OpenLog(nullptr) != 0) {
      std::fprintf(stderr, "scan failed\n");
      return 1;
    }
    best = std::min(best, Seconds(start));
    loose = engine.LooseSearch();
    records = engine.GetItemCount();
    found = 0;
    for (const std::string& path : ListedFiles(engine)) found += deleted.count(path);
  }

  auto flsStart = std::chrono::steady_clock::now();
  int fls = Run("fls -rd '" + image.string() + "' > /dev/null");
  double flsTime = Seconds(flsStart);

  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("deleted-file scan: %.3f s (best of 3), %zu records logged\n", best, records);
  std::printf("deleted files back in their folders: %zu of %zu\n", found, deleted.size());
  if (loose.ran) {
    std::printf("free-space search: %.3f s, %llu reads, %.1f MiB (%.0f KiB a read), %llu loose clusters, "
                "%llu joined, %llu lost\n",
                loose.seconds, static_cast<unsigned long long>(loose.reads), loose.bytesRead / 1048576.0,
                loose.reads ? loose.bytesRead / 1024.0 / loose.reads : 0.0,
                static_cast<unsigned long long>(loose.clusters), static_cast<unsigned long long>(loose.joined),
                static_cast<unsigned long long>(loose.lost));
  } else {
    std::printf("free-space search: not needed\n");
  }
  if (fls == 0) std::printf("fls -rd: %.3f s\n", flsTime);
  std::printf("peak resident memory: %ld MiB\n", usage.ru_maxrss / 1024);
  return found == deleted.size() ? 0 : 2;
}
