// The catalogue table, the first-byte dispatch of its header tests, and the
// two operations built on them.
#include "signature/catalogue.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/error_codes.h"
#include "signature/carve_state.h"
#include "signature/formats/formats.h"
#include "signature/formats/text_lead.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin {
namespace {

using namespace formats;

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;
// 128 MiB less one byte, that is 134217727, the cap of every compound document and Office archive
// row.
constexpr uint64_t kOfficeCap = 128 * MiB - 1;

// A row with no size function is identified but never carved, because Identify refuses it.
constexpr SizeRule kNoRule{};
// Identify hands the cap to the size function as its last argument when it sizes a candidate.
constexpr SizeRule Rule(SizeRuleFn fn, uint64_t cap = 0) { return SizeRule{fn, cap}; }
constexpr SizeRule kRiff = Rule(SizeRiff);
constexpr SizeRule kCompound = Rule(SizeCompoundDocument, kOfficeCap);
constexpr SizeRule kOfficeZip = Rule(SizeZipEnd, kOfficeCap);
constexpr SizeRule kIcoLength = Rule(SizeIco, 64 * KiB);

// Copied into CarveHit::skipWholeFile of every hit the row names.
constexpr bool kWhole = true;
constexpr bool kOne = false;

// Gives a pointer and a length without the terminator, so an embedded zero counts: LEAD("\x00")
// has one lead byte and LEAD("I\xFF") has two.
#define LEAD(s) s, sizeof(s) - 1

// First bytes of text: printable ASCII, the white-space controls, UTF-8 lead
// bytes (the byte-order mark's EF among them) and the UTF-16 marks FF and FE.
#define TEXT_ASCII \
  " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
#define TEXT_UTF8 \
  "\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9" \
  "\xDA\xDB\xDC\xDD\xDE\xDF\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF0" \
  "\xF1\xF2\xF3\xF4"
// Used through LEAD as an array, so its length is the count of the concatenated bytes; text rows
// may start with any of them.
constexpr char kTextLeads[] = TEXT_ASCII "\t\n\r\f" TEXT_UTF8 "\xFE\xFF";
#undef TEXT_ASCII
#undef TEXT_UTF8
// A row without lead bytes may start with any byte, and it enters only the dispatch that
// MayBeAnyLeadKind selects.
#define ANY nullptr, 0

// clang-format off
constexpr CatalogueRow kRows[] = {
  {"mpeg", kKindMpeg, TestMpeg, Rule(SizeMpegEndCode, 6 * GiB), kWhole, LEAD("\x00")},
  {"mpg",  kKindMpeg, TestMpeg, Rule(SizeMpegEndCode, 6 * GiB), kWhole, LEAD("\x00")},
  {"vob",  kKindMpeg, TestMpeg, Rule(SizeMpegEndCode, 6 * GiB), kWhole, LEAD("\x00")},
  {"mp4",  kKindMp4, TestMp4, Rule(SizeIsoBoxes, 6 * GiB), kWhole, ANY},
  {"rmvb", kKindRm, TestRealMedia, Rule(SizeRealMediaIndex, 6 * GiB), kWhole, LEAD(".")},
  {"rm",   kKindRm, TestRealMedia, Rule(SizeRealMediaIndex, 6 * GiB), kWhole, LEAD(".")},
  {"wmv",  kKindAsf, TestAsf, Rule(SizeAsf, 256 * MiB), kOne, LEAD("\x30")},
  {"asf",  kKindAsf, TestAsf, Rule(SizeAsf, 256 * MiB), kOne, LEAD("\x30")},
  {"wma",  kKindAsf, TestAsf, Rule(SizeAsf, 256 * MiB), kOne, LEAD("\x30")},
  {"swf",  kKindSwf, TestSwf, Rule(SizeSwf, 256 * MiB), kOne, LEAD("CF")},
  {"avi",  kKindAvi, TestAvi, kRiff, kOne, LEAD("R")},
  {"flv",  kKindFlv, TestFlv, Rule(SizeFlvTags, 6 * GiB), kWhole, LEAD("F")},
  {"3gp",  kKind3gp, Test3gp, Rule(SizeIsoBoxes, 6 * GiB), kWhole, ANY},
  {"mkv",  kKindMkv, TestMkv, Rule(SizeMatroska, 64 * GiB), kWhole, LEAD("\x1A")},
  {"ts",   kKindTs, TestTransportStream, Rule(SizeTransportStream, 64 * GiB), kWhole, LEAD("\x47")},
  {"mts",  kKindMts, TestM2ts, Rule(RunToStopSector, 6 * GiB), kWhole, ANY},
  {"mxf",  kKindMxf, TestMxf, Rule(RunToStopSector, 6 * GiB), kWhole, LEAD("\x06")},
  {"mp3",  kKindMp3, TestMp3, Rule(SizeId3v1, 2 * GiB), kWhole, LEAD("I\xFF")},
  {"mid",  kKindMid, TestMidi, Rule(SizeMidi, 8 * MiB), kWhole, LEAD("M")},
  {"ape",  kKindApe, TestApe, Rule(SizeApeTag, 2 * GiB), kWhole, LEAD("M")},
  {"wav",  kKindWav, TestWav, kRiff, kOne, LEAD("R")},
  {"mov",  kKindMov, TestMov, Rule(SizeIsoBoxes, 6 * GiB), kWhole, ANY},
  {"mp2",  kKindMp2, TestMp2, Rule(RunToStopSector, 256 * MiB), kWhole, LEAD("\xFF")},
  {"mmf",  kKindMmf, TestMmf, Rule(RunToStopSector, 256 * MiB), kWhole, LEAD("M")},
  {"gif",  kKindGif, TestGif, Rule(SizeGif, 128 * MiB), kWhole, LEAD("G")},
  {"bmp",  kKindBmp, TestBmp, Rule(SizeBmp, 128 * MiB), kOne, LEAD("B")},
  {"dib",  kKindBmp, TestBmp, Rule(SizeBmp, 128 * MiB), kOne, LEAD("B")},
  {"jpg",  kKindJpg, TestJpeg, Rule(SizeJpeg, 128 * MiB), kWhole, LEAD("\xFF")},
  {"jpeg", kKindJpg, TestJpeg, Rule(SizeJpeg, 128 * MiB), kWhole, LEAD("\xFF")},
  {"jpe",  kKindJpg, TestJpeg, Rule(SizeJpeg, 128 * MiB), kWhole, LEAD("\xFF")},
  {"jfif", kKindJpg, TestJpeg, Rule(SizeJpeg, 128 * MiB), kWhole, LEAD("\xFF")},
  {"png",  kKindPng, TestPng, Rule(SizePng, 128 * MiB), kWhole, LEAD("\x89")},
  {"psd",  kKindPsd, TestPsd, Rule(RunToStopSector, 128 * MiB), kWhole, LEAD("8")},
  {"tif",  kKindTif, TestTiff, Rule(SizeTiff, 128 * MiB), kWhole, LEAD("MI")},
  {"tiff", kKindTif, TestTiff, Rule(SizeTiff, 128 * MiB), kWhole, LEAD("MI")},
  {"ico",  kKindIco, TestIco, kIcoLength, kOne, LEAD("\x00")},
  {"doc",  kKindDoc, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"dot",  kKindDoc, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"wps",  kKindDoc, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"wpt",  kKindDoc, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"xls",  kKindXls, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"xlt",  kKindXls, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"xla",  kKindXls, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"et",   kKindXls, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"ett",  kKindXls, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"ppt",  kKindPpt, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"pot",  kKindPpt, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"pps",  kKindPpt, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"dps",  kKindPpt, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"dpt",  kKindPpt, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"ole",  kKindOle, TestCompoundDocument, kCompound, kOne, LEAD("\xD0")},
  {"docx", kKindDocx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"docm", kKindDocx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"dotm", kKindDocx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"dotx", kKindDocx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"xlsx", kKindXlsx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"xlsb", kKindXlsx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"xlsm", kKindXlsx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"xlsx", kKindXlsx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"xlam", kKindXlsx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"xltx", kKindXlsx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"xltm", kKindXlsx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"pptx", kKindPptx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"pptm", kKindPptx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"potx", kKindPptx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"potm", kKindPptx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"ppsx", kKindPptx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"ppsm", kKindPptx, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"mso07", kKindMso07, TestOfficeArchive, kOfficeZip, kWhole, LEAD("P")},
  {"pdf",  kKindPdf, TestPdf, Rule(SizePdf, 1 * GiB), kWhole, LEAD("%")},
  {"gz",   kKindGz, TestGzip, Rule(SizeGzip, 6 * GiB), kWhole, LEAD("\x1F")},
  {"gzip", kKindGz, TestGzip, Rule(SizeGzip, 6 * GiB), kWhole, LEAD("\x1F")},
  {"7z",   kKind7z, Test7z, Rule(Size7zEnd, 4 * GiB), kWhole, LEAD("7")},
  {"zip",  kKindZip, TestZip, Rule(SizeZipEnd, 4 * GiB), kWhole, LEAD("P")},
  {"rar",  kKindRar, TestRar, Rule(SizeRarEnd, 4 * GiB), kWhole, LEAD("R")},
  {"cab",  kKindCab, TestCab, Rule(SizeCab, 1 * GiB), kOne, LEAD("M")},
  {"exe",  kKindExe, TestExecutable, kNoRule, kOne, LEAD("M")},
  {"dll",  kKindDll, TestExecutable, kNoRule, kOne, LEAD("M")},
  {"sys",  kKindSys, TestExecutable, kNoRule, kOne, LEAD("M")},
  {"gho",  kKindGho, TestGho, kNoRule, kOne, LEAD("\xFE")},
  {"db",   kKindDb, TestSqlite, Rule(SizeSqlite, 4 * GiB), kWhole, LEAD("S")},
  {"dbx",  kKindDbx, TestDbx, Rule(RunToStopSector, 2 * GiB), kWhole, LEAD("\xCF")},
  {"pst",  kKindPst, TestPst, Rule(RunToStopSector, 2 * GiB), kWhole, LEAD("!")},
  {"fla",  kKindFla, TestFla, Rule(RunToStopSector, 256 * MiB), kWhole, LEAD("\xD0")},
  {"ttf",  kKindTtf, TestTrueType, Rule(SizeTrueType, 64 * KiB), kOne, LEAD("\x00")},
  {"ico",  kKindIco, TestIco, kIcoLength, kOne, LEAD("\x00")},
  // Later kinds.
  {"otf",  kKindOtf, TestOpenType, Rule(SizeTrueType, 64 * KiB), kOne, LEAD("O")},
  {"heic", kKindHeic, TestHeif, Rule(SizeIsoBoxes, 1 * GiB), kWhole, ANY},
  {"avif", kKindAvif, TestHeif, Rule(SizeIsoBoxes, 1 * GiB), kWhole, ANY},
  {"webp", kKindWebp, TestWebp, kRiff, kOne, LEAD("R")},
  {"flac", kKindFlac, TestFlac, Rule(SizeFlac, 2 * GiB), kWhole, LEAD("f")},
  {"ogg",  kKindOgg, TestOgg, Rule(SizeOggPages, 2 * GiB), kWhole, LEAD("O")},
  {"opus", kKindOpus, TestOgg, Rule(SizeOggPages, 2 * GiB), kWhole, LEAD("O")},
  {"rar",  kKindRar5, TestRar, Rule(SizeRar5Blocks, 4 * GiB), kWhole, LEAD("R")},
  {"nef",  kKindNef, TestTiff, Rule(RunToStopSector, 512 * MiB), kWhole, LEAD("MI")},
  {"cr2",  kKindCr2, TestTiff, Rule(RunToStopSector, 512 * MiB), kWhole, LEAD("MI")},
  {"arw",  kKindArw, TestTiff, Rule(RunToStopSector, 512 * MiB), kWhole, LEAD("MI")},
  {"dng",  kKindDng, TestTiff, Rule(RunToStopSector, 512 * MiB), kWhole, LEAD("MI")},
  // Text, tested after every other kind.
  {"txt",  kKindTxt, TestText, Rule(SizeText, 256 * MiB), kWhole, LEAD(kTextLeads)},
  {"html", kKindHtml, TestText, Rule(SizeText, 256 * MiB), kWhole, LEAD(kTextLeads)},
  {"htm",  kKindHtml, TestText, Rule(SizeText, 256 * MiB), kWhole, LEAD(kTextLeads)},
  {"xml",  kKindXml, TestText, Rule(SizeText, 256 * MiB), kWhole, LEAD(kTextLeads)},
  {"json", kKindJson, TestText, Rule(SizeText, 256 * MiB), kWhole, LEAD(kTextLeads)},
  {"csv",  kKindCsv, TestText, Rule(SizeText, 256 * MiB), kWhole, LEAD(kTextLeads)},
  {"log",  kKindLog, TestText, Rule(SizeText, 256 * MiB), kWhole, LEAD(kTextLeads)},
  {"sh",   kKindSh, TestText, Rule(SizeText, 256 * MiB), kWhole, LEAD(kTextLeads)},
  {"py",   kKindPy, TestText, Rule(SizeText, 256 * MiB), kWhole, LEAD(kTextLeads)},
};
// clang-format on

#undef LEAD
#undef ANY

constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
static_assert(kRowCount >= 86, "the first 86 rows stand first");

// For every first byte, the distinct tests whose rows may match a sector that
// starts with it, in table order of their first row. A test that answers
// kNoKind for one row answers it for all its rows, so running it once at its
// first row gives the same outcome as the plain walk.
constexpr size_t kDispatchWidth = 48;  // tests per first byte the dispatch holds

// One test to run for a first byte, with the first row that uses it; the row fits in a byte
// because the table has at most 256 rows.
struct DispatchEntry {
  HeaderTest test = nullptr;
  uint8_t row = 0;
  bool text = false;  // the text test, whose quick half runs inline first
};
struct Dispatch {
  // 256 first bytes by 48 slots each; counts holds how many slots of each byte are filled, and
  // slots past that stay null and are never read.
  std::array<std::array<DispatchEntry, kDispatchWidth>, 256> entries{};
  std::array<uint8_t, 256> counts{};
};

// The rows that may start with any byte (ISO media, M2TS) all need "ftyp" at
// 4, "moov" at 0 or the M2TS association bytes at 8; a sector without them
// can skip those rows, which keeps a random sector at a table look-up.
bool MayBeAnyLeadKind(const uint8_t* sector, size_t length) {
  ByteReader r(sector, length);
  return r.equals(4, "ftyp") || r.equals(0, "moov") || r.le32(8) == 0x11B00000u;
}

// With withAnyLead false, rows without lead bytes never match.
constexpr bool RowMayLeadWith(const CatalogueRow& r, int b, bool withAnyLead) {
  if (r.leadBytes == nullptr) return withAnyLead;
  for (size_t i = 0; i < r.leadCount; ++i) {
    if (static_cast<uint8_t>(r.leadBytes[i]) == b) return true;
  }
  return false;
}

// The distinct tests whose rows may start with byte `b`, in table order of
// their first row; `out` may be null (counting only).
constexpr size_t CollectTests(int b, bool withAnyLead, DispatchEntry* out) {
  // Tests are told apart by function pointer. In the table without any-lead rows, first byte 'R'
  // yields TestAvi, TestWav, TestRar, TestWebp and, last, TestText, whose rows stand at the end.
  // The RAR 5 row adds nothing because TestRar already stands at the first rar row.
  HeaderTest seen[kRowCount] = {};
  size_t count = 0;
  for (size_t row = 0; row < kRowCount; ++row) {
    const CatalogueRow& r = kRows[row];
    if (!RowMayLeadWith(r, b, withAnyLead)) continue;
    bool known = false;
    for (size_t i = 0; i < count; ++i) known = known || seen[i] == r.test;
    if (known) continue;
    // The text flag lets RunHeaderTests try TextCannotStart before the full text test.
    if (out != nullptr) out[count] = DispatchEntry{r.test, static_cast<uint8_t>(row), r.test == formats::TestText};
    seen[count++] = r.test;
  }
  return count;
}

// Counted with the any-lead rows, which give the larger of the two tables for every byte.
constexpr size_t WidestDispatch() {
  size_t widest = 0;
  for (int b = 0; b < 256; ++b) widest = std::max(widest, CollectTests(b, true, nullptr));
  return widest;
}
// A first byte with more distinct tests than the dispatch holds would lose
// the tests beyond it: the table cannot be built that way.
static_assert(WidestDispatch() <= kDispatchWidth, "a first byte has more header tests than the dispatch holds");
static_assert(kRowCount <= 256, "dispatch entries keep the row in one byte");

// Built at compile time, with each byte's slots filled from slot 0 in the order CollectTests
// returns them.
constexpr Dispatch BuildDispatch(bool withAnyLead) {
  Dispatch d;
  for (int b = 0; b < 256; ++b) {
    DispatchEntry found[kRowCount] = {};
    const size_t count = CollectTests(b, withAnyLead, found);
    for (size_t i = 0; i < count; ++i) d.entries[b][i] = found[i];
    d.counts[b] = static_cast<uint8_t>(count);
  }
  return d;
}

// Any-lead rows run only for a sector that carries one of their markers; every other sector uses
// the table without them.
constexpr Dispatch kDispatchWithAnyLead = BuildDispatch(true);
constexpr Dispatch kDispatchByLead = BuildDispatch(false);

// Lower-cases ASCII letters into `out`, so "JPEG" becomes "jpeg"; a text of more than 8 bytes,
// such as "markdown1", gives an empty view.
std::string_view LowerAscii(std::string_view text, char (&out)[8]) {
  if (text.size() > sizeof(out)) return {};
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::string_view(out, text.size());
}

}  // namespace

