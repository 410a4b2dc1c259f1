// The ext4 structures read from a volume the kernel wrote, against what
// e2fsprogs' own tools (dumpe2fs, debugfs) say of the same image: the
// superblock and group descriptors, the journal's committed transactions,
// a file's tree of extents and a hashed folder's entries. Then the journal
// made hostile: descriptor tags pointing anywhere, a revoke block claiming
// more than it holds.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ext4/crc32c.h"
#include "ext4/deleted_history.h"
#include "ext4/directory_block.h"
#include "ext4/ext4_volume.h"
#include "ext4/fast_ext_recovery.h"
#include "ext4/journal_descriptor.h"
#include "ext4/journal_walk.h"
#include "storage/scan_log_index.h"
#include "tests/ext4/kernel_volume.h"
#include "tests/support/scan_folder.h"

namespace nuvarin::ext4 {
namespace {

using test::KernelVolume;

// A function-local static, so the plain volume is built or taken from the cache once per test
// program, on the first call, and every test here shares that one instance.
const KernelVolume& Plain() {
  static KernelVolume volume("plain");
  return volume;
}

// Appends the quoted image path as the tool's last argument and drops stderr, so the regexes below
// see only what the tool printed to stdout, whatever its exit code.
std::string Tool(const std::string& command, const std::filesystem::path& image) {
  return test::RunCommand(command + " " + test::ShellQuote(image.string()) + " 2>/dev/null").output;
}

// The volume is opened with a pointer to the device, so both live in one object that the test
// keeps for as long as it reads the volume.
struct Opened {
  SectorDevice device;
  Volume volume;
};

// Opens the volume over the whole image, from sector 0 to the device's sector count.
void Open(const std::filesystem::path& image, Opened& o) {
  ASSERT_EQ(OpenImageFile(image, o.device), 0);
  ASSERT_EQ(o.volume.Open(&o.device, 0, o.device.sectorCount, nullptr), 0);
}

// The path is wrapped in double quotes inside the single-quoted debugfs request, so names with
// spaces reach stat as one argument. Returns 0 when no "Inode: N" line is printed.
uint32_t InodeOf(const std::filesystem::path& image, const std::string& path) {
  std::smatch m;
  const std::string stat = Tool("debugfs -R " + test::ShellQuote("stat \"" + path + "\""), image);
  return std::regex_search(stat, m, std::regex("Inode: (\\d+)")) ? std::stoul(m[1]) : 0;
}

TEST(Ext4Structures, SuperblockAndGroupsAsDumpe2fsReadsThem) {
  ASSERT_TRUE(Plain().ok()) << Plain().log();
  Opened o;
  Open(Plain().image(), o);
  const Superblock& sb = o.volume.Super();
  const std::string dump = Tool("dumpe2fs", Plain().image());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dump, m, std::regex("Block count:\\s+(\\d+)")));
  EXPECT_EQ(sb.blocksCount, std::stoull(m[1]));
  ASSERT_TRUE(std::regex_search(dump, m, std::regex("Free blocks:\\s+(\\d+)")));
  EXPECT_EQ(sb.freeBlocks, std::stoull(m[1]));
  // m[1] still holds the free-block count here and through the used-bytes check below, until the
  // inode-size search replaces it. For example, 1000 free blocks of 4096 bytes should give
  // 4,096,000 free bytes.
  EXPECT_EQ(SpaceOf(sb).freeBytes, std::stoull(m[1]) * sb.blockSize);
  // The figures an unmounted volume's listing shows.
  VolumeSpace space;
  ASSERT_EQ(ReadVolumeSpace(o.device, 0, o.device.sectorCount, space), 0);
  EXPECT_EQ(space.totalBytes, sb.blocksCount * sb.blockSize);
  EXPECT_EQ(space.usedBytes, (sb.blocksCount - std::stoull(m[1])) * sb.blockSize);
  ASSERT_TRUE(std::regex_search(dump, m, std::regex("Inode size:\\s+(\\d+)")));
  EXPECT_EQ(sb.inodeSize, std::stoul(m[1]));
  EXPECT_TRUE(sb.Has64Bit());
  EXPECT_TRUE(sb.HasMetadataCsum());
  EXPECT_TRUE(sb.checksumValid);
  // dumpe2fs prints one inode table range per group, in group order, so the n-th match is compared
  // with the n-th group descriptor.
  std::vector<uint64_t> tables;
  std::regex table("Inode table at (\\d+)-");
  for (auto it = std::sregex_iterator(dump.begin(), dump.end(), table); it != std::sregex_iterator(); ++it)
    tables.push_back(std::stoull((*it)[1]));
  ASSERT_EQ(tables.size(), o.volume.Groups().size());
  for (size_t g = 0; g < tables.size(); ++g) EXPECT_EQ(o.volume.Groups()[g].inodeTable, tables[g]) << g;
}

