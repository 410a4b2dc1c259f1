// The recover filters' own rules: patterns over folders and names, sizes
// with units, dates in UTC, and option values that cannot be right.
#include "jobs/finding_filter.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

using namespace nuvarin;

namespace {

// Turns whole Unix seconds into the 64-bit time value that the filter parses and compares, using
// the same platform conversion, so the expected dates below can be written as Unix seconds.
uint64_t Filetime(time_t unixSeconds) {
  struct timespec ts {unixSeconds, 0};
  return platform::TimespecToFiletime(ts);
}

// A pattern without "/" is tried on the name alone, with letter case ignored. A pattern with "/"
// is tried on the folder and the name together, where "**" spans any number of folders, none
// included. The last case puts eleven stars against 200 'a's with a final 'b', which must be
// refused in reasonable time.
TEST(FindingFilter, PatternsOverFoldersAndNames) {
  const std::string longName(200, 'a');
  struct Case {
    const char* pattern;
    const char* folder;
    const char* name;
    bool matches;
  } cases[] = {
      // No "/": the name alone, in any folder, any letter case.
      {"*.jpg", "DCIM/100/", "IMG_0001.JPG", true},
      {"*.jpg", "", "notes.txt", false},
      {"img_????.jpg", "DCIM/", "IMG_0001.JPG", true},
      {"img_???.jpg", "DCIM/", "IMG_0001.JPG", false},
      // With "/": folder path and name; '*' stays within one folder.
      {"DCIM/*.jpg", "DCIM/", "a.jpg", true},
      {"DCIM/*.jpg", "DCIM/100/", "a.jpg", false},
      {"dcim/**/*.jpg", "DCIM/100/200/", "a.jpg", true},
      {"dcim/**/*.jpg", "DCIM/", "a.jpg", true},  // "**/" may be no folder
      {"**/*.jpg", "", "a.jpg", true},
      {"**.jpg", "A/B/", "c.jpg", true},
      {"/DCIM/*", "DCIM/", "x", true},  // a leading "/" means the root
      {"DCIM/*", "Old/DCIM/", "x", false},
      {"**/LostFolder*/**", "LostFolder12/sub/", "f.doc", true},
      {"*/a?c", "x/", "a/c", false},  // '?' never stands for "/"
      {"*", "", "", true},
      {"", "", "a", false},
      // Many stars over a long name still end quickly.
      {"*a*a*a*a*a*a*a*a*a*a*a*b", "", longName.c_str(), false},
  };
  // Folder and name go in separately, and the message joins them so that a failing case shows the
  // whole path it was tried on.
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatches(c.pattern, c.folder, c.name), c.matches)
        << c.pattern << " against " << c.folder << c.name;
  }
}

// Units are multiples of 1024 in either letter case, with an optional B or iB and blanks allowed
// before the unit. "16777216T" is 2^24 × 2^40 = 2^64, one past the 64-bit range, and twenty nines
// exceed it too, so both must be refused rather than wrap.
TEST(FindingFilter, SizesWithUnits) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {"0", true, 0},           {"1500", true, 1500},       {"64K", true, 65536},       {"64k", true, 65536},
      {"10M", true, 10 << 20},  {"2G", true, 2ULL << 30},   {"1T", true, 1ULL << 40},   {"3KB", true, 3072},
      {"3KiB", true, 3072},     {"12B", true, 12},          {"", false, 0},             {"K", false, 0},
      {"1.5M", false, 0},       {"-1", false, 0},           {"10Q", false, 0},          {"10 M", true, 10 << 20},
      {"16777216T", false, 0},  {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // Starts nonzero, so a success that reports 0 is seen to have written its result. After a
    // refusal the value is not checked.
    uint64_t v = 12345;
    EXPECT_EQ(ParseSizeText(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.bytes) << c.text;
    }
  }
}

