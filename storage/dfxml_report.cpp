/*
 * Writes a DFXML report as recovery goes on. Open truncates the file and writes the head, each Add
 * hashes a recovered file and appends its fileobject, and Close appends the closing tag and syncs.
 * All writes go through Write, which writes at offset_ and advances it, so the document grows in
 * call order. The file-level helpers escape text for XML, turn FILETIMEs into UTC text, hash files
 * with OpenSSL EVP, and build byte runs from a carved finding's pieces.
 */
#include "storage/dfxml_report.h"

#include <openssl/evp.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/text.h"
#include "storage/carved_pieces.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

// Files are hashed in reads of 1 MiB.
constexpr size_t kHashPiece = 1 << 20;

std::string UtcText(time_t t) {
  struct tm tm {};
  // If the time cannot be converted, the result is empty text.
  if (!gmtime_r(&t, &tm)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string Element(const char* name, const std::string& text) {
  return std::string("    <") + name + ">" + XmlText(text) + "</" + name + ">\n";
}

}  // namespace

std::string XmlText(const std::string& text) {
  // Filters UTF-16 code units one by one. Surrogate halves are above 0x20 and pass through
  // unchanged, while other controls and U+FFFE and U+FFFF become U+FFFD.
  const std::u16string wide = platform::Utf8ToUtf16(text);
  std::u16string clean;
  clean.reserve(wide.size());
  for (char16_t c : wide) {
    const bool allowed = c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r';
    clean.push_back(allowed && c != 0xFFFE && c != 0xFFFF ? c : char16_t{0xFFFD});
  }
  std::string out;
  // Escapes byte by byte after converting back to UTF-8, which is sound because these ASCII bytes
  // never occur inside a multi-byte UTF-8 sequence.
  for (char c : platform::Utf16ToUtf8(clean)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string IsoTime(uint64_t filetime) {
  // Zero means no time was recorded; Add leaves out any time whose text is empty.
  if (filetime == 0) return "";
  return UtcText(platform::FiletimeToTimespec(filetime).tv_sec);
}

int32_t Sha256OfFile(const fs::path& path, std::string& hex, uint64_t& length) {
  hex.clear();
  length = 0;
  platform::FileHandle h = platform::kInvalidHandle;
  int32_t rc = platform::OpenReadOnly(path, h);
  if (rc != kOk) return rc;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kHashPiece]);
  // Both an allocation failure and a failed digest setup are reported as not enough memory, after
  // the handle is closed.
  if (!ctx || !buffer || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    platform::Close(h);
    return kErrNotEnoughMemory;
  }
  // Reads at a growing offset until a read fails or returns nothing, so `length` is the count of
  // bytes actually hashed and becomes the reported filesize.
  while (true) {
    size_t got = 0;
    rc = platform::ReadAt(h, buffer.get(), kHashPiece, length, got);
    if (rc != kOk || got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), got);
    length += got;
  }
  platform::Close(h);
  if (rc != kOk) return rc;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1) return kErrGenFailure;
  static const char kHex[] = "0123456789abcdef";
  // Writes the high nibble first, so SHA-256's 32 bytes become 64 lowercase digits.
  for (unsigned int i = 0; i < digestLength; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return kOk;
}

std::vector<ByteRun> KnownByteRuns(const FoundItem& item, uint32_t sectorSize) {
  // Only carved findings have known runs.
  if (item.sourceKind != kSourceSignature || item.size == 0 || sectorSize == 0) return {};
  std::vector<ByteRun> runs;
  uint64_t fileOffset = 0;
  // With first sector 100, 512-byte sectors, a 4-sector first piece, a 10-sector gap and a size of
  // 5,000, the runs are (0, 51200, 2048) and (2048, 58368, 2952).
  for (const CarvedStretch& s : CarvedStretches(item, sectorSize)) {
    runs.push_back(ByteRun{fileOffset, s.offset, s.length});
    fileOffset += s.length;
  }
  return runs;
}

// A report never closed by its owner still gets its end tag and sync here.
DfxmlReport::~DfxmlReport() { Close(); }

int32_t DfxmlReport::Write(const std::string& text) {
  int32_t rc = platform::WriteAllAt(handle_, text.data(), text.size(), offset_);
  // The offset advances only on success, so a failed write leaves the next write at the same
  // position.
  if (rc == kOk) offset_ += text.size();
  return rc;
}

int32_t DfxmlReport::Open(const fs::path& path, const ReportSource& source) {
  // Ends any report still open before the counters reset and the new file is truncated.
  Close();
  files_ = 0;
  offset_ = 0;
  int32_t rc = platform::OpenReadWrite(path, handle_, /*truncate=*/true);
  if (rc != kOk) return rc;
  std::string head =
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<dfxml xmlns='http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML'\n"
      "       xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
      "       xmlns:nuvarin='urn:nuvarin:recovery'\n"
      "       version='1.0'>\n"
      "  <metadata>\n"
      "    <dc:type>Recovered files</dc:type>\n"
      "  </metadata>\n"
      "  <creator version='1.0'>\n"
      "    <program>nuvarin</program>\n"
      "    <execution_environment>\n"
      "  " + Element("command_line", source.commandLine) +
      "  " + Element("start_time", UtcText(std::time(nullptr))) +
      "    </execution_environment>\n"
      "  </creator>\n"
      "  <source>\n" +
      Element("image_filename", source.path) +
      Element("sectorsize", std::to_string(source.sectorSize)) +
      "  </source>\n";
  return Write(head);
}

int32_t DfxmlReport::Add(const ReportedFile& f) {
  // Refuses to run before Open.
  if (handle_ == platform::kInvalidHandle) return kErrInvalidHandle;
  std::string hash;
  uint64_t length = 0;
  int32_t rc = Sha256OfFile(f.written, hash, length);
  // The hash comes first, so a file that cannot be read back adds nothing to the report.
  if (rc != kOk) return rc;
  std::string text = "  <fileobject>\n";
  text += Element("filename", f.name);
  text += Element("filesize", std::to_string(length));
  const std::pair<const char*, uint64_t> times[] = {
      {"mtime", +f.item.modificationTime}, {"atime", +f.item.accessTime}, {"crtime", +f.item.creationTime}};
  for (const auto& [name, value] : times) {
    const std::string t = IsoTime(value);
    if (!t.empty()) text += Element(name, t);
  }
  // The byte_runs element is written only when runs are known.
  if (!f.runs.empty()) {
    text += "    <byte_runs>\n";
    for (const ByteRun& r : f.runs) {
      text += "      <byte_run file_offset='" + std::to_string(r.fileOffset) + "' img_offset='" +
              std::to_string(r.sourceOffset) + "' len='" + std::to_string(r.length) + "'/>\n";
    }
    text += "    </byte_runs>\n";
  }
  text += "    <hashdigest type='sha256'>" + hash + "</hashdigest>\n";
  text += Element("nuvarin:original_path", f.originalPath);
  text += Element("nuvarin:found_by", f.sourceKind);
  if (!f.findingId.empty()) text += Element("nuvarin:finding", f.findingId);
  text += "  </fileobject>\n";
  rc = Write(text);
  // Counts only the fileobjects that were actually written.
  if (rc == kOk) ++files_;
  return rc;
}

int32_t DfxmlReport::Close() {
  if (handle_ == platform::kInvalidHandle) return kOk;
  int32_t rc = Write("</dfxml>\n");
  // Syncs only when the end tag was written, and closes the handle either way; the first error is
  // returned.
  if (rc == kOk) rc = platform::Sync(handle_);
  platform::Close(handle_);
  return rc;
}

}  // namespace nuvarin
