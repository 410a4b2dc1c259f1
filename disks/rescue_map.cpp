/*
 * Reads, writes and edits a mapfile that records the status of each byte range of the area,
 * together with the current position, phase and pass. The blocks live in an ordered map keyed by
 * start position. Parse or Reset fills it. Set rewrites a range by splitting the blocks at both
 * ends, replacing what lies between and joining equal neighbours, and Cover pads the map out to
 * the area's length. The lookup methods walk the same map clipped to a window, and Format writes
 * it back as text that Parse reads again.
 */
#include "disks/rescue_map.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace nuvarin {
namespace {

// Removes a comment: '#' at the start of the line or after a blank.
std::string_view StripComment(std::string_view line) {
  // A '#' inside a word, as in "a#b", stays part of it; only one at the line's start or after a
  // space or tab begins a comment.
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
  }
  return line;
}

// Carriage returns count as blanks, so CRLF lines leave no '\r' on their last word, and runs of
// blanks give no empty words.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A C-style unsigned integer: decimal, 0x hexadecimal or 0 octal.
bool ParseNumber(std::string_view word, uint64_t& value) {
  // Requiring a leading digit refuses the sign and leading blanks that strtoull would accept, such
  // as "-1", which it would wrap to the largest value. Base 0 reads "0x1000" as 4096 and "010" as
  // 8.
  if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0]))) return false;
  std::string text(word);
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // errno catches values past 64 bits, and the end check refuses trailing text: "12k" fails, and
  // so does "08", since octal parsing stops at the '8'.
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  value = v;
  return true;
}

bool ParseDecimal(std::string_view word, uint64_t& value) {
  // At most nine digits keeps the value below 10^9, so it fits the int currentPass without
  // overflow.
  if (word.empty() || word.size() > 9) return false;
  value = 0;
  for (char c : word) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

bool IsBlockStatus(char c) { return c == '?' || c == '*' || c == '/' || c == '-' || c == '+'; }
// Format prints the phase by casting it to char and Parse casts the character back, so the phase
// values are these characters.
bool IsRescuePhase(char c) { return IsBlockStatus(c) || c == 'F' || c == 'G'; }

const char* RescuePhaseText(RescuePhase phase) {
  switch (phase) {
    case RescuePhase::kCopying: return "Copying non-tried blocks";
    case RescuePhase::kTrimming: return "Trimming non-trimmed blocks";
    case RescuePhase::kScraping: return "Scraping non-scraped blocks";
    case RescuePhase::kRetrying: return "Retrying bad sectors";
    case RescuePhase::kFilling: return "Filling blocks";
    case RescuePhase::kGenerating: return "Generating approximate mapfile";
    case RescuePhase::kFinished: return "Finished";
  }
  return "";
}

// An extent of 0 leaves the map empty, and Set then does nothing until Cover adds blocks.
void RescueMap::Reset(uint64_t extent) {
  blocks_.clear();
  currentPos = 0;
  currentPhase = RescuePhase::kCopying;
  currentPass = 1;
  if (extent > 0) blocks_[0] = {extent, BlockStatus::kNonTried};
}

bool RescueMap::Parse(std::string_view text, std::string& error) {
  blocks_.clear();
  currentPos = 0;
  currentPhase = RescuePhase::kCopying;
  currentPass = 1;
  bool haveStatus = false;
  uint64_t expected = 0;
  size_t lineNumber = 0;
  // Any error empties the blocks; the line number counts from 1 and includes blank and comment
  // lines.
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNumber) + ": " + why;
    blocks_.clear();
    return false;
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    ++lineNumber;
    auto words = Words(StripComment(line));
    if (words.empty()) continue;
    if (!haveStatus) {
      uint64_t pos = 0, pass = 1;
      // The optional pass is decimal only and may not be 0; without it the pass stays 1.
      if (words.size() < 2 || words.size() > 3 || !ParseNumber(words[0], pos) || words[1].size() != 1 ||
          !IsRescuePhase(words[1][0]) || (words.size() == 3 && (!ParseDecimal(words[2], pass) || pass == 0)))
        return fail("the status line should read \"POSITION STATUS [PASS]\"");
      currentPos = pos;
      currentPhase = static_cast<RescuePhase>(words[1][0]);
      currentPass = static_cast<int>(pass);
      haveStatus = true;
      continue;
    }
    uint64_t pos = 0, size = 0;
    if (words.size() != 3 || !ParseNumber(words[0], pos) || !ParseNumber(words[1], size) ||
        words[2].size() != 1 || !IsBlockStatus(words[2][0]))
      return fail("a block line should read \"POSITION SIZE STATUS\"");
    // Only the first block may start anywhere; each later one must start where the previous ended.
    if (!blocks_.empty() && pos != expected) return fail("blocks are not contiguous");
    // Refuses a block whose end would wrap past 2^64 before that end becomes the next expected
    // position.
    if (size > UINT64_MAX - pos) return fail("block runs past the largest position");
    expected = pos + size;
    // Zero-size blocks still move the expected position but are not stored.
    if (size == 0) continue;
    const auto status = static_cast<BlockStatus>(words[2][0]);
    if (!blocks_.empty()) {
      auto last = std::prev(blocks_.end());
      // Consecutive blocks of one status are merged, so "0 0x200 +" followed by "0x200 0x200 +"
      // becomes one block from 0 to 0x400.
      if (last->second.status == status) {
        last->second.size += size;
        continue;
      }
    }
    blocks_[pos] = {size, status};
  }
  // Only comments and blank lines make an empty map.
  return true;
}

