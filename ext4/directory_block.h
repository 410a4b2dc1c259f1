// Directory blocks: linear entries (inode, record length, name length, file
// type, name) that cover the block, the 12-byte checksum tail of volumes with
// metadata checksums, and the index blocks of hashed folders (the root with
// "." and "..", and inner nodes that pose as one empty entry).
//
// Removing an entry lets the entry before it grow over it; the removed bytes
// stay in that slack until the space is used again (kernels since 5.19 wipe
// them). Entries found there are "hidden".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "storage/byte_reader.h"

namespace nuvarin::ext4 {

constexpr uint8_t kDirTailType = 0xDE;
constexpr size_t kDirTailBytes = 12;

struct DirEntry {
  uint32_t inode = 0;
  uint8_t fileType = 0;  // 1 file, 2 folder, 7 link, 0 unknown
  bool hidden = false;   // read from the slack of the entry before it
  uint32_t offset = 0;   // in the block
  std::string name;
};

struct DirBlock {
  bool linear = false;       // the entries cover the block exactly
  bool indexNode = false;    // a hashed folder's root or inner node
  bool hasTail = false;      // a checksum tail ends the block
  uint32_t tailChecksum = 0;
  std::vector<DirEntry> entries;  // live entries, then hidden ones (with slack)
};

// Decodes one directory block of `blockSize` bytes (the record lengths'
// encoding depends on it). With `withSlack`, the slack after each entry is
// searched for removed ones. False when the bytes are not a directory block.
bool ParseDirectoryBlock(ByteReader block, bool withSlack, DirBlock& out);

// The entries of a folder kept inside its inode (inline data): the parent's
// inode number in the first four bytes, then a chain of entries to the end
// of the 60 bytes, and another chain over the rest (the extended attribute's
// value). False when a chain does not read.
bool ParseInlineDirectory(ByteReader bytes, uint32_t& parent, std::vector<DirEntry>& entries);

// A plausible entry at `offset` fitting in `room` bytes (names without "/"
// or NUL, a record length that holds the name).
bool PlausibleEntry(ByteReader block, size_t offset, size_t room);

// The tail's checksum over the block before it, started from the folder's
// inode seed.
bool DirectoryBlockChecksumOk(ByteReader block, uint32_t inodeSeed);

}  // namespace nuvarin::ext4
