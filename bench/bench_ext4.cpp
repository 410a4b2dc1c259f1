// Deleted-file scan speed on a 1 GiB ext4 volume of 20,000 files, 5 % of
// them removed, made once through the kernel's driver: the scan's time, its
// peak memory against the journal's size, and the recovery of every finding
// checked against the removed files' checksums. Then, unless --no-peers,
// extundelete and ext4magic on the same image (bench/ext4_peers.sh).
//   bench_ext4 [IMAGE] [--no-peers]   (default: $TMPDIR/nuvarin-bench/ext4-20k.img)
#include <openssl/evp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "ext4/fast_ext_recovery.h"
#include "storage/file_type_groups.h"
#include "storage/scan_log_index.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ru_maxrss is the peak resident size so far, in KiB on Linux; it never falls, so the figure after
// the scan exceeds the one before only if the scan set a new peak.
long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Hashes the whole file, read into memory, and returns the 16-byte MD5 as 32 lowercase hex digits;
// a file that cannot be opened hashes as empty input.
std::string Md5File(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  char hex[33] = {};
  for (unsigned i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nuvarin;
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = std::filesystem::path(tmp ? tmp : "/tmp") / "nuvarin-bench";
  std::filesystem::path image = base / "ext4-20k.img";
  bool peers = true;
  // Any argument other than --no-peers is taken as the image path, and the last such argument
  // wins.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-peers") peers = false;
    else image = argv[i];
  }
  if (!std::filesystem::exists(image)) {
    std::filesystem::create_directories(image.parent_path());
    std::printf("building %s (once, about a minute)...\n", image.c_str());
    const auto start = std::chrono::steady_clock::now();
    // The build script is expected to leave IMAGE.manifest beside the image as well; it is read
    // below for the list of removed files.
    const std::string cmd = std::string("bash '") + NUVARIN_EXT4_BENCH_SCRIPT + "' '" + image.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "could not build the image (mkfs.ext4 and a loop mount needed, as root)\n");
      return 1;
    }
    std::printf("built in %.1f s\n", Seconds(start));
  }
  const std::filesystem::path logs = base / "ext4-logs";
  std::filesystem::remove_all(logs);
  setenv("XDG_DATA_HOME", logs.c_str(), 1);
  // Reading the image once through cat fills the page cache, so the timed scan is not paced by the
  // disk.
  std::system(("cat '" + image.string() + "' > /dev/null").c_str());  // page cache warm

  const long before = PeakKiB();
  CFastExtRecovery engine{ScanLogIndex::Instance().NewScanFolder()};
  auto start = std::chrono::steady_clock::now();
  // The timer covers both opening the image and the scan.
  int32_t rc = engine.OpenImage(image, 0);
  if (rc == 0) rc = engine.OpenLog(nullptr);
  const double scan = Seconds(start);
  if (rc != 0) {
    std::fprintf(stderr, "scan failed: %d\n", rc);
    return 1;
  }
  const ext4::HistoryStats& s = engine.Stats();
  std::vector<uint8_t> raw;
  ext4::Inode journal;
  uint64_t journalBytes = 0;
  // The journal's size comes from its inode; if that inode cannot be read or decoded it shows as 0
  // MiB, and >> 20 turns bytes into MiB.
  if (engine.Volume().ReadInode(engine.Volume().Super().journalInode, raw) &&
      ext4::DecodeInode(ByteReader(raw.data(), raw.size()), journal))
    journalBytes = journal.size;
  std::printf("scan: %.3f s, %llu findings; journal %llu MiB: %llu transactions, %llu copies (%llu of folders), "
              "%llu inodes in use in them; %llu live folders read\n",
              scan, static_cast<unsigned long long>(engine.GetItemCount()),
              static_cast<unsigned long long>(journalBytes >> 20), static_cast<unsigned long long>(s.transactions),
              static_cast<unsigned long long>(s.copies), static_cast<unsigned long long>(s.directoryCopies),
              static_cast<unsigned long long>(s.snapshots), static_cast<unsigned long long>(s.liveFolders));
  std::printf("peak memory: %ld MiB (%ld MiB before the scan)\n", PeakKiB() / 1024, before / 1024);

  // Recovery of every file found, against the manifest.
  std::map<std::string, std::string> removed;  // path -> md5
  std::set<std::string> sums;
  std::ifstream m(image.string() + ".manifest");
  // Each manifest line is md5, size and path separated by tabs; the path takes the rest of the
  // line.
  for (std::string line; std::getline(m, line);) {
    std::stringstream ss(line);
    std::string md5, size, path;
    std::getline(ss, md5, '\t');
    std::getline(ss, size, '\t');
    std::getline(ss, path);
    removed[path] = md5;
    sums.insert(md5);
  }
  std::vector<FoundItem> files;
  engine.SearchItems(PatternForGroups({FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo, FileGroup::kDocument,
                                       FileGroup::kArchive, FileGroup::kOthers}),
                     files);
  const std::filesystem::path out = base / "ext4-out";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  start = std::chrono::steady_clock::now();
  size_t exact = 0, named = 0, wrong = 0;
  std::set<std::string> seen;
  for (const FoundItem& f : files) {
    // Findings are written under their item ids, so findings with the same name cannot overwrite
    // each other.
    const std::filesystem::path file = out / std::to_string(f.itemId);
    if (engine.RecoverItem(&f, file, 0) != 0) continue;
    std::string folder;
    (void)engine.GetItemPath(&f, folder);
    // The status of GetItemPath is cast away; path is folder plus name, and it counts below only
    // when it equals a manifest path exactly.
    const std::string md5 = Md5File(file), path = folder + std::string(f.Name());
    // wrong counts recovered files whose content matches no removed file; exact counts each
    // distinct removed checksum once, so findings with contents A, A and B, where A and B were
    // both removed, give exact 2.
    if (!sums.count(md5)) ++wrong;
    if (seen.insert(md5).second && sums.count(md5)) ++exact;
    auto it = removed.find(path);
    // named needs both the path and the content to match the manifest.
    if (it != removed.end() && it->second == md5) ++named;
  }
  std::printf("recovery: %.2f s; %zu of %zu removed byte-exact, %zu with their names, %zu files not removed\n",
              Seconds(start), exact, removed.size(), named, wrong);
  std::filesystem::remove_all(out);
  if (peers) {
    std::printf("peers on the same image:\n");
    // Flushing first keeps this program's buffered lines ahead of the peers script's own output.
    std::fflush(stdout);
    std::system((std::string("bash '") + NUVARIN_EXT4_PEERS_SCRIPT + "' '" + image.string() + "'").c_str());
  }
  // Returns 0 after any successful scan; recovery results are only printed.
  return 0;
}
