// A movie (MP4, QuickTime, 3GP) whose media data was written in two pieces
// with other data between them. Its sample tables say where every sample
// lies in the file; where the samples stop reading as their track's (unit
// lengths that no longer chain, start codes missing), the file stops lying
// in one piece. The rest is looked for behind the gap (up to 16 MiB) by
// matching the next samples' first bytes, or, for a movie whose movie box
// comes last, by finding that box behind the gap; the first piece ends at
// the sector boundary between the last sample that reads in place and the
// first that reads behind the gap (at a sector that starts other data, when
// one does).
#pragma once
#include <cstdint>

#include "signature/carve_state.h"

namespace nuvarin::formats {

struct MovieJoin {
  uint64_t gapOffset = 0;  // bytes of the first piece
  uint64_t gapLength = 0;  // bytes of other data between the pieces
  uint64_t length = 0;     // bytes of the movie
};

constexpr uint64_t kMaxMovieGap = 16u << 20;
constexpr uint64_t kMaxMovieBox = 64u << 20;  // a larger movie box is not read

// The walk of the top-level boxes reached the movie's end at `length` with
// the movie box at `moovAt` (`moovSize` bytes): true with `join` when the
// media data does not lie in one piece and its second piece is found.
bool FindMovieSplit(CarveState& st, uint64_t moovAt, uint64_t moovSize, uint64_t length, uint64_t limit,
                    MovieJoin& join);

// The walk broke at `brokenAt`, right behind the media data, without a
// movie box: true with `join` when the movie box is found behind a gap and
// the samples place the gap.
bool FindMovieBehindGap(CarveState& st, uint64_t brokenAt, uint64_t limit, MovieJoin& join);

}  // namespace nuvarin::formats
