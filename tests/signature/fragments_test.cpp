// Files written in two pieces with other data between them, made by a
// fixture script from real files: the deep scan's sweep finds the first
// piece, looks for the second past the gap and joins them when the joined
// file proves itself (a photo that decodes cleanly, a movie whose samples
// read as its tracks' behind the gap). A joined file is recovered from its
// two pieces, shown as uncertain, and its gap is in the scan report; what
// lies in the gap is found as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "storage/carved_pieces.h"
#include "storage/dfxml_report.h"
#include "storage/finding_condition.h"
#include "tests/signature/carve_test_util.h"
#include "tests/signature/deep_sweep.h"

namespace nuvarin {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

struct Split {
  std::string file;     // the file split
  uint64_t start = 0;   // first sector of the file
  uint64_t pieceBytes = 0;  // bytes of its first piece
  uint64_t gapBytes = 0;
};

class SplitFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("carve-split");
    auto made = test::RunCommand(test::FixtureScript("carve_make_split_files.sh").string() + " " +
                                 test::ShellQuote(dir_->path().string()));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::ifstream manifest(dir_->path() / "manifest");
    std::string line;
    while (std::getline(manifest, line)) {
      std::istringstream cells(line);
      std::string name;
      Split s;
      cells >> name >> s.file >> s.start >> s.pieceBytes >> s.gapBytes;
      splits_[name] = s;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path Path(const std::string& name) { return dir_->path() / name; }

  static test::TempDir* dir_;
  static std::map<std::string, Split> splits_;
};

test::TempDir* SplitFiles::dir_ = nullptr;
std::map<std::string, Split> SplitFiles::splits_;

// Where two files differ: the first and past the last differing byte.
std::pair<size_t, size_t> Differing(const Bytes& a, const Bytes& b) {
  size_t first = 0, last = std::min(a.size(), b.size());
  while (first < last && a[first] == b[first]) ++first;
  while (last > first && a[last - 1] == b[last - 1]) --last;
  return {first, last};
}

TEST_F(SplitFiles, AFileSplitByOtherDataComesBackWholeAndUncertain) {
  struct Case {
    const char* image;
    const char* extension;
    const char* inGap;  // a file in the gap, found as well
    bool exact;         // else: where the random gap begins may be placed up to one sample off
  } cases[] = {{"random-gap.img", "jpg", nullptr, true},
               {"file-gap.img", "jpg", "other.jpg", true},
               {"wide-gap.img", "jpg", nullptr, true},
               {"movie-file-gap.img", "mp4", "other.jpg", true},
               {"streaming-file-gap.img", "mp4", "other.jpg", true},
               {"movie-random-gap.img", "mp4", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const Split split = splits_.at(c.image);
    const Bytes original = test::ReadFile(Path(split.file));
    test::DeepSweep sweep = test::SweepImage(Path(c.image));
    ASSERT_EQ(sweep.result, 0);
    const FoundItem* item = sweep.Named(std::to_string(split.start) + "." + c.extension);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(+item->size, original.size());  // a copy: record fields are packed
    ASSERT_TRUE(IsCarvedInPieces(*item));
    const fs::path out = Path("out") / (std::string(c.image) + "." + c.extension);
    ASSERT_EQ(sweep.engine->RecoverItem(item, out, 0), 0);
    const Bytes joinedBytes = test::ReadFile(out);
    if (c.exact) {
      EXPECT_TRUE(joinedBytes == original) << "the joined file differs from the original";
    } else {
      // Random bytes look like media data: the gap may be placed a little
      // off, and only there may the file differ.
      ASSERT_EQ(joinedBytes.size(), original.size());
      const auto [from, to] = Differing(joinedBytes, original);
      if (from < to) {
        EXPECT_LT(to - from, 32768u);
        EXPECT_LT(std::max(from, size_t(split.pieceBytes)) - std::min(from, size_t(split.pieceBytes)), 32768u);
      }
    }

    // Shown as uncertain, the gap in the report, both pieces in the
    // recovery report's byte runs.
    EXPECT_EQ(sweep.engine->ConditionOf(*item).condition, FindingCondition::kUncertain);
    const std::vector<JoinedFile> joined = sweep.engine->Report().JoinedFiles();
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].offset, split.start * 512);
    EXPECT_EQ(joined[0].gapLength, split.gapBytes);
    const std::vector<ByteRun> runs = KnownByteRuns(*item, 512);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].sourceOffset, split.start * 512);
    EXPECT_EQ(runs[1].fileOffset, runs[0].length);
    EXPECT_EQ(runs[1].sourceOffset, runs[0].sourceOffset + runs[0].length + split.gapBytes);
    EXPECT_EQ(runs[0].length + runs[1].length, original.size());
    if (c.exact) {
      EXPECT_EQ(joined[0].gapOffset, split.start * 512 + split.pieceBytes);
      EXPECT_EQ(runs[0].length, split.pieceBytes);
    }

    // The sweep went on into the gap, and passed over the second piece.
    size_t others = 0;
    for (const FoundItem& f : sweep.carved) others += &f != item;
    if (c.inGap == nullptr) {
      EXPECT_EQ(others, 0u);
      continue;
    }
    const uint64_t gapSector = split.start + split.pieceBytes / 512;
    const FoundItem* other = sweep.Named(std::to_string(gapSector) + ".jpg");
    ASSERT_NE(other, item);
    ASSERT_NE(other, nullptr) << "the file in the gap is not found";
    EXPECT_EQ(others, 1u);
    const fs::path otherOut = Path("out") / (std::string(c.image) + ".other.jpg");
    ASSERT_EQ(sweep.engine->RecoverItem(other, otherOut, 0), 0);
    EXPECT_TRUE(test::ReadFile(otherOut) == test::ReadFile(Path(c.inGap)));
    EXPECT_NE(sweep.engine->ConditionOf(*other).condition, FindingCondition::kUncertain);
  }
}

// The first piece alone (the rest of the photo is gone): nothing decodes
// cleanly behind it, so no join is made; the file ends where its end-marker
// rule guesses, and the report lists no joined file.
TEST_F(SplitFiles, APhotoWhoseSecondPieceIsGoneIsNotJoined) {
  const Split split = splits_.at("cut.img");
  test::DeepSweep sweep = test::SweepImage(Path("cut.img"));
  ASSERT_EQ(sweep.result, 0);
  const FoundItem* item = sweep.Named(std::to_string(split.start) + ".jpg");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(IsCarvedInPieces(*item));
  EXPECT_GE(+item->size, split.pieceBytes);
  EXPECT_TRUE(sweep.engine->Report().JoinedFiles().empty());
  EXPECT_NE(sweep.engine->ConditionOf(*item).condition, FindingCondition::kUncertain);
}

}  // namespace
}  // namespace nuvarin
