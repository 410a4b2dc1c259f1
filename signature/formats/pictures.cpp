// Pictures: GIF, BMP, JPEG, PNG, Photoshop, TIFF and icon files.
#include <cstring>

#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {
namespace {

// The end-marker search of GIF and PNG: the first valid occurrence in the
// first sector, else the first valid occurrence in a chunk read on.
uint64_t SizeByTrailer(CarveState& st, const uint8_t* p, size_t n, uint64_t cap, const uint8_t* marker, size_t markerLength) {
  if (size_t end = FindValidEndMarker(p, n, marker, markerLength, st.sectorSize); end != kNotFound) return end;
  // The trailer search covers the whole chunk, even behind a stop sector.
  return ReadOn(st, cap, [&](const Chunk& c, uint64_t& length) {
    const size_t end = FindValidEndMarker(c.data, c.size, marker, markerLength, st.sectorSize);
    if (end == kNotFound) return false;
    length = c.before + end;
    return true;
  });
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

uint32_t TestGif(CarveState& st, const uint8_t* p, size_t n) {
  if (!p || n < 8 || !ByteReader(p, n).equals(0, "GIF")) return kNoKind;
  return (IsDigit(p[3]) && IsDigit(p[4]) && p[5] >= 'a' && p[5] <= 'z') ? kKindGif : kNoKind;
}

uint32_t TestBmp(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  if (!p || n < 40 || !(r.equals(0, "BM") || r.equals(0, "BA"))) return kNoKind;
  if (r.le16(6) != 0 || r.le16(8) != 0) return kNoKind;
  const uint32_t header = r.le32(14);
  if (header == 40) return kKindBmp;
  // The OS/2 core header (12 bytes) and the later Windows headers (52, 56,
  // 108, 124 bytes), each with one colour plane.
  if (header == 12) return r.le16(22) == 1 ? kKindBmp : kNoKind;
  if (header == 52 || header == 56 || header == 108 || header == 124) return r.le16(26) == 1 ? kKindBmp : kNoKind;
  return kNoKind;
}

uint32_t TestJpeg(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kJfif[] = {0xFF, 0xD8, 0xFF, 0xE0};
  static const uint8_t kExif[] = {0xFF, 0xD8, 0xFF, 0xE1};
  ByteReader r(p, n);
  if (!p || n < 16 || p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF) return kNoKind;
  if (r.equals(0, kJfif, 4) && r.equals(6, "JFIF")) return kKindJpg;
  if (r.equals(0, kExif, 4) && r.equals(6, "Exif")) return kKindJpg;
  // Any other first segment that cameras and editors write: an application
  // segment (XMP, ICC profile, Adobe, ...), a quantisation or Huffman table,
  // a restart interval or a comment, with a plausible length: the next
  // marker follows it where the sector shows it, and an application segment
  // that runs past the sector names itself in letters.
  const uint8_t marker = p[3];
  const bool app = marker >= 0xE0 && marker <= 0xEF;
  if (!app && marker != 0xDB && marker != 0xC4 && marker != 0xDD && marker != 0xFE) return kNoKind;
  const size_t length = r.be16(4);
  if (length < 2) return kNoKind;
  const size_t next = 4 + length;
  if (next + 1 < n) return (p[next] == 0xFF && p[next + 1] != 0x00 && p[next + 1] != 0xFF) ? kKindJpg : kNoKind;
  if (!app) return kNoKind;
  for (size_t i = 6; i < 10; ++i) {
    const uint8_t c = p[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c == '/')) return kNoKind;
  }
  return kKindJpg;
}

uint32_t TestPng(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kMagic[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return (p && n >= 8 && ByteReader(p, n).equals(0, kMagic, 8)) ? kKindPng : kNoKind;
}

uint32_t TestPsd(CarveState& st, const uint8_t* p, size_t n) {
  return (p && n >= 40 && ByteReader(p, n).equals(0, "8BPS")) ? kKindPsd : kNoKind;
}

namespace {

// Camera RAW files built on TIFF: Canon's CR2 marks itself after the header;
// a DNG carries its version tag in the first directory; Nikon and Sony files
// name their maker there.
uint32_t CameraRawKind(CarveState& st, const uint8_t* p, size_t n, bool bigEndian) {
  ByteReader r(p, n);
  if (r.equals(8, "CR") && p[10] == 2) return kKindCr2;
  auto u16 = [&](const ByteReader& b, size_t at) { return bigEndian ? b.be16(at) : b.le16(at); };
  auto u32 = [&](const ByteReader& b, size_t at) { return bigEndian ? b.be32(at) : b.le32(at); };
  // The first directory and the maker's name usually lie in the first 4 KiB.
  constexpr size_t kLook = 4096;
  const uint8_t* head = p;
  size_t have = n;
  if (u32(r, 4) + 2 > n && st.sectorSize <= kLook) {
    uint8_t* more = st.Scratch(kLook);
    if (st.ReadDeviceSectors(st.cursorSector, kLook / st.sectorSize, more)) head = more, have = kLook;
  }
  ByteReader h(head, have);
  const uint32_t ifd = u32(h, 4);
  const uint32_t entries = u16(h, ifd);
  if (ifd < 8 || entries == 0 || entries > 512) return kKindTif;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
    if (!h.has(e, 12)) break;
    const uint16_t tag = u16(h, e);
    if (tag == 0xC612) return kKindDng;
    if (tag == 0x010F) {  // Make, ASCII
      const uint32_t count = u32(h, e + 4);
      const size_t at = count <= 4 ? e + 8 : u32(h, e + 8);
      if (h.equals(at, "NIKON", 5)) return kKindNef;
      if (h.equals(at, "SONY", 4)) return kKindArw;
    }
  }
  return kKindTif;
}

}  // namespace

uint32_t TestTiff(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kBig[] = {'M', 'M', 0x00, 0x2A};
  static const uint8_t kLittle[] = {'I', 'I', 0x2A, 0x00};
  ByteReader r(p, n);
  if (!p || n < 4) return kNoKind;
  const bool big = r.equals(0, kBig, 4);
  if (!big && !r.equals(0, kLittle, 4)) return kNoKind;
  // A stop-sector probe needs no finer kind.
  if (st.probeOnly || n < 16) return kKindTif;
  return CameraRawKind(st, p, n, big);
}

uint32_t TestWebp(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  if (!p || n < 16 || !r.equals(0, "RIFF") || !r.equals(8, "WEBP")) return kNoKind;
  return (r.equals(12, "VP8 ") || r.equals(12, "VP8L") || r.equals(12, "VP8X")) ? kKindWebp : kNoKind;
}

uint32_t TestIco(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kMagic[] = {0, 0, 1, 0};
  ByteReader r(p, n);
  if (!p || n < 16 || !r.equals(0, kMagic, 4)) return kNoKind;
  const uint32_t count = r.le16(4);
  if (count == 0 || 6 + 16 * static_cast<uint64_t>(count) > n) return kNoKind;
  uint64_t expected = 6 + 16 * static_cast<uint64_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    size_t entry = 6 + 16 * static_cast<size_t>(i);
    if (p[entry + 3] != 0 || r.le32(entry + 12) != expected) return kNoKind;
    expected += r.le32(entry + 8);
  }
  return kKindIco;
}

