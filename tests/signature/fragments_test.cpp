// Files written in two pieces with other data between them, made by a
// fixture script from real files: the deep scan's sweep finds the first
// piece, looks for the second past the gap and joins them when the joined
// file proves itself (a photo that decodes cleanly). A joined file is
// recovered byte-exact from its two pieces, shown as uncertain, and its gap
// is in the scan report; what lies in the gap is found as well.
#include <gtest/gtest.h>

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
  uint64_t start = 0;   // first sector of the file
  uint64_t pieceBytes = 0;  // bytes of its first piece
  uint64_t gapBytes = 0;
};

class SplitPhotos : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("carve-split");
    auto made = test::RunCommand(test::FixtureScript("carve_make_split_photos.sh").string() + " " +
                                 test::ShellQuote(dir_->path().string()));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::ifstream manifest(dir_->path() / "manifest");
    std::string line;
    while (std::getline(manifest, line)) {
      std::istringstream cells(line);
      std::string name;
      Split s;
      cells >> name >> s.start >> s.pieceBytes >> s.gapBytes;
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

test::TempDir* SplitPhotos::dir_ = nullptr;
std::map<std::string, Split> SplitPhotos::splits_;

TEST_F(SplitPhotos, APhotoSplitByOtherDataComesBackWholeAndUncertain) {
  const Bytes photo = test::ReadFile(Path("photo.jpg"));
  struct Case {
    const char* image;
    const char* inGap;  // a file in the gap, found as well
  } cases[] = {{"random-gap.img", nullptr}, {"file-gap.img", "other.jpg"}, {"wide-gap.img", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const Split split = splits_.at(c.image);
    test::DeepSweep sweep = test::SweepImage(Path(c.image));
    ASSERT_EQ(sweep.result, 0);
    const FoundItem* item = sweep.Named(std::to_string(split.start) + ".jpg");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->size, photo.size());
    EXPECT_TRUE(IsCarvedInPieces(*item));
    const fs::path out = Path("out") / (std::string(c.image) + ".jpg");
    ASSERT_EQ(sweep.engine->RecoverItem(item, out, 0), 0);
    EXPECT_TRUE(test::ReadFile(out) == photo) << "the joined photo differs from the original";

    // Shown as uncertain, the gap in the report, both pieces in the
    // recovery report's byte runs.
    EXPECT_EQ(sweep.engine->ConditionOf(*item).condition, FindingCondition::kUncertain);
    const std::vector<JoinedFile> joined = sweep.engine->Report().JoinedFiles();
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0], (JoinedFile{split.start * 512, split.start * 512 + split.pieceBytes, split.gapBytes}));
    const std::vector<ByteRun> runs = KnownByteRuns(*item, 512);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].sourceOffset, split.start * 512);
    EXPECT_EQ(runs[0].length, split.pieceBytes);
    EXPECT_EQ(runs[1].fileOffset, split.pieceBytes);
    EXPECT_EQ(runs[1].sourceOffset, split.start * 512 + split.pieceBytes + split.gapBytes);
    EXPECT_EQ(runs[1].length, photo.size() - split.pieceBytes);

    // The sweep went on into the gap, and passed over the second piece.
    size_t others = 0;
    for (const FoundItem& f : sweep.carved) others += &f != item;
    if (c.inGap == nullptr) {
      EXPECT_EQ(others, 0u);
      continue;
    }
    const uint64_t gapSector = split.start + split.pieceBytes / 512;
    const FoundItem* other = sweep.Named(std::to_string(gapSector) + ".jpg");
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
TEST_F(SplitPhotos, APhotoWhoseSecondPieceIsGoneIsNotJoined) {
  const Split split = splits_.at("cut.img");
  test::DeepSweep sweep = test::SweepImage(Path("cut.img"));
  ASSERT_EQ(sweep.result, 0);
  const FoundItem* item = sweep.Named(std::to_string(split.start) + ".jpg");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(IsCarvedInPieces(*item));
  EXPECT_GE(item->size, split.pieceBytes);
  EXPECT_TRUE(sweep.engine->Report().JoinedFiles().empty());
  EXPECT_NE(sweep.engine->ConditionOf(*item).condition, FindingCondition::kUncertain);
}

}  // namespace
}  // namespace nuvarin
