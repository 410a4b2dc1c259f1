/*
 * Describes each scan folder's scan in a small text file of key=value lines and decides whether an
 * earlier scan's logs can be reused. CurrentAreaRecord builds the record for the area being
 * scanned now: times as filetimes, an image's absolute path, size and write time, and a
 * fingerprint of the area. WriteScanRecord and ReadScanRecord store and load it through Serialise
 * and Parse, with Escape and Unescape keeping every value on one line. FindLatestScan picks, among
 * the numbered subfolders of a root, the latest started record of the same area, and CheckReuse
 * compares it with the present area and with the log files ListScanLogs finds on disk.
 */
#include "storage/scan_record.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <ctime>
#include <system_error>

#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "storage/area_fingerprint.h"
#include "storage/sector_device.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

// A record is a few hundred bytes; anything far larger is not ours.
constexpr uint64_t kMaxRecordBytes = 65536;
// Log files of one scan folder: the three of each log kind and a few more.
constexpr size_t kMaxFiles = 64;

// The timespec starts zeroed, so a failing clock_gettime yields the filetime of the Unix epoch
// rather than stack garbage.
uint64_t NowFiletime() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return platform::TimespecToFiletime(ts);
}

// A path whose time cannot be read gives 0, which then only matches another unreadable time.
uint64_t WriteTimeOf(const fs::path& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::file_clock::to_sys(t).time_since_epoch())
                .count();
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  // Division truncates toward zero, so times before 1970 leave a negative remainder; e.g.
  // -1500000000 ns gives -1 s and -500000000 ns, corrected to -2 s and 500000000 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    ts.tv_sec -= 1;
  }
  return platform::TimespecToFiletime(ts);
}

// Paths and names go on one line each: '%', CR and LF are written as %XX.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    // '%' itself is escaped so that a literal "%0A" in a name survives: "a%0A" is written as
    // "a%250A" and read back as "a%0A".
    if (c == '%') {
      out += "%25";
    } else if (c == '\n') {
      out += "%0A";
    } else if (c == '\r') {
      out += "%0D";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both code characters must follow the '%', so "ab%2" fails; the codes are matched exactly, so
    // "%0a" is refused too.
    if (i + 2 >= text.size()) return false;
    std::string_view code = text.substr(i + 1, 2);
    if (code == "25") {
      out.push_back('%');
    } else if (code == "0A") {
      out.push_back('\n');
    } else if (code == "0D") {
      out.push_back('\r');
    } else {
      return false;
    }
    i += 2;
  }
  return true;
}

