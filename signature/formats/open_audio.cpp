// Open audio formats: FLAC streams and Ogg files (Vorbis, Opus). An Ogg file
// is sized by walking its pages, each of which says its own length.
#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {
namespace {

constexpr size_t kPageHeader = 27;
constexpr uint8_t kBeginsStream = 0x02;
constexpr uint8_t kEndsStream = 0x04;

}  // namespace

uint32_t TestFlac(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  // "fLaC", then the stream-information block (type 0) of 34 bytes.
  if (!p || n < 42 || !r.equals(0, "fLaC") || (p[4] & 0x7F) != 0) return kNoKind;
  const uint32_t length = static_cast<uint32_t>(p[5]) << 16 | static_cast<uint32_t>(p[6]) << 8 | p[7];
  const uint16_t minBlock = r.be16(8), maxBlock = r.be16(10);
  return (length == 34 && minBlock >= 16 && maxBlock >= minBlock) ? kKindFlac : kNoKind;
}

uint32_t TestOgg(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  // The first page of a stream: version 0, "begins stream" and nothing else.
  if (!p || n < 64 || !r.equals(0, "OggS") || p[4] != 0 || p[5] != kBeginsStream) return kNoKind;
  if (r.le64(6) != 0 || r.le32(18) != 0) return kNoKind;  // granule position and page number 0
  const size_t segments = p[26];
  if (segments == 0 || kPageHeader + segments + 8 > n) return kNoKind;
  const size_t packet = kPageHeader + segments;
  return r.equals(packet, "OpusHead") ? kKindOpus : kKindOgg;
}

uint64_t SizeOggPages(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  const uint64_t ss = st.sectorSize;
  const uint64_t available = st.device && st.device->sectorCount > st.fileStart
                                 ? (st.device->sectorCount - st.fileStart) * ss
                                 : ss;
  const uint64_t limit = std::min(cap, available);
  uint64_t at = 0;
  uint32_t open = 0;  // streams begun and not yet ended
  uint8_t header[kPageHeader + 255];
  for (uint64_t pages = 0; pages < (1u << 24) && at + kPageHeader <= limit; ++pages) {
    if (!ReadFileBytes(st, at, kPageHeader, header)) break;
    ByteReader h(header, kPageHeader);
    if (!h.equals(0, "OggS") || header[4] != 0) break;
    const uint8_t flags = header[5];
    // A new stream after all earlier ones ended is the next file.
    if ((flags & kBeginsStream) != 0 && at != 0 && open == 0) break;
    const size_t segments = header[26];
    if (at + kPageHeader + segments > limit || !ReadFileBytes(st, at, kPageHeader + segments, header)) break;
    uint64_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += header[kPageHeader + i];
    const uint64_t page = kPageHeader + segments + body;
    if (page > limit - at) break;
    if (flags & kBeginsStream) ++open;
    if ((flags & kEndsStream) && open > 0) --open;
    at += page;
  }
  return at == 0 ? ss : at;
}

}  // namespace nuvarin::formats
