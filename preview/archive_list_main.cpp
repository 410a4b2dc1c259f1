// nuvarin-archive-list: lists the entries of an archive for the preview.
//
//   nuvarin-archive-list l ARCHIVE
//
// prints a line of 19 dashes before the first entry, then one entry a line:
// its size (right-aligned, "?" when the archive does not say) and its name.
// Nothing follows the header lines when no entry can be read. A single
// compressed file (.gz, .bz2, ...) is listed as one entry under the archive's
// name without its last extension. The archive is hostile input: this program
// runs apart from the preview so that a damaged or malicious archive can only
// end this process; it limits its own memory and time as well.
#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kEntryLimit = 10000;
constexpr int64_t kRawSizeLimit = int64_t{256} << 20;
constexpr char kMarker[] = "-------------------";

// Valid UTF-8 with control characters replaced, so that a name stays one line.
std::string Printable(const char* name) {
  std::string out;
  if (name == nullptr) return "?";
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  size_t n = std::strlen(name);
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (!ok) {
      out += '?';
      ++i;
    } else if (len == 1 && (c < 0x20 || c == 0x7F)) {
      out += '?';
      ++i;
    } else {
      out.append(name + i, len);
      i += len;
    }
  }
  return out;
}

void PrintEntry(int64_t size, bool sizeKnown, const std::string& name) {
  if (sizeKnown) {
    std::printf("%12lld  %s\n", static_cast<long long>(size), name.c_str());
  } else {
    std::printf("%12s  %s\n", "?", name.c_str());
  }
}

archive* OpenArchive(const char* path, bool raw) {
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  if (raw) {
    archive_read_support_format_raw(a);
  } else {
    // The container formats; not the text formats (mtree would take any list
    // of lines for entries) nor the raw reader.
    archive_read_support_format_7zip(a);
    archive_read_support_format_ar(a);
    archive_read_support_format_cab(a);
    archive_read_support_format_cpio(a);
    archive_read_support_format_iso9660(a);
    archive_read_support_format_lha(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_tar(a);
    archive_read_support_format_xar(a);
    archive_read_support_format_zip(a);
  }
  if (archive_read_open_filename(a, path, 64 * 1024) != ARCHIVE_OK) {
    archive_read_free(a);
    return nullptr;
  }
  return a;
}

// Lists a container format. Returns the number of entries listed, or -1 when
// the first header could not be read.
int ListEntries(const char* path) {
  archive* a = OpenArchive(path, false);
  if (a == nullptr) return -1;
  int listed = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      if (listed == 0) listed = -1;
      break;
    }
    if (listed == 0) std::printf("%s\n", kMarker);
    if (listed == kEntryLimit) {
      std::printf("%12s  %s\n", "", "...");
      break;
    }
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) name = archive_entry_pathname(entry);
    std::string shown = Printable(name);
    if (archive_entry_filetype(entry) == AE_IFDIR && (shown.empty() || shown.back() != '/')) shown += '/';
    PrintEntry(archive_entry_size(entry), archive_entry_size_is_set(entry) != 0, shown);
    ++listed;
  }
  archive_read_free(a);
  return listed;
}

// A single compressed file: one entry, its size found by decompressing (up to
// a limit).
int ListCompressedFile(const char* path) {
  archive* a = OpenArchive(path, true);
  if (a == nullptr) return -1;
  archive_entry* entry = nullptr;
  int listed = -1;
  // Without a compression filter the raw reader accepts anything: not listed.
  if (archive_read_next_header(a, &entry) == ARCHIVE_OK && archive_filter_count(a) > 1) {
    int64_t size = 0;
    static char block[64 * 1024];
    la_ssize_t n;
    while (size <= kRawSizeLimit && (n = archive_read_data(a, block, sizeof(block))) > 0) size += n;
    std::string name = Printable(path);
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    std::printf("%s\n", kMarker);
    PrintEntry(size, size <= kRawSizeLimit, name);
    listed = 1;
  }
  archive_read_free(a);
  return listed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "l") != 0) {
    std::fprintf(stderr, "usage: nuvarin-archive-list l ARCHIVE\n");
    return 2;
  }
  rlimit memory{512u << 20, 512u << 20};
  setrlimit(RLIMIT_AS, &memory);
  rlimit cpu{60, 60};
  setrlimit(RLIMIT_CPU, &cpu);
  std::setlocale(LC_ALL, "C.UTF-8");
  // Lines leave at once: what was listed before a time limit ended this
  // program is still shown.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("Archive: %s\n%12s  %s\n", Printable(argv[2]).c_str(), "Size", "Name");
  int listed = ListEntries(argv[2]);
  if (listed < 0) listed = ListCompressedFile(argv[2]);
  std::fflush(stdout);
  return listed > 0 ? 0 : 1;
}
