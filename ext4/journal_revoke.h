// A journal revoke block: the volume blocks whose copies in earlier
// transactions must not be replayed (they were freed, and may hold data of
// another file since).
#pragma once
#include <cstdint>
#include <vector>

#include "ext4/journal_superblock.h"
#include "storage/byte_reader.h"

namespace nuvarin::ext4 {

// The revoked block numbers (4 or 8 bytes each, as the journal's 64-bit
// feature says), as far as the count in the block and the block itself go.
std::vector<uint64_t> DecodeRevokeBlock(ByteReader block, const JournalSuperblock& j);

}  // namespace nuvarin::ext4
