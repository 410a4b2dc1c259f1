// The catalogue: table order and naming, every header test on hand-made first
// sectors, the compound classifications, the dispatch against the plain walk,
// and the extension check.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "signature/catalogue.h"
#include "signature/formats/text_lead.h"
#include "tests/signature/carve_test_util.h"

namespace nuvarin {
namespace {

using test::Bytes;
using test::MemoryImage;
using test::Put;
using test::PutBe16;
using test::PutBe32;
using test::PutLe16;
using test::PutLe32;

// One identification's result: the return code, the "<sector>.<ext>" name only when the code is 0,
// and the hit's kind as the call left it.
struct Identified {
  int32_t rc;
  std::string name;
  uint32_t kind;
};

// Identifies the file at sector 0 of an image holding `bytes`.
Identified Identify(const Bytes& bytes) {
  // The copy is padded with zeros up to 32768 bytes; an input already longer is kept whole, and
  // MemoryImage rounds it up to whole sectors.
  Bytes padded = bytes;
  if (padded.size() < 32768) padded.resize(32768);  // room for the tests that read on
  MemoryImage image(padded);
  CarveState st;
  // Only the first 512 bytes go in as the sector buffer; anything a format test reads beyond them
  // has to come through the device, which holds the whole padded image.
  Bytes first = padded;
  first.resize(512);
  CarveHit hit;
  // Sector size 512, candidate at sector 0 and an empty progress callback, matching the layout
  // Identify built.
  int32_t rc = IdentifyAndSize(st, first.data(), first.size(), image.device(), 512, 0, CarveProgress{}, hit);
  // The name is blanked unless the code is 0, so every failing case compares against "" whatever
  // the hit held.
  return {rc, rc == 0 ? hit.name : "", hit.kind};
}

// Builds a zeroed 512-byte sector and writes each (offset, bytes) part in the order given; a later
// part overwrites an earlier one where they overlap, and Put grows the buffer if a part runs past
// byte 511.
Bytes Sector(std::initializer_list<std::pair<size_t, Bytes>> parts) {
  Bytes b(512, 0);
  for (const auto& [at, v] : parts) Put(b, at, v);
  return b;
}
// The argument is a std::string, so a literal passed here ends at its first zero byte; the cases
// below therefore pass zeros as separate Bytes parts, as the flv case does at offset 5.
Bytes Text(const std::string& s) { return test::ToBytes(s); }
// Latin text as UTF-16 little-endian, without a byte-order mark.
Bytes Utf16(const std::string& s) {
  // Each character becomes its byte followed by a zero, so "Hello" becomes ten bytes: 'H', 0, 'e',
  // 0 and so on.
  Bytes b;
  for (char c : s) b.insert(b.end(), {static_cast<uint8_t>(c), 0});
  return b;
}
// Concatenates `unit` `times` times; Repeat({0xB1, 0x03}, 100) gives 200 bytes.
Bytes Repeat(const Bytes& unit, size_t times) {
  Bytes b;
  for (size_t i = 0; i < times; ++i) b.insert(b.end(), unit.begin(), unit.end());
  return b;
}

// The table may hold more than 86 rows; the first 86 are checked as one block by extension and
// kind, and any later row must carry a kind above kNoKind.
TEST(CatalogueTable, HoldsEightySixRowsAndNamesByTheFirstRowOfAKind) {
  auto rows = CatalogueRows();
  ASSERT_GE(rows.size(), 86u);
  EXPECT_STREQ(rows[0].extension, "mpeg");
  EXPECT_STREQ(rows[85].extension, "ico");
  // A multiset counts extensions that occur on more than one row.
  std::multiset<std::string> names;
  for (size_t i = 0; i < rows.size(); ++i) {
    names.insert(rows[i].extension);
    // The first 86 rows hold kinds 0..48; later kinds are numbered after "no kind".
    if (i < 86) EXPECT_LT(rows[i].kind, kNoKind) << rows[i].extension;
    else EXPECT_GT(rows[i].kind, kNoKind) << rows[i].extension;
  }
  // "xlsx" and "ico" each appear on two rows, so a kind cannot be named by searching extensions;
  // FirstRowOfKind is checked below to return the row that names it.
  EXPECT_EQ(names.count("xlsx"), 2u);
  EXPECT_EQ(names.count("ico"), 2u);
  // For each kind, the row FirstRowOfKind returns must carry this extension; kKindAsf, for
  // example, must name its hits "wmv".
  struct { uint32_t kind; const char* ext; } firsts[] = {
      {kKindAsf, "wmv"}, {kKindMpeg, "mpeg"}, {kKindJpg, "jpg"}, {kKindGz, "gz"}, {kKindDoc, "doc"},
      {kKindXls, "xls"}, {kKindPpt, "ppt"}, {kKindOle, "ole"}, {kKindDocx, "docx"}, {kKindIco, "ico"}};
  for (const auto& f : firsts) EXPECT_STREQ(rows[FirstRowOfKind(f.kind)].extension, f.ext);
  // Kinds 41, 42, 43 and 9 are recognised but never carved.
  for (uint32_t kind : {kKindExe, kKindDll, kKindSys, kKindGho})
    EXPECT_EQ(rows[FirstRowOfKind(kind)].rule.fn, nullptr);
}

// One hand-made first sector with its expected code and name; every case that expects no
// identification pairs rc 87 with an empty name, because Identify blanks the name on failure.
struct HeaderCase {
  const char* label;
  Bytes sector;
  int32_t rc;
  const char* name;  // expected "<sector>.<ext>" name, or empty
};

// The sixteen lead bytes of the asf case, written at offset 0 of its sector.
Bytes AsfHeader() {
  return {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
}

// Writes "MZ" at 0, the little-endian offset of the PE header at 60, the PE signature at `peAt`
// and the 16-bit characteristics 22 bytes after it.
Bytes Executable(uint16_t characteristics, uint32_t peAt = 128) {
  Bytes b = Sector({{0, Text("MZ")}});
  PutLe32(b, 60, peAt);
  // The signature and characteristics are written only when all 24 bytes fit in the sector; with
  // peAt 489 the check fails (489 + 24 = 513), so only the pointer is written.
  if (peAt + 24 <= 512) {
    Put(b, peAt, Bytes{'P', 'E', 0, 0});
    PutLe16(b, peAt + 22, characteristics);
  }
  return b;
}

// A font directory of `tables` entries written big-endian: count at 4, fixed search fields at 6, 8
// and 10, and zero tags.
Bytes TrueTypeHeader(uint16_t tables, bool versionAfter) {
  Bytes b = Sector({{0, Bytes{0, 1, 0, 0}}});
  PutBe16(b, 4, tables);
  PutBe16(b, 6, 16);
  PutBe16(b, 8, 1);
  PutBe16(b, 10, 16);
  for (uint16_t i = 0; i < tables; ++i) {
    // Each 16-byte entry gets its table offset at +8 and length 98 at +12; with 3 tables the
    // directory ends at 60 and the tables sit at 60, 160 and 260.
    PutBe32(b, 12 + 16 * i + 8, 12 + 16 * tables + 100 * i);
    PutBe32(b, 12 + 16 * i + 12, 98);
  }
  // With `versionAfter` the four lead bytes are repeated right behind the directory (offset 60 for
  // 3 tables); the case without them expects 87.
  if (versionAfter) Put(b, 12 + 16 * tables, Bytes{0, 1, 0, 0});
  return b;
}

// A sector of random bytes (fixed seed) that starts with `start`.
Bytes RandomAfter(const Bytes& start) {
  // The fixed seed gives the same sector on every run, so the case cannot pass or fail by chance.
  std::mt19937 rng(99);
  Bytes b(512);
  for (auto& x : b) x = uint8_t(rng());
  Put(b, 0, start);
  return b;
}

// A little-endian TIFF whose first directory holds one entry `tag` (an
// ASCII value `text` stored behind the directory).
Bytes TiffWithTag(uint16_t tag, const std::string& text) {
  // Little-endian TIFF header whose first directory starts at offset 8.
  Bytes b = Sector({{0, {'I', 'I', 0x2A, 0, 8, 0, 0, 0}}});
  // Entry count 1, then the single entry: tag at 10, type 2 at 12, count at 14 and value offset 64
  // at 18.
  PutLe16(b, 8, 1);
  PutLe16(b, 10, tag);
  PutLe16(b, 12, 2);
  // The count includes the terminating zero, which the zeroed sector supplies; "NIKON CORPORATION"
  // gives 18, and an empty text gives 1.
  PutLe32(b, 14, uint32_t(text.size() + 1));
  PutLe32(b, 18, 64);
  Put(b, 64, Text(text));
  return b;
}

// A font's table directory of `tables` entries with consistent search
// fields; `badTag` makes that entry's tag unprintable, `badRange` shifts the
// search range, `insideAt` points that entry's table into the directory.
Bytes FontDirectory(const Bytes& version, uint16_t tables, int badTag = -1, int badRange = -1, int insideAt = -1) {
  // `power` becomes the largest power of two not above `tables` and `log2` its exponent; for 10
  // tables that is 8 and 3, giving search range 128 and range shift 160 - 128 = 32.
  Bytes b = Sector({{0, version}});
  uint16_t power = 1, log2 = 0;
  while (power * 2 <= tables) power *= 2, ++log2;
  PutBe16(b, 4, tables);
  // `badRange` is added to the search range only, so 5 turns 128 into 133 while the other two
  // fields stay consistent with 8.
  PutBe16(b, 6, uint16_t(power * 16 + (badRange >= 0 ? badRange : 0)));
  PutBe16(b, 8, log2);
  PutBe16(b, 10, uint16_t(tables * 16 - power * 16));
  // Eighteen printable tags, cycled by i % 18, so a directory of 18 tables uses each tag once.
  const char* tags[] = {"FFTM", "GDEF", "GPOS", "GSUB", "OS/2", "cmap", "cvt ", "fpgm", "gasp", "glyf",
                        "head", "hhea", "hmtx", "kern", "loca", "maxp", "name", "post"};
  for (uint16_t i = 0; i < tables; ++i) {
    size_t e = 12 + 16 * i;
    Put(b, e, Text(tags[i % 18]));
    // The unprintable byte replaces only the tag's first character, so the other three stay
    // printable.
    if (i == badTag) b[e] = 0x07;
    // Offset 20 lies inside the directory itself (12 + 16 * tables bytes); every other table is
    // placed 64 bytes apart behind the directory, each 60 bytes long.
    PutBe32(b, e + 8, i == insideAt ? 20 : 12 + 16 * tables + 64 * i);
    PutBe32(b, e + 12, 60);
  }
  return b;
}

// MPEG-1 layer III frames (44.1 kHz) at the offsets their lengths give; the
// second header's third byte may differ (`third2`).
Bytes Mp3Frames(int frames, uint8_t third, int third2 = -1) {
  // The third header byte's high nibble indexes this table; 0x90 selects 128, so a frame is 144000
  // * 128 / 44100 = 417 bytes (integer division) plus the padding bit, which is 0 here.
  static const uint16_t kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  // The frames sit in 2048 bytes of 0x55 filler; with third byte 0xE0 (320) the first frame is
  // 1044 bytes long, so the second header lies beyond the first 512-byte sector and is found
  // through the device.
  Bytes b(2048, 0x55);
  size_t at = 0;
  for (int i = 0; i < frames; ++i) {
    // Only the second header may differ; its length still comes from its own third byte, so 0x94
    // keeps the 417-byte step of 0x90.
    uint8_t t = (i == 1 && third2 >= 0) ? uint8_t(third2) : third;
    Put(b, at, Bytes{0xFF, 0xFB, t, 0x64});
    at += 144000 * kbps[t >> 4] / 44100 + ((t >> 1) & 1);
  }
  // A lone frame: whatever follows it is no frame header.
  return b;
}

// Icon lead, image count 2 at offset 4, then two 16-byte entries at 6 and 22, each with its image
// size at +8 and image offset at +12.
Bytes IconDirectory(bool backToBack) {
  Bytes b = Sector({{0, Bytes{0, 0, 1, 0}}});
  PutLe16(b, 4, 2);
  // The first image (100 bytes) starts at 38, right behind the 6 + 2 * 16 byte directory, and ends
  // at 138.
  PutLe32(b, 6 + 8, 100);
  PutLe32(b, 6 + 12, 38);
  PutLe32(b, 22 + 8, 200);
  // Back to back, the second image starts at 138; otherwise at 140, leaving a 2-byte gap, which
  // the "icon with a gap" case expects to be rejected with 87.
  PutLe32(b, 22 + 12, backToBack ? 138 : 140);
  return b;
}

// Every case is a full 512-byte sector; the list serves three tests: identification, the short and
// null buffers, and the seeds of the dispatch comparison.
std::vector<HeaderCase> HeaderCases() {
  return {
      {"mpeg program stream", Sector({{0, {0, 0, 1, 0xBA}}, {14, {0, 0, 1, 0xBB}}}), 0, "0.mpeg"},
      {"mpeg video sequence", Sector({{0, {0, 0, 1, 0xB3}}, {12, {0, 0, 1, 0xB8}}}), 0, "0.mpeg"},
      {"mpeg pack without system header", Sector({{0, {0, 0, 1, 0xBA}}, {40, {0, 0, 1, 0xBB}}}), 87, ""},
      {"mp4 isom", Sector({{4, Text("ftypisom")}}), 0, "0.mp4"},
      {"mp4 mp42", Sector({{4, Text("ftypmp42")}}), 0, "0.mp4"},
      {"3gp", Sector({{4, Text("ftyp3gp4")}}), 0, "0.3gp"},
      {"quicktime ftyp", Sector({{4, Text("ftypqt  ")}}), 0, "0.mov"},
      {"quicktime moov", Sector({{0, Text("moov")}}), 0, "0.mov"},
      {"realmedia", Sector({{0, Text(".RMF")}}), 0, "0.rmvb"},
      {"asf", Sector({{0, AsfHeader()}}), 0, "0.wmv"},
      {"swf compressed", Sector({{0, Text("CWS\x0A")}}), 0, "0.swf"},
      {"swf compressed old version", Sector({{0, Text("CWS\x05")}}), 87, ""},
      {"swf plain", Sector({{0, Text("FWS\x05")}}), 0, "0.swf"},
      {"avi", Sector({{0, Text("RIFF")}, {8, Text("AVI LIST")}}), 0, "0.avi"},
      {"wav", Sector({{0, Text("RIFF")}, {8, Text("WAVEfmt ")}}), 0, "0.wav"},
      {"flv", Sector({{0, Text("FLV\x01\x05")}, {5, {0, 0, 0, 9}}}), 0, "0.flv"},
      {"mkv", Sector({{0, {0x1A, 0x45, 0xDF, 0xA3}}}), 0, "0.mkv"},
      {"m2ts", Sector({{4, {0x47, 0x40, 0, 0x10}}, {8, {0, 0, 0xB0, 0x11, 0, 0, 0xC1, 0}}}), 0, "0.mts"},
      {"mxf", Sector({{0, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01,
                           0x02, 0x04, 0x00}}}), 0, "0.mxf"},
      {"mp3 id3", Sector({{0, Text("ID3\x04")}}), 0, "0.mp3"},
      {"mp3 id3 bad size byte", Sector({{0, Text("ID3\x04")}, {7, {0x80}}}), 87, ""},
      {"mp3 id3 flag bits", Sector({{0, Text("ID3\x04")}, {5, {0x01}}}), 87, ""},
      {"midi", Sector({{0, Text("MThd")}, {4, {0, 0, 0, 6}}, {14, Text("MTrk")}}), 0, "0.mid"},
      {"ape", Sector({{0, Text("MAC ")}}), 0, "0.ape"},
      {"mp2", Sector({{0, {0xFF, 0xFD, 0xE4, 0x00}}}), 0, "0.mp2"},
      {"mmf", Sector({{0, Text("MMMD")}}), 0, "0.mmf"},
      {"gif89a", Sector({{0, Text("GIF89a")}}), 0, "0.gif"},
      {"gif upper case version letter", Sector({{0, Text("GIF89A")}}), 87, ""},
      {"bmp", Sector({{0, Text("BM")}, {14, {40}}}), 0, "0.bmp"},
      {"bmp v5 header", Sector({{0, Text("BM")}, {14, {124}}}), 87, ""},
      {"bmp v5 header with one plane", Sector({{0, Text("BM")}, {14, {124}}, {26, {1}}}), 0, "0.bmp"},
      {"bmp os/2 header", Sector({{0, Text("BM")}, {14, {12}}, {22, {1}}}), 0, "0.bmp"},
      {"bmp v4 header", Sector({{0, Text("BM")}, {14, {108}}, {26, {1}}}), 0, "0.bmp"},
      {"bmp v3 header with masks", Sector({{0, Text("BM")}, {14, {56}}, {26, {1}}}), 0, "0.bmp"},
      {"bmp unknown header size", Sector({{0, Text("BM")}, {14, {64}}, {26, {1}}}), 87, ""},
      {"jpeg jfif", Sector({{0, {0xFF, 0xD8, 0xFF, 0xE0}}, {6, Text("JFIF")}}), 0, "0.jpg"},
      {"jpeg exif", Sector({{0, {0xFF, 0xD8, 0xFF, 0xE1}}, {6, Text("Exif")}}), 0, "0.jpg"},
      {"jpeg exif marker with jfif text", Sector({{0, {0xFF, 0xD8, 0xFF, 0xE1}}, {6, Text("JFIF")}}), 87, ""},
      {"jpeg xmp first", Sector({{0, {0xFF, 0xD8, 0xFF, 0xE1, 0x03, 0xC8}}, {6, Text("http://ns.adobe")}}), 0, "0.jpg"},
      {"jpeg icc profile first", Sector({{0, {0xFF, 0xD8, 0xFF, 0xE2, 0x02, 0x10}}, {6, Text("ICC_PROFILE")}}), 0,
       "0.jpg"},
      {"jpeg adobe segment", Sector({{0, {0xFF, 0xD8, 0xFF, 0xEE, 0x00, 0x0E}}, {6, Text("Adobe")},
                                     {18, {0xFF, 0xDB}}}), 0, "0.jpg"},
      {"jpeg quantisation table first", Sector({{0, {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43}}, {71, {0xFF, 0xC4}}}), 0,
       "0.jpg"},
      {"jpeg comment first", Sector({{0, {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x05}}, {6, Text("abc")},
                                     {9, {0xFF, 0xDB}}}), 0, "0.jpg"},
      {"jpeg table whose length leads to no marker", Sector({{0, {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43}}}), 87, ""},
      {"jpeg segment length below two", Sector({{0, {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01}}}), 87, ""},
      {"jpeg long application segment without a name", Sector({{0, {0xFF, 0xD8, 0xFF, 0xE1, 0x10, 0x00}},
                                                               {6, {0x01, 0x02, 0x03, 0x04}}}), 87, ""},
      {"jpeg start of scan first", Sector({{0, {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08}}, {12, {0xFF, 0xD9}}}), 87, ""},
      {"png", Sector({{0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}}}), 0, "0.png"},
      {"psd", Sector({{0, Text("8BPS")}}), 0, "0.psd"},
      {"tiff big endian", Sector({{0, {'M', 'M', 0, 0x2A}}}), 0, "0.tif"},
      {"tiff little endian", Sector({{0, {'I', 'I', 0x2A, 0}}}), 0, "0.tif"},
      {"icon directory", IconDirectory(true), 0, "0.ico"},
      {"icon with a gap between images", IconDirectory(false), 87, ""},
      {"pdf", Sector({{0, Text("%PDF-1.7")}}), 0, "0.pdf"},
      {"gzip best", Sector({{0, {0x1F, 0x8B, 0x08, 0x08}}, {8, {2, 3}}}), 0, "0.gz"},
      {"gzip default level", Sector({{0, {0x1F, 0x8B, 0x08, 0x08}}, {8, {0, 3}}}), 0, "0.gz"},
      {"gzip unknown extra flags", Sector({{0, {0x1F, 0x8B, 0x08, 0x08}}, {8, {1, 3}}}), 87, ""},
      {"7z", Sector({{0, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}}}), 0, "0.7z"},
      {"plain zip", Sector({{0, test::ZipLocal("readme.txt", Bytes(40, 'a'))}}), 0, "0.zip"},
      {"rar 4", Sector({{0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}}}), 0, "0.rar"},
      {"rar 5", Sector({{0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}}}), 0, "0.rar"},
      {"cab", Sector({{0, Text("MSCF")}, {8, {0, 2}}}), 0, "0.cab"},
      {"exe", Executable(0x0102), 87, ""},
      {"dll", Executable(0x2102), 87, ""},
      {"driver", Executable(0x1102), 87, ""},
      {"sqlite", Sector({{0, Text("SQLite format 3")}}), 0, "0.db"},
      {"dbx", Sector({{0, {0xCF, 0xAD, 0x12, 0xFE}}}), 0, "0.dbx"},
      {"pst", Sector({{0, Text("!BDN")}, {8, Text("SM")}}), 0, "0.pst"},
      {"fla", Sector({{0, {0xD0, 0xCF, 0x11, 0xE0, 0x00}}}), 0, "0.fla"},
      {"truetype", TrueTypeHeader(3, true), 0, "0.ttf"},
      {"truetype without version after the directory", TrueTypeHeader(3, false), 87, ""},
      {"truetype directory, first table not head", FontDirectory({0, 1, 0, 0}, 18), 0, "0.ttf"},
      {"opentype with compact outlines", FontDirectory(Text("OTTO"), 10), 0, "0.otf"},
      {"font directory with an unprintable tag", FontDirectory(Text("OTTO"), 10, 3), 87, ""},
      {"font directory whose search range disagrees", FontDirectory(Text("OTTO"), 10, -1, 5), 87, ""},
      {"font table inside the directory", FontDirectory(Text("OTTO"), 10, -1, -1, 4), 87, ""},
      {"mp3 frames without a tag", Mp3Frames(2, 0x90), 0, "0.mp3"},
      {"mp3 frame whose successor lies in the next sector", Mp3Frames(2, 0xE0), 0, "0.mp3"},
      {"mp3 lone frame", Mp3Frames(1, 0x90), 87, ""},
      {"mp3 frames of different sample rates", Mp3Frames(2, 0x90, 0x94), 87, ""},
      {"mpeg layer ii frames are not mp3", Sector({{0, {0xFF, 0xFD, 0x90, 0x00}}, {417, {0xFF, 0xFD, 0x90, 0x00}}}),
       87, ""},
      {"heic", Sector({{0, {0, 0, 0, 24}}, {4, Text("ftypheic")}, {16, Text("mif1heic")}}), 0, "0.heic"},
      {"heif image brand with an hevc brand", Sector({{0, {0, 0, 0, 28}}, {4, Text("ftypmif1")},
                                                     {16, Text("mif1miafheix")}}), 0, "0.heic"},
      {"avif", Sector({{0, {0, 0, 0, 28}}, {4, Text("ftypavif")}, {16, Text("avifmif1miaf")}}), 0, "0.avif"},
      {"avif under the image brand", Sector({{0, {0, 0, 0, 24}}, {4, Text("ftypmif1")}, {16, Text("mif1avif")}}),
       0, "0.avif"},
      {"ftyp box longer than the sector", Sector({{0, {0, 0, 4, 0}}, {4, Text("ftypheic")}}), 87, ""},
      {"webp lossy", Sector({{0, Text("RIFF")}, {8, Text("WEBPVP8 ")}}), 0, "0.webp"},
      {"webp lossless", Sector({{0, Text("RIFF")}, {8, Text("WEBPVP8L")}}), 0, "0.webp"},
      {"riff webp with an unknown chunk", Sector({{0, Text("RIFF")}, {8, Text("WEBPABCD")}}), 87, ""},
      {"flac", Sector({{0, Text("fLaC")}, {4, {0x00, 0, 0, 34, 0x10, 0, 0x10, 0}}}), 0, "0.flac"},
      {"flac without stream information first", Sector({{0, Text("fLaC")}, {4, {0x04, 0, 0, 34, 0x10, 0}}}), 87,
       ""},
      {"ogg vorbis", Sector({{0, Text("OggS")}, {4, {0, 2}}, {26, {1, 30, 1}}, {28, Text("vorbis")}}), 0, "0.ogg"},
      {"ogg opus", Sector({{0, Text("OggS")}, {4, {0, 2}}, {26, {1, 19}}, {28, Text("OpusHead")}}), 0, "0.opus"},
      {"ogg page in the middle of a stream", Sector({{0, Text("OggS")}, {4, {0, 0}}, {26, {1, 30}}}), 87, ""},
      {"canon cr2", Sector({{0, {'I', 'I', 0x2A, 0, 0x10, 0, 0, 0, 'C', 'R', 2, 0}}}), 0, "0.cr2"},
      {"dng", TiffWithTag(0xC612, ""), 0, "0.dng"},
      {"nikon nef", TiffWithTag(0x010F, "NIKON CORPORATION"), 0, "0.nef"},
      {"sony arw", TiffWithTag(0x010F, "SONY"), 0, "0.arw"},
      {"tiff of another maker", TiffWithTag(0x010F, "Canon"), 0, "0.tif"},
      {"text", Sector({{0, Text("Dear reader, this file holds plain text.\n")}}), 0, "0.txt"},
      {"utf-8 text", Sector({{0, Text("Gr\xC3\xBC\xC3\x9F""e aus K\xC3\xB6ln, 2024\n")}}), 0, "0.txt"},
      {"utf-16 text", Sector({{0, {0xFF, 0xFE, 'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, ' ', 0, 'w', 0, 'o', 0,
                                   'r', 0, 'l', 0, 'd', 0}}}), 0, "0.txt"},
      {"html", Sector({{0, Text("<!DOCTYPE html>\n<html><body>page</body></html>\n")}}), 0, "0.html"},
      {"xhtml", Sector({{0, Text("<?xml version=\"1.0\"?>\n<html xmlns=\"x\"></html>\n")}}), 0, "0.html"},
      {"xml", Sector({{0, Text("<?xml version=\"1.0\"?>\n<notes><n>1</n></notes>\n")}}), 0, "0.xml"},
      {"json", Sector({{0, Text("{\n  \"name\": \"carve\", \"size\": 12\n}\n")}}), 0, "0.json"},
      {"csv", Sector({{0, Text("name,size,kind\nphoto.jpg,1200,photo\nsong.mp3,3000,audio\n")}}), 0, "0.csv"},
      {"log", Sector({{0, Text("2024-05-01 10:00:01 service started\n")}}), 0, "0.log"},
      {"syslog", Sector({{0, Text("May  1 10:00:01 host kernel: up\n")}}), 0, "0.log"},
      {"shell script", Sector({{0, Text("#!/bin/sh\necho carved\n")}}), 0, "0.sh"},
      {"python script", Sector({{0, Text("#!/usr/bin/env python3\nprint('carved')\n")}}), 0, "0.py"},
      {"utf-16 text without a mark", Sector({{0, Utf16("Hello world, no mark before me\r\n")}}), 0, "0.txt"},
      {"utf-16 without a mark, mostly not Latin", Sector({{0, Utf16("Greek letters: ")}, {30, Repeat({0xB1, 0x03}, 100)}}), 87,
       ""},
      {"utf-16 letters without a mark, then binary", Sector({{0, Utf16("Root Entry")}, {64, {0x05, 0x00, 0x01}}}), 87,
       ""},
      {"too little text", Sector({{0, Text("short text")}}), 87, ""},
      {"random bytes behind a utf-16 mark", RandomAfter({0xFF, 0xFE}), 87, ""},
      {"text followed by binary bytes", Sector({{0, Text("Some words before a binary part")}, {40, {0x01, 0x02}}}),
       87, ""},
      {"zeros", Bytes(512, 0), 87, ""},
  };
}

