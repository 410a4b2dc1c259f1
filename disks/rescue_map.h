// The state of a rescue copy: which bytes of the source are in the image,
// which failed and how far the work got, kept as the mapfile that GNU ddrescue
// writes (so that ddrescuelog and ddrescueview read ours, and a rescue started
// with ddrescue can be continued here and back).
//
// Text form: '#' at the start of a line or after blanks starts a comment. The
// first other line is the status line "POS STATUS [PASS]"; every further line
// is a block "POS SIZE STATUS". Numbers are C-style (decimal, 0x hex, 0 octal);
// blocks are contiguous and in ascending order.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nuvarin {

// What is known of a block of the source.
enum class BlockStatus : char {
  kNonTried = '?',    // not read yet
  kNonTrimmed = '*',  // a large read failed somewhere in it
  kNonScraped = '/',  // between the bad edges of a trimmed block, not read yet
  kBadSector = '-',   // read sector by sector and failed
  kFinished = '+',    // copied into the image
};

// What the rescue was doing when the map was written.
enum class RescuePhase : char {
  kCopying = '?',
  kTrimming = '*',
  kScraping = '/',
  kRetrying = '-',
  kFilling = 'F',
  kGenerating = 'G',
  kFinished = '+',
};

struct MapBlock {
  uint64_t pos = 0;
  uint64_t size = 0;
  BlockStatus status = BlockStatus::kNonTried;
  bool operator==(const MapBlock&) const = default;
};

// Bytes and areas (runs of blocks) of one status.
struct StatusTotal {
  uint64_t bytes = 0;
  uint64_t areas = 0;
};

class RescueMap {
 public:
  // A map of `extent` bytes, all non-tried; status line at 0, copying, pass 1.
  void Reset(uint64_t extent);
  // Reads mapfile text. On a malformed map returns false with `error` saying
  // which line and why; the map is then left empty.
  bool Parse(std::string_view text, std::string& error);
  // The mapfile text: `heading` lines (each written after "# "), the status
  // line and the blocks.
  std::string Format(const std::vector<std::string>& heading) const;

  // Sets [pos, pos + size) to `status`, splitting and joining blocks. Bytes
  // past the extent are ignored.
  void Set(uint64_t pos, uint64_t size, BlockStatus status);
  // Makes the map cover [0, extent): missing bytes at either end become
  // non-tried. Blocks beyond `extent` are not removed (see Extent()).
  void Cover(uint64_t extent);

  uint64_t Begin() const;   // first byte described (0 for maps made here)
  uint64_t Extent() const;  // end of the last block
  bool Empty() const { return blocks_.empty(); }
  BlockStatus StatusAt(uint64_t pos) const;  // kNonTried outside the blocks

  // The first run of `status` within [from, limit): its start and end.
  bool FindForward(BlockStatus status, uint64_t from, uint64_t limit, uint64_t& begin, uint64_t& end) const;
  // The block holding `from` (or the first after it), clipped to [from, limit).
  bool NextBlock(uint64_t from, uint64_t limit, MapBlock& block) const;
  // The last run of `status` within [limit, to): its start and end.
  bool FindBackward(BlockStatus status, uint64_t to, uint64_t limit, uint64_t& begin, uint64_t& end) const;

  // Bytes and areas of `status` within [from, to).
  StatusTotal Total(BlockStatus status, uint64_t from, uint64_t to) const;
  std::vector<MapBlock> Blocks() const;
  size_t BlockCount() const { return blocks_.size(); }

  uint64_t currentPos = 0;
  RescuePhase currentPhase = RescuePhase::kCopying;
  int currentPass = 1;

 private:
  struct Entry {
    uint64_t size;
    BlockStatus status;
  };
  // Splits the block holding `pos` so that a block starts there.
  void SplitAt(uint64_t pos);
  // Joins the block at `pos` with its neighbours of the same status.
  void JoinAround(uint64_t pos);
  std::map<uint64_t, Entry> blocks_;  // by position
};

bool IsBlockStatus(char c);
bool IsRescuePhase(char c);
// "Copying non-tried blocks", "Trimming non-trimmed blocks", ...
const char* RescuePhaseText(RescuePhase phase);

}  // namespace nuvarin
