#include "ext4/journal_commit.h"

#include "ext4/crc32c.h"

namespace nuvarin::ext4 {

JournalCommit DecodeCommitBlock(ByteReader b, const JournalSuperblock& j) {
  JournalCommit c;
  c.seconds = b.be64(0x30);
  c.nanoseconds = b.be32(0x38);
  if (j.HasBlockChecksums() && b.size() >= 0x14) {
    // The first checksum word (at 16) is summed as zeros.
    const uint8_t zeros[4] = {};
    uint32_t crc = Crc32c(j.checksumSeed, b.data(), 16);
    crc = Crc32c(crc, zeros, 4);
    crc = Crc32c(crc, b.data() + 20, b.size() - 20);
    c.checksumOk = crc == b.be32(16);
  }
  return c;
}

}  // namespace nuvarin::ext4
