// Throughput of the FAT directory search as the deep scan's sweep drives it:
// 64 KiB reads, the two in-memory directory tests on every sector, each
// directory sector handed to the engine, then the folder pass. Reports the
// sweep's MB/s, the findings and the peak RSS.
//
//   bench_fatsearch [IMAGE]
//   bench_fatsearch --make IMAGE   (only writes the built area)
//
// Without an image, a 256 MiB area is built in the temp folder: the data area
// of a formatted FAT32 volume (4 KiB clusters, cluster 2 at sector 2,048) with
// a directory every 64 KiB, eight subfolders per folder, 24 files with long
// names in each, and random bytes everywhere else.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "storage/fat_entry.h"
#include "fat/fat_directory_search.h"
#include "storage/scan_log_index.h"

namespace fs = std::filesystem;
using nuvarin::CProfessionalFatRecovery;

namespace {

// 256 MiB is 524,288 sectors of 512 bytes.
constexpr uint64_t kAreaBytes = 256ull << 20;
// Eight sectors of 512 bytes make a 4 KiB cluster.
constexpr uint32_t kSpc = 8;
// Sectors 0..2047 (1 MiB) come before cluster 2 and are zero-filled.
constexpr uint64_t kDataStart = 2048;
// One directory every 16 clusters is one every 64 KiB (128 sectors); since 2048 is a multiple of
// 128, each directory begins exactly at the start of a 64 KiB chunk.
constexpr uint32_t kDirEvery = 16;  // clusters
constexpr uint32_t kFilesPerDir = 24;

// memcpy stores host byte order; FAT fields are little-endian, so the area matches the format only
// on little-endian hosts.
void Put16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}
void Put32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Fills a 32-byte short entry: name, attribute at 11, create time/date at 14/16, access date 18,
// high cluster word 20, write time/date 22/24, low cluster word 26, size 28. The date is
// (41<<9)|(3<<5)|14 = 21102; the time, 9:30:00, is (9<<11)|(30<<5) = 19392.
void ShortEntry(uint8_t* e, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
  std::memset(e, 0, 32);
  std::memcpy(e, name11, 11);
  e[11] = attr;
  const uint16_t date = ((2021 - 1980) << 9) | (3 << 5) | 14, time = (9 << 11) | (30 << 5);
  Put16(e + 14, time);
  Put16(e + 16, date);
  Put16(e + 18, date);
  Put16(e + 20, static_cast<uint16_t>(cluster >> 16));
  Put16(e + 22, time);
  Put16(e + 24, date);
  Put16(e + 26, static_cast<uint16_t>(cluster));
  Put32(e + 28, size);
}

// Long-name checksum: rotate the sum right by one bit, then add the next of the 11 name bytes.
uint8_t Checksum(const uint8_t* e) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
  return sum;
}

