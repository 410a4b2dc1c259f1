/*
 * Decodes ext4 directory records into entry lists. ParseDirectoryBlock walks a block's chain of
 * records by their lengths, stops at a checksum tail, and recognises a hashed folder's index
 * blocks. With slack search on, it passes the unused end of each record to ScanSlack, which probes
 * 4-byte-aligned offsets with PlausibleEntry. Entries recovered that way are appended after the
 * live ones. ParseInlineDirectory reads the same record format from an inode's inline bytes
 * through ParseChain, and DirectoryBlockChecksumOk checks the tail's CRC32C.
 */
#include "ext4/directory_block.h"

#include "ext4/crc32c.h"

namespace nuvarin::ext4 {
namespace {

// The reader's size must be the block size. Below 64 KiB the raw value is returned as is; at 64
// KiB the two low bits become bits 16–17, so raw 8 stays 8 and raw 9 becomes 8 + 65536.
uint32_t RecordLength(ByteReader b, size_t offset) {
  const uint32_t raw = b.le16(offset + 4);
  // 64 KiB blocks keep their largest lengths in the low bits.
  if (b.size() >= 65536 && (raw == 65535 || raw == 0)) return 65536;
  if (b.size() >= 65536) return (raw & 65532) | ((raw & 3) << 16);
  return raw;
}

// An 8-byte header plus the name, rounded up to 4: a 5-byte name needs 16 bytes and a 255-byte
// name needs 264.
size_t NeededLength(uint8_t nameLength) { return (8 + size_t{nameLength} + 3) & ~size_t{3}; }

// Rejects an empty name, a name that runs past the reader, and any NUL or '/' byte in it.
bool NameBytesOk(ByteReader b, size_t offset, uint8_t length) {
  if (length == 0 || !b.has(offset + 8, length)) return false;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = b.u8(offset + 8 + i);
    if (c == 0 || c == '/') return false;
  }
  return true;
}

// Does no checks of its own, so callers must already have bounded the name bytes.
DirEntry MakeEntry(ByteReader b, size_t offset, bool hidden) {
  DirEntry e;
  e.inode = b.le32(offset);
  e.fileType = b.u8(offset + 7);
  e.hidden = hidden;
  e.offset = static_cast<uint32_t>(offset);
  const uint8_t n = b.u8(offset + 6);
  e.name.assign(reinterpret_cast<const char*>(b.data() + offset + 8), n);
  return e;
}

// The record must also end exactly at the block's end, so tail-like bytes anywhere else are taken
// as an ordinary record.
bool IsTail(ByteReader b, size_t offset) {
  return b.le32(offset) == 0 && b.le16(offset + 4) == kDirTailBytes && b.u8(offset + 6) == 0 &&
         b.u8(offset + 7) == kDirTailType && offset + kDirTailBytes == b.size();
}

// Removed entries in [from, to): each one starts on a 4-byte boundary and
// is taken only when it is whole; the search goes on after it.
void ScanSlack(ByteReader b, size_t from, size_t to, std::vector<DirEntry>& out) {
  // Rounds the start up, so slack beginning at 13 is probed from 16.
  size_t at = (from + 3) & ~size_t{3};
  // 12 bytes is the smallest record (header plus one name byte, rounded up).
  while (at + 12 <= to) {
    // Zero-inode leftovers name nothing and are skipped.
    if (PlausibleEntry(b, at, to - at) && b.le32(at) != 0) {
      out.push_back(MakeEntry(b, at, true));
      // The step is the name's size, not the old record length, so a second removed entry packed
      // right after this one is still found.
      at += NeededLength(b.u8(at + 6));
    } else {
      at += 4;
    }
  }
}

}  // namespace

// The record length may run past `room` only when the name itself fits in it, because a removed
// entry keeps the length it had before it was swallowed.
bool PlausibleEntry(ByteReader b, size_t offset, size_t room) {
  if (!b.has(offset, 8)) return false;
  const uint32_t rec = RecordLength(b, offset);
  const uint8_t nameLength = b.u8(offset + 6);
  const uint8_t type = b.u8(offset + 7);
  if (type > 7 || rec < 12 || (rec & 3) != 0 || NeededLength(nameLength) > rec) return false;
  if (rec > room && NeededLength(nameLength) > room) return false;
  return NameBytesOk(b, offset, nameLength);
}