std::span<const CatalogueRow> CatalogueRows() { return {kRows, kRowCount}; }

// Runs the tests listed for the sector's first byte in table order and returns the first kind
// other than kNoKind. `row` gets the first row of the test that answered, which may differ from
// the row of the kind it named: TestRar at the first rar row may answer kKindRar5. A null or empty
// sector gives kNoKind.
uint32_t RunHeaderTests(CarveState& st, const uint8_t* sector, size_t length, size_t* row) {
  if (sector == nullptr || length == 0) return kNoKind;
  const Dispatch& d = MayBeAnyLeadKind(sector, length) ? kDispatchWithAnyLead : kDispatchByLead;
  const uint8_t b = sector[0];
  const DispatchEntry* e = d.entries[b].data();
  for (size_t i = 0, n = d.counts[b]; i < n; ++i) {
    // Most sectors with a text-like first byte are no text, and show it in
    // their first bytes: the call is spared for them.
    if (e[i].text && formats::TextCannotStart(st, sector, length)) continue;
    uint32_t kind = e[i].test(st, sector, length);
    if (kind != kNoKind) {
      if (row) *row = e[i].row;
      return kind;
    }
  }
  return kNoKind;
}

// Asks every row's test in table order, with no lead-byte filter, so a test shared by several rows
// runs once per row; the dispatch is built to give the same kind and row.
uint32_t RunHeaderTestsPlain(CarveState& st, const uint8_t* sector, size_t length, size_t* row) {
  for (size_t i = 0; i < kRowCount; ++i) {
    uint32_t kind = kRows[i].test(st, sector, length);
    if (kind != kNoKind) {
      if (row) *row = i;
      return kind;
    }
  }
  return kNoKind;
}

