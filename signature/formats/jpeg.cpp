// The length of a JPEG file: its marker structure followed to the end marker
// of its last scan, and the further pictures of a multi-picture file behind
// it. A file whose coded data breaks (other data in the middle of it) may be
// in two pieces: the second is looked for and the pieces joined when the
// joined file decodes cleanly. Otherwise a file whose structure breaks ends
// where its end-marker rule guesses.
#include <algorithm>

#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/formats/jpeg_gap.h"
#include "signature/formats/jpeg_structure.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {
namespace {

constexpr uint8_t kEnd[] = {0xFF, 0xD9};

// The end of the last picture a multi-picture index lists, when every one
// of them starts with a start marker and ends with an end marker where the
// index says; else `end`, the end of the first picture.
uint64_t WithFurtherPictures(CarveState& st, const JpegWalker& walker, uint64_t end, uint64_t cap) {
  if (!walker.hasMultiPicture()) return end;
  uint64_t last = end;
  for (const JpegWalker::MpImage& image : walker.mpImages()) {
    if (image.offset == 0) continue;  // the first picture, this one
    uint64_t start = 0, stop = 0;
    if (!CheckedAdd(walker.mpHeader(), image.offset, start) || !CheckedAdd(start, image.size, stop) ||
        image.size < 4 || start < end || stop > cap) {
      return end;
    }
    uint8_t head[3], tail[2];
    if (!ReadFileBytes(st, start, 3, head) || !ReadFileBytes(st, stop - 2, 2, tail)) return end;
    if (head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF || tail[0] != 0xFF || tail[1] != 0xD9) return end;
    last = std::max(last, stop);
  }
  return last;
}

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Takes the join: the length of the joined file, its pieces kept for the
// engine.
uint64_t Joined(CarveState& st, const JpegJoin& join) {
  st.gapOffset = join.gapOffset;
  st.gapLength = join.gapLength;
  st.endGuessed = false;
  return join.length;
}

}  // namespace

uint64_t SizeJpeg(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  const uint32_t ss = st.sectorSize;
  JpegWalker walker;
  walker.Feed(p, n);
  if (walker.state() == JpegWalker::State::kEnded) return WithFurtherPictures(st, walker, walker.end(), cap);
  // A first sector whose structure does not read: its first end marker, if valid.
  if (walker.state() == JpegWalker::State::kBroken) {
    const size_t first = FindBytes(p, n, 0, kEnd, 2);
    if (first != kNotFound && IsValidEndMarker(p, n, first + 2, ss)) {
      st.endGuessed = true;
      return first + 2;
    }
  }
  bool haveCandidate = false;
  uint64_t candidate = 0;
  uint64_t firstZero = 0;  // the first whole sector of zeros in the coded data
  const uint64_t length = ReadOn(st, cap, [&](const Chunk& c, uint64_t& out) {
    // The structure, sector by sector: a sector of another file (a stop
    // sector) or of text inside the coded data breaks it there.
    for (size_t at = 0; at < c.searchEnd && walker.state() == JpegWalker::State::kRunning; at += ss) {
      const uint8_t* sector = c.data + at;
      const bool coded = walker.inEntropyData();
      if (coded && SectorLooksLikeText(sector, ss)) {
        walker.BreakAt(c.before + at);
      } else {
        if (coded && firstZero == 0 && AllZero(sector, ss)) firstZero = c.before + at;
        walker.Feed(sector, std::min<size_t>(ss, c.searchEnd - at));
      }
    }
    if (walker.state() == JpegWalker::State::kRunning && c.stopped) walker.BreakAt(c.before + c.searchEnd);
    if (walker.state() == JpegWalker::State::kEnded) {
      out = walker.end();
      return true;
    }
    // For a file whose structure broke: the first valid end marker of each
    // chunk is the latest guess.
    const size_t at = FindBytes(c.data, c.searchEnd, 0, kEnd, 2);
    if (at != kNotFound && IsValidEndMarker(c.data, c.size, at + 2, ss)) {
      haveCandidate = true;
      candidate = c.before + at + 2;
    }
    return false;
  });
  if (st.callbackResult != 0) return length;
  JpegJoin join;
  if (walker.state() == JpegWalker::State::kEnded) {
    // Whole sectors of zeros in coded data are seldom the picture's own: a
    // gap (never written, or wiped) may lie there. The file stands as its
    // structure ends it when it decodes cleanly.
    if (firstZero == 0 || JpegDecodesCleanly(st, length)) return WithFurtherPictures(st, walker, length, cap);
    if (FindJpegContinuation(st, walker, firstZero, cap, join)) return Joined(st, join);
    st.endGuessed = true;
    st.sureBytes = firstZero;
    return length;
  }
  if (walker.state() == JpegWalker::State::kBroken && walker.inEntropyData() &&
      FindJpegContinuation(st, walker, walker.brokenAt(), cap, join)) {
    return Joined(st, join);
  }
  return (haveCandidate && candidate < length) ? candidate : length;
}

}  // namespace nuvarin::formats