// With end set, the time moves just past the last instant the text names. A bare date gains a day
// (1577923200 + 86400), a minute gains 60 seconds, and 03:04:05 gains one second, so 1577934245
// becomes 1577934246. 2019 has no 29 February, and unpadded, partial or trailing text is refused.
TEST(FindingFilter, DatesAreUtcAndUntilIncludesWhatItNames) {
  struct Case {
    const char* text;
    bool end;
    bool ok;
    time_t unixSeconds;
  } cases[] = {
      {"2020-01-02", false, true, 1577923200},
      {"2020-01-02", true, true, 1577923200 + 86400},
      {"2020-01-02 03:04", false, true, 1577934240},
      {"2020-01-02T03:04", true, true, 1577934240 + 60},
      {"2020-01-02 03:04:05", true, true, 1577934246},
      {"2020-02-29", false, true, 1582934400},
      {"2019-02-29", false, false, 0},
      {"2020-13-01", false, false, 0},
      {"2020-01-02 25:00", false, false, 0},
      {"2020-1-2", false, false, 0},
      {"yesterday", false, false, 0},
      {"2020-01-02 03", false, false, 0},
      {"2020-01-02 03:04:05x", false, false, 0},
  };
  for (const Case& c : cases) {
    uint64_t ft = 0;
    EXPECT_EQ(ParseDateText(c.text, c.end, ft), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ft, Filetime(c.unixSeconds)) << c.text;
    }
  }
}

// Every condition that is set must hold at once. The base finding passes, and each change below
// alters one field of it.
TEST(FindingFilter, ConditionsCombineAndWrongValuesAreRefused) {
  FindingFilter f;
  std::string error;
  ASSERT_TRUE(BuildFilter({"1:5, 4:9", "**/*.jpg", "1K", "1M", "2020-01-01", "2020-12-31", true, ""}, f, error)) << error;
  FindingFacts ok{"1:5", "DCIM/", "a.jpg", 4096, Filetime(1593561600), true};  // 2020-07-01
  EXPECT_TRUE(f.Matches(ok));
  auto with = [&](auto change) {
    FindingFacts x = ok;
    change(x);
    return f.Matches(x);
  };
  EXPECT_FALSE(with([](FindingFacts& x) { x.id = "1:6"; }));
  EXPECT_FALSE(with([](FindingFacts& x) { x.name = "a.png"; }));
  EXPECT_FALSE(with([](FindingFacts& x) { x.size = 1023; }));
  EXPECT_FALSE(with([](FindingFacts& x) { x.size = (1 << 20) + 1; }));
  // With a date range set, a finding that has no modification time (0) is left out.
  EXPECT_FALSE(with([](FindingFacts& x) { x.modified = 0; }));               // no date: no match
  // "2020-12-31" as until covers that whole day: its last second matches and the next second does
  // not.
  EXPECT_TRUE(with([](FindingFacts& x) { x.modified = Filetime(1609459199); }));  // 2020-12-31 23:59:59
  EXPECT_FALSE(with([](FindingFacts& x) { x.modified = Filetime(1609459200); }));  // 2021-01-01
  EXPECT_FALSE(with([](FindingFacts& x) { x.knownDeleted = false; }));

  // Each set is wrong in one way: a list holding only a comma, a size without digits, an unknown
  // unit, a date that does not exist, a word, a smallest size above the largest, and a since date
  // after until.
  const FilterOptionTexts wrong[] = {
      {",", "", "", "", "", "", false, ""},      {"", "", "big", "", "", "", false, ""},
      {"", "", "", "1Q", "", "", false, ""},     {"", "", "", "", "2020-02-30", "", false, ""},
      {"", "", "", "", "", "soon", false, ""},   {"", "", "2M", "1M", "", "", false, ""},
      {"", "", "", "", "2021-01-01", "2020-12-31", false, ""},
  };
  for (const auto& w : wrong) {
    // Cleared first, so the check below sees a message written by this refusal.
    error.clear();
    EXPECT_FALSE(BuildFilter(w, f, error));
    EXPECT_FALSE(error.empty());
  }
  // All-empty texts succeed and replace the conditions built into the same filter before, leaving
  // it empty.
  ASSERT_TRUE(BuildFilter({}, f, error));
  EXPECT_TRUE(f.Empty());
}