uint64_t SizeGif(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  static const uint8_t kTrailer[] = {0x00, 0x3B};
  return SizeByTrailer(st, p, n, cap, kTrailer, sizeof(kTrailer));
}

uint64_t SizePng(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  // The chunks one after another (length, a type of four letters, data,
  // check value) up to the end chunk: where the file ends, whatever follows
  // it in its last sector.
  FileWindow w(st);
  const uint64_t limit = std::min(cap, w.size());
  uint64_t at = 8;
  for (uint32_t chunks = 0; chunks < (1u << 24) && at + 12 <= limit; ++chunks) {
    uint8_t h[8];
    bool read = true;
    for (size_t i = 0; i < 8 && read; ++i) read = w.At(at + i, h[i]);
    if (!read) break;
    const uint64_t length = ByteReader(h, 8).be32(0);
    bool letters = length <= 0x7FFFFFFF;
    for (size_t i = 4; i < 8 && letters; ++i) letters = (h[i] | 0x20) >= 'a' && (h[i] | 0x20) <= 'z';
    if (!letters || length + 12 > limit - at) break;
    at += length + 12;
    if (std::memcmp(h + 4, "IEND", 4) == 0) return CheckedExtent(st, at, true);
  }
  // No end chunk where the chunks say: the end marker rule.
  static const uint8_t kIend[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  return SizeByTrailer(st, p, n, cap, kIend, sizeof(kIend));
}

uint64_t SizeBmp(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  return std::min<uint64_t>(ByteReader(p, n).le32(2), cap);
}

uint64_t SizeIco(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  const uint32_t count = ByteReader(p, n).le16(4);
  if (count == 0) return 0;
  auto lastImageEnd = [count](ByteReader r) {
    size_t entry = 6 + 16 * static_cast<size_t>(count - 1);
    return static_cast<uint64_t>(r.le32(entry + 12)) + r.le32(entry + 8);
  };
  if (n >= 16 * static_cast<uint64_t>(count) + 6) return lastImageEnd(ByteReader(p, n));
  const size_t want = static_cast<size_t>(std::min<uint64_t>(cap, st.WorkBufferSize()));
  if (!ReadFileBytes(st, 0, want, st.WorkBuffer())) return st.sectorSize;
  return lastImageEnd(ByteReader(st.WorkBuffer(), want));
}

}  // namespace nuvarin::formats
