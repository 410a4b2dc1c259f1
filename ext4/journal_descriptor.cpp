/*
 * Decodes descriptor tags and checks descriptor, revoke and data-copy checksums against the
 * journal's checksum seed.
 */
#include "ext4/journal_descriptor.h"

#include "ext4/crc32c.h"

namespace nuvarin::ext4 {

uint32_t JournalTagBytes(const JournalSuperblock& j) {
  if (j.HasCsumV3()) return 16;
  uint32_t size = 12;
  if (j.HasCsumV2()) size += 2;
  // Without checksum v3 a tag is 12 bytes with 64-bit and 8 without, plus 2 for v2; v2 without
  // 64-bit gives 10.
  if (!j.Has64Bit()) size -= 4;
  return size;
}

std::vector<JournalTag> DecodeDescriptorTags(ByteReader b, const JournalSuperblock& j, size_t maxTags) {
  std::vector<JournalTag> tags;
  const size_t tagBytes = JournalTagBytes(j);
  // Tags start after the 12-byte header and stop before the 4-byte checksum tail when the journal
  // has one.
  const size_t end = b.size() - (j.HasBlockChecksums() ? 4 : 0);
  size_t at = 12;
  while (at + tagBytes <= end && tags.size() < maxTags) {
    JournalTag t;
    if (j.HasCsumV3()) {
      t.block = b.be32(at);
      t.flags = b.be32(at + 4);
      if (j.Has64Bit()) t.block |= uint64_t{b.be32(at + 8)} << 32;
      t.checksum = b.be32(at + 12);
    } else {
      t.block = b.be32(at);
      t.checksum = b.be16(at + 4);
      t.flags = b.be16(at + 6);
      if (j.Has64Bit()) t.block |= uint64_t{b.be32(at + 8)} << 32;
    }
    tags.push_back(t);
    at += tagBytes;
    // A tag without the same-UUID flag is followed by a 16-byte UUID.
    if (!(t.flags & kTagSameUuid)) at += 16;
    if (t.flags & kTagLast) break;
  }
  return tags;
}

bool JournalBlockTailOk(ByteReader b, const JournalSuperblock& j) {
  if (!j.HasBlockChecksums()) return true;
  if (b.size() < 16) return false;
  // Summed with the checksum field as zeros.
  const uint8_t zeros[4] = {};
  const uint32_t crc = Crc32c(Crc32c(j.checksumSeed, b.data(), b.size() - 4), zeros, 4);
  return crc == b.be32(b.size() - 4);
}

bool JournalTagChecksumOk(const JournalSuperblock& j, const JournalTag& tag, uint32_t sequence, ByteReader copy) {
  if (!j.HasBlockChecksums()) return true;
  // The big-endian sequence number seeds the checksum of the copy; v2 compares only the low 16
  // bits.
  const uint32_t crc = Crc32c(Crc32cBe32(j.checksumSeed, sequence), copy.data(), copy.size());
  if (j.HasCsumV3()) return crc == tag.checksum;
  return (crc & 0xFFFF) == (tag.checksum & 0xFFFF);
}

}  // namespace nuvarin::ext4
