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
  RawEntry gone = RawEntry::Short("\xE5" "OTES   TXT", 0x20, 40, 10);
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

// Long-name parts name a short entry only when they belong to it: their
// checksum is its name's (for a deleted entry, with the first byte a short
// name made from the long name begins with), and its extension is the one
// that short name has. Otherwise the entry keeps its short name and the long
// one is only offered.
TEST(EntryWalk, ALongNameThatBelongsToAnotherEntryIsOnlyOffered) {
  struct Case {
    const char* why;
    std::string name11;       // the short entry as on disk
    std::string checksumOf;   // the short name the parts were written for
    std::u16string longName;  // at most 13 characters: one part
    std::string name;         // listed
    std::string possible;     // offered
  };
  const Case cases[] = {
      {"a live entry and its own parts", "REPORT~1TXT", "REPORT~1TXT", u"Report A.txt", "Report A.txt", ""},
      {"a live entry with another entry's parts", "NEWNAME TXT", "OLDNAM~1TXT", u"Old name.txt", "newname.txt",
       "Old name.txt"},
      {"a deleted entry and its own parts", "\xE5" "EPORT~1TXT", "REPORT~1TXT", u"report b.txt", "report b.txt", ""},
      {"a deleted entry whose parts were another's", "\xE5" "EWNAME TXT", "STALEL~1TXT", u"Stale one.txt",
       "!ewname.txt", "Stale one.txt"},
      {"leading dots are dropped from the short name", "\xE5" "ASHRC~1   ", "BASHRC~1   ", u".bashrc", ".bashrc", ""},
      {"a character a short name cannot hold", "\xE5" "A_B~1  TXT", "_A_B~1  TXT", u"+a b.txt", "+a b.txt", ""},
      {"a first character outside ASCII", "\xE5" "BER~1  TXT", "_BER~1  TXT", u"\u00dcber.txt", "\u00dcber.txt", ""},
      {"a long extension is cut to three", "PHOTO~1 JPE", "PHOTO~1 JPE", u"Photo 1.jpeg", "Photo 1.jpeg", ""},
      {"a name cut short loses its extension", "\xE5" "IRCHP~1TXT", "BIRCHP~1TXT", u"birch pebble ", "!irchp~1.txt",
       "birch pebble "},
      {"no extension where the short name has one", "REPORT~1TXT", "REPORT~1TXT", u"Report", "report~1.txt",
       "Report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RawEntry file = RawEntry::Short(c.name11, 0x20, 9, 100);
    const uint8_t sum = RawEntry::Checksum(RawEntry::Short(c.checksumOf, 0x20, 9, 100));
    RawEntry part = RawEntry::Long(c.name11[0] == '\xE5' ? 0xE5 : 0x41, c.longName, sum);
    std::vector<uint8_t> buffer = Concat({part, file}, 128);
    EntryWalk walk(buffer.data(), buffer.size(), true);
    WalkedEntry w;
    ASSERT_TRUE(walk.Next(w));
    EXPECT_EQ(w.name, c.name);
    EXPECT_EQ(w.possibleName, c.possible);
  }
}

// The parts of one name carry one checksum: a part with another starts
// another name, and what went before it is dropped.
TEST(EntryWalk, APartWithAnotherChecksumStartsAnotherName) {
  RawEntry file = RawEntry::Short("QUARTE~1TXT", 0x20, 12, 5);
  const uint8_t sum = RawEntry::Checksum(file);
  std::vector<uint8_t> buffer =
      Concat({RawEntry::Long(0x42, u"stale part", static_cast<uint8_t>(sum + 1)), RawEntry::Long(0x42, u"ort.txt", sum),
              RawEntry::Long(0x01, u"Quarterly Rep", sum), file},
             256);
  EntryWalk walk(buffer.data(), buffer.size(), true);
  WalkedEntry w;
  ASSERT_TRUE(walk.Next(w));
  EXPECT_EQ(w.name, "Quarterly Report.txt");
  EXPECT_EQ(w.possibleName, "");
}

}  // namespace
}  // namespace nuvarin
