// libFuzzer target: one inode and the tree of extents it roots. The input
// is the inode (256 bytes), then node blocks of 1 KiB; a node's block number
// picks one of them (modulo their count), so that trees may loop, repeat
// nodes or claim any depth. Inline data and an inline folder are read from
// the inode too.
#include <cstdint>
#include <vector>

#include "ext4/directory_block.h"
#include "ext4/extent_tree.h"
#include "ext4/inline_data.h"
#include "ext4/inode.h"
#include "fuzz/fuzz_support.h"

using namespace nuvarin;
using namespace nuvarin::ext4;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kInode = 256, kNode = 1024;
  if (size < kInode || size > kInode + 64 * kNode) return 0;
  ByteReader raw(data, kInode);
  Inode in;
  if (!DecodeInode(raw, in)) return 0;
  fuzz::Keep(in.modificationTime ^ in.creationTime ^ in.size);
  fuzz::Keep(InodeChecksumOk(raw, kInode, 0x12345678u, 12) ? 1u : 0u);
  const size_t nodes = (size - kInode) / kNode;
  uint32_t reads = 0;
  ExtentWalkLimits limits;
  limits.blocksInVolume = 1u << 24;
  limits.maxNodes = 512;
  ExtentWalk walk = WalkExtentTree(
      ByteReader(in.block, kInodeBlockBytes),
      [&](uint64_t block, std::vector<uint8_t>& out) {
        ++reads;
        if (nodes == 0) return false;
        const uint8_t* node = data + kInode + (block % nodes) * kNode;
        out.assign(node, node + kNode);
        ExtentHeader h;
        if (DecodeExtentHeader(ByteReader(out.data(), out.size()), h))
          fuzz::Keep(ExtentBlockChecksumOk(ByteReader(out.data(), out.size()), h, 7) ? 1u : 0u);
        return true;
      },
      limits);
  fuzz::Check(reads <= limits.maxNodes, "more node reads than the limit");
  for (const Extent& e : walk.extents) {
    fuzz::Check(e.length > 0 && e.physical < limits.blocksInVolume, "an extent outside the volume");
    fuzz::Keep(e.physical + e.logical);
  }
  std::vector<uint8_t> bytes;
  if (ReadInlineData(raw, in, bytes)) {
    fuzz::Check(bytes.size() <= in.size, "inline data longer than the file");
    uint32_t parent = 0;
    std::vector<DirEntry> entries;
    if (ParseInlineDirectory(ByteReader(bytes.data(), bytes.size()), parent, entries)) {
      for (const DirEntry& e : entries) fuzz::Keep(e.inode + e.name.size());
    }
  }
  return 0;
}
