// The rescue map: reading and writing the mapfile text that ddrescue and
// ddrescuelog use (checked with ddrescuelog itself), malformed maps, and the
// block arithmetic against a sector-by-sector model.
#include "disks/rescue_map.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/test_support.h"

using namespace nuvarin;

namespace nuvarin {
// Lets gtest print a MapBlock in failure messages as {pos, size, 'status'}, with the status cast
// to char and shown in quotes.
void PrintTo(const MapBlock& b, std::ostream* out) {
  *out << "{" << b.pos << ", " << b.size << ", '" << static_cast<char>(b.status) << "'}";
}
}  // namespace nuvarin

namespace {

// A map as ddrescue 1.27 writes it while scraping a floppy.
constexpr const char kDdrescueMap[] =
    "# Mapfile. Created by GNU ddrescue version 1.27\n"
    "# Command line: ddrescue -d -c18 /dev/fd0 fdimage mapfile\n"
    "# Start time:   2015-07-21 09:37:44\n"
    "# Current time: 2015-07-21 09:38:19\n"
    "# Copying non-tried blocks... Pass 1 (forwards)\n"
    "# current_pos  current_status  current_pass\n"
    "0x00120000     ?               1\n"
    "#      pos        size  status\n"
    "0x00000000  0x00117000  +\n"
    "0x00117000  0x00000200  -\n"
    "0x00117200  0x00001000  /\n"
    "0x00118200  0x00007E00  *\n"
    "0x00120000  0x00048000  ?\n";

// The blocks kDdrescueMap lists, each starting where the previous one ends: for example 0x117000 +
// 0x200 gives 0x117200. The last block ends at 0x120000 + 0x48000 = 0x168000, the Extent checked
// below.
std::vector<MapBlock> ExampleBlocks() {
  return {{0, 0x117000, BlockStatus::kFinished},
          {0x117000, 0x200, BlockStatus::kBadSector},
          {0x117200, 0x1000, BlockStatus::kNonScraped},
          {0x118200, 0x7E00, BlockStatus::kNonTrimmed},
          {0x120000, 0x48000, BlockStatus::kNonTried}};
}

TEST(RescueMap, ReadsDdrescueMapAndWritesOneDdrescuelogReadsTheSame) {
  RescueMap map;
  std::string error;
  ASSERT_TRUE(map.Parse(kDdrescueMap, error)) << error;
  EXPECT_EQ(map.Blocks(), ExampleBlocks());
  // Position, phase and pass come from the line under "# current_pos", not from the block lines;
  // its '?' gives kCopying.
  EXPECT_EQ(map.currentPos, 0x120000u);
  EXPECT_EQ(map.currentPhase, RescuePhase::kCopying);
  EXPECT_EQ(map.currentPass, 1);
  EXPECT_EQ(map.Extent(), 0x168000u);

  // Parsing Format's text again must give back the same blocks and position.
  const std::string ours = map.Format({"Mapfile. Created by a test", "Copying non-tried blocks..."});
  RescueMap again;
  ASSERT_TRUE(again.Parse(ours, error)) << error;
  EXPECT_EQ(again.Blocks(), ExampleBlocks());
  EXPECT_EQ(again.currentPos, map.currentPos);

  // Everything from here on needs ddrescuelog; the round trip above has already been checked by
  // the time the test is skipped.
  if (!test::HaveTool("ddrescuelog")) GTEST_SKIP() << "ddrescuelog (gddrescue) is not installed";
  test::TempDir dir("rescue-map");
  // The size leaves out the array's terminating NUL.
  test::WriteFile(dir / "theirs.map", kDdrescueMap, sizeof kDdrescueMap - 1);
  test::WriteFile(dir / "ours.map", ours.data(), ours.size());
  // Both maps must give identical output from ddrescuelog -t, so ddrescuelog reads ours exactly as
  // it reads ddrescue's own.
  auto ours_t = test::RunCommand("ddrescuelog -t " + (dir / "ours.map").string());
  auto theirs_t = test::RunCommand("ddrescuelog -t " + (dir / "theirs.map").string());
  ASSERT_EQ(ours_t.exitCode, 0) << ours_t.output;
  EXPECT_EQ(ours_t.output, theirs_t.output);
  auto compare = test::RunCommand("ddrescuelog -p " + (dir / "theirs.map").string() + " " +
                                  (dir / "ours.map").string());
  EXPECT_EQ(compare.exitCode, 0) << compare.output;
  // The only bad-sector block is 512 bytes at 0x117000, so the list holds one sector number:
  // 0x117000 / 512 = 2232.
  auto bad = test::RunCommand("ddrescuelog -b512 -l- " + (dir / "ours.map").string());
  EXPECT_EQ(bad.output, std::to_string(0x117000 / 512) + "\n");
}

TEST(RescueMap, AcceptsEveryNumberFormAndOlderMapsWithoutPass) {
  RescueMap map;
  std::string error;
  // Decimal, octal and hexadecimal; a status line without a pass (older
  // versions); comments after blanks; blank lines; CR LF line ends.
  ASSERT_TRUE(map.Parse("# x\r\n\r\n4096 *   # trimming\r\n0 010 +\r\n8 0x8 -\r\n16 4080 ?\r\n", error)) << error;
  // The status line "4096 *" has no pass, so the pass defaults to 1.
  EXPECT_EQ(map.currentPass, 1);
  EXPECT_EQ(map.currentPhase, RescuePhase::kTrimming);
  // Octal 010 is 8 and 0x8 is 8, so the blocks end at 16 + 4080 = 4096.
  EXPECT_EQ(map.Blocks(), (std::vector<MapBlock>{{0, 8, BlockStatus::kFinished},
                                                 {8, 8, BlockStatus::kBadSector},
                                                 {16, 4080, BlockStatus::kNonTried}}));
  // Only comments: an empty map.
  ASSERT_TRUE(map.Parse("# nothing yet\n", error));
  // Reusing the map also shows that Parse replaces the blocks from the earlier text.
  EXPECT_TRUE(map.Empty());
}

TEST(RescueMap, RefusesMalformedMapsSayingWhichLine) {
  struct Case {
    const char* name;
    const char* text;
    const char* line;
  } cases[] = {
      {"status line with a block status", "0 x 1\n0 512 +\n", "line 1"},
      {"status line without status", "0\n", "line 1"},
      {"pass that is not a number", "0 ? one\n", "line 1"},
      {"pass zero", "0 ? 0\n", "line 1"},
      {"negative position", "-1 ? 1\n", "line 1"},
      {"unknown block status", "0 ? 1\n0 512 x\n", "line 2"},
      {"block without status", "0 ? 1\n0 512\n", "line 2"},
      {"block with text for a size", "0 ? 1\n0 lots +\n", "line 2"},
      {"gap between blocks", "0 ? 1\n0 512 +\n1024 512 -\n", "line 3"},
      {"overlapping blocks", "0 ? 1\n0 512 +\n256 512 -\n", "line 3"},
      {"block past the largest position", "0 ? 1\n0 0xFFFFFFFFFFFFFE00 +\n0xFFFFFFFFFFFFFE00 0x400 -\n",
       "line 3"},
      {"number too large", "0 ? 1\n0 0x1FFFFFFFFFFFFFFFF +\n", "line 2"},
  };
  // Each case must fail with an error naming the offending line and leave the map empty. In the
  // overflow case the second block would end past 2^64.
  for (const Case& c : cases) {
    RescueMap map;
    std::string error;
    EXPECT_FALSE(map.Parse(c.text, error)) << c.name;
    EXPECT_NE(error.find(c.line), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(map.Empty()) << c.name;
  }
}

// Random changes against a model that keeps one status per unit: the blocks,
// the searches and the totals must agree with the model after every change.
TEST(RescueMap, BlocksSearchesAndTotalsAgreeWithASectorModel) {
  // Positions go up to 319 and sizes up to 39, so some Set calls reach past the map's end and some
  // have size 0. The model is clipped at kUnits.
  constexpr uint64_t kUnits = 300;
  const BlockStatus kinds[] = {BlockStatus::kNonTried, BlockStatus::kNonTrimmed, BlockStatus::kNonScraped,
                               BlockStatus::kBadSector, BlockStatus::kFinished};
  // A fixed seed makes any failing round repeat the same way.
  std::mt19937 rng(5);
  RescueMap map;
  map.Reset(kUnits);
  // The model starts with every unit non-tried, matching what Reset(kUnits) must produce.
  std::vector<BlockStatus> model(kUnits, BlockStatus::kNonTried);
  for (int round = 0; round < 3000; ++round) {
    const uint64_t pos = rng() % (kUnits + 20);
    const uint64_t size = rng() % 40;
    const BlockStatus s = kinds[rng() % 5];
    map.Set(pos, size, s);
    for (uint64_t u = pos; u < pos + size && u < kUnits; ++u) model[u] = s;

    // Blocks: contiguous, neighbours differ, and match the model.
    auto blocks = map.Blocks();
    uint64_t at = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_EQ(blocks[i].pos, at) << "round " << round;
      ASSERT_GT(blocks[i].size, 0u);
      // Equal neighbours would mean Set left a run split instead of merging it.
      if (i > 0) ASSERT_NE(blocks[i].status, blocks[i - 1].status) << "round " << round;
      for (uint64_t u = at; u < at + blocks[i].size; ++u) ASSERT_EQ(model[u], blocks[i].status) << "unit " << u;
      at += blocks[i].size;
    }
    // The blocks must cover exactly kUnits, so a Set past the end never grows the map.
    ASSERT_EQ(at, kUnits);

    // from lies in [0, 299] and to in [from, 300]; to == from gives an empty range, where nothing
    // may be found.
    const uint64_t from = rng() % kUnits, to = from + rng() % (kUnits - from + 1);
    const BlockStatus q = kinds[rng() % 5];
    // The model's first and last run of q within [from, to).
    uint64_t fb = to, fe = to, lb = from, le = from;
    // fb is the first unit of q and fe is one past the end of that run. With q at units 5 and 6 in
    // [0, 10): fb = 5, and at u = 6 the next unit differs, so fe = 7.
    for (uint64_t u = from; u < to; ++u) {
      if (model[u] != q) continue;
      if (fb == to) fb = u;
      if (fb != to && fe == to && (u + 1 == to || model[u + 1] != q)) fe = u + 1;
    }
    // Scanning down from to - 1: le is one past the last q unit and lb is where that run starts. A
    // run cut by from starts at from.
    for (uint64_t u = to; u > from; --u) {
      if (model[u - 1] != q) continue;
      if (le == from) le = u;
      if (le != from && (u - 1 == from || model[u - 2] != q)) {
        lb = u - 1;
        break;
      }
    }
    uint64_t b = 0, e = 0;
    const bool found = map.FindForward(q, from, to, b, e);
    // fb still equal to to means the model holds no q in the range.
    ASSERT_EQ(found, fb != to) << "round " << round;
    if (found) {
      EXPECT_EQ(b, fb);
      EXPECT_EQ(e, fe);
    }
    // FindBackward takes the range with its upper end first.
    const bool foundBack = map.FindBackward(q, to, from, b, e);
    ASSERT_EQ(foundBack, le != from) << "round " << round;
    if (foundBack) {
      EXPECT_EQ(b, lb);
      EXPECT_EQ(e, le);
    }
    // One unit is one byte here. A run counts as one area, and a run cut off by from still counts
    // once.
    StatusTotal expected;
    for (uint64_t u = from; u < to; ++u) {
      if (model[u] != q) continue;
      ++expected.bytes;
      if (u == from || model[u - 1] != q) ++expected.areas;
    }
    StatusTotal total = map.Total(q, from, to);
    EXPECT_EQ(total.bytes, expected.bytes);
    EXPECT_EQ(total.areas, expected.areas);
  }
}

// "0 + 1" is the status line; the blocks cover only [1024, 2048), so Begin is 1024.
TEST(RescueMap, CoverFillsBothEndsAsNonTried) {
  RescueMap map;
  std::string error;
  ASSERT_TRUE(map.Parse("0 + 1\n1024 512 +\n1536 512 ?\n", error)) << error;
  EXPECT_EQ(map.Begin(), 1024u);
  // Cover adds [0, 1024) as non-tried. It also adds [2048, 4096), which joins the '?' block at
  // 1536 into one of 4096 - 1536 = 2560 bytes.
  map.Cover(4096);
  EXPECT_EQ(map.Blocks(), (std::vector<MapBlock>{{0, 1024, BlockStatus::kNonTried},
                                                 {1024, 512, BlockStatus::kFinished},
                                                 {1536, 2560, BlockStatus::kNonTried}}));
}

}  // namespace
