// Video containers: MPEG program and elementary streams, ISO media (MP4, 3GP,
// QuickTime), RealMedia, ASF, Flash, AVI, FLV, Matroska, MXF; and the RIFF
// length shared with WAV.
#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {
namespace {

constexpr uint8_t kPackStart[] = {0, 0, 1, 0xBA};
constexpr uint8_t kSystemHeader[] = {0, 0, 1, 0xBB};
constexpr uint8_t kSequenceHeader[] = {0, 0, 1, 0xB3};
constexpr uint8_t kGroupStart[] = {0, 0, 1, 0xB8};
constexpr uint8_t kSequenceEnd[] = {0, 0, 1, 0xB7};
constexpr uint8_t kProgramEnd[] = {0, 0, 1, 0xB9};
constexpr uint8_t kAsfHeader[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kAsfFileProperties[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kMxfKey[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                               0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
constexpr uint8_t kRealIndex[] = {'I', 'N', 'D', 'X', 0, 0, 0, 0x14, 0, 0,
                                  0, 0, 0, 0, 0, 2, 0, 0, 0, 0};
constexpr char kMp4Producer[] = "freeIsoMedia File Produced";

uint64_t OneSector(const CarveState& st) { return st.sectorSize; }

}  // namespace

uint32_t TestMpeg(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  if (!p || n < 16) return kNoKind;
  size_t window = std::min<size_t>(n, 32);
  if (r.equals(0, kPackStart, 4) && FindBytes(p, window, 0, kSystemHeader, 4) != kNotFound) return kKindMpeg;
  if (r.equals(0, kSequenceHeader, 4) && FindBytes(p, window, 0, kGroupStart, 4) != kNotFound) return kKindMpeg;
  return kNoKind;
}

uint32_t TestMp4(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  if (!p || n < 32 || !r.equals(4, "ftyp")) return kNoKind;
  return (r.equals(8, "iso") || r.equals(8, "mp42")) ? kKindMp4 : kNoKind;
}

uint32_t TestRealMedia(CarveState& st, const uint8_t* p, size_t n) {
  return (p && n >= 4 && ByteReader(p, n).equals(0, ".RMF")) ? kKindRm : kNoKind;
}

uint32_t TestAsf(CarveState& st, const uint8_t* p, size_t n) {
  return (p && n >= 24 && ByteReader(p, n).equals(0, kAsfHeader, 16)) ? kKindAsf : kNoKind;
}

uint32_t TestSwf(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  if (!p || n < 8) return kNoKind;
  if (r.equals(0, "CWS") && p[3] >= 6 && p[3] <= 15) return kKindSwf;
  if (r.equals(0, "FWS") && p[3] < 6) return kKindSwf;
  return kNoKind;
}

uint32_t TestAvi(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  return (p && n >= 16 && r.equals(0, "RIFF") && r.equals(8, "AVI ") && r.equals(12, "LIST")) ? kKindAvi
                                                                                             : kNoKind;
}

uint32_t TestFlv(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kHeaderSize[] = {0, 0, 0, 9};
  ByteReader r(p, n);
  return (p && n >= 16 && r.equals(0, "FLV") && p[3] == 1 && r.equals(5, kHeaderSize, 4)) ? kKindFlv
                                                                                         : kNoKind;
}

uint32_t Test3gp(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  return (p && n >= 32 && r.equals(4, "ftyp") && r.equals(8, "3gp")) ? kKind3gp : kNoKind;
}

uint32_t TestMkv(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
  return (p && n >= 16 && ByteReader(p, n).equals(0, kEbml, 4)) ? kKindMkv : kNoKind;
}

uint32_t TestMxf(CarveState& st, const uint8_t* p, size_t n) {
  return (p && n >= 16 && ByteReader(p, n).equals(0, kMxfKey, 16)) ? kKindMxf : kNoKind;
}

uint32_t TestMov(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  if (!p || n < 16) return kNoKind;
  if (r.equals(0, "moov")) return kKindMov;
  return (r.equals(4, "ftyp") && r.equals(8, "qt  ")) ? kKindMov : kNoKind;
}

namespace {

// An EBML number at `at` of `r` (an element ID keeps its marker bits, a size
// does not); its length in `length`, 0 when it does not read.
uint64_t EbmlNumber(const ByteReader& r, size_t at, bool keepMarker, size_t& length, bool& unknown) {
  length = 0;
  unknown = false;
  const uint8_t first = r.u8(at);
  if (first == 0 || !r.has(at, 1)) return 0;
  size_t n = 1;
  while (n <= 8 && !(first & (0x80 >> (n - 1)))) ++n;
  if (n > 8 || !r.has(at, n)) return 0;
  uint64_t value = keepMarker ? first : first & (0xFF >> n);
  bool allOnes = (first & (0xFF >> n)) == (0xFF >> n);
  for (size_t i = 1; i < n; ++i) {
    value = value << 8 | r.u8(at + i);
    allOnes = allOnes && r.u8(at + i) == 0xFF;
  }
  length = n;
  unknown = !keepMarker && allOnes;
  return value;
}

}  // namespace

// Matroska and WebM: the EBML header element, then the segment, whose size
// the file gives unless it was written live ("unknown size"); then the file
// runs on to a stop sector.
uint64_t SizeMatroska(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  ByteReader r(p, n);
  size_t idLength = 0, sizeLength = 0;
  bool unknown = false;
  const uint64_t headerId = EbmlNumber(r, 0, true, idLength, unknown);
  const uint64_t headerSize = EbmlNumber(r, idLength, false, sizeLength, unknown);
  const uint64_t segmentAt = idLength + sizeLength + headerSize;
  if (headerId == 0x1A45DFA3 && !unknown && sizeLength != 0 && segmentAt + 12 <= n) {
    size_t segIdLength = 0, segSizeLength = 0;
    const uint64_t segmentId = EbmlNumber(r, static_cast<size_t>(segmentAt), true, segIdLength, unknown);
    const uint64_t segmentSize =
        EbmlNumber(r, static_cast<size_t>(segmentAt) + segIdLength, false, segSizeLength, unknown);
    const uint64_t data = segmentAt + segIdLength + segSizeLength;
    if (segmentId == 0x18538067 && segSizeLength != 0 && !unknown && segmentSize <= cap - std::min(cap, data)) {
      const uint64_t available =
          st.device && st.device->sectorCount > st.fileStart ? (st.device->sectorCount - st.fileStart) * st.sectorSize : 0;
      if (data + segmentSize <= available) return CheckedExtent(st, data + segmentSize, true);
    }
  }
  return RunToStopSector(st, p, n, cap);
}

// Flash video: the header, then tags one after another, each behind its
// type, size and time and followed by its own size; the file ends behind
// the last tag whose size is confirmed. Without a tag, it runs on to a stop
// sector.
uint64_t SizeFlvTags(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  ByteReader r(p, n);
  const uint64_t header = r.be32(5);
  FileWindow w(st);
  const uint64_t limit = std::min(cap, w.size());
  auto read = [&](uint64_t at, size_t length, uint8_t* out) {
    for (size_t i = 0; i < length; ++i) {
      if (!w.At(at + i, out[i])) return false;
    }
    return true;
  };
  uint64_t at = header + 4;  // behind the header and the first tag-size field (0)
  uint64_t end = 0;
  for (uint64_t tags = 0; tags < (1u << 26) && at + 15 <= limit; ++tags) {
    uint8_t t[11];
    if (!read(at, 11, t)) break;
    const uint8_t type = t[0] & 0x1F;
    const uint64_t size = uint64_t{t[1]} << 16 | uint64_t{t[2]} << 8 | t[3];
    if ((type != 8 && type != 9 && type != 18) || (t[0] & 0xC0) != 0 || t[8] != 0 || t[9] != 0 || t[10] != 0) break;
    if (at + 11 + size + 4 > limit) break;
    uint8_t back[4];
    if (!read(at + 11 + size, 4, back)) break;
    if (ByteReader(back, 4).be32(0) != 11 + size) break;
    at += 11 + size + 4;
    end = at;
  }
  if (header == 9 && end != 0) return CheckedExtent(st, end, true);
  return RunToStopSector(st, p, n, cap);
}

namespace {

// A program stream's packs, walked: each pack header (MPEG-1 or MPEG-2, with
// its stuffing), then the packets of the pack by their lengths, up to the
// program end code or the first bytes that are none of these. The offset
// where the last whole one ends; 0 when not even one pack reads.
uint64_t ProgramStreamEnd(CarveState& st, uint64_t cap) {
  FileWindow w(st);
  const uint64_t limit = std::min(cap, w.size());
  uint8_t h[14];
  auto read = [&](uint64_t at, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      if (!w.At(at + i, h[i])) return false;
    }
    return true;
  };
  uint64_t at = 0, end = 0;
  uint64_t packs = 0;
  for (uint64_t items = 0; items < (1u << 26) && at + 6 <= limit && read(at, 6); ++items) {
    if (h[0] != 0 || h[1] != 0 || h[2] != 1) break;
    if (h[3] == 0xB9) return at + 4;  // the program end code
    uint64_t length = 0;
    if (h[3] == 0xBA) {
      if ((h[4] & 0xC0) == 0x40) {
        if (at + 14 > limit || !read(at, 14)) break;
        length = 14 + (h[13] & 7);  // MPEG-2, with its stuffing
      } else if ((h[4] & 0xF0) == 0x20) {
        length = 12;  // MPEG-1
      } else {
        break;
      }
      ++packs;
    } else if (h[3] >= 0xBB && packs != 0) {
      length = 6 + (uint64_t{h[4]} << 8 | h[5]);
    } else {
      break;
    }
    if (at + length > limit) break;
    at += length;
    end = at;
  }
  return packs != 0 ? end : 0;
}

}  // namespace

uint64_t SizeMpegEndCode(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  // A program stream ends with its last pack (or its end code).
  if (ByteReader(p, n).equals(0, kPackStart, 4)) {
    if (const uint64_t end = ProgramStreamEnd(st, cap); end > n) return CheckedExtent(st, end, true);
  }
  const uint8_t* marker = ByteReader(p, n).equals(0, kSequenceHeader, 4) ? kSequenceEnd : kProgramEnd;
  return ReadOn(st, cap, [&](const Chunk& c, uint64_t& length) {
    const size_t end = FindValidEndMarker(c.data, c.searchEnd, marker, 4, st.sectorSize);
    if (end == kNotFound) return false;
    length = c.before + end;
    return true;
  });
}

uint64_t SizeMp4Producer(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  // Without its producer text the file runs on to a stop sector.
  return ReadOn(st, cap, [&](const Chunk& c, uint64_t& length) {
    const size_t textLength = sizeof(kMp4Producer) - 1;
    size_t at = FindBytes(c.data, c.searchEnd, 0, kMp4Producer, textLength);
    if (at == kNotFound) return false;
    size_t end = at + textLength;
    while (end < c.searchEnd && c.data[end] != 0) ++end;
    length = c.before + end;
    return true;
  });
}

uint64_t SizeRealMediaIndex(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  return ReadOn(st, cap, [&](const Chunk& c, uint64_t& length) {
    size_t at = FindBytes(c.data, c.searchEnd, 0, kRealIndex, sizeof(kRealIndex));
    if (at == kNotFound) return false;
    length = c.before + at + sizeof(kRealIndex);
    return true;
  });
}

uint64_t SizeAsf(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  ByteReader r(p, n);
  size_t at = FindBytes(p, n, 30, kAsfFileProperties, sizeof(kAsfFileProperties));
  // The file-properties object must lie in the sector up to its flags field.
  if (at == kNotFound || !r.has(at, 92)) return OneSector(st);
  if (r.le32(at + 88) & 1) return OneSector(st);  // broadcast: the size field is not valid
  uint64_t size = r.le64(at + 40);
  if (size == 0) return OneSector(st);
  return std::min(size, cap);
}

uint64_t SizeSwf(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  if (p && n >= 8 && p[0] == 'F') return std::min<uint64_t>(ByteReader(p, n).le32(4), cap);
  return OneSector(st);
}

uint64_t SizeRiff(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  if (!p || n < 16) return OneSector(st);
  return static_cast<uint64_t>(ByteReader(p, n).le32(4)) + 8;
}

}  // namespace nuvarin::formats
