/*
 * Turns a movie box into a list of samples and checks what a sample's first bytes look like.
 * ParseMovie walks each track box, FindTables collects the offsets of its table boxes, Describe
 * sets how the track's samples can be checked from its first sample description, and AddSamples
 * expands the size, chunk and samples-per-chunk tables into one IsoSample per sample. The samples
 * end up sorted by file offset. SampleFits and SampleHints read the file only through the given
 * FileReader, so the caller decides where each file offset lies on the device.
 */
#include "signature/formats/iso_samples.h"

#include <algorithm>
#include <cstring>

#include "storage/byte_reader.h"

namespace nuvarin::formats {
namespace {

constexpr int kMaxBoxes = 100000;
// A length-prefixed sample that needs more units than this is judged not to fit.
constexpr size_t kMaxUnitsPerSample = 1024;

// Calls fn(type, bodyStart, end) for each box in [from, to) of `r`.
template <class Fn>
void ForEachBox(const ByteReader& r, size_t from, size_t to, Fn&& fn) {
  size_t at = from;
  for (int n = 0; n < kMaxBoxes && at + 8 <= to; ++n) {
    uint64_t size = r.be32(at);
    size_t header = 8;
    if (size == 1) {
      if (at + 16 > to) return;
      size = r.be64(at + 8);
      header = 16;
    } else if (size == 0) {
      size = to - at;
    }
    // A box that is smaller than its own header or runs past `to` ends the walk; boxes before it
    // have already been handed to fn. With a size field of 1 and a 64-bit size of 40, the header
    // is 16 bytes and the box ends 40 bytes on.
    if (size < header || size > to - at) return;
    fn(r.data() + at + 4, at + header, at + static_cast<size_t>(size));
    at += static_cast<size_t>(size);
  }
}

bool Is(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

struct Tables {
  size_t stsd = 0, stsdEnd = 0;
  size_t stsz = 0, stszEnd = 0;
  bool compact = false;  // stz2
  size_t stsc = 0, stscEnd = 0;
  size_t stco = 0, stcoEnd = 0;
  bool wide = false;  // co64
};

void FindTables(const ByteReader& r, size_t from, size_t to, Tables& t, int depth) {
  // Nested containers are followed at most six levels deep. A later box of the same type replaces
  // an earlier one, and an offset of 0 means the table was not found.
  if (depth > 6) return;
  ForEachBox(r, from, to, [&](const uint8_t* type, size_t body, size_t end) {
    if (Is(type, "mdia") || Is(type, "minf") || Is(type, "stbl")) return FindTables(r, body, end, t, depth + 1);
    if (Is(type, "stsd")) t.stsd = body, t.stsdEnd = end;
    if (Is(type, "stsz") || Is(type, "stz2")) t.stsz = body, t.stszEnd = end, t.compact = Is(type, "stz2");
    if (Is(type, "stsc")) t.stsc = body, t.stscEnd = end;
    if (Is(type, "stco") || Is(type, "co64")) t.stco = body, t.stcoEnd = end, t.wide = Is(type, "co64");
  });
}

// The track's format and how its samples can be checked, from its first
// sample description.
IsoTrack Describe(const ByteReader& r, size_t stsd, size_t end) {
  IsoTrack track;
  const size_t entry = stsd + 8;  // version and flags, entry count
  if (r.be32(stsd + 4) == 0 || entry + 8 > end) return track;
  // The entry's own size field bounds the search for its configuration box, clamped to the
  // description box's end.
  const uint64_t entryEnd = std::min<uint64_t>(end, entry + uint64_t{r.be32(entry)});
  std::memcpy(track.format, r.data() + entry + 4, 4);
  const uint8_t* f = r.data() + entry + 4;
  const bool avc = Is(f, "avc1") || Is(f, "avc3");
  const bool hevc = Is(f, "hvc1") || Is(f, "hev1");
  if (avc || hevc) {
    // The visual sample entry is 86 bytes; its configuration box follows.
    ForEachBox(r, entry + 86, static_cast<size_t>(entryEnd), [&](const uint8_t* type, size_t body, size_t boxEnd) {
      // The low two bits of this byte hold the length field's size minus one, so a byte of 0xFF
      // gives a 4-byte length field.
      if (avc && Is(type, "avcC") && body + 5 <= boxEnd) track.nalLength = (r.u8(body + 4) & 3) + 1;
      if (hevc && Is(type, "hvcC") && body + 22 <= boxEnd) track.nalLength = (r.u8(body + 21) & 3) + 1;
    });
    // nalLength stays 0 when no configuration box is found, so such a track is not checked. A
    // length field of 3 bytes is not checked either.
    track.checkable = track.nalLength == 1 || track.nalLength == 2 || track.nalLength == 4;
    return track;
  }
  track.checkable = Is(f, "mp4v") || Is(f, "s263") || Is(f, "h263") || Is(f, "jpeg") || Is(f, "mjpa");
  track.hint = Is(f, "mp4a");
  return track;
}

// Appends the samples of one track; false when its tables do not read.
bool AddSamples(const ByteReader& r, const Tables& t, uint32_t trackIndex, std::vector<IsoSample>& out) {
  if (t.stsz == 0 || t.stsc == 0 || t.stco == 0) return false;
  // Sample sizes.
  uint32_t fixed = 0, count = 0, fieldBits = 32;
  size_t sizes = 0;
  if (t.compact) {
    // In a compact table the field size is the last byte of a 4-byte field that follows version
    // and flags.
    fieldBits = r.u8(t.stsz + 7);
    count = r.be32(t.stsz + 8);
    sizes = t.stsz + 12;
    if (fieldBits != 4 && fieldBits != 8 && fieldBits != 16) return false;
  } else {
    fixed = r.be32(t.stsz + 4);
    count = r.be32(t.stsz + 8);
    sizes = t.stsz + 12;
  }
  // Unless every sample has the same size, the table must hold all count entries. For example, 5
  // entries of 4 bits need (20 + 7) / 8 = 3 bytes.
  if (fixed == 0 && (static_cast<uint64_t>(count) * fieldBits + 7) / 8 > t.stszEnd - std::min(sizes, t.stszEnd)) return false;
  auto sizeOf = [&](uint32_t i) -> uint32_t {
    if (fixed != 0) return fixed;
    if (fieldBits == 32) return r.be32(sizes + 4 * static_cast<size_t>(i));
    if (fieldBits == 16) return r.be16(sizes + 2 * static_cast<size_t>(i));
    if (fieldBits == 8) return r.u8(sizes + i);
    const uint8_t b = r.u8(sizes + i / 2);
    // For 4-bit entries the high nibble comes first, so the byte 0x3A gives 3 for an even index
    // and 10 for an odd one.
    return (i % 2 == 0) ? b >> 4 : b & 15;
  };
  // Chunk offsets.
  const uint32_t chunks = r.be32(t.stco + 4);
  const size_t width = t.wide ? 8 : 4;
  if (static_cast<uint64_t>(chunks) * width > t.stcoEnd - std::min(t.stco + 8, t.stcoEnd)) return false;
  auto chunkOffset = [&](uint32_t c) -> uint64_t {
    return t.wide ? r.be64(t.stco + 8 + 8 * static_cast<size_t>(c)) : r.be32(t.stco + 8 + 4 * static_cast<size_t>(c));
  };
  // Samples per chunk, by runs of chunks.
  const uint32_t runs = r.be32(t.stsc + 4);
  if (runs == 0 || static_cast<uint64_t>(runs) * 12 > t.stscEnd - std::min(t.stsc + 8, t.stscEnd)) return false;
  uint32_t sample = 0;
  for (uint32_t k = 0; k < runs && sample < count; ++k) {
    const size_t e = t.stsc + 8 + 12 * static_cast<size_t>(k);
    const uint32_t firstChunk = r.be32(e);
    const uint32_t perChunk = r.be32(e + 4);
    // Chunk numbers start at 1. Each run lasts until the next run's first chunk, and the last run
    // lasts through the final chunk. With runs (1, 2 samples) and (3, 1 sample) over 3 chunks,
    // chunks 1 and 2 hold two samples each and chunk 3 holds one.
    const uint32_t nextFirst = k + 1 < runs ? r.be32(e + 12) : chunks + 1;
    if (firstChunk == 0 || nextFirst < firstChunk) return false;
    for (uint32_t c = firstChunk; c < nextFirst && c <= chunks && sample < count; ++c) {
      // Within a chunk the samples lie back to back, starting at the chunk's offset.
      uint64_t at = chunkOffset(c - 1);
      for (uint32_t i = 0; i < perChunk && sample < count; ++i, ++sample) {
        // Once the cap is reached, the samples gathered so far are kept and the track counts as
        // read.
        if (out.size() >= kMaxIsoSamples) return true;
        const uint32_t size = sizeOf(sample);
        out.push_back({at, size, trackIndex});
        at += size;
      }
    }
  }
  return true;
}

bool AvcUnitHeader(const uint8_t* h) {
  const uint8_t type = h[0] & 0x1F;
  // The forbidden bit must be clear and the unit type must be between 1 and 23.
  return (h[0] & 0x80) == 0 && type >= 1 && type <= 23;
}
bool HevcUnitHeader(const uint8_t* h) {
  const uint8_t type = (h[0] >> 1) & 0x3F;
  const uint8_t layer = static_cast<uint8_t>(((h[0] & 1) << 5) | (h[1] >> 3));
  // The forbidden bit must be clear, the type below 48 and the layer id at most 1; the low three
  // bits (temporal id plus one) must not be zero.
  return (h[0] & 0x80) == 0 && type < 48 && layer <= 1 && (h[1] & 7) != 0;
}

}  // namespace

bool ParseMovie(const uint8_t* box, size_t size, IsoMovie& movie) {
  movie = IsoMovie{};
  ByteReader r(box, size);
  if (size < 8 || !r.equals(4, "moov", 4)) return false;
  // A size field of 1 means a 64-bit size follows, so the children start at 16.
  const size_t header = r.be32(0) == 1 ? 16 : 8;
  ForEachBox(r, header, size, [&](const uint8_t* type, size_t body, size_t end) {
    if (!Is(type, "trak") || movie.tracks.size() >= 64) return;
    Tables t;
    FindTables(r, body, end, t, 0);
    if (t.stsd == 0) return;
    const IsoTrack track = Describe(r, t.stsd, t.stsdEnd);
    const size_t before = movie.samples.size();
    // The index passed in equals the position the track takes once pushed. On failure the samples
    // already appended are dropped, so no sample points at a missing track.
    if (!AddSamples(r, t, static_cast<uint32_t>(movie.tracks.size()), movie.samples)) {
      movie.samples.resize(before);
      return;
    }
    movie.tracks.push_back(track);
  });
  // The stable sort keeps the table order among samples that share an offset.
  std::stable_sort(movie.samples.begin(), movie.samples.end(),
                   [](const IsoSample& a, const IsoSample& b) { return a.offset < b.offset; });
  return !movie.tracks.empty();
}

bool SampleFits(const IsoMovie& movie, const IsoSample& sample, const FileReader& read) {
  if (sample.track >= movie.tracks.size() || sample.size == 0) return true;
  const IsoTrack& track = movie.tracks[sample.track];
  if (!track.checkable) return true;
  uint8_t h[8];
  const char* f = track.format;
  if (track.nalLength != 0) {
    // Units one after another, each behind its length, filling the sample.
    const bool hevc = std::memcmp(f, "hvc1", 4) == 0 || std::memcmp(f, "hev1", 4) == 0;
    const uint64_t end = sample.offset + sample.size;
    uint64_t at = sample.offset;
    const size_t headerBytes = hevc ? 2 : 1;
    for (size_t units = 0; at < end; ++units) {
      const size_t n = track.nalLength;
      // Each unit needs its length field and its header bytes inside the sample.
      if (units >= kMaxUnitsPerSample || end - at < n + headerBytes || !read(at, n + headerBytes, h)) return false;
      uint64_t length = 0;
      for (size_t i = 0; i < n; ++i) length = length << 8 | h[i];
      // With a 4-byte length field and a 10-byte sample at offset 0, a length of 6 passes (6 <= 10
      // - 0 - 4) and moves `at` to 10, which equals `end`.
      if (length < headerBytes || length > end - at - n) return false;
      if (!(hevc ? HevcUnitHeader(h + n) : AvcUnitHeader(h + n))) return false;
      at += n + length;
    }
    // The chain must end exactly at the sample's end; overshooting is already rejected above.
    return at == end;
  }
  const size_t want = std::min<size_t>(4, sample.size);
  // A sample under 3 bytes cannot show a start code and does not fit.
  if (want < 3 || !read(sample.offset, want, h)) return false;
  if (std::memcmp(f, "mp4v", 4) == 0) {
    // After the 00 00 01 start code, the fourth byte must be an object or layer start code or one
    // of the listed header codes.
    return want == 4 && h[0] == 0 && h[1] == 0 && h[2] == 1 && (h[3] <= 0x2F || h[3] == 0xB0 || h[3] == 0xB3 ||
                                                                 h[3] == 0xB5 || h[3] == 0xB6);
  }
  if (std::memcmp(f, "jpeg", 4) == 0 || std::memcmp(f, "mjpa", 4) == 0) return h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
  // 22 bits of the picture start code: two zero bytes, then 100000 in the top six bits.
  return h[0] == 0 && h[1] == 0 && (h[2] & 0xFC) == 0x80;  // H.263
}

bool SampleHints(const IsoMovie& movie, const IsoSample& sample, const FileReader& read) {
  // This is false for tracks without the hint flag, for samples with an unknown track, and for
  // empty samples.
  if (sample.track >= movie.tracks.size() || !movie.tracks[sample.track].hint || sample.size == 0) return false;
  uint8_t b = 0;
  if (!read(sample.offset, 1, &b)) return false;
  // A raw AAC frame starts with a channel element of tag 0 (one channel or
  // a pair) or a fill element.
  return (b >> 1) == 0x00 || (b >> 1) == 0x10 || (b >> 5) == 6;
}

}  // namespace nuvarin::formats
