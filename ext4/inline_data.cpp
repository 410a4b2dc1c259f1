/*
 * Collects an inline file's bytes: the first 60 from i_block, the rest from the system.data
 * attribute in the inode's extra space.
 */
#include "ext4/inline_data.h"

#include <algorithm>

namespace nuvarin::ext4 {
namespace {

constexpr uint32_t kInodeXattrMagic = 0xEA020000;
constexpr uint8_t kXattrIndexSystem = 7;

}  // namespace

bool ReadInlineData(ByteReader raw, const Inode& inode, std::vector<uint8_t>& out) {
  out.clear();
  if (!inode.HasInlineData()) return false;
  const uint64_t size = inode.size;
  out.assign(inode.block, inode.block + std::min<uint64_t>(size, kInodeBlockBytes));
  if (size <= kInodeBlockBytes) return true;
  // The attributes after the extra fields: a magic, then entries up to a
  // zero word; values are placed from the first entry on.
  const size_t start = 128 + size_t{inode.extraSize};
  if (raw.le32(start) != kInodeXattrMagic) return false;
  const ByteReader area = raw.from(start + 4);
  size_t at = 0;
  // At most 256 entries, each with its 16-byte header in range.
  for (int guard = 0; guard < 256 && area.has(at, 16); ++guard) {
    const uint8_t nameLength = area.u8(at);
    const uint8_t index = area.u8(at + 1);
    // Four zero bytes end the entry list.
    if (nameLength == 0 && index == 0 && area.le32(at) == 0) break;
    const uint16_t valueOffset = area.le16(at + 2);
    const uint32_t valueInode = area.le32(at + 4);
    const uint32_t valueSize = area.le32(at + 8);
    // Only an in-inode value (no value inode) of the system index named data is taken, capped at
    // the size beyond i_block.
    if (index == kXattrIndexSystem && nameLength == 4 && area.equals(at + 16, "data") && valueInode == 0) {
      const uint64_t want = std::min<uint64_t>(size - kInodeBlockBytes, valueSize);
      auto value = area.sub(valueOffset, static_cast<size_t>(want));
      if (!value) return false;
      out.insert(out.end(), value->data(), value->data() + value->size());
      return true;
    }
    // Entries are padded to 4 bytes: a 4-byte name gives 20.
    at += (16 + size_t{nameLength} + 3) & ~size_t{3};
  }
  return false;
}

}  // namespace nuvarin::ext4
