/*
 * Walks $ATTRIBUTE_LIST entries back to back, each by its own u16 length, copying their fields; it
 * stops at an end marker or at an entry that does not fit.
 */
#include "ntfs/attribute_list.h"

#include "ntfs/attribute.h"

namespace nuvarin {

std::vector<AttributeListEntry> ParseAttributeList(ByteReader bytes) {
  std::vector<AttributeListEntry> entries;
  size_t pos = 0;
  while (bytes.has(pos, kAttributeListEntryMin)) {
    AttributeListEntry e;
    e.type = bytes.le32(pos);
    e.length = bytes.le16(pos + 0x04);
    if (e.type == kAttrEnd || e.type == 0) break;
    if (e.length < kAttributeListEntryMin || !bytes.has(pos, e.length)) break;
    e.nameLength = bytes.u8(pos + 0x06);
    e.startVcn = bytes.le64(pos + 0x08);
    // The reference's record number is the low 32 bits plus the next 16, 48 bits in all.
    e.recordNumber = bytes.le32(pos + 0x10) | (static_cast<uint64_t>(bytes.le16(pos + 0x14)) << 32);
    e.sequence = bytes.le16(pos + 0x16);
    entries.push_back(e);
    pos += e.length;
  }
  return entries;
}

}  // namespace nuvarin
