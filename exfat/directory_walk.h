// One walk over the entries of an exFAT directory, fed its clusters in chain
// order: entry sets (live and deleted) with the place of their File entry on
// the source, and the root directory's bitmap, up-case and label entries. A
// set that runs over the end of one cluster is completed from the next.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "exfat/entry_set.h"

namespace nuvarin {

struct WalkedEntry {
  enum class Kind { kFileSet, kBitmap, kUpcase, kLabel };
  Kind kind = Kind::kFileSet;
  ExfatEntrySet set;              // kFileSet
  uint64_t position = 0;          // byte offset on the source of the (first) entry
  uint8_t raw[kExfatEntrySize]{};  // the entry itself for the other kinds
};

class DirectoryWalk {
 public:
  // The next stretch of the directory (a cluster, or part of one: whole
  // entries), which lies at byte `sourceOffset` of the source. The bytes
  // must stay valid until the next Feed.
  void Feed(const uint8_t* data, size_t length, uint64_t sourceOffset);

  // The next entry set or root entry; false when the stretch fed last is used
  // up (a set cut off at its end waits for the next Feed) or the directory
  // ended.
  bool Next(WalkedEntry& out);

  // The end-of-directory entry was met.
  bool Ended() const { return ended_; }
  // File entries that began no set: damaged entries, or sets a later set
  // overwrote in part.
  uint64_t Broken() const { return broken_; }

 private:
  // Tries the entry at `offset` of `view` (at `source` on the source);
  // advances `offset`. Sets `cut` when a set runs past the view's end.
  bool Step(const ByteReader& view, size_t& offset, uint64_t source, WalkedEntry& out, bool& cut);
  // Source offset of byte `at` of the carried bytes.
  uint64_t CarrySource(size_t at) const;

  // The piece fed last.
  const uint8_t* data_ = nullptr;
  size_t length_ = 0;
  uint64_t source_ = 0;
  size_t offset_ = 0;
  // The tail of the pieces before, when a set began there and ran over
  // their end, with the head of the current piece behind it. Its stretches
  // come from different places on the source: (offset in carry_, source).
  std::vector<uint8_t> carry_;
  std::vector<std::pair<size_t, uint64_t>> carryMap_;
  size_t carryLength_ = 0;  // bytes of carry_ that came before the current piece
  size_t carryOffset_ = 0;  // next entry of carry_ to try
  bool joined_ = false;     // the current piece's head is behind the carried bytes
  bool ended_ = false;
  uint64_t broken_ = 0;
};

}  // namespace nuvarin
