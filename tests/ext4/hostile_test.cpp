// The ext4 decoders on bytes made to hurt: extent trees that loop or claim
// depths they do not have, counts beyond their room, directory entries that
// run past their block, a companion file cut short. Also the checksum
// helpers the scan leans on, and the content guess of nameless files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "ext4/content_kind.h"
#include "ext4/crc32c.h"
#include "ext4/directory_block.h"
#include "ext4/extent_tree.h"
#include "ext4/run_store.h"

namespace nuvarin::ext4 {
namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A node of `bytes` bytes: header, then `entries` entries from `fill`.
std::vector<uint8_t> Node(size_t bytes, uint16_t entries, uint16_t max, uint16_t depth) {
  std::vector<uint8_t> b(bytes, 0);
  Put16(b, 0, kExtentMagic);
  Put16(b, 2, entries);
  Put16(b, 4, max);
  Put16(b, 6, depth);
  return b;
}
void Index(std::vector<uint8_t>& b, uint32_t i, uint32_t logical, uint32_t child) {
  Put32(b, 12 + i * 12, logical);
  Put32(b, 16 + i * 12, child);
}
void Leaf(std::vector<uint8_t>& b, uint32_t i, uint32_t logical, uint16_t length, uint32_t physical) {
  Put32(b, 12 + i * 12, logical);
  Put16(b, 16 + i * 12, length);
  Put32(b, 20 + i * 12, physical);
}

TEST(Crc32c, StandardVectorAndSeedsSolvedBack) {
  const char* text = "123456789";
  EXPECT_EQ(~Crc32c(~0u, text, 9), 0xE3069283u);
  std::mt19937 rng(7);
  for (size_t length : {12u, 1012u, 4084u}) {
    Crc32cSeedSolver solver(length);
    std::vector<uint8_t> data(length);
    for (auto& c : data) c = static_cast<uint8_t>(rng());
    for (int k = 0; k < 5; ++k) {
      const uint32_t seed = rng();
      EXPECT_EQ(solver.Solve(data.data(), Crc32c(seed, data.data(), length)), seed) << length;
    }
  }
}

struct TreeCase {
  const char* name;
  std::vector<uint8_t> root;
  std::map<uint64_t, std::vector<uint8_t>> blocks;
  size_t extents;
  bool complete;
};

TEST(ExtentTree, HostileTreesEndAndSayTheyAreIncomplete) {
  std::vector<TreeCase> cases;
  {
    // A node whose only child is itself.
    TreeCase c{"loop", Node(60, 1, 4, 1), {}, 0, false};
    Index(c.root, 0, 0, 100);
    auto self = Node(4096, 1, 340, 1);  // claims depth 1 again: not the depth its parent promised
    Index(self, 0, 0, 100);
    c.blocks[100] = self;
    cases.push_back(c);
  }
  {
    // Depth 5 all the way down: every child claims the depth of its parent.
    TreeCase c{"depth bomb", Node(60, 4, 4, 5), {}, 0, false};
    for (uint32_t i = 0; i < 4; ++i) Index(c.root, i, i * 1000, 200 + i);
    for (uint32_t i = 0; i < 4; ++i) {
      auto n = Node(4096, 340, 340, 5);
      for (uint32_t k = 0; k < 340; ++k) Index(n, k, k, 200 + (k % 4));
      c.blocks[200 + i] = n;
    }
    cases.push_back(c);
  }
  {
    // Two index entries pointing at one leaf: the second is not entered again.
    TreeCase c{"shared leaf", Node(60, 2, 4, 1), {}, 1, false};
    Index(c.root, 0, 0, 300);
    Index(c.root, 1, 10, 300);
    auto leaf = Node(4096, 1, 340, 0);
    Leaf(leaf, 0, 0, 8, 5000);
    c.blocks[300] = leaf;
    cases.push_back(c);
  }
  {
    // Entries beyond the node's room, and room beyond the node.
    TreeCase c{"count past room", Node(60, 9, 4, 0), {}, 0, false};
    cases.push_back(c);
    TreeCase d{"room past node", Node(60, 1, 200, 0), {}, 0, false};
    cases.push_back(d);
  }
  {
    // Extents outside the volume are dropped; the rest kept.
    TreeCase c{"outside the volume", Node(60, 3, 4, 0), {}, 1, false};
    Leaf(c.root, 0, 0, 4, 1000);
    Leaf(c.root, 1, 4, 4, 0xFFFFFFF0u);
    Leaf(c.root, 2, 8, 0, 2000);  // empty: passed over
    cases.push_back(c);
  }
  for (const TreeCase& c : cases) {
    uint32_t reads = 0;
    ExtentWalkLimits limits;
    limits.blocksInVolume = 1u << 20;
    limits.maxNodes = 1000;
    ExtentWalk walk = WalkExtentTree(
        ByteReader(c.root.data(), c.root.size()),
        [&](uint64_t block, std::vector<uint8_t>& out) {
          ++reads;
          auto it = c.blocks.find(block);
          if (it == c.blocks.end()) return false;
          out = it->second;
          return true;
        },
        limits);
    EXPECT_EQ(walk.extents.size(), c.extents) << c.name;
    EXPECT_EQ(walk.complete, c.complete) << c.name;
    EXPECT_LE(reads, 8u) << c.name;
  }
}

std::vector<uint8_t> Entry(uint32_t inode, uint16_t rec, const std::string& name, uint8_t type = 1) {
  std::vector<uint8_t> e(std::max<size_t>(rec, 8 + name.size()), 0);
  Put32(e, 0, inode);
  Put16(e, 4, rec);
  e[6] = static_cast<uint8_t>(name.size());
  e[7] = type;
  std::memcpy(e.data() + 8, name.data(), name.size());
  return e;
}

TEST(DirectoryBlock, SlackHidesRemovedEntriesAndBadChainsAreRefused) {
  // "." and "..", then "kept.txt" grown over the removed "gone.txt" (as a
  // kernel that does not wipe removed entries leaves it), to the block's end.
  std::vector<uint8_t> b;
  for (auto e : {Entry(2, 12, ".", 2), Entry(2, 12, "..", 2)}) b.insert(b.end(), e.begin(), e.end());
  auto kept = Entry(12, 1024 - 24, "kept.txt");
  auto gone = Entry(13, 1024 - 24 - 16, "gone.txt");
  std::memcpy(kept.data() + 16, gone.data(), 16);
  b.insert(b.end(), kept.begin(), kept.end());
  DirBlock d;
  ASSERT_TRUE(ParseDirectoryBlock(ByteReader(b.data(), b.size()), true, d));
  ASSERT_EQ(d.entries.size(), 4u);
  EXPECT_EQ(d.entries[3].name, "gone.txt");
  EXPECT_EQ(d.entries[3].inode, 13u);
  EXPECT_TRUE(d.entries[3].hidden);
  EXPECT_FALSE(d.entries[2].hidden);

  struct Bad {
    const char* name;
    size_t at;
    std::vector<uint8_t> bytes;
  };
  const Bad bad[] = {
      {"record past the block", 24, Entry(12, 2000, "x")},
      {"record shorter than its name", 24, Entry(12, 12, "a-much-longer-name")},
      {"slash in a name", 24, Entry(12, 1000, "a/b")},
  };
  for (const Bad& c : bad) {
    std::vector<uint8_t> block = b;
    std::memcpy(block.data() + c.at, c.bytes.data(), std::min(c.bytes.size(), block.size() - c.at));
    EXPECT_FALSE(ParseDirectoryBlock(ByteReader(block.data(), block.size()), true, d)) << c.name;
  }
}

TEST(RunStore, CutAndForgedFilesLoadWhatReads) {
  RunStore store;
  RunEntry e;
  e.flags = kRunDoubt;
  e.extents.push_back({0, 1234, 10, false});
  e.extents.push_back({10, 99999999999ull, 3, true});
  store.Put(7, e);
  RunEntry inlineEntry;
  inlineEntry.flags = kRunInline;
  inlineEntry.inlineData = {1, 2, 3};
  store.Put(9, inlineEntry);
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("runs-" + std::to_string(getpid()));
  ASSERT_EQ(store.Save(file), 0);
  RunStore back;
  ASSERT_TRUE(back.Load(file));
  ASSERT_NE(back.Find(7), nullptr);
  EXPECT_EQ(back.Find(7)->extents[1].physical, 99999999999ull);
  EXPECT_TRUE(back.Find(7)->extents[1].uninitialized);
  EXPECT_EQ(back.Find(9)->inlineData.size(), 3u);
  std::vector<uint8_t> bytes(std::filesystem::file_size(file));
  FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  std::filesystem::remove(file);
  // Every cut keeps the records before it and never reads past the end.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    RunStore part;
    part.LoadBytes(bytes.data(), cut);
    EXPECT_LE(part.Size(), 2u);
  }
  // A record that claims a million extents in a few bytes ends the load.
  std::vector<uint8_t> forged(bytes.begin(), bytes.begin() + 8);
  forged.resize(8 + 16, 0);
  Put32(forged, 16, 1u << 20);
  RunStore none;
  EXPECT_TRUE(none.LoadBytes(forged.data(), forged.size()));
  EXPECT_EQ(none.Size(), 0u);
}

TEST(ContentKind, NamelessFilesGetAKindOnlyFromWhatTheyHold) {
  std::mt19937 rng(3);
  std::vector<uint8_t> noise(6300);
  for (auto& c : noise) c = static_cast<uint8_t>(rng());
  EXPECT_EQ(ExtensionOfContent(noise), "");
  std::string text;
  while (text.size() < 3000) text += "the quarterly report and the minutes of the meeting\n";
  EXPECT_EQ(ExtensionOfContent(std::vector<uint8_t>(text.begin(), text.end())), "txt");
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  png.resize(600, 0);
  EXPECT_EQ(ContentAgrees(png, "txt"), 0u);
  EXPECT_EQ(ContentAgrees(std::vector<uint8_t>(text.begin(), text.end()), "txt"), 1u);
}

}  // namespace
}  // namespace nuvarin::ext4
