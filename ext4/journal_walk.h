// The journal read as history: every committed transaction still in the
// log, with the copies of volume blocks it holds, the blocks it revoked and
// the time it was committed. Transactions are ordered by sequence number
// relative to the one the journal expects next: older ones (already written
// to their home blocks) come out negative, those that a replay would still
// write (a volume that was not cleanly unmounted) zero and up.
#pragma once
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "ext4/ext4_volume.h"
#include "ext4/extent_tree.h"
#include "ext4/journal_superblock.h"

namespace nuvarin::ext4 {

struct JournalCopy {
  uint64_t target = 0;       // the volume block it is a copy of
  uint64_t volumeBlock = 0;  // where the copy lies on the volume
  int64_t order = 0;         // its transaction's order
  bool escaped = false;
};

struct JournalRevokeRecord {
  uint64_t target = 0;
  int64_t order = 0;
};

struct JournalHistory {
  JournalSuperblock superblock;
  std::vector<JournalCopy> copies;  // by transaction order, then log order
  std::vector<JournalRevokeRecord> revokes;
  std::map<int64_t, uint64_t> commitSeconds;  // order -> commit time (seconds since 1970)
  uint64_t transactions = 0;
  uint64_t badCopies = 0;           // copies whose checksum does not match their tag
  uint64_t incomplete = 0;          // transactions without their commit block
  // The newest copy of each block a replay would write.
  std::unordered_map<uint64_t, ReplayedCopy> Replayed() const;
};

// Limits that keep a hostile journal from costing more than its size.
struct JournalLimits {
  uint64_t maxLogBlocks = uint64_t{1} << 22;  // 16 GiB of 4 KiB blocks
  uint64_t maxCopies = uint64_t{1} << 24;
};

// The journal's blocks in the volume: its inode's extents.
class JournalLog {
 public:
  bool Open(const Volume& volume, const std::vector<Extent>& extents);
  // Volume block of journal block `logical`; false when unmapped.
  bool Map(uint64_t logical, uint64_t& block) const;
  // Reads `count` journal blocks from `logical` (mapped pieces at a time).
  bool Read(uint64_t logical, uint64_t count, uint8_t* out) const;

 private:
  const Volume* volume_ = nullptr;
  std::vector<Extent> extents_;  // sorted by logical block
};

// 0, or 87 when the journal's superblock does not read; a progress
// function gets the share of the log read so far and may stop the walk by
// answering non-zero (that answer is returned).
using JournalProgress = int32_t (*)(void* context, uint32_t percent);
int32_t ReadJournalHistory(const Volume& volume, const JournalLog& log, const JournalLimits& limits,
                           JournalHistory& out, JournalProgress progress = nullptr, void* context = nullptr);

}  // namespace nuvarin::ext4
