// Open audio formats: FLAC streams and Ogg files (Vorbis, Opus). An Ogg file
// is sized by walking its pages, each of which says its own length.
#include <algorithm>
#include <vector>

#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {
namespace {

constexpr size_t kPageHeader = 27;
constexpr uint8_t kBeginsStream = 0x02;
constexpr uint8_t kEndsStream = 0x04;

uint8_t Crc8Step(uint8_t crc, uint8_t byte) {
  crc ^= byte;
  for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  return crc;
}

uint16_t Crc16Step(uint16_t crc, uint8_t byte) {
  crc ^= static_cast<uint16_t>(byte << 8);
  for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
  return crc;
}

// A FLAC frame header at `at`: sync, valid fields and its CRC-8; `samples`
// receives the frame's block size.
bool FlacFrameHeader(FileWindow& w, uint64_t at, uint32_t& samples) {
  uint8_t h[16];
  for (size_t i = 0; i < 4; ++i) {
    if (!w.At(at + i, h[i])) return false;
  }
  if (h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) return false;
  const uint32_t blockCode = h[2] >> 4, rateCode = h[2] & 0x0F;
  if (blockCode == 0 || rateCode == 0x0F || (h[3] >> 4) > 10 || ((h[3] >> 1) & 7) == 3 || ((h[3] >> 1) & 7) == 7 ||
      (h[3] & 1) != 0)
    return false;
  size_t len = 4;
  // The frame or sample number, UTF-8 coded in 1 to 7 bytes.
  if (!w.At(at + len, h[len])) return false;
  size_t more = 0;
  const uint8_t lead = h[len];
  if (lead < 0x80) more = 0;
  else if ((lead & 0xE0) == 0xC0) more = 1;
  else if ((lead & 0xF0) == 0xE0) more = 2;
  else if ((lead & 0xF8) == 0xF0) more = 3;
  else if ((lead & 0xFC) == 0xF8) more = 4;
  else if ((lead & 0xFE) == 0xFC) more = 5;
  else if (lead == 0xFE) more = 6;
  else return false;
  ++len;
  for (size_t i = 0; i < more; ++i, ++len) {
    if (!w.At(at + len, h[len]) || (h[len] & 0xC0) != 0x80) return false;
  }
  const size_t blockBytes = blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
  const size_t rateBytes = rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
  for (size_t i = 0; i < blockBytes + rateBytes + 1; ++i, ++len) {
    if (!w.At(at + len, h[len])) return false;
  }
  uint8_t crc = 0;
  for (size_t i = 0; i + 1 < len; ++i) crc = Crc8Step(crc, h[i]);
  if (crc != h[len - 1]) return false;
  const size_t extra = len - 1 - blockBytes - rateBytes;
  if (blockCode == 1) samples = 192;
  else if (blockCode <= 5) samples = 576u << (blockCode - 2);
  else if (blockCode == 6) samples = h[extra] + 1u;
  else if (blockCode == 7) samples = (static_cast<uint32_t>(h[extra]) << 8 | h[extra + 1]) + 1u;
  else samples = 256u << (blockCode - 8);
  return true;
}

}  // namespace

uint32_t TestFlac(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  // "fLaC", then the stream-information block (type 0) of 34 bytes.
  if (!p || n < 42 || !r.equals(0, "fLaC") || (p[4] & 0x7F) != 0) return kNoKind;
  const uint32_t length = static_cast<uint32_t>(p[5]) << 16 | static_cast<uint32_t>(p[6]) << 8 | p[7];
  const uint16_t minBlock = r.be16(8), maxBlock = r.be16(10);
  return (length == 34 && minBlock >= 16 && maxBlock >= minBlock) ? kKindFlac : kNoKind;
}

// Metadata blocks, then frames: each frame ends where its CRC-16 (over the
// frame) is met and the next frame's header follows; the frame that brings
// the sample count to the stream's total ends the file.
uint64_t SizeFlac(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  FileWindow w(st);
  const uint64_t limit = std::min(cap, w.size());
  ByteReader r(p, n);
  const uint64_t totalSamples = (static_cast<uint64_t>(r.u8(21) & 0x0F) << 32) | r.be32(22);
  const uint32_t maxFrame = static_cast<uint32_t>(r.u8(15)) << 16 | r.be16(16);
  const uint64_t frameLimit = maxFrame != 0 ? maxFrame : (1u << 24);
  uint64_t at = 4;
  for (int blocks = 0; blocks < 4096; ++blocks) {
    uint8_t h[4];
    for (size_t i = 0; i < 4; ++i) {
      if (!w.At(at + i, h[i])) return RunToStopSector(st, p, n, cap);
    }
    at += 4 + (static_cast<uint64_t>(h[1]) << 16 | static_cast<uint64_t>(h[2]) << 8 | h[3]);
    if (h[0] & 0x80) break;  // the last metadata block
  }
  if (totalSamples == 0) return RunToStopSector(st, p, n, cap);  // length unknown to the stream itself
  uint64_t samplesSeen = 0;
  uint32_t samples = 0;
  while (at < limit && FlacFrameHeader(w, at, samples)) {
    samplesSeen += samples;
    const bool last = samplesSeen >= totalSamples;
    uint16_t crc = 0;
    uint64_t end = 0;
    uint8_t b = 0, b1 = 0, b2 = 0;
    // Running CRC over the frame; a frame ends after two bytes equal to the CRC of what precedes them.
    for (uint64_t q = at; q < at + frameLimit + 2 && q + 2 <= limit; ++q) {
      if (!w.At(q, b)) break;
      if (q >= at + 6 && w.At(q, b1) && w.At(q + 1, b2) && (static_cast<uint16_t>(b1 << 8 | b2)) == crc) {
        uint32_t nextSamples = 0;
        if (last || FlacFrameHeader(w, q + 2, nextSamples)) {
          end = q + 2;
          break;
        }
      }
      crc = Crc16Step(crc, b);
    }
    if (end == 0) break;
    at = end;
    if (last) return at;
  }
  return RunToStopSector(st, p, n, cap);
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
  // A stream the walk saw begin but never end: the pages stopped short of
  // the file's end, which is only guessed.
  if (open > 0) {
    st.endGuessed = true;
    st.sureBytes = at;
  }
  return at == 0 ? ss : at;
}

}  // namespace nuvarin::formats