// Each sector goes through the full identification path, sizing included; the label identifies the
// failing case.
TEST(CatalogueHeaderTests, IdentifyHandMadeFirstSectors) {
  for (const HeaderCase& c : HeaderCases()) {
    Identified id = Identify(c.sector);
    EXPECT_EQ(id.rc, c.rc) << c.label;
    EXPECT_EQ(id.name, c.name) << c.label;
  }
}

TEST(CatalogueHeaderTests, ExecutablesAreRecognisedButNeverCarved) {
  // One state serves every call here; none of the executable leads changes the results of the
  // others.
  CarveState st;
  // RunHeaderTests returns a kind even for rows that carry no carving rule; 0x3102 must give the
  // same kind as 0x1102, and 0x0100 none at all.
  struct { uint16_t flags; uint32_t kind; } cases[] = {
      {0x0102, kKindExe}, {0x2102, kKindDll}, {0x1102, kKindSys}, {0x3102, kKindSys}, {0x0100, kNoKind}};
  for (const auto& c : cases) {
    Bytes s = Executable(c.flags);
    EXPECT_EQ(RunHeaderTests(st, s.data(), s.size(), nullptr), c.kind) << std::hex << c.flags;
  }
  // The PE header must start at most at 488, and the sector must hold 512 bytes.
  Bytes far = Executable(0x0102, 489);
  // With peAt 489 the signature is never written, so the lead alone gives no kind.
  EXPECT_EQ(RunHeaderTests(st, far.data(), far.size(), nullptr), kNoKind);
  Bytes shortSector = Executable(0x0102);
  // The same sector that gives kKindExe at full length gives nothing when only 511 bytes are
  // passed.
  EXPECT_EQ(RunHeaderTests(st, shortSector.data(), 511, nullptr), kNoKind);
  // A four-byte lead alone is enough for kKindGho.
  Bytes ghost = Sector({{0, {0xFE, 0xEF, 0, 0}}});
  EXPECT_EQ(RunHeaderTests(st, ghost.data(), ghost.size(), nullptr), kKindGho);
  EXPECT_EQ(Identify(ghost).rc, 87);
}

