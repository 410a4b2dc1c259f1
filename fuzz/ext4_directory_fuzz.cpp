// libFuzzer target: a folder block. The input is the block (cut or padded
// to the next size a block can have, 1 KiB to 64 KiB); it is read with and
// without the search of the entries' slack, and its checksum tail checked.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ext4/directory_block.h"
#include "fuzz/fuzz_support.h"

using namespace nuvarin;
using namespace nuvarin::ext4;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  size_t blockSize = 1024;
  while (blockSize < size) blockSize *= 2;
  std::vector<uint8_t> block(blockSize, 0);
  std::memcpy(block.data(), data, size);
  ByteReader r(block.data(), block.size());
  for (bool slack : {false, true}) {
    DirBlock d;
    if (!ParseDirectoryBlock(r, slack, d)) continue;
    for (const DirEntry& e : d.entries) {
      fuzz::Check(e.offset + 8 + e.name.size() <= blockSize, "an entry past its block");
      fuzz::Check(!e.name.empty() && e.name.find('/') == std::string::npos, "a name no folder can hold");
      fuzz::Check(slack || !e.hidden, "a hidden entry without the slack search");
      fuzz::Keep(e.inode);
    }
  }
  fuzz::Keep(DirectoryBlockChecksumOk(r, 0xDEADBEEF) ? 1u : 0u);
  return 0;
}
