#include "signature/formats/jpeg_gap.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/clock.h"
#include "signature/formats/formats.h"
#include "signature/size_rules_common.h"

namespace nuvarin::formats {
namespace {

// ---------------------------------------------------------------------------
// Decoding two pieces as one file with the JPEG library.

constexpr size_t kFeedBytes = 4096;

struct ErrorManager {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Any fault, and any warning (corrupt data, a marker hit early, bytes left
// before the end marker): the join is not clean, decoding stops.
[[noreturn]] void OnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

struct PieceSource {
  jpeg_source_mgr mgr;
  const uint8_t* data[2];
  size_t size[2];
  size_t piece;
  size_t at;
  bool ranOut;
  long junctionRow;  // output rows done when the second piece was first read
  j_decompress_ptr cinfo;
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<PieceSource*>(cinfo->src);
  while (src->piece < 2 && src->at >= src->size[src->piece]) {
    ++src->piece;
    src->at = 0;
  }
  if (src->piece >= 2) {
    // Past the end: an end marker, and the join counts as cut short.
    static const JOCTET kEnd[2] = {0xFF, 0xD9};
    src->ranOut = true;
    src->mgr.next_input_byte = kEnd;
    src->mgr.bytes_in_buffer = 2;
    return TRUE;
  }
  if (src->piece == 1 && src->at == 0 && src->junctionRow < 0) src->junctionRow = static_cast<long>(cinfo->output_scanline);
  const size_t take = std::min(kFeedBytes, src->size[src->piece] - src->at);
  src->mgr.next_input_byte = src->data[src->piece] + src->at;
  src->mgr.bytes_in_buffer = take;
  src->at += take;
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<PieceSource*>(cinfo->src);
  while (count > 0) {
    if (src->mgr.bytes_in_buffer == 0) FillInput(cinfo);
    const size_t step = std::min<size_t>(static_cast<size_t>(count), src->mgr.bytes_in_buffer);
    src->mgr.next_input_byte += step;
    src->mgr.bytes_in_buffer -= step;
    count -= static_cast<long>(step);
  }
}

struct Decoded {
  bool clean = false;
  double junctionScore = 0;  // how much the joined rows differ from the rows above them
  size_t rowsDone = 0;       // rows decoded before the first fault (all when clean)
  size_t rows = 0;           // rows of the picture (at the scale decoded)
};

// Mean difference of two rows of grey values.
double RowDifference(const uint8_t* a, const uint8_t* b, size_t width) {
  uint64_t sum = 0;
  for (size_t i = 0; i < width; ++i) sum += static_cast<uint64_t>(std::abs(int{a[i]} - int{b[i]}));
  return width ? static_cast<double>(sum) / static_cast<double>(width) : 0;
}

// The last rows decoded, enough to compare the rows of the join with the
// rows above them.
class RowRing {
 public:
  static constexpr size_t kRows = 16;
  void Reset(size_t stride) {
    stride_ = stride;
    rows_.assign(stride * kRows, 0);
  }
  uint8_t* Row(size_t index) { return rows_.data() + stride_ * (index % kRows); }
  size_t stride() const { return stride_; }

 private:
  size_t stride_ = 0;
  std::vector<uint8_t> rows_;
};

// How much the rows from `junction` to `last` (the coded units holding the
// join) differ from their upper neighbours, against the rows above them.
double JunctionScore(RowRing& ring, size_t junction, size_t last) {
  double above = 0;
  size_t counted = 0;
  for (size_t r = junction > 5 ? junction - 4 : 1; r < junction; ++r, ++counted) {
    above += RowDifference(ring.Row(r - 1), ring.Row(r), ring.stride());
  }
  double at = 0;
  for (size_t r = junction; r <= last; ++r) at = std::max(at, RowDifference(ring.Row(r - 1), ring.Row(r), ring.stride()));
  return at / (above / static_cast<double>(std::max<size_t>(counted, 1)) + 1.0);
}

// Decodes the first piece followed by the second (which may be empty) at one
// eighth of the picture's size: every coded unit is still read, so a join
// that does not continue the scan shows as corrupt data, a marker met early
// or bytes left before the end marker.
Decoded DecodePieces(const uint8_t* first, size_t firstSize, const uint8_t* second, size_t secondSize) {
  Decoded out;
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  PieceSource src{};
  RowRing ring;
  volatile double score = 0;  // set between setjmp and a possible longjmp
  size_t unitRows = 1;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = OnMessage;
  if (setjmp(err.jump) != 0) {
    Decoded faulted;
    faulted.rowsDone = cinfo.global_state != 0 ? cinfo.output_scanline : 0;
    faulted.rows = cinfo.global_state != 0 ? cinfo.output_height : 0;
    jpeg_destroy_decompress(&cinfo);
    return faulted;
  }
  jpeg_create_decompress(&cinfo);
  src.mgr.init_source = InitSource;
  src.mgr.fill_input_buffer = FillInput;
  src.mgr.skip_input_data = SkipInput;
  src.mgr.resync_to_restart = jpeg_resync_to_restart;
  src.mgr.term_source = TermSource;
  src.data[0] = first;
  src.size[0] = firstSize;
  src.data[1] = second;
  src.size[1] = secondSize;
  src.junctionRow = -1;
  cinfo.src = &src.mgr;
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_GRAYSCALE) cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  ring.Reset(static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(cinfo.output_components));
  unitRows = static_cast<size_t>(std::max(1, cinfo.max_v_samp_factor));
  while (cinfo.output_scanline < cinfo.output_height) {
    const size_t index = cinfo.output_scanline;
    JSAMPROW row = ring.Row(index);
    jpeg_read_scanlines(&cinfo, &row, 1);
    // The rows of the coded units that hold the join, once they are all in.
    const long junction = src.junctionRow;
    if (junction >= 2 && index == static_cast<size_t>(junction) + unitRows) {
      score = JunctionScore(ring, static_cast<size_t>(junction), index);
    }
  }
  out.rows = out.rowsDone = cinfo.output_height;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (src.ranOut) return out;
  out.clean = true;
  out.junctionScore = score;
  return out;
}

// ---------------------------------------------------------------------------
// The search for the second piece.

// A stretch that reads as the rest of a scan from `start` to the end marker
// ending at `end`: the restart markers in it, by index, in order.
struct Continuation {
  uint64_t start = 0;
  uint64_t end = 0;
  int rank = 0;  // 0 for the first sector of its stretch that holds data, 1 for the next, ...
  uint32_t firstRestart = 0;  // index (0 to 7) of its first restart marker
  uint64_t restarts = 0;
};

struct ScanState {
  uint64_t aliveFrom = 0;  // no stretch begun before this offset reaches an end marker
  int expectedRestart = -1;  // the next restart index in the open stretch (-1: none seen)
  std::vector<std::pair<uint64_t, uint8_t>> restarts;  // (offset, index) in the open stretch
  std::vector<uint64_t> zeroSectors;                   // in the open stretch
};

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

class Searcher {
 public:
  Searcher(CarveState& st, const JpegWalker& walker, uint64_t sMin, uint64_t sMax, uint64_t cap, uint64_t deadline)
      : st_(st), walker_(walker), sMin_(sMin), sMax_(sMax), cap_(cap), deadline_(deadline) {}

