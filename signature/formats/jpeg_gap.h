// A photo whose coded data breaks because other data lies in the middle of
// it (the file was written in two pieces): where the second piece lies, found
// by decoding. The coded data after the break is searched, within a bounded
// distance, for stretches that read as the rest of a scan (stuffed bytes and
// restart markers in order, up to an end marker); each way of joining the
// first piece to one of them is decoded with the JPEG library, and only a
// join that decodes without a fault to its end marker, with its first joined
// rows continuing the rows above them best, is taken.
#pragma once
#include <cstddef>
#include <cstdint>

#include "signature/carve_state.h"
#include "signature/formats/jpeg_structure.h"

namespace nuvarin::formats {

struct JpegJoin {
  uint64_t gapOffset = 0;  // bytes of the file before the gap (the first piece)
  uint64_t gapLength = 0;  // bytes of other data between the pieces
  uint64_t length = 0;     // bytes of the joined file
};

// Bounds of the search.
constexpr uint64_t kMaxJpegGap = 16u << 20;     // other data between the pieces
constexpr uint64_t kMaxJpegPiece = 32u << 20;   // each piece
constexpr uint64_t kJpegBreakWindow = 8192;     // how far before the break the first piece may end

// The candidate file's structure (walked by `walker`) broke at file offset
// `brokenAt`, inside the coded data of its one sequential scan. True with
// `join` when a second piece is found and the joined file decodes cleanly.
// Reads on through the device, reporting progress; gives up at the cap, the
// search bounds or the context's time budget (CarveState::joinBudgetMs).
bool FindJpegContinuation(CarveState& st, const JpegWalker& walker, uint64_t brokenAt, uint64_t cap,
                          JpegJoin& join);

// Whether the `length` bytes of the candidate file decode without a fault
// to their end marker.
bool JpegDecodesCleanly(CarveState& st, uint64_t length);

}  // namespace nuvarin::formats
