#include "ext4/journal_revoke.h"

namespace nuvarin::ext4 {

// Lists the blocks a revoke block names.
std::vector<uint64_t> DecodeRevokeBlock(ByteReader b, const JournalSuperblock& j) {
  std::vector<uint64_t> blocks;
  const size_t width = j.Has64Bit() ? 8 : 4;
  // The count at 12 is the byte end of the entries, which start at 16; it is clamped before any
  // checksum tail.
  size_t count = b.be32(12);
  const size_t room = b.size() - (j.HasBlockChecksums() ? 4 : 0);
  if (count > room) count = room;
  for (size_t at = 16; at + width <= count; at += width) {
    blocks.push_back(width == 8 ? b.be64(at) : b.be32(at));
  }
  return blocks;
}

}  // namespace nuvarin::ext4
