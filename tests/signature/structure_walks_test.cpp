// Size rules that walk a file's own structure to its end: JPEG markers and
// multi-picture indexes, ISO media boxes and sample tables, SQLite pages;
// hand-made files, each followed by the rest of its sector filled by old
// bytes and another file's header.
#include <gtest/gtest.h>

#include <random>

#include "platform/error_codes.h"
#include "signature/catalogue.h"
#include "tests/signature/carve_test_util.h"

namespace nuvarin {
namespace {

using test::Bytes;
using test::Carved;
using test::CarveBytes;
using test::Put;
using test::PutBe16;
using test::PutBe32;
using test::PutLe32;

Bytes Filled(size_t n, uint8_t value) { return Bytes(n, value); }
Bytes PngMagic() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

// A JPEG built from its segments: start marker, `segments`, `coded` data of
// one scan, end marker, then `after` (the rest of its last sector and what
// lies behind it).
Bytes JpegOf(const std::vector<Bytes>& segments, const Bytes& coded, const Bytes& after) {
  Bytes b = {0xFF, 0xD8};
  for (const Bytes& s : segments) Put(b, b.size(), s);
  Put(b, b.size(), coded);
  Put(b, b.size(), Bytes{0xFF, 0xD9});
  Put(b, b.size(), after);
  return b;
}
Bytes Segment(uint8_t marker, const Bytes& body) {
  Bytes b = {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
  Put(b, 4, body);
  return b;
}
// A frame of one 8-bit component, `width` by `height`, one block a unit.
Bytes Frame(uint16_t width, uint16_t height) {
  return Segment(0xC0, {8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), 1, 1, 0x11, 0});
}
Bytes Scan() { return Segment(0xDA, {1, 1, 0x00, 0, 63, 0}); }
Bytes RestartInterval(uint16_t units) { return Segment(0xDD, {uint8_t(units >> 8), uint8_t(units)}); }
// A quantisation table: what encoders write first when they write no APP0.
Bytes Tables() {
  Bytes body(65, 1);
  body[0] = 0;
  return Segment(0xDB, body);
}

TEST(StructureWalks, JpegEndsAtTheEndMarkerOfItsLastScan) {
  // Behind each file: the rest of its sector filled by old bytes, then
  // another file's header.
  auto layOut = [&](Bytes jpeg) {
    const size_t end = jpeg.size();
    jpeg.resize((end + 511) / 512 * 512, 0x77);
    Put(jpeg, jpeg.size(), PngMagic());
    jpeg.resize(jpeg.size() + 504 + 1024, 0x22);
    return std::make_pair(jpeg, end);
  };
  Bytes thumbnail = test::ToBytes(std::string("Exif\0\0", 6));
  Put(thumbnail, thumbnail.size(), Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 0, 0, 0x11, 0x12, 0xFF, 0xD9, 0x44, 0x45});
  auto coded = [](const Bytes& restarts) {  // 0x11 runs with the restart markers between them
    Bytes b = Filled(600, 0x11);
    for (uint8_t r : restarts) {
      Put(b, b.size(), Bytes{0xFF, r});
      Put(b, b.size(), Filled(600, 0x11));
    }
    return b;
  };
  struct Case {
    const char* label;
    Bytes jpeg;
    bool exact;  // the structure ends the file; else it runs on to the PNG
  } cases[] = {
      {"a thumbnail with its own markers inside a segment, coded data over 64 KiB",
       JpegOf({Segment(0xE1, thumbnail), Frame(16, 16), Scan()}, Filled(70000, 0x11), {}), true},
      {"restart markers in order, one less than the intervals",
       JpegOf({Tables(), Frame(16, 16), RestartInterval(1), Scan()}, coded({0xD0, 0xD1, 0xD2}), {}), true},
      {"stuffed bytes and fill bytes in the coded data",
       JpegOf({Tables(), Frame(16, 16), Scan()}, Bytes{0x11, 0xFF, 0x00, 0x12, 0xFF, 0xFF}, {}), true},
      {"a restart marker out of order",
       JpegOf({Tables(), Frame(16, 16), RestartInterval(1), Scan()}, coded({0xD0, 0xD2, 0xD3}), {}), false},
      {"too few restart markers for the frame",
       JpegOf({Tables(), Frame(16, 16), RestartInterval(1), Scan()}, coded({0xD0, 0xD1}), {}), false},
      {"a restart marker without a restart interval", JpegOf({Tables(), Frame(16, 16), Scan()}, coded({0xD0}), {}), false},
      {"an end marker before any scan", JpegOf({Tables(), Frame(16, 16)}, {}, {}), false},
      {"a scan before the frame", JpegOf({Tables(), Scan(), Frame(16, 16)}, Filled(100, 0x11), {}), false},
      {"a segment shorter than its length field", JpegOf({Tables(), Bytes{0xFF, 0xE0, 0x00, 0x01}}, {}, {}), false},
      {"another picture's start marker in the coded data",
       JpegOf({Tables(), Frame(16, 16), Scan()}, Bytes{0x11, 0xFF, 0xD8, 0x11}, {}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto [image, end] = layOut(c.jpeg);
    const Carved got = CarveBytes(image);
    EXPECT_TRUE(got.name.ends_with(".jpg")) << got.name;
    const size_t png = (end + 511) / 512 * 512;
    EXPECT_EQ(got.length, c.exact ? end : png);
    EXPECT_EQ(got.guessed, !c.exact);
    if (!c.exact) {
      EXPECT_EQ(got.sure, 512u);  // nothing behind the first sector is vouched for
    }
  }
}

// A multi-picture file: the index in its APP2 segment lists a second picture
// behind the first one's end marker. The file ends with the second picture
// when it starts and ends where the index says, else with the first.
TEST(StructureWalks, JpegKeepsThePicturesItsIndexLists) {
  auto indexSegment = [](uint32_t firstSize, uint32_t secondSize, uint32_t secondOffset) {
    Bytes t = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0};
    Put(t, t.size(), Bytes{0x02, 0xB0, 7, 0, 32, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0});  // entries at 26
    Bytes entries(32, 0);
    PutLe32(entries, 4, firstSize);
    PutLe32(entries, 20, secondSize);
    PutLe32(entries, 24, secondOffset);
    Put(t, t.size(), entries);
    Bytes body = test::ToBytes(std::string("MPF\0", 4));
    Put(body, 4, t);
    return Segment(0xE2, body);
  };
  const Bytes second = JpegOf({Frame(8, 8), Scan()}, Filled(300, 0x21), {});
  const size_t firstCoded = 2000;
  // The index segment's length does not depend on its values.
  const size_t firstSize = JpegOf({indexSegment(0, 0, 0), Frame(16, 16), Scan()}, Filled(firstCoded, 0x11), {}).size();
  const size_t header = 2 + 4 + 4;
  struct Case {
    const char* label;
    uint32_t offset;  // the second picture's offset in the index
    bool kept;
  } cases[] = {{"where the index says", uint32_t(firstSize - header), true},
               {"the index points one byte off", uint32_t(firstSize - header + 1), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes file = JpegOf({indexSegment(uint32_t(firstSize), uint32_t(second.size()), c.offset), Frame(16, 16), Scan()},
                        Filled(firstCoded, 0x11), second);
    const size_t whole = file.size();
    file.resize((whole + 511) / 512 * 512, 0x77);
    file.resize(file.size() + 2048, 0x33);
    EXPECT_EQ(CarveBytes(file).length, c.kept ? whole : firstSize);
  }
}

// ISO media (MP4, QuickTime, 3GP): the top-level boxes from the file-type box
// on, each by its size, up to the first box whose type is no known printable
// top-level type. A last box that runs "to the end" or past the area cannot
// end the file exactly.
TEST(StructureWalks, IsoMediaEndsWithItsLastTopLevelBox) {
  auto box = [](const char* type, uint64_t size, bool large = false) {
    Bytes b(large ? 16 : 8, 0x00);
    if (large) {
      PutBe32(b, 0, 1);
      PutBe32(b, 8, uint32_t(size >> 32));
      PutBe32(b, 12, uint32_t(size));
    } else {
      PutBe32(b, 0, uint32_t(size));
    }
    Put(b, 4, test::ToBytes(type));
    b.resize(std::max<uint64_t>(b.size(), size), 0x5A);
    return b;
  };
  auto movie = [&](const char* brand, std::vector<Bytes> boxes) {
    Bytes b = box("ftyp", 32);
    Put(b, 8, test::ToBytes(brand));
    for (const Bytes& x : boxes) Put(b, b.size(), x);
    return b;
  };
  Bytes unprintable = box("moov", 64);
  unprintable[5] = 0x01;
  Bytes endless = box("mdat", 8);
  PutBe32(endless, 0, 0);
  struct Case {
    const char* label;
    Bytes file;
    const char* extension;
    bool exact;
  } cases[] = {
      {"movie box last", movie("isom", {box("free", 8), box("mdat", 3000), box("moov", 700)}), "mp4", true},
      {"movie box first, media data of 64-bit size",
       movie("mp42", {box("moov", 700), box("mdat", 70000, true)}), "mp4", true},
      {"quicktime", movie("qt  ", {box("wide", 8), box("mdat", 1500), box("moov", 300), box("udta", 40)}), "mov", true},
      {"3gp", movie("3gp4", {box("moov", 300), box("mdat", 1200)}), "3gp", true},
      {"no movie box: the movie goes on elsewhere", movie("isom", {box("free", 8), box("mdat", 3000)}), "mp4",
       false},
      {"media data to the end of the file", movie("isom", {box("moov", 300), endless}), "mp4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes image = c.file;
    const size_t end = image.size();
    // Behind it: a box of an unknown type, then a box with an unprintable
    // type, in the rest of its last sector and the next; then a PNG.
    Put(image, end, box("junq", 200));
    Put(image, image.size(), unprintable);
    image.resize((image.size() + 511) / 512 * 512 + 512, 0x33);
    const size_t png = image.size();
    Put(image, png, PngMagic());
    image.resize(png + 1024, 0x22);
    const Carved got = CarveBytes(image);
    EXPECT_TRUE(got.name.ends_with(c.extension)) << got.name;
    EXPECT_EQ(got.length, c.exact ? end : png);
    EXPECT_EQ(got.guessed, !c.exact);
  }
  // A box that claims more than the area holds: the file runs to the end of
  // the area, a guess behind the boxes before it.
  Bytes cut = movie("isom", {box("moov", 1000), box("mdat", 64)});
  PutBe32(cut, 1032, 1u << 20);
  cut.resize(4096, 0x5A);
  const Carved got = CarveBytes(cut);
  EXPECT_EQ(got.length, 4096u);
  EXPECT_TRUE(got.guessed);
  EXPECT_EQ(got.sure, 1032u);
}

// An SQLite database: page size times its size in pages, when the number
// the size was written with matches the change counter; otherwise its pages
// are walked while they read as b-tree pages.
TEST(StructureWalks, SqliteSizeFromItsHeaderOrItsPages) {
  constexpr size_t kPage = 1024;
  auto page = [](uint8_t type, uint32_t right = 0) {
    Bytes p = Filled(kPage, 0x00);
    p[0] = type;
    PutBe16(p, 3, 1);               // one cell
    PutBe16(p, 5, kPage - 40);      // content area
    PutBe16(p, type == 5 ? 12 : 8, kPage - 40);  // its pointer
    if (type == 5) PutBe32(p, 8, right);
    Put(p, kPage - 40, Filled(40, 0x61));
    return p;
  };
  auto database = [&](uint32_t counter, uint32_t writtenWith, uint32_t pages) {
    Bytes b = page(13);
    Put(b, 0, test::ToBytes(std::string("SQLite format 3\0", 16)));
    PutBe16(b, 16, kPage);
    b[18] = b[19] = 1;
    b[20] = 0;
    b[21] = 64, b[22] = 32, b[23] = 32;
    PutBe32(b, 24, counter);
    PutBe32(b, 28, pages);
    PutBe32(b, 92, writtenWith);
    b[100] = 13;  // the first page's b-tree header
    PutBe16(b, 103, 0);
    PutBe16(b, 105, 0);
    Put(b, kPage, page(5, 5));   // page 2: interior, its right child page 5
    Put(b, 2 * kPage, page(13));  // page 3
    Put(b, 3 * kPage, Filled(kPage, 0x9C));  // page 4: overflow data
    Put(b, 4 * kPage, page(10));  // page 5: an index leaf
    Put(b, 5 * kPage, Filled(kPage, 0x9D));  // behind it: other data
    Put(b, 6 * kPage, PngMagic());
    b.resize(7 * kPage + 512, 0x22);
    return b;
  };
  EXPECT_EQ(CarveBytes(database(9, 9, 5)).length, 5 * kPage);
  // Stale: the size was written by a version that did not keep it (or kept an
  // older one): the pages are walked up to the last b-tree page.
  EXPECT_EQ(CarveBytes(database(9, 8, 2)).length, 5 * kPage);
  EXPECT_EQ(CarveBytes(database(9, 9, 0)).length, 5 * kPage);
  // A header whose fixed fields are wrong is no layout to trust: the file
  // runs on to the PNG.
  Bytes odd = database(9, 9, 5);
  odd[21] = 65;
  EXPECT_EQ(CarveBytes(odd).length, 6 * kPage);
  // Another file's header inside the pages the header claims: the database
  // keeps its length, its end a guess from there (the sweep looks again).
  Bytes overwritten = database(9, 9, 5);
  Put(overwritten, 3 * kPage, PngMagic());
  const Carved got = CarveBytes(overwritten);
  EXPECT_EQ(got.length, 5 * kPage);
  EXPECT_TRUE(got.guessed);
  EXPECT_EQ(got.sure, 3 * kPage);
  EXPECT_FALSE(CarveBytes(database(9, 9, 5)).guessed);
}

// A movie whose sample tables hold hostile numbers (sample counts, chunk
// offsets and sizes past everything, runs of chunks out of order): the walk
// and the search for a second piece stay within the source and end.
TEST(StructureWalksHostile, MovieTablesWithHostileNumbersEndWithinTheSource) {
  std::mt19937 rng(17);
  auto box = [](const char* type, const Bytes& body) {
    Bytes b(8, 0);
    PutBe32(b, 0, uint32_t(body.size() + 8));
    Put(b, 4, test::ToBytes(type));
    Put(b, 8, body);
    return b;
  };
  auto words = [&](std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values) {
      const size_t at = b.size();
      b.resize(at + 4);
      PutBe32(b, at, v);
    }
    return b;
  };
  for (int round = 0; round < 200; ++round) {
    auto any = [&](uint32_t usual) { return rng() % 4 ? usual : uint32_t(rng()); };
    Bytes entry(78, 0);
    Put(entry, entry.size(), box("avcC", {1, 0x64, 0, 0x1F, uint8_t(0xFC | (rng() % 4))}));
    Bytes stsd = words({0, any(1)});
    Put(stsd, stsd.size(), box("avc1", entry));
    const Bytes stsz = words({0, 0, any(3), any(2000), any(3000), any(1500)});
    const Bytes stsc = words({0, any(2), any(1), any(2), 1, any(3), any(1), 1});
    const Bytes stco = words({0, any(2), any(600), any(5000)});
    Bytes stbl = box("stsd", stsd);
    for (const Bytes& b : {box("stsz", stsz), box("stsc", stsc), box("stco", stco)}) Put(stbl, stbl.size(), b);
    const Bytes moov = box("moov", box("trak", box("mdia", box("minf", box("stbl", stbl)))));
    Bytes file = box("ftyp", test::ToBytes("isom\0\0\2\0isomavc1mp41"));
    Put(file, file.size(), moov);
    Bytes data(any(8000) % 20000 + 8, 0);
    for (auto& b : data) b = uint8_t(rng());
    PutBe32(data, 0, uint32_t(data.size()));
    Put(data, 4, test::ToBytes("mdat"));
    if (round % 2) {
      Put(file, file.size(), data);  // the movie box first
    } else {
      Bytes last = data;
      Put(last, last.size(), moov);
      file.resize(32);
      Put(file, 32, last);  // the movie box last
    }
    file.resize(file.size() + 512 * 40, 0x5A);
    const Carved got = CarveBytes(file);
    EXPECT_EQ(got.rc, 0);
    EXPECT_LE(got.length, test::PadToSectors(file).size()) << round;
  }
}

}  // namespace
}  // namespace nuvarin
