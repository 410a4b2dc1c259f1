#include "signature/formats/iso_gap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "signature/formats/formats.h"
#include "signature/formats/iso_samples.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {
namespace {

constexpr size_t kFollowing = 8;        // samples behind the gap checked besides the first
constexpr uint64_t kMaxSplitSectors = 8192;  // sector boundaries tried for where the first piece ends

// Reads the file as it would be put together: bytes before `split` in place,
// the rest `gap` bytes further on. Reads go through a window of the device.
class JoinedReader {
 public:
  JoinedReader(CarveState& st, uint64_t limit) : window_(st), limit_(limit) {}
  void Place(uint64_t split, uint64_t gap) {
    split_ = split;
    gap_ = gap;
  }
  bool Read(uint64_t offset, size_t length, uint8_t* out) {
    for (size_t i = 0; i < length; ++i) {
      uint64_t at = offset + i;
      if (at >= split_) at += gap_;
      if (at >= limit_ || !window_.At(at, out[i])) return false;
    }
    return true;
  }
  FileReader AsFileReader() {
    return [this](uint64_t offset, size_t length, uint8_t* out) { return Read(offset, length, out); };
  }

 private:
  FileWindow window_;
  uint64_t limit_;
  uint64_t split_ = UINT64_MAX;
  uint64_t gap_ = 0;
};

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The sector at file offset `at` (read in place) starts other data: another
// file, a file-system sector, text, or nothing ever written.
bool StartsOtherData(CarveState& st, uint64_t at) {
  const uint32_t ss = st.sectorSize;
  std::vector<uint8_t> sector(ss);
  if (!ReadFileBytes(st, at, ss, sector.data())) return false;
  const uint64_t savedCursor = st.cursorSector;
  st.cursorSector = st.fileStart + at / ss;
  const bool other = IsStopSector(st, sector.data(), ss) || SectorLooksLikeText(sector.data(), ss) ||
                     AllZero(sector.data(), ss);
  st.cursorSector = savedCursor;
  return other;
}

class SplitFinder {
 public:
  SplitFinder(CarveState& st, const IsoMovie& movie, uint64_t limit)
      : st_(st), movie_(movie), reader_(st, limit), limit_(limit) {
    for (size_t i = 0; i < movie.samples.size(); ++i) {
      const IsoSample& s = movie.samples[i];
      if (s.track < movie.tracks.size() && movie.tracks[s.track].checkable && s.size != 0) checkable_.push_back(i);
    }
  }

  bool HasCheckable() const { return !checkable_.empty(); }

  bool FitsInPlace(size_t sample) {
    reader_.Place(UINT64_MAX, 0);
    return SampleFits(movie_, movie_.samples[sample], reader_.AsFileReader());
  }
  bool FitsShifted(size_t sample, uint64_t gap) {
    reader_.Place(0, gap);
    return SampleFits(movie_, movie_.samples[sample], reader_.AsFileReader());
  }

  // The first checkable sample (index into checkable_) that does not read
  // in place: samples read in place up to the split and not behind it.
  size_t FirstOutOfPlace() {
    size_t lo = 0, hi = checkable_.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (FitsInPlace(checkable_[mid])) lo = mid + 1;
      else hi = mid;
    }
    // A sample that reads in place by chance behind the split: step back
    // while the one before does not read in place either.
    while (lo > 0 && lo < checkable_.size() && !FitsInPlace(checkable_[lo - 1])) --lo;
    return lo;
  }

  // The whole movie reads in place: its first, middle and last checkable samples.
  bool InPlace() {
    if (checkable_.empty()) return true;
    return FitsInPlace(checkable_.front()) && FitsInPlace(checkable_[checkable_.size() / 2]) &&
           FitsInPlace(checkable_.back());
  }

  // The samples from `k` on read behind a gap of `gap` bytes.
  bool ReadBehind(size_t k, uint64_t gap) {
    for (size_t i = k; i < checkable_.size() && i < k + 1 + kFollowing; ++i) {
      if (!FitsShifted(checkable_[i], gap)) return false;
    }
    return FitsShifted(checkable_.back(), gap);
  }

  // The gap behind which the samples from `k` on read: sector steps from one
  // sector to the bound, the smallest that fits.
  bool FindGap(size_t k, uint64_t& gap) {
    const uint32_t ss = st_.sectorSize;
    const IsoSample& first = movie_.samples[checkable_[k]];
    for (uint64_t g = ss; g <= kMaxMovieGap && first.offset + g < limit_; g += ss) {
      if (FitsShifted(checkable_[k], g) && ReadBehind(k, g)) {
        gap = g;
        return true;
      }
    }
    return false;
  }

