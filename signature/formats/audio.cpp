// Audio files: MP3 with an ID3 tag, MIDI, Monkey's-Audio-style APE, WAV,
// MPEG layer 2 and SMAF ringtones.
#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {

namespace {

// Length in bytes of the MPEG layer III audio frame whose header is at `h`
// (four bytes), or 0 when those bytes are no valid frame header.
uint32_t Mp3FrameLength(const uint8_t* h) {
  static const uint16_t kBitrateV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const uint16_t kBitrateV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const uint32_t kRate[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const uint32_t version = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const uint32_t layer = (h[1] >> 1) & 3;    // 1: layer III
  const uint32_t bitrateIndex = h[2] >> 4;
  const uint32_t rateIndex = (h[2] >> 2) & 3;
  if (version == 1 || layer != 1 || rateIndex == 3 || (h[3] & 3) == 2) return 0;
  const uint32_t kbps = version == 3 ? kBitrateV1[bitrateIndex] : kBitrateV2[bitrateIndex];
  if (kbps == 0) return 0;
  const uint32_t padding = (h[2] >> 1) & 1;
  return (version == 3 ? 144000 : 72000) * kbps / kRate[version][rateIndex] + padding;
}

// Two frames of the same stream back to back: version, layer and sample
// rate agree and the second starts where the first one's length says.
bool IsFrameRun(CarveState& st, const uint8_t* p, size_t n) {
  if (n < 4) return false;
  const uint32_t first = Mp3FrameLength(p);
  if (first == 0) return false;
  uint8_t second[4];
  if (first + 4 <= n) {
    std::memcpy(second, p + first, 4);
  } else {
    // The second frame starts in a later sector of the candidate.
    const uint32_t ss = st.sectorSize;
    const uint64_t sectors = (first + 4 + ss - 1) / ss;
    uint8_t* buffer = st.Scratch(static_cast<size_t>(sectors) * ss);
    if (!st.ReadDeviceSectors(st.cursorSector, sectors, buffer)) return false;
    std::memcpy(second, buffer + first, 4);
  }
  return Mp3FrameLength(second) != 0 && second[1] == p[1] && ((second[2] ^ p[2]) & 0x0C) == 0;
}

}  // namespace

uint32_t TestMp3(CarveState& st, const uint8_t* p, size_t n) {
  if (p && n >= 10 && p[0] == 0xFF) return IsFrameRun(st, p, n) ? kKindMp3 : kNoKind;
  if (!p || n < 10 || !ByteReader(p, n).equals(0, "ID3")) return kNoKind;
  if (p[3] == 0xFF || p[4] == 0xFF || (p[5] & 0x1F) != 0) return kNoKind;
  for (size_t i = 6; i < 10; ++i) {
    if (p[i] >= 0x80) return kNoKind;
  }
  return kKindMp3;
}

uint32_t TestMidi(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  return (p && n >= 16 && r.equals(0, "MThd") && r.be32(4) == 6 && r.equals(14, "MTrk")) ? kKindMid : kNoKind;
}

uint32_t TestApe(CarveState& st, const uint8_t* p, size_t n) {
  return (p && n >= 4 && ByteReader(p, n).equals(0, "MAC ")) ? kKindApe : kNoKind;
}

uint32_t TestWav(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  return (p && n >= 16 && r.equals(0, "RIFF") && r.equals(8, "WAVE") && r.equals(12, "fmt ")) ? kKindWav
                                                                                             : kNoKind;
}

uint32_t TestMp2(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kFrame[] = {0xFF, 0xFD, 0xE4, 0x00};
  return (p && n >= 4 && ByteReader(p, n).equals(0, kFrame, 4)) ? kKindMp2 : kNoKind;
}

uint32_t TestMmf(CarveState& st, const uint8_t* p, size_t n) {
  return (p && n >= 4 && ByteReader(p, n).equals(0, "MMMD")) ? kKindMmf : kNoKind;
}

namespace {

// MPEG audio frames from `at` on, one after another (the same version,
// layer and sample rate as the first frame `first`), then an ID3v1 tag if
// one follows: the offset where they end.
uint64_t Mp3FramesEnd(CarveState& st, FileWindow& w, uint64_t at, const uint8_t* first, uint64_t cap) {
  const uint64_t limit = std::min(cap, w.size());
  uint8_t h[4];
  auto read4 = [&](uint64_t off) {
    for (size_t i = 0; i < 4; ++i) {
      if (!w.At(off + i, h[i])) return false;
    }
    return true;
  };
  for (uint64_t frames = 0; frames < (1u << 26) && at + 4 <= limit && read4(at); ++frames) {
    const uint32_t length = Mp3FrameLength(h);
    if (length == 0 || h[1] != first[1] || ((h[2] ^ first[2]) & 0x0C) != 0 || at + length > limit) break;
    at += length;
  }
  if (at + 128 <= limit && read4(at) && h[0] == 'T' && h[1] == 'A' && h[2] == 'G') at += 128;
  return at;
}

// An MP3 that starts with a frame: its frames, then an ID3v1 tag if one follows.
uint64_t SizeMp3Frames(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  FileWindow w(st);
  return std::max<uint64_t>(Mp3FramesEnd(st, w, 0, p, cap), 1);
}

}  // namespace

uint64_t SizeId3v1(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  // A file that starts with its first frame (no ID3 tag in front) is walked frame by frame.
  if (p && n >= 4 && p[0] == 0xFF) return SizeMp3Frames(st, p, n, cap);
  // Past its ID3 tag: the frames that follow it (two at least), walked to
  // their end. Otherwise the file runs on to a stop sector or an ID3v1 tag:
  // a guessed end, behind the tag.
  if (p && n >= 10 && p[0] == 'I') {
    const uint64_t tag = 10 + (uint64_t{p[6] & 0x7Fu} << 21 | uint64_t{p[7] & 0x7Fu} << 14 |
                               uint64_t{p[8] & 0x7Fu} << 7 | (p[9] & 0x7Fu)) + ((p[5] & 0x10) ? 10 : 0);
    FileWindow w(st);
    uint8_t first[4];
    bool read = tag + 4 <= std::min(cap, w.size());
    for (size_t i = 0; i < 4 && read; ++i) read = w.At(tag + i, first[i]);
    const uint32_t frame = read ? Mp3FrameLength(first) : 0;
    if (frame != 0) {
      const uint64_t end = Mp3FramesEnd(st, w, tag, first, cap);
      if (end >= tag + frame + 4) return end;
    }
    st.sureBytes = tag;
  }
  bool haveCandidate = false;
  uint64_t candidate = 0;
  uint64_t length = ReadOn(st, cap, [&](const Chunk& c, uint64_t&) {
    size_t at = FindBytes(c.data, c.searchEnd, 0, "TAG", 3);
    if (at != kNotFound) {
      haveCandidate = true;
      candidate = c.before + at + 128;
    }
    return false;
  });
  return (haveCandidate && candidate < length) ? candidate : length;
}

uint64_t SizeApeTag(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  static const uint8_t kTagHeader[] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07};
  return ReadOn(st, cap, [&](const Chunk& c, uint64_t& length) {
    size_t first = FindBytes(c.data, c.searchEnd, 0, kTagHeader, sizeof(kTagHeader));
    if (first == kNotFound) return false;
    size_t second = FindBytes(c.data, c.searchEnd, first + 1, kTagHeader, sizeof(kTagHeader));
    length = second != kNotFound ? c.before + second + 32 : c.before + c.searchEnd;
    return true;
  });
}

uint64_t SizeMidi(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  ByteReader first(p, n);
  const uint32_t tracks = first.be16(10);
  uint64_t running = 14;
  uint32_t counted = 0;
  // Counts the track markers of one buffer from `from`; true once all are counted.
  auto count = [&](const uint8_t* data, size_t size, size_t from) {
    ByteReader r(data, size);
    for (size_t at = FindBytes(data, size, from, "MTrk", 4); counted < tracks && at != kNotFound;
         at = FindBytes(data, size, at + 4, "MTrk", 4)) {
      running += 8 + static_cast<uint64_t>(r.be32(at + 4));
      ++counted;
    }
    return counted >= tracks;
  };
  const uint64_t ss = st.sectorSize;
  // The file ends at the running track length once every track is counted and
  // the read has reached that far.
  if (count(p, n, 14) && running <= ss) return running;
  return ReadOn(st, cap, [&](const Chunk& c, uint64_t& length) {
    if (counted < tracks) count(c.data, c.searchEnd, 0);
    if (counted < tracks) return false;
    uint64_t reach = c.stopped ? c.length : c.before + c.searchEnd;
    if (running <= reach) {
      length = running;
      return true;
    }
    return false;
  });
}

}  // namespace nuvarin::formats
