// A journal descriptor block: after the header, one tag per block of the
// transaction that follows it in the log, naming the volume block it is a
// copy of. The tag's size depends on the journal's features; a tag may carry
// the data block's checksum, and the descriptor its own in a 4-byte tail.
#pragma once
#include <cstdint>
#include <vector>

#include "ext4/journal_superblock.h"
#include "storage/byte_reader.h"

namespace nuvarin::ext4 {

constexpr uint32_t kTagEscape = 0x1;      // the copy's first four bytes were the magic
constexpr uint32_t kTagSameUuid = 0x2;
constexpr uint32_t kTagLast = 0x8;

struct JournalTag {
  uint64_t block = 0;     // volume block the copy belongs to
  uint32_t flags = 0;
  uint32_t checksum = 0;  // of the copy (16 bits with checksum v2)
};

// Bytes of one tag (without the 16-byte UUID that follows some).
uint32_t JournalTagBytes(const JournalSuperblock& j);
// The tags of a descriptor block, up to the one flagged last or the end of
// the tag area; at most `maxTags`.
std::vector<JournalTag> DecodeDescriptorTags(ByteReader block, const JournalSuperblock& j, size_t maxTags);
// The checksum of a descriptor or revoke block's tail (true without checksums).
bool JournalBlockTailOk(ByteReader block, const JournalSuperblock& j);
// A data copy's checksum against its tag (true without checksums).
bool JournalTagChecksumOk(const JournalSuperblock& j, const JournalTag& tag, uint32_t sequence, ByteReader copy);

}  // namespace nuvarin::ext4
