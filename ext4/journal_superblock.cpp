/*
 * Decodes journal block headers and the journal superblock, rejecting layouts whose log would not
 * fit.
 */
#include "ext4/journal_superblock.h"

#include "ext4/crc32c.h"

namespace nuvarin::ext4 {

bool DecodeJournalHeader(ByteReader b, JournalHeader& h) {
  h = JournalHeader{};
  if (b.be32(0) != kJournalMagic) return false;
  h.type = b.be32(4);
  h.sequence = b.be32(8);
  return true;
}

bool DecodeJournalSuperblock(ByteReader b, uint32_t volumeBlockSize, JournalSuperblock& j) {
  j = JournalSuperblock{};
  JournalHeader h;
  if (!DecodeJournalHeader(b, h) || (h.type != kJournalSuperblockV1 && h.type != kJournalSuperblockV2)) return false;
  j.blockSize = b.be32(0x0C);
  j.maxLength = b.be32(0x10);
  j.first = b.be32(0x14);
  j.sequence = b.be32(0x18);
  j.start = b.be32(0x1C);
  if (h.type == kJournalSuperblockV2) {
    j.featureCompat = b.be32(0x24);
    j.featureIncompat = b.be32(0x28);
    b.copy(0x30, j.uuid, 16);
    if (j.featureIncompat & kJournalIncompatFastCommit) {
      j.fastCommitBlocks = b.be32(0x54);
      // A fast-commit count of 0 is taken as 256 blocks.
      if (j.fastCommitBlocks == 0) j.fastCommitBlocks = 256;
    }
  }
  if (j.blockSize != volumeBlockSize || j.first == 0 || j.maxLength <= j.first) return false;
  // The fast-commit area must leave at least one log block.
  if (j.fastCommitBlocks >= j.maxLength - j.first) return false;
  // A nonzero start must point inside the log.
  if (j.start != 0 && (j.start < j.first || j.start >= j.LogEnd())) return false;
  // Every block checksum in the journal starts from this CRC32C of the UUID.
  j.checksumSeed = Crc32c(~0u, j.uuid, 16);
  return true;
}

}  // namespace nuvarin::ext4