// Long-name parts then the short entry; returns the entries used.
size_t FileEntries(uint8_t* at, const std::string& name, const char* short11, uint32_t cluster,
                   uint32_t size) {
  // Byte offsets of a long-name entry's 13 UTF-16 characters: five from 1, six from 14, two from
  // 28.
  static const size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  uint8_t shortEntry[32];
  ShortEntry(shortEntry, short11, 0x20, cluster, size);
  const uint8_t sum = Checksum(shortEntry);
  // parts = ceil(length/13); "Document number 0 of folder 0.txt" has 33 characters, so (33+12)/13
  // = 3 parts plus the short entry.
  const size_t parts = (name.size() + 12) / 13;
  for (size_t p = 0; p < parts; ++p) {
    size_t index = parts - 1 - p;  // last part first
    uint8_t* e = at + p * 32;
    std::memset(e, 0, 32);
    // The first entry written holds the highest order number with the 0x40 last-part flag; the
    // numbers count down to 1 just before the short entry.
    e[0] = static_cast<uint8_t>((index + 1) | (p == 0 ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = sum;
    for (size_t i = 0; i < 13; ++i) {
      size_t c = index * 13 + i;
      // Each byte widens to one UTF-16 unit; one 0x0000 follows the name, then 0xFFFF padding. A
      // name whose length is a multiple of 13 fills its last part and gets neither.
      uint16_t ch = c < name.size() ? static_cast<uint8_t>(name[c]) : (c == name.size() ? 0 : 0xFFFF);
      Put16(e + kOffsets[i], ch);
    }
  }
  std::memcpy(at + parts * 32, shortEntry, 32);
  return parts + 1;
}

// Directory d is at cluster 2 + 16d, which is sector 2048 + 128d.
uint32_t DirCluster(uint32_t d) {
  return 2 + d * kDirEvery;
}

void MakeArea(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The fixed seed makes every built area byte-for-byte the same.
  std::mt19937_64 rng(7);
  std::vector<uint8_t> chunk(64 * 1024);
  const uint64_t chunks = kAreaBytes / chunk.size();
  // (524,288 − 2,048) / 128 = 4,080 directories.
  const uint32_t dirs = static_cast<uint32_t>((kAreaBytes / 512 - kDataStart) / (kSpc * kDirEvery));
  for (uint64_t c = 0; c < chunks; ++c) {
    for (size_t i = 0; i < chunk.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(chunk.data() + i, &v, 8);
    }
    uint64_t firstSector = c * chunk.size() / 512;
    if (firstSector < kDataStart) std::memset(chunk.data(), 0, chunk.size());
    // The directory cluster that starts in this chunk, if any.
    for (uint32_t k = 0; k < chunk.size() / 512; k += kSpc) {
      uint64_t s = firstSector + k;
      // Only the first cluster of a chunk can pass here, because directories fall on chunk starts.
      if (s < kDataStart || (s - kDataStart) % (kSpc * kDirEvery) != 0) continue;
      uint32_t d = static_cast<uint32_t>((s - kDataStart) / (kSpc * kDirEvery));
      if (d >= dirs) continue;
      uint8_t* dir = chunk.data() + k * 512;
      std::memset(dir, 0, kSpc * 512);
      // Directory d's children are 8(d+1)..8(d+1)+7, so a parent is d/8 − 1; e.g. 20/8 − 1 = 1,
      // whose children are 16..23. Directories 0..7 get 0 in "..", the root.
      uint32_t parent = d < 8 ? 0 : DirCluster(d / 8 - 1);
      ShortEntry(dir, ".          ", 0x10, DirCluster(d), 0);
      ShortEntry(dir + 32, "..         ", 0x10, parent, 0);
      // e counts 32-byte slots: 2 dot entries, 24 files × 4 (every name is 33 to 37 characters,
      // three parts) and up to 8 subfolders make at most 106 of the cluster's 128.
      size_t e = 2;
      for (uint32_t f = 0; f < kFilesPerDir; ++f) {
        char short11[12];
        // snprintf's terminator lands at index 8 and the extension overwrites it; ShortEntry
        // copies only the 11 bytes.
        std::snprintf(short11, sizeof(short11), "DOC%05u", f);
        std::memcpy(short11 + 8, "TXT", 3);
        std::string name =
            "Document number " + std::to_string(f) + " of folder " + std::to_string(d) + ".txt";
        // Each file points to one of the 15 clusters after its directory (f % 15), inside the same
        // 64 KiB stride; 3000 bytes fit in one cluster of random bytes.
        e += FileEntries(dir + e * 32, name, short11, DirCluster(d) + 1 + f % (kDirEvery - 1), 3000);
      }
      // The bound on dirs leaves directories with d ≥ 509 without children, since 8 × 510 = 4,080.
      for (uint32_t child = 8 * (d + 1); child < 8 * (d + 1) + 8 && child < dirs; ++child) {
        char short11[12];
        // Eight characters plus three spaces fill the 11-byte name.
        std::snprintf(short11, sizeof(short11), "SUB%05u   ", child);
        ShortEntry(dir + e * 32, short11, 0x10, DirCluster(child), 0);
        ++e;
      }
    }
    out.write(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  }
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// ru_maxrss is in KiB on Linux.
long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path image;
  // --make only writes the area and skips the scan.
  if (argc >= 3 && std::string(argv[1]) == "--make") {
    MakeArea(argv[2]);
    return 0;
  }
  fs::path tmp = fs::temp_directory_path() / "nuvarin-bench-fatsearch";
  fs::create_directories(tmp);
  if (argc >= 2) {
    image = argv[1];
  } else {
    image = tmp / "area.img";
    // The area is rebuilt when missing or of another size; a 256 MiB file with other content is
    // reused as it is.
    if (!fs::exists(image) || fs::file_size(image) != kAreaBytes) MakeArea(image);
  }
  setenv("XDG_DATA_HOME", (tmp / "xdg").c_str(), 1);

  CProfessionalFatRecovery engine{nuvarin::ScanLogIndex::Instance().NewScanFolder()};
  if (engine.OpenImage(image, 0) != 0 || engine.OpenProLog(nullptr) != 0) {
    std::fprintf(stderr, "cannot open %s\n", image.c_str());
    return 1;
  }
  (void)engine.PrepareSweep();  // a hint only
  auto start = std::chrono::steady_clock::now();
  const double cpuStart = CpuSeconds();
  std::ifstream in(image, std::ios::binary);
  std::vector<uint8_t> buffer(65536);
  uint64_t sector = 0, bytes = 0, handed = 0;
  double handlerSeconds = 0;
  // A short last read ends the loop, but gcount's bytes are still processed first. A tail shorter
  // than 512 bytes is skipped, and sector numbers count from the image start.
  while (in) {
    in.read(reinterpret_cast<char*>(buffer.data()), buffer.size());
    size_t got = static_cast<size_t>(in.gcount());
    bytes += got;
    for (size_t off = 0; off + 512 <= got; off += 512, ++sector) {
      const uint8_t* s = buffer.data() + off;
      // A sector with the dot pair goes to HandleSubdirectoryStart; any other sector reaches
      // HandleEntrySector only if it passes LooksLikeDirectorySector. The tests themselves fall
      // outside handlerSeconds.
      bool dot = nuvarin::IsDotPair(s, 512);
      if (!dot && !nuvarin::LooksLikeDirectorySector(s, 512)) continue;
      auto t0 = std::chrono::steady_clock::now();
      if (dot) {
        engine.HandleSubdirectoryStart(s, 512, sector);
      } else {
        engine.HandleEntrySector(s, 512, sector);
      }
      handlerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      ++handed;
    }
  }
  auto swept = std::chrono::steady_clock::now();
  // The CPU time covers the sweep only, not the folder pass.
  const double cpuSweep = CpuSeconds() - cpuStart;
  // A folder pass failure is reported, but the figures are still printed.
  if (engine.FinishFolders() != 0) std::fprintf(stderr, "folder pass failed\n");
  auto done = std::chrono::steady_clock::now();
  double sweepSeconds = std::chrono::duration<double>(swept - start).count();
  double finishSeconds = std::chrono::duration<double>(done - swept).count();
  std::printf("area %.0f MiB, %llu directory sectors handed, %llu records written\n", bytes / 1048576.0,
              static_cast<unsigned long long>(handed),
              static_cast<unsigned long long>(engine.GetItemCount()));
  // The area is shown in MiB, but throughput uses decimal MB (1e6 bytes).
  std::printf("sweep %.3f s (%.0f MB/s), of which handlers %.3f s; folder pass %.3f s; peak RSS %ld MiB\n",
              sweepSeconds, bytes / 1e6 / sweepSeconds, handlerSeconds, finishSeconds, PeakRssKiB() / 1024);
  std::printf("sweep CPU time %.3f s (%.0f MB/s of CPU)\n", cpuSweep, bytes / 1e6 / cpuSweep);
  return 0;
}