// The journal inode's extent tree is walked with plain block reads, and the log is opened over
// those extents. Its committed transactions are then checked against the commit blocks that
// debugfs logdump reports.
TEST(Ext4Structures, JournalTransactionsAsDebugfsFindsThem) {
  ASSERT_TRUE(Plain().ok()) << Plain().log();
  Opened o;
  Open(Plain().image(), o);
  std::vector<uint8_t> raw;
  Inode journal;
  ASSERT_TRUE(o.volume.ReadInode(o.volume.Super().journalInode, raw));
  ASSERT_TRUE(DecodeInode(ByteReader(raw.data(), raw.size()), journal));
  ExtentWalk walk = WalkExtentTree(
      ByteReader(journal.block, kInodeBlockBytes),
      [&](uint64_t b, std::vector<uint8_t>& out) { return o.volume.ReadBlock(b, out); }, ExtentWalkLimits{});
  JournalLog log;
  ASSERT_TRUE(log.Open(o.volume, walk.extents));
  JournalHistory history;
  ASSERT_EQ(ReadJournalHistory(o.volume, log, JournalLimits{}, history), 0);
  std::set<uint32_t> ours;
  // The commitSeconds keys are counted from the journal superblock's sequence, so adding that
  // sequence gives the numbers logdump prints. For example, key 2 with sequence 40 gives 42.
  for (const auto& [order, seconds] : history.commitSeconds)
    ours.insert(static_cast<uint32_t>(order + history.superblock.sequence));
  std::set<uint32_t> theirs;
  const std::string dump = Tool("debugfs -R 'logdump -O'", Plain().image());
  std::regex commit("Found expected sequence (\\d+), type 2 \\(commit block\\)");
  for (auto it = std::sregex_iterator(dump.begin(), dump.end(), commit); it != std::sregex_iterator(); ++it)
    theirs.insert(std::stoul((*it)[1]));
  // Fewer than three commits would make the comparison too weak to mean much, so the first 500
  // characters of the dump are printed to show why.
  ASSERT_GE(theirs.size(), 3u) << dump.substr(0, 500);
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(history.badCopies, 0u);
  EXPECT_EQ(history.superblock.start, 0u);  // unmounted cleanly
  EXPECT_TRUE(history.superblock.HasCsumV3());
}