// Returns kRowCount when no row has the kind. The first row names the kind: kKindMpeg takes "mpeg"
// and kKindXls takes "xls".
size_t FirstRowOfKind(uint32_t kind) {
  for (size_t i = 0; i < kRowCount; ++i) {
    if (kRows[i].kind == kind) return i;
  }
  return kRowCount;
}

// Kinds whose guessed stretch can hold sectors of the same family are grouped; every other kind
// has no family and is never turned away as a continuation.
uint32_t CarveFamily(uint32_t kind) {
  switch (kind) {
    case kKindDocx: case kKindXlsx: case kKindPptx: case kKindMso07: case kKindZip:
      return kKindZip;
    case kKindTs: case kKindMts:
      return kKindTs;
    case kKindMp2: case kKindMp3:
      return kKindMp3;
    case kKindMpeg:
      return kKindMpeg;
    default:
      return kNoKind;
  }
}

namespace {

// Whether the candidate lies in the guessed stretch of an earlier file of
// its own family; stretches behind the candidate are dropped.
bool ContinuesEarlierFile(CarveState& st, uint32_t kind) {
  // A stretch up to sector 5000 of family kKindZip turns away a DOCX candidate at 4990, while a
  // candidate at 5000 drops the stretch and is sized.
  if (st.continuations.empty()) return false;
  std::erase_if(st.continuations, [&](const CarveState::Continuation& c) { return c.until <= st.fileStart; });
  const uint32_t family = CarveFamily(kind);
  if (family == kNoKind) return false;
  return std::any_of(st.continuations.begin(), st.continuations.end(),
                     [&](const CarveState::Continuation& c) { return c.family == family; });
}

int32_t Identify(CarveState& st, const uint8_t* sector, size_t length, const SectorDevice& device,
                 uint32_t sectorSize, uint64_t firstSector, const CarveProgress& progress, CarveHit& hit) {
  // A sector size of 0 or over 1 MiB is refused before any field is touched.
  if (!st.SetSectorSize(sectorSize)) return kErrInvalidParameter;
  st.device = &device;
  st.fileStart = firstSector;
  st.cursorSector = firstSector;
  st.sectorsDone = progress.sectorsDone;
  st.totalSectors = progress.totalSectors;
  st.etaSeconds = progress.etaSeconds;
  st.itemsFound = progress.itemsFound;
  st.probeOnly = false;

  size_t matchRow = kRowCount;
  uint32_t kind = RunHeaderTests(st, sector, length, &matchRow);
  // Set after the tests run, so they saw the previous candidate's follow flags; a sector refused
  // below leaves tsFollow set and m2tsFollow clear for the next one.
  st.tsFollow = true;
  st.m2tsFollow = false;
  // With no kind, or when the answering test's first row has no size rule (executables, gho), the
  // candidate is not carved.
  if (kind == kNoKind || kRows[matchRow].rule.fn == nullptr) return kErrInvalidParameter;
  if (ContinuesEarlierFile(st, kind)) return kErrInvalidParameter;

  // The kind's own first row gives the extension, cap and rule, so a RAR 5 answer is sized by
  // SizeRar5Blocks, not by the rar row's rule.
  const size_t namingRow = FirstRowOfKind(kind);
  if (namingRow == kRowCount) return kErrInvalidParameter;
  const CatalogueRow& row = kRows[namingRow];
  // Only a transport stream keeps tsFollow, and only an M2TS sets m2tsFollow; each flag holds
  // during sizing and into the next identification.
  if (kind != kKindTs) st.tsFollow = false;
  if (kind == kKindMts) st.m2tsFollow = true;

  // The hit is named by first sector and extension, so a JPEG at sector 123456 becomes
  // "123456.jpg"; snprintf cuts a longer name to fit hit.name.
  std::snprintf(hit.name, sizeof(hit.name), "%llu.%s", static_cast<unsigned long long>(firstSector),
                row.extension);
  hit.kind = kind;
  hit.skipWholeFile = row.skipWholeFile;

  // Per-candidate fields are cleared so that the rule's progress answer and its end guess belong
  // to this candidate alone.
  st.callbackResult = 0;
  st.sizingKind = kind;
  st.endGuessed = false;
  st.sureBytes = 0;
  st.gapOffset = 0;
  st.gapLength = 0;
  hit.length = row.rule.fn ? row.rule.fn(st, sector, length, row.rule.cap) : 0;
  st.sizingKind = kNoKind;
  // The gap offset is reported only together with a gap.
  hit.gapOffset = st.gapLength != 0 ? st.gapOffset : 0;
  hit.gapLength = st.gapLength;
  hit.endGuessed = st.endGuessed;
  // A guessed end is vouched for up to sureBytes, at least one sector and never past the length:
  // sureBytes 0, 512-byte sectors and 10000 bytes give 512, while a 300-byte file gives 300.
  hit.sureLength = st.endGuessed ? std::min(hit.length, std::max<uint64_t>(st.sureBytes, st.sectorSize)) : hit.length;
  // Returns kCancelCode only when the callback answered it while the rule ran; otherwise kOk, even
  // for a length of 0.
  return st.callbackResult == kCancelCode ? kCancelCode : kOk;
}

}  // namespace

