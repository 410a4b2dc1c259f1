// A journal commit block: the end of a transaction, with the time it was
// committed and, with checksums v2/v3, its own checksum.
#pragma once
#include <cstdint>

#include "ext4/journal_superblock.h"
#include "storage/byte_reader.h"

namespace nuvarin::ext4 {

struct JournalCommit {
  uint64_t seconds = 0;  // since 1970
  uint32_t nanoseconds = 0;
  bool checksumOk = true;
};

JournalCommit DecodeCommitBlock(ByteReader block, const JournalSuperblock& j);

}  // namespace nuvarin::ext4