TEST(Ext4Structures, ExtentsAndHashedFolderAsDebugfsListsThem) {
  ASSERT_TRUE(Plain().ok()) << Plain().log();
  Opened o;
  Open(Plain().image(), o);
  const uint32_t ino = InodeOf(Plain().image(), "grown/alpha.bin");
  ASSERT_NE(ino, 0u);
  std::vector<uint8_t> raw;
  Inode in;
  ASSERT_TRUE(o.volume.ReadInode(ino, raw));
  ASSERT_TRUE(DecodeInode(ByteReader(raw.data(), raw.size()), in));
  // The inode checksum is checked over a 256-byte inode. Its seed mixes the volume seed with the
  // inode number, and the extent-block seed also mixes in the generation.
  EXPECT_TRUE(InodeChecksumOk(ByteReader(raw.data(), raw.size()), 256, o.volume.Super().checksumSeed, ino));
  const uint32_t seed = InodeChecksumSeed(o.volume.Super().checksumSeed, ino, in.generation);
  // The reader rejects any node block whose header does not decode or whose checksum fails. A
  // complete walk therefore means every node block passed.
  ExtentWalk walk = WalkExtentTree(
      ByteReader(in.block, kInodeBlockBytes),
      [&](uint64_t b, std::vector<uint8_t>& out) {
        ExtentHeader h;
        return o.volume.ReadBlock(b, out) && DecodeExtentHeader(ByteReader(out.data(), out.size()), h) &&
               ExtentBlockChecksumOk(ByteReader(out.data(), out.size()), h, seed);
      },
      ExtentWalkLimits{});
  EXPECT_TRUE(walk.complete);
  // debugfs "ex": the leaves are the lines of the deepest level.
  std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> theirs, ours;
  std::istringstream lines(Tool("debugfs -R 'ex grown/alpha.bin'", Plain().image()));
  // Matches debugfs "ex" lines of the form "level/max entries logical-range physical-range
  // length". The m[1] == m[2] test keeps only the deepest level, the leaves, and their logical
  // start, physical start and length are kept in order.
  std::regex leaf("^\\s*(\\d+)/\\s*(\\d+)\\s+\\d+/\\s*\\d+\\s+(\\d+)\\s*-\\s*\\d+\\s+(\\d+)\\s*-\\s*\\d+\\s+(\\d+)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, leaf) && m[1] == m[2])
      theirs.emplace_back(std::stoull(m[3]), std::stoull(m[4]), std::stoull(m[5]));
  }
  for (const Extent& e : walk.extents) ours.emplace_back(e.logical, e.physical, e.length);
  // Five or more leaves cannot fit in the inode's own extent slots, so at least one node block was
  // read and checksummed on the way.
  ASSERT_GE(theirs.size(), 5u);
  EXPECT_EQ(ours, theirs);

  // The hashed folder: every name in its leaf blocks, none from its index.
  const uint32_t big = InodeOf(Plain().image(), "big");
  Inode folder;
  ASSERT_TRUE(o.volume.ReadInode(big, raw));
  ASSERT_TRUE(DecodeInode(ByteReader(raw.data(), raw.size()), folder));
  EXPECT_TRUE(folder.flags & kInodeFlagIndex);
  const uint32_t folderSeed = InodeChecksumSeed(o.volume.Super().checksumSeed, big, folder.generation);
  // The folder's blocks are read without checksum checks during the walk. Each block is parsed,
  // index nodes are counted and skipped, and only leaf blocks supply names and have their
  // checksums checked.
  ExtentWalk blocks = WalkExtentTree(
      ByteReader(folder.block, kInodeBlockBytes),
      [&](uint64_t b, std::vector<uint8_t>& out) { return o.volume.ReadBlock(b, out); }, ExtentWalkLimits{});
  std::set<std::string> names;
  size_t indexBlocks = 0;
  for (const Extent& e : blocks.extents) {
    for (uint32_t i = 0; i < e.length; ++i) {
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(o.volume.ReadBlock(e.physical + i, bytes));
      DirBlock d;
      ASSERT_TRUE(ParseDirectoryBlock(ByteReader(bytes.data(), bytes.size()), false, d));
      if (d.indexNode) {
        ++indexBlocks;
        continue;
      }
      EXPECT_TRUE(DirectoryBlockChecksumOk(ByteReader(bytes.data(), bytes.size()), folderSeed));
      for (const DirEntry& entry : d.entries) names.insert(entry.name);
    }
  }
  EXPECT_GE(indexBlocks, 1u);
  std::istringstream listing(Tool("debugfs -R 'ls -p big'", Plain().image()));
  std::set<std::string> listed;
  // Each line starts with "/", so the fields split as, for example, "", "12", "100644", "0", "0",
  // "x.txt", "10", and the name is f[5].
  for (std::string line; std::getline(listing, line);) {
    // /inode/mode/uid/gid/name/size/
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '/');) f.push_back(part);
    // "." and ".." sit in the index root, which holds no other entries;
    // debugfs shows the empty entry of an index node without a name.
    if (f.size() >= 6 && !f[5].empty() && f[5] != "." && f[5] != "..") listed.insert(f[5]);
  }
  // Both sides are sets, so the order of entries and any repeated names do not affect the
  // comparison.
  EXPECT_EQ(names, listed);
  EXPECT_EQ(names.size(), 2700u);  // 3,000 entries less the 300 removed
}