// For every case, buffers of 0 to 3 bytes must give kNoKind, whatever bytes they point at.
TEST(CatalogueHeaderTests, EveryTestRespectsItsMinimumAndANullBuffer) {
  CarveState st;
  for (const HeaderCase& c : HeaderCases()) {
    for (size_t n = 0; n < 4; ++n) EXPECT_EQ(RunHeaderTests(st, c.sector.data(), n, nullptr), kNoKind) << c.label;
  }
  // Each row's test is called directly with a null buffer but a full length of 512 and must return
  // kNoKind.
  for (const auto& row : CatalogueRows()) EXPECT_EQ(row.test(st, nullptr, 512), kNoKind) << row.extension;
}

// The dispatch turns a sector away from the text test by its first 16 bytes
// (a vector compare where the machine has one): every byte value at every
// place must be judged as the text walk judges it.
TEST(CatalogueHeaderTests, TextQuickCheckJudgesEveryByteAtEveryPlace) {
  // `never` marks the bytes no text may hold: the controls below 0x20 other than tab, newline,
  // form feed and carriage return, and 0x7F.
  for (int c = 0; c < 256; ++c) {
    const bool never = (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7F;
    // Each byte value is tried alone at each of the first kLeastText places of a sector otherwise
    // filled with 'a', so a vector compare that skipped a lane would show.
    for (size_t k = 0; k < formats::kLeastText; ++k) {
      Bytes s(512, 'a');
      s[k] = static_cast<uint8_t>(c);
      EXPECT_EQ(formats::HasNeverTextByte(s.data()), never) << c << " at " << k;
    }
  }
  // A byte beyond the first 16 is left to the walk.
  Bytes late(512, 'a');
  // The control byte sits at index kLeastText, just past the checked span, so the quick check must
  // not reject the sector.
  late[formats::kLeastText] = 0x01;
  EXPECT_FALSE(formats::HasNeverTextByte(late.data()));
}

// Compound documents are classified by the first stream sector, the root
// entry's class and the stream names.
TEST(CatalogueCompound, ClassifiesWordExcelPowerPointAndPlainFiles) {
  // Sixteen-byte class values that MakeCompoundDocument writes at offset 80 of the root entry.
  const Bytes wordClass = {0x06, 0x09, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  const Bytes excelClass = {0x20, 0x08, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  const Bytes pptClass = {0x10, 0x8D, 0x81, 0x64, 0x9B, 0x4F, 0xCF, 0x11,
                          0x86, 0xEA, 0x00, 0xAA, 0x00, 0xB9, 0x29, 0xE8};
  // Each case is a document with two data sectors; only the stream's lead, the root class or the
  // stream name varies, and "worddocument" in lower case must still give a .doc name.
  struct Case {
    const char* label;
    Bytes file;
    const char* name;
  } cases[] = {
      {"word file information block", test::MakeCompoundDocument("Data", {0xEC, 0xA5}, 2), "0.doc"},
      {"excel first record", test::MakeCompoundDocument("Data", {0x09, 0x08, 0x10, 0, 0, 6}, 2), "0.xls"},
      {"word class", test::MakeCompoundDocument("Data", {}, 2, wordClass), "0.doc"},
      {"excel class", test::MakeCompoundDocument("Data", {}, 2, excelClass), "0.xls"},
      {"powerpoint class", test::MakeCompoundDocument("Data", {}, 2, pptClass), "0.ppt"},
      {"word stream name", test::MakeCompoundDocument("worddocument", {}, 2), "0.doc"},
      {"workbook stream name", test::MakeCompoundDocument("Workbook", {}, 2), "0.xls"},
      {"powerpoint stream name", test::MakeCompoundDocument("PowerPoint Document", {}, 2), "0.ppt"},
      {"unknown streams", test::MakeCompoundDocument("Contents", {}, 2), "0.ole"},
  };
  // Identify pads each document with zeros, so the FAT and directory sectors are read through the
  // device at their built offsets.
  for (const Case& c : cases) EXPECT_EQ(Identify(c.file).name, c.name) << c.label;
  // Only the header in the image: the classification reads fail, kind 2.
  Bytes header = test::MakeCompoundDocument("WordDocument", {0xEC, 0xA5}, 2);
  // Cut to its 512-byte header, the document keeps the WordDocument name and lead nowhere in the
  // image; the stream, FAT and directory sectors are all zero after padding.
  header.resize(512);
  EXPECT_EQ(Identify(header).name, "0.ole");
}

TEST(CatalogueOfficeArchive, ClassifiesByPartNamesAndFallsBackToZip) {
  // Concatenates one local header per name, each storing 60 bytes of 'x', so each next header
  // starts right behind the previous data.
  auto archive = [](std::vector<std::string> names) {
    Bytes b;
    for (const auto& n : names) Put(b, b.size(), test::ZipLocal(n, Bytes(60, 'x')));
    return b;
  };
  // "XL/workbook.xml" must still give .xlsx, so folder names are matched without regard to case;
  // docProps alone leaves a plain .zip.
  struct Case {
    std::vector<std::string> names;
    const char* name;
  } cases[] = {
      {{"[Content_Types].xml", "_rels/.rels", "word/document.xml"}, "0.docx"},
      {{"[Content_Types].xml", "XL/workbook.xml"}, "0.xlsx"},
      {{"[Content_Types].xml", "ppt/presentation.xml"}, "0.pptx"},
      {{"[Content_Types].xml", "docProps/app.xml", "readme.txt"}, "0.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(Identify(archive(c.names)).name, c.name) << c.names.back();
  // A part name beyond the first block is found through the later blocks,
  // also when its header straddles the seam between two blocks.
  Bytes late = test::ZipLocal("[Content_Types].xml", Bytes(2048 - 30 - 19 - 2, 'x'));
  // The first header is 30 bytes, its name 19 and its data 1997, so the second header starts at
  // 2046 and its signature straddles offset 2048.
  Put(late, late.size(), test::ZipLocal("word/document.xml"));
  // The image holds 4096 bytes, so the second block is the last one that can be read.
  late.resize(4096);
  EXPECT_EQ(Identify(late).name, "0.docx");
}

TEST(CatalogueTransportStream, NeedsTwentyTwoPacketsAndNoEarlierStream) {
  // Forty 188-byte packets, each starting with sync byte 0x47, filling 7520 bytes.
  Bytes stream(188 * 40, 0);
  for (size_t i = 0; i < 40; ++i) Put(stream, 188 * i, Bytes{0x47, 0x40, 0x11, 0x10});
  EXPECT_EQ(Identify(stream).name, "0.ts");
  Bytes broken = stream;
  // Breaking the sync byte of packet 21, the 22nd, turns the identification down, so at least the
  // first 22 packets (4136 bytes, reaching past the first sector) are checked.
  broken[188 * 21] = 0;
  EXPECT_EQ(Identify(broken).rc, 87);
  // Ten packets are 1880 bytes; the rest of the image is zero padding, which holds no sync byte,
  // so the identification is refused.
  Bytes shortStream(stream.begin(), stream.begin() + 188 * 10);
  EXPECT_EQ(Identify(shortStream).rc, 87);
}

TEST(CatalogueTransportStream, AContinuingSectorIsNotANewStream) {
  // Sector 47 of a 188-byte stream starts on a packet boundary.
  Bytes stream(188 * 200, 0);
  // Two hundred packets, so the stream runs far past sector 47 in both directions.
  for (size_t i = 0; i < 200; ++i) Put(stream, 188 * i, Bytes{0x47, 0x40, 0x11, 0x10});
  MemoryImage image(stream);
  CarveState st;
  // Sector 47 starts at 47 * 512 = 24064 = 188 * 128, the start of packet 128.
  const uint8_t* s47 = stream.data() + 47 * 512;
  CarveHit hit;
  // Right after a hit of another kind the continuation checks are off...
  st.tsFollow = false;
  // With the flag off, a packet-aligned sector in the middle of the stream reads as a new stream
  // and gives 0.
  EXPECT_EQ(IdentifyAndSize(st, s47, 512, image.device(), 512, 47, CarveProgress{}, hit), 0);
  // ...otherwise the packet that ends the sector before shows the stream goes on.
  st.Reset();
  st.tsFollow = true;
  // Same sector and image; only the flag differs, and the result turns to 87.
  EXPECT_EQ(IdentifyAndSize(st, s47, 512, image.device(), 512, 47, CarveProgress{}, hit), 87);
  // A start inside an extent already carved is not a new stream either.
  Bytes fresh(512, 0);
  // One zero sector, then the stream from its sector 47 on, so the candidate sits at sector 1 and
  // the sector before it holds no packet; the first call therefore finds a new stream even with
  // the flag on.
  fresh.insert(fresh.end(), stream.begin() + 47 * 512, stream.end());
  MemoryImage other(fresh);
  st.Reset();
  st.tsFollow = true;
  EXPECT_EQ(IdentifyAndSize(st, fresh.data() + 512, 512, other.device(), 512, 1, CarveProgress{}, hit), 0);
  st.Reset();
  st.tsExtents.push_back({0, 0});  // ended before the candidate: dropped
  // An extent covering sector 1 makes the same call give 87, where it gave 0 with no extents.
  st.tsExtents.push_back({0, 100});
  st.tsFollow = true;
  EXPECT_EQ(IdentifyAndSize(st, fresh.data() + 512, 512, other.device(), 512, 1, CarveProgress{}, hit), 87);
  // The extent whose `last` lies before the candidate has been removed by the call; only the one
  // reaching sector 100 is kept.
  ASSERT_EQ(st.tsExtents.size(), 1u);
  EXPECT_EQ(st.tsExtents[0].last, 100u);
  st.Reset();
}

TEST(CatalogueM2ts, ATimeCodedRepeatRightAfterAHitIsNotANewFile) {
  // Four lead bytes, with the last two nonzero, before a transport packet whose sync byte is at
  // offset 4.
  Bytes s = Sector({{0, {0, 0, 0x12, 0x34}}, {4, {0x47, 0x40, 0, 0x10}}, {8, {0, 0, 0xB0, 0x11, 0, 0, 0xC1, 0}}});
  MemoryImage image(s);
  CarveState st;
  EXPECT_EQ(RunHeaderTests(st, s.data(), s.size(), nullptr), kKindMts);
  // With the flag set, the same sector no longer gives a kind.
  st.m2tsFollow = true;
  EXPECT_EQ(RunHeaderTests(st, s.data(), s.size(), nullptr), kNoKind);
  Bytes zeroTime = s;
  // Zeroing the lead's last two bytes brings the kind back even with the flag set.
  zeroTime[2] = zeroTime[3] = 0;
  EXPECT_EQ(RunHeaderTests(st, zeroTime.data(), zeroTime.size(), nullptr), kKindMts);
  // An identification clears the flag after its header tests.
  CarveHit hit;
  // A full identification of the same sector returns 87, and afterwards the flag is false.
  EXPECT_EQ(IdentifyAndSize(st, s.data(), s.size(), image.device(), 512, 0, CarveProgress{}, hit), 87);
  EXPECT_FALSE(st.m2tsFollow);
  st.Reset();
}

// The first-byte dispatch must give what the plain walk of every row gives.
TEST(CatalogueDispatch, AgreesWithThePlainWalk) {
  // Sixty-four zero sectors serve as the device for tests that read past the buffer; the state
  // points at it and the file start is sector 0.
  Bytes zeros(512 * 64, 0);
  MemoryImage image(zeros);
  CarveState st;
  st.device = &image.device();
  st.fileStart = st.cursorSector = 0;
  // Fixed seed 7, so a failing round number reproduces.
  std::mt19937 rng(7);
  std::vector<Bytes> seeds;
  for (const HeaderCase& c : HeaderCases()) seeds.push_back(c.sector);
  size_t matches = 0;
  for (int round = 0; round < 20000; ++round) {
    // Each round starts from a random case's sector, so most rounds stay close to a real lead.
    Bytes s = seeds[rng() % seeds.size()];
    // Mutate a few bytes among the first 32 (and sometimes anywhere).
    for (int m = rng() % 4; m > 0; --m) s[rng() % (rng() % 2 ? 32 : 512)] = uint8_t(rng());
    // Every fifth round the whole sector is random, to cover bytes the table never starts with.
    if (round % 5 == 0) for (auto& b : s) b = uint8_t(rng());
    // Every seventh round uses a length from 0 to 512, so both paths must treat short buffers the
    // same.
    size_t n = round % 7 == 0 ? rng() % 513 : 512;
    // 999 is no row index, so a path that reports no row for a match shows in the compare.
    size_t rowFast = 999, rowPlain = 999;
    uint32_t fast = RunHeaderTests(st, s.data(), n, &rowFast);
    uint32_t plain = RunHeaderTestsPlain(st, s.data(), n, &rowPlain);
    // The kinds must agree in every round; rows are compared only when a kind was found.
    ASSERT_EQ(fast, plain) << round;
    if (plain != kNoKind) {
      ASSERT_EQ(rowFast, rowPlain) << round;
      ++matches;
    }
  }
  // More than 1000 of the 20000 rounds must find a kind, so the agreement is not checked on misses
  // alone.
  EXPECT_GT(matches, 1000u);
}

TEST(CatalogueMatchesExtension, ComparesTheRowKindOfTheFirstMatchingExtension) {
  Bytes doc = test::MakeCompoundDocument("WordDocument", {0xEC, 0xA5}, 2);
  MemoryImage image(doc);
  Bytes zeros(512, 0);
  Bytes jpeg = Sector({{0, {0xFF, 0xD8, 0xFF, 0xE0}}, {6, Text("JFIF")}});
  const SectorDevice& dev = image.device();
  // An extension with no row returns 1, whatever the sector holds.
  EXPECT_EQ(MatchesExtension(zeros.data(), 512, "pcx", dev, 512, 0), 1);  // no row for it
  // Text extensions take any text, and only text.
  Bytes letter = Sector({{0, Text("<!DOCTYPE html>")}});
  // HTML text counts under "txt" and "log" alike, while zeros count under neither.
  EXPECT_EQ(MatchesExtension(letter.data(), 512, "txt", dev, 512, 0), 1);
  EXPECT_EQ(MatchesExtension(letter.data(), 512, "log", dev, 512, 0), 1);
  EXPECT_EQ(MatchesExtension(zeros.data(), 512, "txt", dev, 512, 0), 0);
  // A later row of the same extension: RAR 5 under "rar".
  Bytes rar5 = Sector({{0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}}});
  // RAR 5 sits on a later row of "rar" and still matches.
  EXPECT_EQ(MatchesExtension(rar5.data(), 512, "rar", dev, 512, 0), 1);
  EXPECT_EQ(MatchesExtension(zeros.data(), 512, "doc", dev, 512, 0), 0);
  // Only the header is in the buffer; the device holds the whole document, so the Word
  // classification reads its directory.
  EXPECT_EQ(MatchesExtension(doc.data(), 512, "doc", dev, 512, 0), 1);
  // "DOC" matches as "doc" does, so the extension is compared without regard to case.
  EXPECT_EQ(MatchesExtension(doc.data(), 512, "DOC", dev, 512, 0), 1);
  EXPECT_EQ(MatchesExtension(doc.data(), 512, "xls", dev, 512, 0), 0);
  EXPECT_EQ(MatchesExtension(jpeg.data(), 512, "JPEG", dev, 512, 0), 1);
  EXPECT_EQ(MatchesExtension(jpeg.data(), 512, "png", dev, 512, 0), 0);
  // An empty extension returns 1 for the JPEG sector.
  EXPECT_EQ(MatchesExtension(jpeg.data(), 512, "", dev, 512, 0), 1);
}

}  // namespace
}  // namespace nuvarin
