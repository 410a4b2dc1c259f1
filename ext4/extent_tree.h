// The extent tree: a 12-byte header (magic 0xF30A) followed by index entries
// (inner nodes) or extents (leaves), rooted in the inode's 60 bytes, with
// further nodes in blocks of their own that end in a checksum.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "storage/byte_reader.h"

namespace nuvarin::ext4 {

constexpr uint16_t kExtentMagic = 0xF30A;
constexpr uint16_t kMaxExtentDepth = 5;
constexpr uint32_t kMaxInitializedExtent = 32768;

struct ExtentHeader {
  uint16_t entries = 0;
  uint16_t max = 0;
  uint16_t depth = 0;
};

struct Extent {
  uint32_t logical = 0;   // first block of the file it maps
  uint64_t physical = 0;  // first block of the volume it lies in
  uint32_t length = 0;    // blocks
  bool uninitialized = false;  // allocated but never written: reads as zeros
};

// A node's header; false unless the magic is there, the entries fit the
// node's own room and the room fits `node`.
bool DecodeExtentHeader(ByteReader node, ExtentHeader& out);
// Entry i of a leaf / of an inner node (no checks beyond the buffer).
Extent LeafExtent(ByteReader node, uint32_t i);
void IndexEntry(ByteReader node, uint32_t i, uint32_t& logical, uint64_t& child);

// Bytes a node block's checksum covers (the header and its room), and the
// checksum stored after them.
size_t ExtentTailOffset(const ExtentHeader& header);
bool ExtentBlockChecksumOk(ByteReader block, const ExtentHeader& header, uint32_t inodeSeed);

// Hands the bytes of a node block: false when it cannot be had.
using ExtentNodeSource = std::function<bool(uint64_t block, std::vector<uint8_t>& out)>;

struct ExtentWalk {
  std::vector<Extent> extents;  // in tree order
  uint32_t nodesRead = 0;
  bool complete = true;  // every node was found and read as a node
};

struct ExtentWalkLimits {
  uint32_t maxNodes = 65536;
  uint64_t blocksInVolume = 0;   // extents outside the volume are not taken (0: no check)
  size_t maxExtents = 1u << 20;
};

// Walks the tree from the inode's root. Nodes that cannot be read or do not
// read as the node their parent promised (magic, depth one below) are passed
// over and the walk is marked incomplete; a node met twice (a loop) is not
// entered again; the walk stops at the limits.
ExtentWalk WalkExtentTree(ByteReader root, const ExtentNodeSource& source, const ExtentWalkLimits& limits);

}  // namespace nuvarin::ext4