  // Reads on from the first place a second piece may start; each stretch
  // that could be it goes to `tryRun` (the likeliest starts of one stretch
  // at a time, nearest first), which says when to stop. False when
  // cancelled.
  bool Collect(const std::function<bool(const std::vector<Continuation>&)>& tryRun);

 private:
  void Invalid(uint64_t at) {
    state_.aliveFrom = at;
    state_.expectedRestart = -1;
    state_.restarts.clear();
    state_.zeroSectors.clear();
  }
  // True when the stretch ending there was the one.
  bool EndMarker(uint64_t end, const std::function<bool(const std::vector<Continuation>&)>& tryRun);
  uint64_t LastStart() const { return sMax_ + kMaxJpegGap; }

  CarveState& st_;
  const JpegWalker& walker_;
  uint64_t sMin_, sMax_, cap_, deadline_;
  ScanState state_;
};

bool Searcher::EndMarker(uint64_t end, const std::function<bool(const std::vector<Continuation>&)>& tryRun) {
  const uint32_t ss = st_.sectorSize;
  std::vector<Continuation> found;
  // The first few sectors of the stretch that hold data may start the piece
  // (a sector or two of other data before it may read as coded data too).
  constexpr int kStarts = 4;
  int taken = 0;
  for (uint64_t t = (state_.aliveFrom + ss - 1) / ss * ss; t < end && t <= LastStart() && taken < kStarts; t += ss) {
    if (t < sMin_ + ss) continue;
    if (std::binary_search(state_.zeroSectors.begin(), state_.zeroSectors.end(), t)) continue;
    if (end - t > kMaxJpegPiece) break;
    Continuation c;
    c.start = t;
    c.end = end;
    c.rank = taken;
    for (const auto& [at, index] : state_.restarts) {
      if (at < t) continue;
      if (c.restarts == 0) c.firstRestart = index;
      ++c.restarts;
    }
    found.push_back(c);
    ++taken;
  }
  Invalid(end);
  return !found.empty() && tryRun(found);
}

bool Searcher::Collect(const std::function<bool(const std::vector<Continuation>&)>& tryRun) {
  const uint32_t ss = st_.sectorSize;
  const uint64_t perChunk = std::max<uint64_t>(1, st_.WorkBufferSize() / ss);
  const uint64_t deviceBytes =
      st_.device && st_.device->sectorCount > st_.fileStart ? (st_.device->sectorCount - st_.fileStart) * ss : 0;
  uint64_t at = sMin_ + ss;  // file offset of the next byte to read
  state_.aliveFrom = at;
  bool afterFF = false;  // the last byte read was an FF (the marker's code comes next)
  uint64_t ffAt = 0;
  uint8_t* buffer = st_.WorkBuffer();
  uint64_t readSectors = 0;
  while (at < cap_ && at < deviceBytes) {
    // Nothing can start the second piece any more, and no stretch is open.
    if (at > LastStart() && state_.aliveFrom > LastStart()) break;
    if (platform::TickMs() > deadline_) break;
    const uint64_t sectors = std::min<uint64_t>(perChunk, (std::min(cap_, deviceBytes) - at) / ss);
    if (sectors == 0) break;
    if (!st_.ReadDeviceSectors(st_.fileStart + at / ss, sectors, buffer)) break;
    readSectors += sectors;
    if (st_.ReportProgress(readSectors) != 0) return false;
    const size_t size = static_cast<size_t>(sectors * ss);
    for (size_t s = 0; s < size; s += ss) {
      const uint8_t* sector = buffer + s;
      const uint64_t offset = at + s;
      st_.cursorSector = st_.fileStart + offset / ss;
      // Another file's first sector, a file-system sector or text: no coded data.
      if (IsStopSector(st_, sector, ss) || SectorLooksLikeText(sector, ss)) {
        afterFF = false;
        Invalid(offset + ss);
        continue;
      }
      if (AllZero(sector, ss)) {
        if (state_.zeroSectors.size() < 65536) state_.zeroSectors.push_back(offset);
        afterFF = false;
        continue;
      }
      // The coded data's markers: stuffed bytes, fill bytes, restart
      // markers in order and end markers keep a stretch open; any other
      // marker closes it.
      size_t i = 0;
      while (i < ss) {
        if (!afterFF) {
          const void* ff = std::memchr(sector + i, 0xFF, ss - i);
          if (ff == nullptr) break;
          i = static_cast<size_t>(static_cast<const uint8_t*>(ff) - sector);
          ffAt = offset + i;
          afterFF = true;
          ++i;
          continue;
        }
        const uint8_t code = sector[i];
        afterFF = false;
        if (code == 0xFF) {
          ffAt = offset + i;  // a fill byte: the marker starts at the next FF
          afterFF = true;
        } else if (code >= 0xD0 && code <= 0xD7) {
          const int index = code - 0xD0;
          if (walker_.restartInterval() == 0 || (state_.expectedRestart >= 0 && index != state_.expectedRestart)) {
            Invalid(offset + i + 1);
          } else {
            state_.restarts.emplace_back(offset + i + 1, static_cast<uint8_t>(index));
            state_.expectedRestart = (index + 1) & 7;
          }
        } else if (code == 0xD9) {
          if (EndMarker(offset + i + 1, tryRun)) return true;
        } else if (code != 0x00) {
          Invalid(ffAt + 2);
        }
        ++i;
      }
    }
    at += size;
  }
  return true;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

// A join whose rows differ from the rows above them by no more than this
// many times the usual difference between neighbouring rows.
constexpr double kSmoothJoin = 3.0;

}  // namespace

bool FindJpegContinuation(CarveState& st, const JpegWalker& walker, uint64_t brokenAt, uint64_t cap,
                          JpegJoin& join) {
  const uint32_t ss = st.sectorSize;
  if (!walker.baseline() || walker.scans() != 1 || walker.firstScanData() == 0 || walker.height() == 0) return false;
  const uint64_t sMax = brokenAt / ss * ss;
  const uint64_t firstPossible = (walker.firstScanData() / ss + 1) * ss;
  if (sMax < firstPossible || sMax > kMaxJpegPiece) return false;
  const uint64_t sMin = std::max(firstPossible, sMax > kJpegBreakWindow ? sMax - kJpegBreakWindow : 0);
  const uint64_t deadline = platform::TickMs() + st.joinBudgetMs;

  std::vector<uint8_t> first(static_cast<size_t>(sMax));
  if (!ReadFileBytes(st, 0, first.size(), first.data())) return false;
  // How much of the picture the first piece holds tells roughly how long the
  // rest must be: a stretch far shorter or longer is not it.
  const Decoded head = DecodePieces(first.data(), first.size(), nullptr, 0);
  uint64_t expected = 0;
  if (head.rowsDone != 0 && head.rowsDone < head.rows) {
    expected = sMax / head.rowsDone * (head.rows - head.rowsDone);
  }
  auto plausible = [&](const Continuation& c) {
    constexpr uint64_t kSlack = 8;
    const uint64_t length = c.end - c.start;
    return expected == 0 || (length * kSlack >= expected && length <= expected * kSlack + 65536);
  };

  // Restart markers: the second piece goes on with the index after the
  // first piece's last one, and the two together hold one less than the
  // intervals of the frame.
  const std::vector<uint64_t>& firstRestarts = walker.restartEnds();
  const uint64_t interval = walker.restartInterval();
  const uint64_t units = walker.McuCount();
  const bool countKnown = interval != 0 && units != 0 && firstRestarts.size() == walker.restartsSeen();
  constexpr size_t kMaxDecodes = 256;
  size_t decodes = 0;
  bool have = false;
  double best = 0;
  std::vector<uint8_t> second;
  // Each stretch as it is found: the ways of joining the first piece to it,
  // the likeliest first (the first piece ending right at the break, the
  // second starting at the first sector of the stretch). True once a join
  // goes on as smoothly as the rows above it: no other will do better.
  auto tryRun = [&](const std::vector<Continuation>& run) {
    struct Pair {
      uint64_t s;
      const Continuation* c;
    };
    std::vector<Pair> pairs;
    for (const Continuation& c : run) {
      if (!plausible(c)) continue;
      // sMin is at least one sector: the loop ends before s would wrap.
      for (uint64_t s = sMax; s >= sMin && s + ss <= c.start; s -= ss) {
        if (c.start - s > kMaxJpegGap || s + (c.end - c.start) > cap) continue;
        if (interval != 0) {
          const uint64_t before = static_cast<uint64_t>(
              std::upper_bound(firstRestarts.begin(), firstRestarts.end(), s) - firstRestarts.begin());
          if (c.restarts != 0 && c.firstRestart != before % 8) continue;
          if (countKnown && before + c.restarts + 1 != CeilDiv(units, interval)) continue;
        }
        pairs.push_back({s, &c});
      }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
      return a.s != b.s ? a.s > b.s : a.c->rank < b.c->rank;
    });
    const Continuation* loaded = nullptr;
    for (const Pair& p : pairs) {
      if (platform::TickMs() > deadline || decodes >= kMaxDecodes) return true;
      if (loaded != p.c) {
        second.resize(static_cast<size_t>(p.c->end - p.c->start));
        if (!ReadFileBytes(st, p.c->start, second.size(), second.data())) continue;
        loaded = p.c;
      }
      ++decodes;
      const Decoded d = DecodePieces(first.data(), static_cast<size_t>(p.s), second.data(), second.size());
      if (!d.clean || (have && d.junctionScore >= best)) continue;
      have = true;
      best = d.junctionScore;
      join.gapOffset = p.s;
      join.gapLength = p.c->start - p.s;
      join.length = p.s + (p.c->end - p.c->start);
      if (best < kSmoothJoin) return true;
    }
    return false;
  };
  Searcher searcher(st, walker, sMin, sMax, cap, deadline);
  if (!searcher.Collect(tryRun)) return false;
  return have;
}

bool JpegDecodesCleanly(CarveState& st, uint64_t length) {
  if (length == 0 || length > kMaxJpegPiece) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (!ReadFileBytes(st, 0, bytes.size(), bytes.data())) return false;
  return DecodePieces(bytes.data(), bytes.size(), nullptr, 0).clean;
}

}  // namespace nuvarin::formats
