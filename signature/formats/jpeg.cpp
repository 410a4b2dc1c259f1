// The length of a JPEG file: its marker structure followed to the end marker
// of its last scan, and the further pictures of a multi-picture file behind
// it. A file whose structure breaks (cut short, or another file's sectors in
// its coded data) ends where its end marker rule guesses.
#include <algorithm>

#include "signature/catalogue.h"
#include "signature/formats/formats.h"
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
  const uint64_t length = ReadOn(st, cap, [&](const Chunk& c, uint64_t& out) {
    // The structure, sector by sector: a sector of another file (a stop
    // sector) or of text inside the coded data breaks it there.
    for (size_t at = 0; at < c.searchEnd && walker.state() == JpegWalker::State::kRunning; at += ss) {
      const uint8_t* sector = c.data + at;
      if (walker.inEntropyData() && SectorLooksLikeText(sector, ss)) {
        walker.BreakAt(c.before + at);
      } else {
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
  if (walker.state() == JpegWalker::State::kEnded) return WithFurtherPictures(st, walker, length, cap);
  return (haveCandidate && candidate < length) ? candidate : length;
}

}  // namespace nuvarin::formats