  // Where the first piece ends, with the gap known and `k` the first
  // checkable sample behind it: a sector boundary after the last checkable
  // sample in place and no later than sample k, at which every sample
  // between them reads as its track's; the first such boundary where other
  // data starts, else the one at which most sound samples between them
  // start as sound samples do (the first of those).
  bool PlaceSplit(size_t k, uint64_t gap, uint64_t lowest, uint64_t highest, uint64_t& split) {
    const uint32_t ss = st_.sectorSize;
    const uint64_t from = std::max(lowest, k > 0 ? movie_.samples[checkable_[k - 1]].offset + 1 : 0);
    const uint64_t to = std::min(highest, k < checkable_.size() ? movie_.samples[checkable_[k]].offset : highest);
    // Samples whose bytes the boundary may fall into.
    const size_t before = k > 0 ? checkable_[k - 1] : 0;
    const size_t after = k < checkable_.size() ? checkable_[k] : movie_.samples.size() - 1;
    bool found = false;
    size_t bestHints = 0;
    uint64_t tries = 0;
    const FileReader read = reader_.AsFileReader();
    for (uint64_t s = (from + ss - 1) / ss * ss; s <= to && tries < kMaxSplitSectors; s += ss, ++tries) {
      reader_.Place(s, gap);
      bool fits = true;
      size_t hints = 0;
      for (size_t i = before; i <= after && i < movie_.samples.size() && fits; ++i) {
        fits = SampleFits(movie_, movie_.samples[i], read);
        hints += SampleHints(movie_, movie_.samples[i], read) ? 1 : 0;
      }
      if (!fits) continue;
      if (StartsOtherData(st_, s)) {
        split = s;
        return true;
      }
      if (!found || hints > bestHints) {
        split = s;
        bestHints = hints;
        found = true;
      }
    }
    return found;
  }

  size_t Checkable() const { return checkable_.size(); }

 private:
  CarveState& st_;
  const IsoMovie& movie_;
  JoinedReader reader_;
  uint64_t limit_;
  std::vector<size_t> checkable_;  // indices of samples whose first bytes can be checked
};

bool ReadMovie(CarveState& st, uint64_t at, uint64_t size, IsoMovie& movie) {
  if (size < 8 || size > kMaxMovieBox) return false;
  std::vector<uint8_t> box(static_cast<size_t>(size));
  return ReadFileBytes(st, at, box.size(), box.data()) && ParseMovie(box.data(), box.size(), movie);
}

}  // namespace

bool FindMovieSplit(CarveState& st, uint64_t moovAt, uint64_t moovSize, uint64_t length, uint64_t limit,
                    MovieJoin& join) {
  IsoMovie movie;
  if (!ReadMovie(st, moovAt, moovSize, movie)) return false;
  SplitFinder finder(st, movie, limit);
  if (!finder.HasCheckable() || finder.InPlace()) return false;
  const size_t k = finder.FirstOutOfPlace();
  if (k >= finder.Checkable()) return false;
  uint64_t gap = 0, split = 0;
  if (!finder.FindGap(k, gap) || length + gap > limit) return false;
  if (!finder.PlaceSplit(k, gap, moovAt + moovSize, length, split)) return false;
  join = {split, gap, length};
  return true;
}

bool FindMovieBehindGap(CarveState& st, uint64_t brokenAt, uint64_t limit, MovieJoin& join) {
  const uint32_t ss = st.sectorSize;
  // The movie box's header, a whole number of sectors behind where it belongs.
  FileWindow window(st);
  for (uint64_t gap = ss; gap <= kMaxMovieGap && brokenAt + gap + 8 <= limit; gap += ss) {
    uint8_t h[8];
    bool read = true;
    for (size_t i = 0; i < 8 && read; ++i) read = window.At(brokenAt + gap + i, h[i]);
    if (!read || std::memcmp(h + 4, "moov", 4) != 0) continue;
    const uint64_t size = ByteReader(h, 8).be32(0);
    if (size < 8 || size > kMaxMovieBox || brokenAt + gap + size > limit) continue;
    IsoMovie movie;
    if (!ReadMovie(st, brokenAt + gap, size, movie)) continue;
    SplitFinder finder(st, movie, limit);
    uint64_t split = 0;
    if (!finder.HasCheckable()) continue;
    // The samples behind the split read behind this gap; the movie box
    // itself lies behind it in any case.
    const size_t k = finder.FirstOutOfPlace();
    if (k < finder.Checkable() && !finder.ReadBehind(k, gap)) continue;
    if (!finder.PlaceSplit(k, gap, 0, brokenAt, split)) continue;
    // Boxes behind the movie box (user data, free space) belong to the file.
    uint64_t end = brokenAt + size;
    JoinedReader reader(st, limit);
    reader.Place(split, gap);
    for (int boxes = 0; boxes < 64 && end + 8 + gap <= limit; ++boxes) {
      uint8_t b[8];
      if (!reader.Read(end, 8, b)) break;
      static const char* const kTail[] = {"free", "skip", "udta", "uuid", "meta", "wide"};
      const uint64_t boxSize = ByteReader(b, 8).be32(0);
      bool known = false;
      for (const char* t : kTail) known = known || std::memcmp(b + 4, t, 4) == 0;
      if (!known || boxSize < 8 || end + boxSize + gap > limit) break;
      end += boxSize;
    }
    join = {split, gap, end};
    return true;
  }
  return false;
}

}  // namespace nuvarin::formats