// Rewrites every descriptor block of the journal with `change` applied to
// each tag, and puts the descriptor's checksum right again, so that the
// damage gets past the checksum.
void ForgeDescriptors(const std::filesystem::path& image, uint64_t newTarget) {
  // The journal must be one extent. That lets the image's bytes be addressed as the journal's
  // first block plus b times the block size.
  Opened o;
  Open(image, o);
  std::vector<uint8_t> raw;
  Inode journal;
  ASSERT_TRUE(o.volume.ReadInode(o.volume.Super().journalInode, raw));
  ASSERT_TRUE(DecodeInode(ByteReader(raw.data(), raw.size()), journal));
  ExtentWalk walk = WalkExtentTree(
      ByteReader(journal.block, kInodeBlockBytes),
      [&](uint64_t b, std::vector<uint8_t>& out) { return o.volume.ReadBlock(b, out); }, ExtentWalkLimits{});
  ASSERT_EQ(walk.extents.size(), 1u);
  const uint32_t bs = o.volume.BlockSize();
  std::vector<uint8_t> bytes = test::ReadFile(image);
  uint8_t* first = bytes.data() + walk.extents[0].physical * bs;
  JournalSuperblock j;
  ASSERT_TRUE(DecodeJournalSuperblock(ByteReader(first, bs), bs, j));
  size_t forged = 0;
  // Only blocks with the journal magic and the descriptor type in their first two big-endian words
  // are changed. Data, commit and revoke blocks are left as they are.
  for (uint64_t b = j.first; b < j.maxLength; ++b) {
    uint8_t* block = first + b * bs;
    ByteReader r(block, bs);
    if (r.be32(0) != kJournalMagic || r.be32(4) != kJournalDescriptor) continue;
    // Tags start after the 12-byte header, each 16 bytes long. The loop stops short of the 4-byte
    // tail that holds the checksum.
    for (size_t at = 12; at + 16 <= bs - 4; at += 16) {
      const uint32_t flags = r.be32(at + 4);
      // Writes the target big-endian into the tag's low word and fills the high word with 0xFF.
      // For example, 0xFFFFFFF0 becomes FF FF FF F0, and the full target lies far past any block
      // of the volume.
      block[at] = static_cast<uint8_t>(newTarget >> 24);
      block[at + 1] = static_cast<uint8_t>(newTarget >> 16);
      block[at + 2] = static_cast<uint8_t>(newTarget >> 8);
      block[at + 3] = static_cast<uint8_t>(newTarget);
      block[at + 8] = block[at + 9] = block[at + 10] = block[at + 11] = 0xFF;  // high word
      if (flags & kTagLast) break;
      // A tag without the same-UUID flag is followed by a 16-byte UUID, which this extra step
      // skips.
      if (!(flags & kTagSameUuid)) at += 16;
    }
    const uint8_t zeros[4] = {};
    // CRC32C, seeded with the journal's checksum seed, runs over the block without its tail and
    // then over four zero bytes in the tail's place. The result is stored big-endian, after the
    // tags were changed, so it matches the forged contents.
    const uint32_t crc = Crc32c(Crc32c(j.checksumSeed, block, bs - 4), zeros, 4);
    for (int i = 0; i < 4; ++i) block[bs - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    ++forged;
  }
  // At least three descriptors must be rewritten before the whole image is written back in one
  // piece.
  ASSERT_GE(forged, 3u);
  test::WriteFile(image, bytes);
}

TEST(Ext4HostileJournal, TagsPointingAnywhereCostOnlyTheirCopies) {
  ASSERT_TRUE(Plain().ok()) << Plain().log();
  test::TempDir dir("ext4-forged");
  const std::filesystem::path image = dir / "forged.img";
  // A copy is forged, so the cached image that other tests read stays as the script built it.
  std::filesystem::copy_file(Plain().image(), image);
  ForgeDescriptors(image, 0xFFFFFFF0u);
  CFastExtRecovery engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenImage(image, 1), 0);
  // Opening the log still succeeds. Only the copies the forged tags name are dropped, counted as
  // bad, with none kept.
  EXPECT_EQ(engine.OpenLog(nullptr), 0);
  EXPECT_TRUE(engine.Stats().journalRead);
  EXPECT_GT(engine.Stats().badCopies, 0u);
  EXPECT_EQ(engine.Stats().copies, 0u);
  // Nothing the journal held is left to name or place anything: no finding at all.
  EXPECT_EQ(engine.GetItemCount(), 0u);
}

}  // namespace
}  // namespace nuvarin::ext4
