// The DFXML report: read back with a real XML parser, every fileobject checked
// against the file it names (size and sha256sum), hostile names kept well
// formed, times in UTC, byte runs of carved files.
#include "storage/dfxml_report.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "platform/clock.h"
#include "platform/error_codes.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace nuvarin;

namespace {

// Each fileobject as "name|size|sha256|mtime|atime|crtime|original|found_by|runs" lines,
// read by Python's XML parser (which refuses a document that is not well formed).
constexpr const char kReader[] = R"PY(
import sys, xml.etree.ElementTree as ET
ns = {'d': 'http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML', 'n': 'urn:nuvarin:recovery'}
root = ET.parse(sys.argv[1]).getroot()
print(root.find('d:source/d:image_filename', ns).text, root.find('d:source/d:sectorsize', ns).text)
for fo in root.findall('d:fileobject', ns):
    get = lambda p: (fo.find(p, ns).text or '') if fo.find(p, ns) is not None else '-'
    runs = ';'.join('%s,%s,%s' % (r.get('file_offset'), r.get('img_offset'), r.get('len'))
                    for r in fo.findall('d:byte_runs/d:byte_run', ns))
    print('|'.join([get('d:filename'), get('d:filesize'), get("d:hashdigest[@type='sha256']"),
                    get('d:mtime'), get('d:atime'), get('d:crtime'), get('n:original_path'),
                    get('n:found_by'), runs or '-']).encode('unicode_escape').decode())
)PY";

// Splits on '\n' with std::getline, so the newline is dropped and a trailing newline adds no empty
// line: "a\nb\n" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The first 64 characters of sha256sum's output are the hex digest, since the file name follows it
// on the line, so the expected hash comes from the bytes actually on disk.
std::string Sha256Sum(const fs::path& p) {
  auto r = test::RunCommand("sha256sum " + test::ShellQuote(p.string()));
  return r.output.substr(0, 64);
}

// Whole Unix seconds with zero nanoseconds, converted by the platform clock into the unit that
// FoundItem's time fields hold.
uint64_t Filetime(time_t unixSeconds) {
  struct timespec ts {unixSeconds, 0};
  return platform::TimespecToFiletime(ts);
}