// Heading lines become '#' comments that Parse skips. Numbers are written in hexadecimal padded to
// eight digits, e.g. 4096 as 0x00001000, which ParseNumber reads back through base 0.
std::string RescueMap::Format(const std::vector<std::string>& heading) const {
  std::string out;
  for (const auto& h : heading) out += "# " + h + "\n";
  char line[128];
  out += "# current_pos  current_status  current_pass\n";
  std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               %d\n", currentPos,
                static_cast<char>(currentPhase), currentPass);
  out += line;
  out += "#      pos        size  status\n";
  for (const auto& [pos, e] : blocks_) {
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", pos, e.size,
                  static_cast<char>(e.status));
    out += line;
  }
  return out;
}

uint64_t RescueMap::Begin() const { return blocks_.empty() ? 0 : blocks_.begin()->first; }

// The last block's end, taken as the map's length because blocks are contiguous; 0 when empty.
uint64_t RescueMap::Extent() const {
  if (blocks_.empty()) return 0;
  auto last = std::prev(blocks_.end());
  return last->first + last->second.size;
}

// Cuts the block holding pos into two of the same status. A block from 0 to 0x1000 split at 0x400
// gives 0 to 0x400 and 0x400 to 0x1000. Nothing happens when pos is already a block start, a block
// end, or outside every block.
void RescueMap::SplitAt(uint64_t pos) {
  auto it = blocks_.upper_bound(pos);
  if (it == blocks_.begin()) return;
  --it;
  const uint64_t start = it->first;
  const uint64_t end = start + it->second.size;
  if (pos <= start || pos >= end) return;
  it->second.size = pos - start;
  blocks_[pos] = {end - pos, it->second.status};
}

// The next block is merged first, so the block at pos still exists when it may in turn be folded
// into the previous one.
void RescueMap::JoinAround(uint64_t pos) {
  auto it = blocks_.find(pos);
  if (it == blocks_.end()) return;
  auto next = std::next(it);
  if (next != blocks_.end() && next->second.status == it->second.status) {
    it->second.size += next->second.size;
    blocks_.erase(next);
  }
  if (it != blocks_.begin()) {
    auto prev = std::prev(it);
    if (prev->second.status == it->second.status) {
      prev->second.size += it->second.size;
      blocks_.erase(it);
    }
  }
}

// The range is clipped to the map, and its end is capped at UINT64_MAX when pos plus size would
// overflow. Splitting at both ends first lets the erase remove whole blocks only. Example:
// Set(0x200, 0x200, s) on one non-tried block from 0 to 0x1000 leaves non-tried 0 to 0x200, s from
// 0x200 to 0x400, and non-tried from 0x400 to 0x1000.
void RescueMap::Set(uint64_t pos, uint64_t size, BlockStatus status) {
  if (blocks_.empty()) return;
  pos = std::max(pos, Begin());
  const uint64_t end = std::min(size > UINT64_MAX - pos ? UINT64_MAX : pos + size, Extent());
  if (pos >= end) return;
  SplitAt(pos);
  SplitAt(end);
  blocks_.erase(blocks_.lower_bound(pos), blocks_.lower_bound(end));
  blocks_[pos] = {end - pos, status};
  JoinAround(pos);
}