// The whole text must be a number that fits T: "12" passes, while "", "12 ", "+12", "12x" and
// out-of-range values fail.
template <typename T>
bool Number(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Empty image and log values are left out because Parse refuses them; a file line holds the byte
// count, one space, then the escaped name, whose own spaces are kept since Parse splits at the
// first space.
std::string Serialise(const ScanRecord& r) {
  std::string s = "state=" + std::string(r.finished ? "finished" : "started") + "\n";
  s += "mode=" + std::string(r.professional ? "deep" : "deleted") + "\n";
  if (!r.imagePath.empty()) s += "image=" + Escape(r.imagePath) + "\n";
  s += "disk=" + std::to_string(r.diskIndex) + "\n";
  s += "start=" + std::to_string(r.startSector) + "\n";
  s += "count=" + std::to_string(r.sectorCount) + "\n";
  s += "fingerprint=" + std::to_string(r.fingerprint) + "\n";
  s += "image-bytes=" + std::to_string(r.imageBytes) + "\n";
  s += "image-written=" + std::to_string(r.imageWriteTime) + "\n";
  s += "started=" + std::to_string(r.startedAt) + "\n";
  s += "finished=" + std::to_string(r.finishedAt) + "\n";
  if (!r.log.empty()) s += "log=" + Escape(r.log) + "\n";
  for (const ScanLogFile& f : r.files) s += "file=" + std::to_string(f.bytes) + " " + Escape(f.name) + "\n";
  return s;
}

// A repeated key overwrites the earlier value, except "file", which appends.
bool ParseLine(std::string_view key, std::string_view value, ScanRecord& r) {
  if (key == "state") {
    if (value != "finished" && value != "started") return false;
    r.finished = value == "finished";
    return true;
  }
  if (key == "mode") {
    if (value != "deep" && value != "deleted") return false;
    r.professional = value == "deep";
    return true;
  }
  if (key == "image") return Unescape(value, r.imagePath) && !r.imagePath.empty();
  if (key == "disk") return Number(value, r.diskIndex);
  if (key == "start") return Number(value, r.startSector);
  if (key == "count") return Number(value, r.sectorCount);
  if (key == "fingerprint") return Number(value, r.fingerprint);
  if (key == "image-bytes") return Number(value, r.imageBytes);
  if (key == "image-written") return Number(value, r.imageWriteTime);
  if (key == "started") return Number(value, r.startedAt);
  if (key == "finished") return Number(value, r.finishedAt);
  if (key == "log") return Unescape(value, r.log) && !r.log.empty();
  if (key == "file") {
    const size_t space = value.find(' ');
    // A record naming more than kMaxFiles files fails as a whole.
    if (space == std::string_view::npos || r.files.size() >= kMaxFiles) return false;
    ScanLogFile f;
    if (!Number(value.substr(0, space), f.bytes) || !Unescape(value.substr(space + 1), f.name)) return false;
    // Only plain names of the folder itself.
    if (f.name.empty() || f.name.find('/') != std::string::npos || f.name == "." || f.name == "..") return false;
    r.files.push_back(std::move(f));
    return true;
  }
  // Unknown keys are accepted and skipped, so older code still reads records that carry more keys.
  return true;  // a key of a later version
}

bool Parse(std::string_view text, ScanRecord& r) {
  r = ScanRecord{};
  bool sawState = false, sawMode = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Every line, the last included, must end in a newline, so a file cut off mid-line never
    // parses.
    if (end == std::string_view::npos) return false;  // a torn record
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = line.substr(0, eq);
    sawState |= key == "state";
    sawMode |= key == "mode";
    if (!ParseLine(key, line.substr(eq + 1), r)) return false;
  }
  // A finished record without a log name is refused, since CheckReuse needs that name among its
  // files.
  return sawState && sawMode && (!r.finished || !r.log.empty());
}

// When canonicalising fails, the path is made absolute and normalised instead, so one image
// reached by different relative paths still records one path.
std::string Absolute(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(path, ec);
  if (ec) full = fs::absolute(path, ec).lexically_normal();
  return full.string();
}

}  // namespace

// The disk index counts only for disks; two scans of one image file on different disks are the
// same area.
bool ScanRecord::SameArea(const ScanRecord& o) const {
  if (professional != o.professional || imagePath != o.imagePath) return false;
  if (startSector != o.startSector || sectorCount != o.sectorCount) return false;
  return !imagePath.empty() || diskIndex == o.diskIndex;
}

ScanRecord CurrentAreaRecord(const ScanTarget& area, bool professional) {
  ScanRecord r;
  r.professional = professional;
  r.startedAt = NowFiletime();
  r.startSector = area.startSector;
  r.sectorCount = area.sectorCount;
  if (area.IsImage()) {
    r.imagePath = Absolute(area.imagePath);
    std::error_code ec;
    const uintmax_t bytes = fs::file_size(area.imagePath, ec);
    r.imageBytes = ec ? 0 : static_cast<uint64_t>(bytes);
    r.imageWriteTime = WriteTimeOf(area.imagePath);
    // A whole image is fingerprinted from sector 0 with UINT64_MAX as its count instead of the
    // area's sector count.
    if (!area.IsImageArea()) r.startSector = 0;
    SectorDevice device;
    // An image that cannot be opened gets kUnreadableFingerprint, which CheckReuse never accepts
    // as unchanged.
    r.fingerprint = OpenImageFile(area.imagePath, device) == kOk
                        ? AreaFingerprint(device, r.startSector, area.IsImageArea() ? area.sectorCount : UINT64_MAX)
                        : kUnreadableFingerprint;
  } else {
    r.diskIndex = area.diskIndex;
    r.fingerprint = DiskAreaFingerprint(area.diskIndex, area.startSector, area.sectorCount);
  }
  return r;
}

