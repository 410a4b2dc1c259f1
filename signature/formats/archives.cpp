// Archives: gzip, 7z, RAR 4 and cabinet files (ZIP has a file of its own).
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {

uint32_t TestGzip(CarveState& st, const uint8_t* p, size_t n) {
  if (!p || n < 16 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 0x08) return kNoKind;
  if (p[3] != 0 && p[3] != 8) return kNoKind;
  // Extra flags: 2 best compression, 4 fastest, 0 for everything between
  // (what gzip writes at its default level).
  if (p[8] != 0 && p[8] != 2 && p[8] != 4) return kNoKind;
  return (p[9] < 0x0E || p[9] == 0xFF) ? kKindGz : kNoKind;
}

uint32_t Test7z(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kMagic[] = {'7', 'z', 0xBC, 0xAF, 0x27};
  return (p && n >= 5 && ByteReader(p, n).equals(0, kMagic, 5)) ? kKind7z : kNoKind;
}

uint32_t TestRar(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kMagic[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  static const uint8_t kMagic5[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  if (p && n >= 7 && ByteReader(p, n).equals(0, kMagic, 7)) return kKindRar;
  return (p && n >= 16 && ByteReader(p, n).equals(0, kMagic5, 8)) ? kKindRar5 : kNoKind;
}

uint64_t SizeGzip(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  // The file ends where its deflate stream and the trailer behind it end,
  // found by inflating it; a stream zlib cannot follow runs on to a stop
  // sector.
  if (!p || n < 16) return RunToStopSector(st, p, n, cap);
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return RunToStopSector(st, p, n, cap);
  std::vector<uint8_t> sink(65536);
  const uint32_t ss = st.sectorSize;
  const uint64_t perChunk = std::max<uint64_t>(1, st.WorkBufferSize() / ss);
  uint64_t budget = cap / ss;
  uint64_t next = st.fileStart + 1;
  uint64_t readSoFar = 0;
  const uint8_t* in = p;
  size_t inSize = n;
  int rc = Z_OK;
  while (true) {
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = static_cast<uInt>(inSize);
    while (z.avail_in > 0 && rc == Z_OK) {
      z.next_out = sink.data();
      z.avail_out = static_cast<uInt>(sink.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR) rc = Z_OK;  // no progress possible without more input
    }
    if (rc != Z_OK || budget == 0 || st.device == nullptr || next >= st.device->sectorCount) break;
    const uint64_t count = std::min({perChunk, budget, st.device->sectorCount - next});
    if (!st.ReadDeviceSectors(next, count, st.WorkBuffer())) break;
    readSoFar += count;
    if (st.ReportProgress(readSoFar) != 0) break;
    in = st.WorkBuffer();
    inSize = static_cast<size_t>(count * ss);
    next += count;
    budget -= count;
  }
  const uint64_t consumed = z.total_in;
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return consumed;
  if (st.callbackResult != 0) return consumed;
  return RunToStopSector(st, p, n, cap);  // not a stream zlib can follow
}

namespace {

// A RAR 5 variable-length number: 7 bits a byte, low bits first.
bool ReadVint(const ByteReader& r, size_t& at, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (!r.has(at, 1)) return false;
    const uint8_t b = r.u8(at++);
    value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace

uint64_t SizeRar5Blocks(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  constexpr uint64_t kEndOfArchive = 5;
  constexpr uint64_t kHasExtra = 0x01, kHasData = 0x02;
  const uint64_t ss = st.sectorSize;
  const uint64_t available = st.device && st.device->sectorCount > st.fileStart
                                 ? (st.device->sectorCount - st.fileStart) * ss
                                 : ss;
  const uint64_t limit = std::min(cap, available);
  uint64_t at = 8;  // behind the signature
  uint8_t header[32];
  for (uint64_t blocks = 0; blocks < (1u << 24) && at + 7 <= limit; ++blocks) {
    // CRC32, header size, then the header: type, flags, [extra size], [data size].
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof(header), limit - at));
    if (!ReadFileBytes(st, at, want, header)) break;
    ByteReader r(header, want);
    size_t pos = 4;
    uint64_t headerSize = 0, type = 0, flags = 0, extra = 0, data = 0;
    if (!ReadVint(r, pos, headerSize) || headerSize == 0 || headerSize > (2u << 20)) break;
    const size_t headerStart = pos;
    if (!ReadVint(r, pos, type) || !ReadVint(r, pos, flags)) break;
    if ((flags & kHasExtra) && !ReadVint(r, pos, extra)) break;
    if ((flags & kHasData) && !ReadVint(r, pos, data)) break;
    if (type == 0 || type > 5 || pos - headerStart > headerSize) break;
    uint64_t next = at + headerStart + headerSize;
    if (data > limit || next + data > limit) {
      st.endGuessed = true;
      st.sureBytes = next;
      return limit;
    }
    next += data;
    if (type == kEndOfArchive) return next;
    at = next;
  }
  // No end-of-archive block: what the walk covered, or the first sector; an
  // end the archive itself does not vouch for.
  st.endGuessed = true;
  st.sureBytes = at;
  return std::max<uint64_t>(at, ss);
}

uint32_t TestCab(CarveState& st, const uint8_t* p, size_t n) {
  return (p && n >= 36 && ByteReader(p, n).equals(0, "MSCF")) ? kKindCab : kNoKind;
}

uint64_t Size7zEnd(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  static const uint8_t kHeaderFolder[] = {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01,
                                          0x23, 0x03, 0x01, 0x01, 0x05, 0x5D};
  return ReadOn(st, cap, [&](const Chunk& c, uint64_t& length) {
    size_t at = FindLastBytes(c.data, c.searchEnd, kHeaderFolder, sizeof(kHeaderFolder));
    if (at == kNotFound) return false;
    length = c.before + at + 27;
    return true;
  });
}

uint64_t SizeRarEnd(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  static const uint8_t kEndBlock[] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
  return ReadOn(st, cap, [&](const Chunk& c, uint64_t& length) {
    const size_t end = FindValidEndMarker(c.data, c.searchEnd, kEndBlock, sizeof(kEndBlock), st.sectorSize);
    if (end == kNotFound) return false;
    length = c.before + end;
    return true;
  });
}

uint64_t SizeCab(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  if (!p || n < 36) return st.sectorSize;
  return std::min<uint64_t>(ByteReader(p, n).le32(8), cap);
}

}  // namespace nuvarin::formats