// Adds non-tried blocks before the first block and after the last, so the map runs from 0 to at
// least extent; a longer map is never shortened.
void RescueMap::Cover(uint64_t extent) {
  if (blocks_.empty()) {
    if (extent > 0) blocks_[0] = {extent, BlockStatus::kNonTried};
    return;
  }
  const uint64_t begin = Begin();
  if (begin > 0) {
    blocks_[0] = {begin, BlockStatus::kNonTried};
    JoinAround(0);
  }
  const uint64_t end = Extent();
  if (end < extent) {
    blocks_[end] = {extent - end, BlockStatus::kNonTried};
    JoinAround(end);
  }
}

BlockStatus RescueMap::StatusAt(uint64_t pos) const {
  auto it = blocks_.upper_bound(pos);
  // Positions outside every block count as non-tried, matching what Cover would put there.
  if (it == blocks_.begin()) return BlockStatus::kNonTried;
  --it;
  if (pos >= it->first + it->second.size) return BlockStatus::kNonTried;
  return it->second.status;
}

bool RescueMap::FindForward(BlockStatus status, uint64_t from, uint64_t limit, uint64_t& begin,
                            uint64_t& end) const {
  // Starts at the block holding from, or the first block when from lies before them all, and
  // returns the first piece of the given status clipped to [from, limit).
  auto it = blocks_.upper_bound(from);
  if (it != blocks_.begin()) --it;
  for (; it != blocks_.end() && it->first < limit; ++it) {
    if (it->second.status != status) continue;
    const uint64_t b = std::max(it->first, from);
    const uint64_t e = std::min(it->first + it->second.size, limit);
    if (b < e) {
      begin = b;
      end = e;
      return true;
    }
  }
  return false;
}

// Works like FindForward without the status test: it returns the clipped piece of whatever block
// covers or follows from.
bool RescueMap::NextBlock(uint64_t from, uint64_t limit, MapBlock& block) const {
  auto it = blocks_.upper_bound(from);
  if (it != blocks_.begin()) --it;
  for (; it != blocks_.end() && it->first < limit; ++it) {
    const uint64_t b = std::max(it->first, from);
    const uint64_t e = std::min(it->first + it->second.size, limit);
    if (b < e) {
      block = {b, e - b, it->second.status};
      return true;
    }
  }
  return false;
}

bool RescueMap::FindBackward(BlockStatus status, uint64_t to, uint64_t limit, uint64_t& begin,
                             uint64_t& end) const {
  // Searches downwards from to (exclusive) and returns the last matching piece clipped to [limit,
  // to). It stops at the first block ending at or below limit, since every earlier block ends
  // lower still.
  if (to == 0 || blocks_.empty()) return false;
  auto it = blocks_.upper_bound(to - 1);
  if (it == blocks_.begin()) return false;
  --it;
  while (true) {
    const uint64_t blockEnd = it->first + it->second.size;
    if (blockEnd <= limit) return false;
    if (it->second.status == status) {
      const uint64_t b = std::max(it->first, limit);
      const uint64_t e = std::min(blockEnd, to);
      if (b < e) {
        begin = b;
        end = e;
        return true;
      }
    }
    if (it == blocks_.begin()) return false;
    --it;
  }
}

// A block cut by the window adds only its inner bytes but still counts as one area; areas counts
// separate runs only where equal neighbours have been merged.
StatusTotal RescueMap::Total(BlockStatus status, uint64_t from, uint64_t to) const {
  StatusTotal total;
  auto it = blocks_.upper_bound(from);
  if (it != blocks_.begin()) --it;
  for (; it != blocks_.end() && it->first < to; ++it) {
    if (it->second.status != status) continue;
    const uint64_t b = std::max(it->first, from);
    const uint64_t e = std::min(it->first + it->second.size, to);
    if (b >= e) continue;
    total.bytes += e - b;
    ++total.areas;
  }
  return total;
}

std::vector<MapBlock> RescueMap::Blocks() const {
  std::vector<MapBlock> out;
  out.reserve(blocks_.size());
  for (const auto& [pos, e] : blocks_) out.push_back({pos, e.size, e.status});
  return out;
}

}  // namespace nuvarin
