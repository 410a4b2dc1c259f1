// The one walk over directory entries that both FAT engines use.
#include <gtest/gtest.h>

#include <vector>

#include "fat/entry_walk.h"
#include "tests/fat/entry_builder.h"

namespace nuvarin {
namespace {

using test::Concat;
using test::RawEntry;

struct Seen {
  WalkedEntry::Kind kind;
  std::string name;
  uint32_t cluster;
  size_t offset;
  bool deleted;
  bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{kind " << static_cast<int>(s.kind) << ", \"" << s.name << "\", cluster " << s.cluster << ", at " << s.offset
      << (s.deleted ? ", deleted}" : "}");
}

std::vector<Seen> Walk(EntryWalk& walk) {
  std::vector<Seen> out;
  for (WalkedEntry w; walk.Next(w);) out.push_back({w.kind, w.name, w.firstCluster, w.offset, w.deleted});
  return out;
}

using K = WalkedEntry::Kind;

// ".." alone fails the plausibility test (a "." in its name); "." passes as
// the first of a pair.
TEST(EntryWalk, DotsFoldersFilesAndLongNamesInOrder) {
  RawEntry dot = RawEntry::Short(".", 0x10, 0x00012345, 0);
  RawEntry dotdot = RawEntry::Short("..", 0x10, 7, 0);
  dotdot.b = dot.b;  // same times as "."
  dotdot.b[1] = '.';
  dotdot.SetLe16(20, 0).SetLe16(26, 7);
  RawEntry file = RawEntry::Short("HOLIDA~1JPG", 0x20, 0x00020009, 1234);
  const uint8_t sum = RawEntry::Checksum(file);
  RawEntry gone = RawEntry::Short("\xE5OTES   TXT", 0x20, 40, 10);
  RawEntry label = RawEntry::Short("MYDISK     ", 0x08, 0, 0);
  RawEntry folder = RawEntry::Short("PHOTOS  EXT", 0x10, 0x00010005, 0);
  std::vector<uint8_t> buffer =
      Concat({dot, dotdot, RawEntry::Long(0x42, u".jpg", sum), RawEntry::Long(0x01, u"Holiday Photo", sum), file,
              label, gone, folder},
             512);
  for (bool fat32 : {true, false}) {
    SCOPED_TRACE(fat32);
    EntryWalk walk(buffer.data(), buffer.size(), fat32);
    auto high = [&](uint32_t cluster) { return fat32 ? cluster : cluster & 0xFFFF; };
    std::vector<Seen> want = {{K::kDot, "", high(0x00012345), 0, false},
                              {K::kFile, "Holiday Photo.jpg", high(0x00020009), 128, false},
                              {K::kFile, "!otes.txt", 40, 192, true},
                              {K::kFolder, "photos", high(0x00010005), 224, false}};
    EXPECT_EQ(Walk(walk), want);
    EXPECT_TRUE(walk.Ended());  // the zero padding is the end mark
    EXPECT_FALSE(walk.OpenChainAtEnd());
  }
}

TEST(EntryWalk, ImplausibleEntriesDropTheGatheredParts) {
  RawEntry file = RawEntry::Short("REPORT~1TXT", 0x20, 9, 100);
  const uint8_t sum = RawEntry::Checksum(file);
  RawEntry broken = RawEntry::Short("BAD\x01    TXT", 0x20, 3, 1);  // a control character in the name
  std::vector<uint8_t> buffer = Concat({RawEntry::Long(0x41, u"Report", sum), broken, file});
  EntryWalk walk(buffer.data(), buffer.size(), true);
  std::vector<Seen> want = {{K::kFile, "report~1.txt", 9, 64, false}};
  EXPECT_EQ(Walk(walk), want);
  EXPECT_FALSE(walk.Ended());
}

TEST(EntryWalk, ALongNameOpenAtTheEndGoesOnInTheNextBuffer) {
  RawEntry file = RawEntry::Short("QUARTE~1TXT", 0x20, 12, 5);
  const uint8_t sum = RawEntry::Checksum(file);
  RawEntry other = RawEntry::Short("A       TXT", 0x20, 11, 5);
  std::vector<uint8_t> first = Concat({other, RawEntry::Long(0x42, u"ort.txt", sum)});
  std::vector<uint8_t> second = Concat({RawEntry::Long(0x01, u"Quarterly Rep", sum), file}, 128);
  EntryWalk walk(first.data(), first.size(), true);
  EXPECT_EQ(Walk(walk).size(), 1u);
  std::optional<OpenChain> chain = walk.OpenChainAtEnd();
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->offset, 32u);
  EXPECT_EQ(chain->checksum, sum);
  walk.Feed(second.data(), second.size());
  std::vector<Seen> want = {{K::kFile, "Quarterly Report.txt", 12, 32, false}};
  EXPECT_EQ(Walk(walk), want);
  EXPECT_TRUE(walk.Ended());
}

TEST(EntryWalk, TwentyLongNamePartsInARowEndTheDirectory) {
  RawEntry file = RawEntry::Short("LONG~1  TXT", 0x20, 9, 1);
  std::vector<uint8_t> buffer;
  for (int i = 0; i < 20; ++i) {
    // Deleted parts: their sequence bytes are not checked.
    RawEntry part = RawEntry::Long(0xE5, u"abcdefghijklm", RawEntry::Checksum(file));
    buffer.insert(buffer.end(), part.b.begin(), part.b.end());
  }
  buffer.insert(buffer.end(), file.b.begin(), file.b.end());
  EntryWalk walk(buffer.data(), buffer.size(), true);
  EXPECT_TRUE(Walk(walk).empty());
  EXPECT_TRUE(walk.Ended());
  EXPECT_FALSE(walk.OpenChainAtEnd());
}

}  // namespace
}  // namespace nuvarin