int32_t IdentifyAndSize(CarveState& st, const uint8_t* sector, size_t length, const SectorDevice& device,
                        uint32_t sectorSize, uint64_t firstSector, const CarveProgress& progress,
                        CarveHit& hit) {
  return Identify(st, sector, length, device, sectorSize, firstSector, progress, hit);
}

// Answers 0 only when the extension is in the table and its test's answer is accepted by none of
// the checks below. An unknown or over-long extension, or a bad sector size, gives 1.
int32_t MatchesExtension(const uint8_t* sector, size_t length, std::string_view extension,
                         const SectorDevice& device, uint32_t sectorSize, uint64_t firstSector) {
  char buffer[8];
  std::string_view lower = LowerAscii(extension, buffer);
  if (lower.empty()) return 1;
  size_t i = 0;
  while (i < kRowCount && lower != kRows[i].extension) ++i;
  if (i == kRowCount) return 1;
  // A context of its own: the content checks of the file-system engines run
  // while a sweep may be in the middle of sizing another file.
  CarveState st;
  if (!st.SetSectorSize(sectorSize)) return 1;
  st.device = &device;
  st.fileStart = firstSector;
  st.cursorSector = firstSector;
  st.tsFollow = false;
  st.probeOnly = false;
  st.extensionCheck = true;
  // Only that row's test runs, without the dispatch or the text quick check, on a context with
  // extensionCheck set.
  const uint32_t kind = kRows[i].test(st, sector, length);
  if (kind == kRows[i].kind) return 1;
  // Any text is fine for a text extension; a later row of the same
  // extension may name another generation of the format (RAR 5).
  if (IsTextKind(kRows[i].kind) && IsTextKind(kind)) return 1;
  // Later rows with the same extension accept their kind too, so a "rar" file that TestRar names
  // kKindRar5 passes through the RAR 5 row.
  for (size_t k = i + 1; k < kRowCount; ++k) {
    if (lower == kRows[k].extension && kRows[k].kind == kind) return 1;
  }
  return 0;
}

}  // namespace nuvarin