TEST(DfxmlReport, EveryFileobjectMatchesTheFileWritten) {
  if (!test::HaveTool("python3")) GTEST_SKIP() << "python3 is needed to read the XML";
  test::TempDir dir("dfxml");
  struct File {
    std::string name;
    std::string bytes;
  };
  // A file bigger than one 4096-byte sector, a name full of XML special characters, and an empty
  // file.
  const File files[] = {
      {"photo/holiday.jpg", std::string(70000, 'j')},
      {"document/a&b <draft>.txt", "text with a quote \" and an apostrophe '"},
      {"others/empty", ""},
  };
  DfxmlReport report;
  // Image name, sector size and command line; the reader's first output line must echo the first
  // two.
  ReportSource source{"/dev/sdz1", 4096, "nuvarin recover /dev/sdz1 --to out --report r.xml"};
  ASSERT_EQ(report.Open(dir / "report.xml", source), kOk);
  for (size_t i = 0; i < 3; ++i) {
    // The parent folders must exist before WriteFile, and Add reads the written file for its size
    // and digest.
    fs::create_directories((dir / files[i].name).parent_path());
    test::WriteFile(dir / files[i].name, files[i].bytes.data(), files[i].bytes.size());
    ReportedFile f;
    f.written = dir / files[i].name;
    f.name = files[i].name;
    f.item = FoundItem{};
    f.item.size = files[i].bytes.size();
    if (i == 0) {
      // A carved picture: one run from its first sector.
      f.item.sourceKind = kSourceSignature;
      // Expected run: sector 1000 times the 4096-byte sector size gives image offset 4096000, one
      // run of all 70000 bytes from file offset 0, read back as "0,4096000,70000".
      f.item.entrySector = 1000;
      f.item.modificationTime = Filetime(1577934245);  // 2020-01-02 03:04:05 UTC
      f.originalPath = "holiday.jpg";
      f.sourceKind = "signature";
      f.runs = KnownByteRuns(f.item, 4096);
    } else if (i == 1) {
      // Names from disk are hostile: controls, broken UTF-8.
      f.item.sourceKind = kSourceFastFat;
      f.item.modificationTime = Filetime(946684800);  // 2000-01-01 00:00:00 UTC
      // Access one day (86400 s) after the modification time, creation one second before it; the
      // expected UTC texts below move by exactly that much.
      f.item.accessTime = Filetime(946684800 + 86400);
      f.item.creationTime = Filetime(946684800 - 1);
      f.originalPath = std::string("Docs/\x01weird\xff<name>&.txt");
      f.sourceKind = "fast-fat";
      // The expected line ends in "-", so this item gets no byte_run elements.
      f.runs = KnownByteRuns(f.item, 4096);  // not known for a file of the FAT engine
    } else {
      // The third item keeps a default FoundItem: all three times and the runs read back as "-".
      f.originalPath = "LostFolder3/empty";
      f.sourceKind = "ntfs-records";
    }
    ASSERT_EQ(report.Add(f), kOk);
  }
  // A file that is not there cannot be reported.
  ReportedFile missing;
  // No name and a path that does not exist: Add must fail, and FilesReported below still counts
  // only the three accepted files.
  missing.written = dir / "nowhere";
  EXPECT_NE(report.Add(missing), kOk);
  ASSERT_EQ(report.Close(), kOk);
  EXPECT_EQ(report.FilesReported(), 3u);

  // sizeof counts the literal's terminating NUL, which the minus one leaves out of the script.
  test::WriteFile(dir / "read.py", kReader, sizeof kReader - 1);
  auto parsed = test::RunCommand("python3 " + (dir / "read.py").string() + " " + (dir / "report.xml").string());
  // A nonzero exit means Python refused the document, for example as not well formed.
  ASSERT_EQ(parsed.exitCode, 0) << parsed.output;
  auto lines = Lines(parsed.output);
  // One header line plus one line per fileobject.
  ASSERT_EQ(lines.size(), 4u) << parsed.output;
  EXPECT_EQ(lines[0], "/dev/sdz1 4096");
  EXPECT_EQ(lines[1], "photo/holiday.jpg|70000|" + Sha256Sum(dir / files[0].name) +
                          "|2020-01-02T03:04:05Z|-|-|holiday.jpg|signature|0,4096000,70000");
  EXPECT_EQ(lines[2], "document/a&b <draft>.txt|" + std::to_string(files[1].bytes.size()) + "|" +
                          Sha256Sum(dir / files[1].name) +
                          "|2000-01-01T00:00:00Z|2000-01-02T00:00:00Z|1999-12-31T23:59:59Z|"
                          "Docs/\\ufffdweird\\ufffd<name>&.txt|fast-fat|-");
  // Even an empty file gets size 0 and a digest.
  EXPECT_EQ(lines[3], "others/empty|0|" + Sha256Sum(dir / files[2].name) + "|-|-|-|LostFolder3/empty|ntfs-records|-");
}

TEST(DfxmlReport, ACutOffReportHoldsEveryFileAddedBeforeTheCut) {
  test::TempDir dir("dfxml-cut");
  test::WriteFile(dir / "a", "abc", 3);
  {
    DfxmlReport report;
    // A default ReportSource is enough to open the report.
    ASSERT_EQ(report.Open(dir / "report.xml", {}), kOk);
    ReportedFile f;
    f.written = dir / "a";
    f.name = "a";
    ASSERT_EQ(report.Add(f), kOk);
    // Read while the report is still open, to see what has already been written out.
    auto bytes = test::ReadFile(dir / "report.xml");
    const std::string text(bytes.begin(), bytes.end());
    // Already on disk before Close: the head and the one fileobject.
    EXPECT_NE(text.find("<hashdigest type='sha256'>ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad<"),
              std::string::npos);
    // No closing tag yet, so the document so far stops after the last fileobject.
    EXPECT_EQ(text.find("</dfxml>"), std::string::npos);
  }
  // Closed by its destructor.
  auto bytes = test::ReadFile(dir / "report.xml");
  // Leaving the scope ran the destructor, which must write the closing tag and its newline.
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("</dfxml>\n"), std::string::npos);
}

}  // namespace
