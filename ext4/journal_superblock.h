// The journal's superblock (JBD2, big-endian): the journal's size, where its
// log starts, the sequence number of the transaction it expects there, and
// the features that decide the layout of the blocks in the log.
#pragma once
#include <cstdint>

#include "storage/byte_reader.h"

namespace nuvarin::ext4 {

constexpr uint32_t kJournalMagic = 0xC03B3998;
enum JournalBlockType : uint32_t {
  kJournalDescriptor = 1,
  kJournalCommit = 2,
  kJournalSuperblockV1 = 3,
  kJournalSuperblockV2 = 4,
  kJournalRevoke = 5,
};

constexpr uint32_t kJournalCompatChecksum = 0x1;
constexpr uint32_t kJournalIncompatRevoke = 0x1;
constexpr uint32_t kJournalIncompat64Bit = 0x2;
constexpr uint32_t kJournalIncompatAsyncCommit = 0x4;
constexpr uint32_t kJournalIncompatCsumV2 = 0x8;
constexpr uint32_t kJournalIncompatCsumV3 = 0x10;
constexpr uint32_t kJournalIncompatFastCommit = 0x20;

// The 12-byte header of every block the journal writes itself.
struct JournalHeader {
  uint32_t type = 0;
  uint32_t sequence = 0;
};
// False unless the block starts with the journal's magic.
bool DecodeJournalHeader(ByteReader block, JournalHeader& out);

struct JournalSuperblock {
  uint32_t blockSize = 0;
  uint32_t maxLength = 0;   // blocks of the journal
  uint32_t first = 0;       // first block of the log
  uint32_t sequence = 0;    // first transaction expected in the log
  uint32_t start = 0;       // block of that transaction; 0: nothing left to replay
  uint32_t featureCompat = 0;
  uint32_t featureIncompat = 0;
  uint32_t fastCommitBlocks = 0;  // at the end of the journal, outside the log
  uint8_t uuid[16] = {};
  uint32_t checksumSeed = 0;

  bool Has64Bit() const { return featureIncompat & kJournalIncompat64Bit; }
  bool HasCsumV2() const { return featureIncompat & kJournalIncompatCsumV2; }
  bool HasCsumV3() const { return featureIncompat & kJournalIncompatCsumV3; }
  bool HasBlockChecksums() const { return HasCsumV2() || HasCsumV3(); }
  // Blocks of the log: [first, LogEnd()).
  uint32_t LogEnd() const { return maxLength - fastCommitBlocks; }
};

// False when the block is not a usable journal superblock (its block size
// differs from the volume's, or the log does not fit the journal).
bool DecodeJournalSuperblock(ByteReader block, uint32_t volumeBlockSize, JournalSuperblock& out);

}  // namespace nuvarin::ext4