// The name part ignores letter case: "BEACH" is found in "Holiday beach.jpg".
TEST(FindingFilter, NamePartsFoldersAndWhatIsKnownDeleted) {
  FindingFilter f;
  f.nameContains = "BEACH";
  f.minSize = 100;
  FindingFacts file{"", "", "Holiday beach.jpg", 500, 0, false};
  EXPECT_TRUE(f.Matches(file));
  file.name = "forest.jpg";
  EXPECT_FALSE(f.Matches(file));
  // A folder has no size of its own: the range judges files only.
  FindingFacts folder{"", "", "Beach", 0, 0, false, true};
  EXPECT_TRUE(f.Matches(folder));
  // As a file, the same size of 0 falls below the minimum of 100.
  folder.isFolder = false;
  EXPECT_FALSE(f.Matches(folder));

  // In these cases, files from a fast scan count as deleted whatever their mark, while its folders
  // count only when marked. A FAT directory search goes by a leading '!', an exFAT one by the
  // mark, and carved or NTFS record findings do not count.
  struct Case {
    uint16_t source;
    bool folder;
    uint32_t markedDeleted;
    const char* name;
    bool known;
  } cases[] = {
      {kSourceFastFat, false, 0, "a.jpg", true},       // a deleted-file scan lists deleted files only
      {kSourceFastNtfs, false, 0, "a.jpg", true},
      {kSourceFastExt4, false, 0, "a.jpg", true},
      {kSourceFastExfat, false, 0, "a.jpg", true},
      {kSourceFastFat, true, 0, "DCIM", false},        // ... and the live folders that hold them
      {kSourceFastFat, true, 1, "OLD", true},
      {kSourceFatDirectorySearch, false, 0, "!EACH.JPG", true},  // lost first letter
      {kSourceFatDirectorySearch, false, 0, "BEACH.JPG", false},
      {kSourceExfatDirectorySearch, false, 1, "a.jpg", true},
      {kSourceExfatDirectorySearch, false, 0, "a.jpg", false},
      {kSourceSignature, false, 0, "f0001.jpg", false},  // carved: not known
      {kSourceNtfsRecordSearch, false, 0, "a.jpg", false},
  };
  for (const Case& c : cases) {
    FoundItem item{};
    item.sourceKind = c.source;
    item.isFolder = c.folder ? 1 : 0;
    item.isDeleted = c.markedDeleted;
    item.SetName(c.name);
    EXPECT_EQ(KnownDeleted(item), c.known) << c.name << " from source " << c.source;
    // FactsOf must give the filter the same answer that KnownDeleted gives.
    EXPECT_EQ(FactsOf(item).knownDeleted, c.known);
  }
}

TEST(FindingFilter, WindowFieldsAreReadAsTheOptionsAre) {
  // Blanks around a value, and a field left empty, as typed into the window.
  FindingFilter f;
  FilterOptionTexts texts;
  texts.minSize = "  2 K ";
  texts.since = " 2020-01-02 ";
  texts.until = "";
  texts.nameContains = "  beach ";
  // An empty list means every field was read. Blanks are trimmed, and "2 K" gives 2 × 1024 = 2048.
  EXPECT_TRUE(ReadFilter(texts, f).empty());
  EXPECT_EQ(f.minSize, 2048u);
  EXPECT_EQ(f.since, Filetime(1577923200));
  // An empty field leaves its bound unset instead of being refused.
  EXPECT_FALSE(f.until.has_value());
  EXPECT_EQ(f.nameContains, "beach");
  // Every fault is named, and what can be read is still set.
  texts = {};
  texts.minSize = "2M";
  texts.maxSize = "1M";
  texts.since = "2020-02-30";
  texts.until = "2020-03-01";
  // The invalid since date and the reversed sizes are both named, and the valid until date is kept
  // anyway.
  EXPECT_EQ(ReadFilter(texts, f), (std::vector<FilterFault>{FilterFault::kSince, FilterFault::kSizeOrder}));
  EXPECT_TRUE(f.until.has_value());
}

}  // namespace
