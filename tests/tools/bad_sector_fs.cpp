// nuvarin-badsectors: serves one image file through FUSE as a read-only file
// whose chosen sectors fail with EIO, so that the program meets real read
// errors through the kernel (also through a loop device attached to the
// served file).
//
//   nuvarin-badsectors [options] IMAGE MOUNTPOINT
//     --name NAME          name of the served file (default "disk.img")
//     --sector-size N      bytes per sector of the bad-sector list (default 512)
//     --bad FIRST[,COUNT[,TIMES]]
//                          sectors FIRST..FIRST+COUNT-1 fail; with TIMES only the
//                          first TIMES reads that touch them fail (repeatable)
//     --foreground         stay in the foreground (the test fixture uses it)
//
// Beside the served file the mount holds "bad_sectors": reading it lists the
// current ranges ("FIRST COUNT" or "FIRST COUNT TIMES-LEFT", one a line)
// followed by "# read errors served: N"; writing it at offset 0 replaces the
// list with the lines written (same format, '#' lines ignored), writing at a
// later offset adds to it.
//
// Reads of the served file bypass the page cache (direct I/O), so every read
// reaches this program with its own offset and length and a bad sector costs
// exactly the reads that touch it.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct BadRange {
  uint64_t first = 0;
  uint64_t count = 1;
  int64_t timesLeft = -1;  // -1: always fails
};

struct State {
  std::string imagePath;
  std::string name = "disk.img";
  uint64_t sectorSize = 512;
  int imageFd = -1;
  uint64_t imageSize = 0;
  std::mutex lock;
  std::vector<BadRange> ranges;
  uint64_t errorsServed = 0;
} g;

constexpr const char* kControlName = "bad_sectors";

bool ParseUnsigned(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  value = v;
  return true;
}

// "FIRST COUNT [TIMES]" (spaces) or "FIRST[,COUNT[,TIMES]]" (commas).
bool ParseRange(std::string line, BadRange& range) {
  for (char& c : line) {
    if (c == ',' || c == '\t') c = ' ';
  }
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty() || words.size() > 3) return false;
  uint64_t v = 0;
  if (!ParseUnsigned(words[0], range.first)) return false;
  range.count = 1;
  range.timesLeft = -1;
  if (words.size() > 1) {
    if (!ParseUnsigned(words[1], range.count) || range.count == 0) return false;
  }
  if (words.size() > 2) {
    if (!ParseUnsigned(words[2], v)) return false;
    range.timesLeft = static_cast<int64_t>(v);
  }
  return range.first + range.count > range.first;  // no wrap-around
}

// Parses a whole list; false (and nothing changed) when a line is malformed.
bool ParseList(const std::string& text, std::vector<BadRange>& out) {
  std::istringstream in(text);
  std::vector<BadRange> parsed;
  for (std::string line; std::getline(in, line);) {
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    BadRange r;
    if (!ParseRange(line.substr(start), r)) return false;
    parsed.push_back(r);
  }
  out.insert(out.end(), parsed.begin(), parsed.end());
  return true;
}

std::string ControlText() {
  std::lock_guard<std::mutex> hold(g.lock);
  std::string text;
  char line[96];
  for (const auto& r : g.ranges) {
    if (r.timesLeft < 0) {
      std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 "\n", r.first, r.count);
    } else {
      std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRId64 "\n", r.first, r.count, r.timesLeft);
    }
    text += line;
  }
  std::snprintf(line, sizeof line, "# read errors served: %" PRIu64 "\n", g.errorsServed);
  return text + line;
}

enum class Node { kNone, kRoot, kData, kControl };

Node Lookup(const char* path) {
  if (std::strcmp(path, "/") == 0) return Node::kRoot;
  if (path[0] != '/') return Node::kNone;
  if (g.name == path + 1) return Node::kData;
  if (std::strcmp(path + 1, kControlName) == 0) return Node::kControl;
  return Node::kNone;
}

int DoGetattr(const char* path, struct stat* st, struct fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  switch (Lookup(path)) {
    case Node::kRoot:
      st->st_mode = S_IFDIR | 0755;
      st->st_nlink = 2;
      return 0;
    case Node::kData:
      st->st_mode = S_IFREG | 0444;
      st->st_nlink = 1;
      st->st_size = static_cast<off_t>(g.imageSize);
      return 0;
    case Node::kControl:
      st->st_mode = S_IFREG | 0644;
      st->st_nlink = 1;
      st->st_size = static_cast<off_t>(ControlText().size());
      return 0;
    case Node::kNone:
      break;
  }
  return -ENOENT;
}

int DoReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags) {
  if (Lookup(path) != Node::kRoot) return -ENOENT;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, g.name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, kControlName, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int DoOpen(const char* path, struct fuse_file_info* fi) {
  Node node = Lookup(path);
  if (node == Node::kData) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  } else if (node != Node::kControl) {
    return -ENOENT;
  }
  fi->direct_io = 1;
  return 0;
}

int DoTruncate(const char* path, off_t, struct fuse_file_info*) {
  // Opening the control file with O_TRUNC is allowed; the list changes on write.
  return Lookup(path) == Node::kControl ? 0 : -EROFS;
}

int DoRead(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info*) {
  Node node = Lookup(path);
  if (node == Node::kControl) {
    std::string text = ControlText();
    if (offset < 0 || static_cast<uint64_t>(offset) >= text.size()) return 0;
    size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
    std::memcpy(buf, text.data() + offset, n);
    return static_cast<int>(n);
  }
  if (node != Node::kData) return -ENOENT;
  if (offset < 0) return -EINVAL;
  uint64_t from = static_cast<uint64_t>(offset);
  if (from >= g.imageSize || size == 0) return 0;
  size = static_cast<size_t>(std::min<uint64_t>(size, g.imageSize - from));
  {
    std::lock_guard<std::mutex> hold(g.lock);
    uint64_t firstSector = from / g.sectorSize;
    uint64_t lastSector = (from + size - 1) / g.sectorSize;
    bool fail = false;
    for (auto& r : g.ranges) {
      if (r.timesLeft == 0) continue;
      if (r.first > lastSector || r.first + r.count - 1 < firstSector) continue;
      fail = true;
      if (r.timesLeft > 0) --r.timesLeft;
    }
    if (fail) {
      ++g.errorsServed;
      return -EIO;
    }
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(g.imageFd, buf + done, size - done, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}

int DoWrite(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info*) {
  if (Lookup(path) != Node::kControl) return -EROFS;
  std::vector<BadRange> parsed;
  if (!ParseList(std::string(buf, size), parsed)) return -EINVAL;
  std::lock_guard<std::mutex> hold(g.lock);
  if (offset == 0) g.ranges.clear();
  g.ranges.insert(g.ranges.end(), parsed.begin(), parsed.end());
  return static_cast<int>(size);
}

void* DoInit(struct fuse_conn_info*, struct fuse_config* cfg) {
  cfg->direct_io = 1;
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  return nullptr;
}

void Usage() {
  std::fprintf(stderr,
               "usage: nuvarin-badsectors [--name NAME] [--sector-size N] [--bad FIRST[,COUNT[,TIMES]]]...\n"
               "                          [--foreground] IMAGE MOUNTPOINT\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool foreground = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--name") {
      if (!value(g.name) || g.name.empty() || g.name.find('/') != std::string::npos || g.name == kControlName) {
        Usage();
        return 2;
      }
    } else if (a == "--sector-size") {
      if (!value(v) || !ParseUnsigned(v, g.sectorSize) || g.sectorSize == 0) {
        Usage();
        return 2;
      }
    } else if (a == "--bad") {
      BadRange r;
      if (!value(v) || !ParseRange(v, r)) {
        std::fprintf(stderr, "nuvarin-badsectors: bad range \"%s\"\n", v.c_str());
        return 2;
      }
      g.ranges.push_back(r);
    } else if (a == "--foreground") {
      foreground = true;
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      Usage();
      return 2;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) {
    Usage();
    return 2;
  }
  g.imagePath = positional[0];
  g.imageFd = ::open(g.imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (g.imageFd < 0) {
    std::fprintf(stderr, "nuvarin-badsectors: cannot open %s: %s\n", g.imagePath.c_str(), std::strerror(errno));
    return 1;
  }
  struct stat st {};
  if (::fstat(g.imageFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "nuvarin-badsectors: %s is not a regular file\n", g.imagePath.c_str());
    return 1;
  }
  g.imageSize = static_cast<uint64_t>(st.st_size);

  struct fuse_operations ops {};
  ops.getattr = DoGetattr;
  ops.readdir = DoReaddir;
  ops.open = DoOpen;
  ops.read = DoRead;
  ops.write = DoWrite;
  ops.truncate = DoTruncate;
  ops.init = DoInit;

  // One thread: requests are handled in order, so counts of failed reads are exact.
  std::vector<std::string> args = {"nuvarin-badsectors", positional[1], "-s", "-o",
                                   "fsname=nuvarin-badsectors,subtype=badsectors,auto_unmount"};
  if (foreground) args.push_back("-f");
  std::vector<char*> fuseArgv;
  for (auto& s : args) fuseArgv.push_back(s.data());
  fuseArgv.push_back(nullptr);
  return fuse_main(static_cast<int>(fuseArgv.size() - 1), fuseArgv.data(), &ops, nullptr);
}
