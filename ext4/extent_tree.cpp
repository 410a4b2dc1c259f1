/*
 * Decodes ext4 extent-tree nodes from raw bytes and walks a tree to gather its leaf extents.
 * DecodeExtentHeader checks each node before LeafExtent or IndexEntry read its entries. Walker
 * recurses from the root, fetching each child block through the caller's ExtentNodeSource and
 * expecting a depth one lower at each level. The limits on nodes read, extents kept and volume
 * size bound the walk; a bad node or out-of-range entry clears `complete` and the walk goes on
 * with the rest.
 */
#include "ext4/extent_tree.h"

#include <unordered_set>

#include "ext4/crc32c.h"

namespace nuvarin::ext4 {

bool DecodeExtentHeader(ByteReader node, ExtentHeader& h) {
  h = ExtentHeader{};
  if (node.le16(0) != kExtentMagic) return false;
  h.entries = node.le16(2);
  h.max = node.le16(4);
  h.depth = node.le16(6);
  // The depth cap bounds the recursion, and the room of 12 + max*12 bytes must fit the buffer: the
  // 60-byte root in an inode allows max 4 (12 + 4*12 = 60).
  if (h.depth > kMaxExtentDepth || h.entries > h.max || h.max == 0) return false;
  return 12 + size_t{h.max} * 12 <= node.size();
}

Extent LeafExtent(ByteReader node, uint32_t i) {
  const size_t at = 12 + size_t{i} * 12;
  Extent e;
  e.logical = node.le32(at);
  // A raw length above 32768 marks an uninitialized extent: 32770 gives 2 blocks, uninitialized,
  // while exactly 32768 stays initialized.
  uint32_t len = node.le16(at + 4);
  if (len > kMaxInitializedExtent) {
    e.uninitialized = true;
    len -= kMaxInitializedExtent;
  }
  e.length = len;
  // The physical block is 48 bits: high 16 at +6 and low 32 at +8 here, but low 32 at +4 and high
  // 16 at +8 in an index entry.
  e.physical = (uint64_t{node.le16(at + 6)} << 32) | node.le32(at + 8);
  return e;
}

void IndexEntry(ByteReader node, uint32_t i, uint32_t& logical, uint64_t& child) {
  const size_t at = 12 + size_t{i} * 12;
  logical = node.le32(at);
  child = node.le32(at + 4) | (uint64_t{node.le16(at + 8)} << 32);
}

size_t ExtentTailOffset(const ExtentHeader& h) { return 12 + size_t{h.max} * 12; }

bool ExtentBlockChecksumOk(ByteReader block, const ExtentHeader& h, uint32_t inodeSeed) {
  const size_t tail = ExtentTailOffset(h);
  if (!block.has(tail, 4)) return false;
  // The checksum covers the block from its start up to the tail and is seeded per inode; a block
  // too short to hold it fails.
  return Crc32c(inodeSeed, block.data(), tail) == block.le32(tail);
}

namespace {

struct Walker {
  const ExtentNodeSource& source;
  const ExtentWalkLimits& limits;
  ExtentWalk& out;
  std::unordered_set<uint64_t> visited;

  void Node(ByteReader node, uint16_t expectDepth) {
    ExtentHeader h;
    // Requiring exactly the expected depth keeps a child that claims the same or a deeper depth
    // from recursing without end.
    if (!DecodeExtentHeader(node, h) || h.depth != expectDepth) {
      out.complete = false;
      return;
    }
    if (h.depth == 0) {
      for (uint32_t i = 0; i < h.entries; ++i) {
        if (out.extents.size() >= limits.maxExtents) {
          out.complete = false;
          return;
        }
        Extent e = LeafExtent(node, i);
        if (e.length == 0) continue;
        // Compared against the room left rather than physical + length, so a huge physical value
        // cannot wrap the sum.
        if (limits.blocksInVolume &&
            (e.physical >= limits.blocksInVolume || e.length > limits.blocksInVolume - e.physical)) {
          out.complete = false;
          continue;
        }
        out.extents.push_back(e);
      }
      return;
    }
    for (uint32_t i = 0; i < h.entries; ++i) {
      uint32_t logical;
      uint64_t child;
      IndexEntry(node, i, logical, child);
      // `visited` is keyed by child block, so a loop or a shared child is read only once;
      // nodesRead grows before the read, so failed reads also count toward maxNodes.
      if (out.nodesRead >= limits.maxNodes || !visited.insert(child).second ||
          (limits.blocksInVolume && child >= limits.blocksInVolume)) {
        out.complete = false;
        continue;
      }
      std::vector<uint8_t> bytes;
      ++out.nodesRead;
      if (!source(child, bytes)) {
        out.complete = false;
        continue;
      }
      Node(ByteReader(bytes.data(), bytes.size()), static_cast<uint16_t>(h.depth - 1));
    }
  }
};

}  // namespace

// The root is decoded once here only to learn its depth, which Node then expects of it.
ExtentWalk WalkExtentTree(ByteReader root, const ExtentNodeSource& source, const ExtentWalkLimits& limits) {
  ExtentWalk out;
  ExtentHeader h;
  if (!DecodeExtentHeader(root, h)) {
    out.complete = false;
    return out;
  }
  Walker w{source, limits, out, {}};
  w.Node(root, h.depth);
  return out;
}

}  // namespace nuvarin::ext4
