// The report of a recovery in Digital Forensics XML (DFXML): one fileobject
// for every file recovered, with the name it was written under, its path on
// the source, its size and times, where its bytes lie on the source when
// that is known, which search found it, and the SHA-256 of the file written
// (computed from the file as it lies on disk).
//
// The report is written as files are added, so that a recovery cut off
// midway leaves every file recovered so far in it; Close() ends the
// document.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "storage/found_item.h"

namespace nuvarin {

struct ReportSource {
  std::string path;          // the disk, partition or image the findings were read from
  uint32_t sectorSize = 512;
  std::string commandLine;   // the command that recovered the files
};

// One piece of a file on the source: `length` bytes of the file from
// `fileOffset` lie at byte `sourceOffset` of the source.
struct ByteRun {
  uint64_t fileOffset = 0;
  uint64_t sourceOffset = 0;
  uint64_t length = 0;
};

struct ReportedFile {
  std::filesystem::path written;  // the file on disk, hashed for the report
  std::string name;               // as the user finds it: relative to the output folder
  std::string originalPath;       // folders and name on the source
  std::string sourceKind;         // the search that found it
  std::string findingId;          // the finding's id in the scan's listing
  FoundItem item;                 // size and times
  std::vector<ByteRun> runs;      // where known
};

// Where a finding's bytes lie when the finding says: carved files are read
// as one run from their first sector, or as the two pieces of a file joined
// across a gap. Empty when not known.
std::vector<ByteRun> KnownByteRuns(const FoundItem& item, uint32_t sectorSize);

class DfxmlReport {
 public:
  DfxmlReport() = default;
  ~DfxmlReport();
  DfxmlReport(const DfxmlReport&) = delete;
  DfxmlReport& operator=(const DfxmlReport&) = delete;

  // Creates (replaces) the report and writes its head.
  int32_t Open(const std::filesystem::path& path, const ReportSource& source);
  // Hashes the written file and appends its fileobject. The error of reading
  // the written file back, or of writing the report.
  int32_t Add(const ReportedFile& file);
  // Ends the document and syncs it; safe to call twice.
  int32_t Close();
  uint64_t FilesReported() const { return files_; }

 private:
  int32_t Write(const std::string& text);
  platform::FileHandle handle_ = platform::kInvalidHandle;
  uint64_t offset_ = 0;
  uint64_t files_ = 0;
};

// Text made safe for XML: escaped, invalid UTF-8 replaced, and characters XML
// cannot carry (controls other than tab and line ends) written as U+FFFD.
std::string XmlText(const std::string& text);
// "2024-05-01T10:20:30Z" for a FILETIME; empty for 0.
std::string IsoTime(uint64_t filetime);
// The SHA-256 of a file as 64 lowercase hex digits, and its length.
int32_t Sha256OfFile(const std::filesystem::path& path, std::string& hex, uint64_t& length);

}  // namespace nuvarin