int32_t WriteScanRecord(const fs::path& folder, const ScanRecord& record) {
  const std::string text = Serialise(record);
  return platform::ReplaceFile(folder / kScanRecordName, text.data(), text.size());
}

bool ReadScanRecord(const fs::path& folder, ScanRecord& out) {
  platform::FileHandle h;
  if (platform::OpenReadOnly(folder / kScanRecordName, h) != kOk) return false;
  uint64_t size = 0;
  std::string text;
  // A record over kMaxRecordBytes, or one whose size cannot be read, leaves the text empty and so
  // is refused.
  if (platform::SizeOf(h, size) == kOk && size <= kMaxRecordBytes) {
    text.resize(static_cast<size_t>(size));
    size_t done = 0;
    (void)platform::ReadFullAt(h, text.data(), text.size(), 0, done);  // a short record fails below
    text.resize(done);
  }
  platform::Close(h);
  // Comparing with the size refuses a record that was read only in part.
  return !text.empty() && text.size() == size && Parse(text, out);
}

void ListScanLogs(const fs::path& folder, ScanRecord& record) {
  record.files.clear();
  std::error_code ec;
  // A listing error ends the loop and keeps what was listed up to then.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    const uintmax_t bytes = it->file_size(fileError);
    // Entries past kMaxFiles are dropped in directory order, before sorting, so which ones are
    // kept depends on that order.
    if (fileError || record.files.size() >= kMaxFiles) continue;
    record.files.push_back(ScanLogFile{name, static_cast<uint64_t>(bytes)});
  }
  std::sort(record.files.begin(), record.files.end(),
            [](const ScanLogFile& a, const ScanLogFile& b) { return a.name < b.name; });
}

bool FindLatestScan(const fs::path& root, const ScanRecord& area, ScanRecord& out, fs::path& folder) {
  bool found = false;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    uint64_t number = 0;
    std::error_code dirError;
    // Only all-digit folder names such as "17" are scan folders ("17a" is skipped), and symbolic
    // links to folders are skipped even when they point at one.
    if (!Number(std::string_view(name), number) || !it->is_directory(dirError) || it->is_symlink(dirError))
      continue;
    ScanRecord r;
    if (!ReadScanRecord(it->path(), r) || !r.SameArea(area)) continue;
    // Of two records with equal start times the one found first is kept.
    if (found && r.startedAt <= out.startedAt) continue;
    out = std::move(r);
    folder = it->path();
    found = true;
  }
  return found;
}

ScanReuse CheckReuse(const fs::path& folder, const ScanRecord& recorded, const ScanRecord& now) {
  // The checks run from the cheapest to the costliest, and the first failing one names the result;
  // listing the folder comes last.
  if (!recorded.SameArea(now)) return ScanReuse::kOtherArea;
  if (!recorded.finished) return ScanReuse::kUnfinished;
  if (!recorded.imagePath.empty() &&
      (recorded.imageBytes != now.imageBytes || recorded.imageWriteTime != now.imageWriteTime))
    return ScanReuse::kImageWritten;
  if (recorded.fingerprint == kNoFingerprint || recorded.fingerprint == kUnreadableFingerprint ||
      recorded.fingerprint != now.fingerprint)
    return ScanReuse::kAreaChanged;
  ScanRecord present;
  ListScanLogs(folder, present);
  bool haveLog = false;
  // Every recorded file must still exist with its recorded byte count, while extra files in the
  // folder are ignored; a record with no files, or whose log is not among them, is
  // kLogsIncomplete.
  for (const ScanLogFile& f : recorded.files) {
    auto it = std::find_if(present.files.begin(), present.files.end(),
                           [&](const ScanLogFile& p) { return p.name == f.name; });
    if (it == present.files.end() || it->bytes != f.bytes) return ScanReuse::kLogsIncomplete;
    haveLog |= f.name == recorded.log;
  }
  return haveLog ? ScanReuse::kReusable : ScanReuse::kLogsIncomplete;
}

}  // namespace nuvarin