bool ParseDirectoryBlock(ByteReader b, bool withSlack, DirBlock& out) {
  out = DirBlock{};
  const size_t size = b.size();
  // Block sizes must be a power of two of at least 1024, so 3072 is refused.
  if (size < 1024 || (size & (size - 1)) != 0) return false;
  // An inner node of a hashed folder: one empty entry over the whole block.
  if (b.le32(0) == 0 && RecordLength(b, 0) == size && b.u8(6) == 0) {
    out.indexNode = true;
    return true;
  }
  size_t at = 0;
  std::vector<DirEntry> hidden;
  // Each pass advances by at least 12 bytes, and the guard caps the passes besides.
  for (uint32_t guard = 0; at < size && guard < size / 8; ++guard) {
    // The tail is tested before the record checks so that its checksum is kept and the walk ends
    // there.
    if (IsTail(b, at)) {
      out.hasTail = true;
      out.tailChecksum = b.le32(at + 8);
      at = size;
      break;
    }
    const uint32_t rec = RecordLength(b, at);
    const uint8_t nameLength = b.u8(at + 6);
    // One broken record means the bytes are not a directory block at all.
    if (rec < 12 || (rec & 3) != 0 || at + rec > size || NeededLength(nameLength) > rec) return false;
    const uint32_t inode = b.le32(at);
    if (inode != 0) {
      if (!NameBytesOk(b, at, nameLength) || b.u8(at + 7) > 7) return false;
      out.entries.push_back(MakeEntry(b, at, false));
    }
    // The root of a hashed folder: ".." covers the index that follows.
    if (at == 12 && out.entries.size() == 2 && out.entries[1].name == ".." && b.le32(24) == 0 &&
        b.u8(29) == 8 && rec == size - 12) {
      out.indexNode = true;
      return true;
    }
    if (withSlack) {
      // Slack begins after the bytes a live name needs, or after the 8-byte header of an empty
      // record.
      const size_t used = inode != 0 ? NeededLength(nameLength) : 8;
      if (used < rec) ScanSlack(b, at + used, at + rec, hidden);
    }
    at += rec;
  }
  // A walk cut short by the guard also fails here.
  if (at != size) return false;
  out.linear = true;
  out.entries.insert(out.entries.end(), hidden.begin(), hidden.end());
  return true;
}

namespace {

// A chain of entries covering `region` exactly, entries' offsets counted from `base`.
bool ParseChain(ByteReader region, uint32_t base, std::vector<DirEntry>& out) {
  // Unlike blocks, inline records use the raw 16-bit length and allow 8-byte empty records.
  size_t at = 0;
  for (size_t guard = 0; at < region.size() && guard < region.size() / 8 + 1; ++guard) {
    const uint32_t rec = region.le16(at + 4);
    const uint8_t nameLength = region.u8(at + 6);
    if (rec < 8 || (rec & 3) != 0 || at + rec > region.size()) return false;
    if (region.le32(at) != 0) {
      if (NeededLength(nameLength) > rec || !NameBytesOk(region, at, nameLength) || region.u8(at + 7) > 7) return false;
      DirEntry e = MakeEntry(region, at, false);
      e.offset += base;
      out.push_back(std::move(e));
    }
    at += rec;
  }
  return at == region.size();
}

}  // namespace

// `parent` is set before the size check, and `entries` is cleared even when parsing fails.
bool ParseInlineDirectory(ByteReader b, uint32_t& parent, std::vector<DirEntry>& entries) {
  entries.clear();
  parent = b.le32(0);
  if (b.size() < 60 || parent == 0) return false;
  auto first = b.sub(4, 56);
  if (!first || !ParseChain(*first, 4, entries)) return false;
  if (b.size() > 60 && !ParseChain(b.from(60), 60, entries)) return false;
  return true;
}

bool DirectoryBlockChecksumOk(ByteReader b, uint32_t inodeSeed) {
  if (b.size() < kDirTailBytes || !IsTail(b, b.size() - kDirTailBytes)) return false;
  // The CRC covers everything before the tail and is compared with the tail's last four bytes.
  return Crc32c(inodeSeed, b.data(), b.size() - kDirTailBytes) == b.le32(b.size() - 4);
}

}  // namespace nuvarin::ext4
