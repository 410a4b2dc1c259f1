// How intact each finding is, on FAT and NTFS volumes made by mkfs.fat with
// mtools and by mkntfs with ntfs-3g (tests/fixtures/finding_condition.sh),
// where a new file was written over part of a deleted one. Asked as the jobs
// ask: through the engine the factory made, fast and deep.
#include <gtest/gtest.h>

#include <sstream>

#include "storage/cluster_bitmap.h"
#include "deepscan/engine_factory.h"
#include "storage/file_type_groups.h"
#include "storage/finding_condition.h"
#include "tests/fat/fat_image_fixture.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

using test::TempDir;

TEST(FindingConditionText, SharesShowAnyPartAndNeverAWholeThatIsNot) {
  struct Case {
    uint64_t part, whole;
    uint32_t percent;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0, 10, 0}, {1, 1000, 1}, {5, 12, 42}, {6, 12, 50}, {999, 1000, 99}, {12, 12, 100}, {3, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.part) + "/" + std::to_string(c.whole));
    EXPECT_EQ(SharePercent(c.part, c.whole), c.percent);
  }
  // Only the overwritten text carries a percent; a default FindingState reads as "unknown".
  EXPECT_EQ(FindingStateText({FindingCondition::kOverwritten, 42}), "overwritten 42%");
  EXPECT_EQ(FindingStateText({FindingCondition::kUncertain, 0}), "uncertain");
  EXPECT_EQ(FindingStateText({}), "unknown");
}

TEST(ClusterBitmapCount, AgreesWithBitByBitAcrossBytesAndWords) {
  // Runs of every length up to 70 bits, set and clear in turn, cross byte and
  // 64-bit word borders at every phase.
  std::vector<uint8_t> bits(64, 0);
  // `at` is the next bit to write; the run length grows by one each pass, odd runs set their bits
  // and even runs leave them clear, and filling stops once `at` reaches 512 bits (64 bytes).
  uint64_t at = 0;
  for (uint64_t run = 1; at < bits.size() * 8; ++run) {
    for (uint64_t k = 0; k < run % 71 && at < bits.size() * 8; ++k, ++at)
      if (run % 2) bits[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
  }
  // Bytes 20 to 35 are bits 160 to 287, which hold the aligned 64-bit word of bits 192 to 255
  // entirely.
  std::fill(bits.begin() + 20, bits.begin() + 36, 0xFF);  // whole words set
  // Starts step by 7 and ends by 13, so the ranges begin and end at many bit phases; limit is
  // exclusive, so from == limit must count 0.
  for (uint64_t from = 0; from < 512; from += 7) {
    for (uint64_t limit = from; limit <= 512; limit += 13) {
      uint64_t naive = 0;
      // BitSet, one bit at a time, is the reference count that CountSetBits must match.
      for (uint64_t i = from; i < limit; ++i) naive += BitSet(bits.data(), i) ? 1 : 0;
      ASSERT_EQ(CountSetBits(bits.data(), from, limit), naive) << from << ".." << limit;
    }
  }
}

// One expected finding: its path in the walked tree, its condition, and the percent, 0 wherever
// the condition carries none.
struct Expected {
  const char* path;
  FindingCondition condition;
  uint32_t percent;
};

struct Volume {
  const char* kind;
  bool deep;
  // The deep cases expect the same fast source kinds as the fast ones.
  uint32_t sourceKind;  // of the findings the table is about
  std::vector<Expected> rows;
};

// The FAT rows sit under Old/ and include a row expected to be uncertain; the NTFS rows sit at the
// root and have none.
const std::vector<Expected> kFatRows = {
    {"Old/old report.txt", FindingCondition::kOverwritten, 42},
    {"Old/intact photo.jpg", FindingCondition::kGood, 0},
    {"Old/not a document.pdf", FindingCondition::kDamaged, 0},
    {"Old/written around.txt", FindingCondition::kUncertain, 0},
};
const std::vector<Expected> kNtfsRows = {
    {"old report.txt", FindingCondition::kOverwritten, 42},
    {"intact photo.jpg", FindingCondition::kGood, 0},
    {"not a document.pdf", FindingCondition::kDamaged, 0},
};

class FindingConditions : public ::testing::TestWithParam<Volume> {};

TEST_P(FindingConditions, FollowTheVolumeAsItIsNow) {
  const Volume& v = GetParam();
  std::string kind = v.kind;
  // The NTFS fixture mounts with ntfs-3g, which cannot run without /dev/fuse, so the test is
  // skipped there instead of failing.
  if (kind == "ntfs") {
    test::RequireTools({"mkntfs", "ntfs-3g", "convert"});
    if (!std::filesystem::exists("/dev/fuse")) GTEST_SKIP() << "ntfs-3g needs /dev/fuse";
  } else {
    test::RequireTools({"mkfs.fat", "mcopy", "faketime", "convert"});
  }
  TempDir dir("condition");
  const std::filesystem::path image = dir / (kind + ".img");
  test::CommandResult made = test::RunCommand(test::ShellQuote(test::FixtureScript("finding_condition.sh").string()) +
                                              " " + kind + " " + test::ShellQuote(image.string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;

  // Partition number 3, and a scan folder of its own for each run.
  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 3, v.deep, test::NewScanFolder());
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->OpenLog(nullptr), 0);
  // Path to finding, as WalkTree collects it through the engine.
  std::map<std::string, FoundItem> tree = test::WalkTree(*engine);
  for (const Expected& row : v.rows) {
    SCOPED_TRACE(row.path);
    auto it = tree.find(row.path);
    ASSERT_NE(it, tree.end());
    // The unary plus makes the field an arithmetic value, so a failure prints a number.
    ASSERT_EQ(+it->second.sourceKind, v.sourceKind);
    FindingState state = ConditionOfFinding(engine.get(), it->second);
    // Comparing names makes a failure print readable conditions.
    EXPECT_EQ(FindingConditionName(state.condition), std::string(FindingConditionName(row.condition)));
    EXPECT_EQ(state.overwrittenPercent, row.percent);
  }
  // Only the deep FAT16 case checks carved pictures.
  if (v.deep && kind == "fat16") {
    // A picture only the carver finds (its entry was taken by the new file)
    // is judged through the fast engine's bitmap as well.
    std::vector<FoundItem> pictures;
    engine->SearchItems("*.jpg", pictures);
    size_t carved = 0;
    for (const FoundItem& item : pictures) {
      if (item.sourceKind != kSourceSignature) continue;
      ++carved;
      EXPECT_EQ(ConditionOfFinding(engine.get(), item).condition, FindingCondition::kGood) << item.Name();
    }
    // At least one picture must come from the carver, or the check above proved nothing.
    EXPECT_GE(carved, 1u);
  }
  // Folders say nothing of their own.
  for (const auto& [path, item] : tree)
    if (item.isFolder) EXPECT_EQ(ConditionOfFinding(engine.get(), item).condition, FindingCondition::kUnknown) << path;
}

INSTANTIATE_TEST_SUITE_P(Volumes, FindingConditions,
                         ::testing::Values(Volume{"fat16", false, kSourceFastFat, kFatRows},
                                           Volume{"fat16", true, kSourceFastFat, kFatRows},
                                           Volume{"ntfs", false, kSourceFastNtfs, kNtfsRows},
                                           Volume{"ntfs", true, kSourceFastNtfs, kNtfsRows}),
                         [](const auto& info) {
                           // The case names are fat16_fast, fat16_deep, ntfs_fast and ntfs_deep.
                           return std::string(info.param.kind) + (info.param.deep ? "_deep" : "_fast");
                         });

// After a quick format and a new file written with ntfscp, the deep scan's
// record search finds the old files; what it calls good comes back as it was
// written, what it calls overwritten does not.
TEST(FindingConditions, FormattedNtfsRecordsAgreeWithTheirBytes) {
  test::RequireTools({"mkntfs", "ntfs-3g", "ntfscp"});
  if (!std::filesystem::exists("/dev/fuse")) GTEST_SKIP() << "ntfs-3g needs /dev/fuse";
  TempDir dir("conditionformatted");
  const std::filesystem::path image = dir / "formatted.img", originals = dir / "originals";
  // After the fixture builds the formatted image and its originals, 2 MiB of random bytes are
  // copied in as new.bin, so whatever it lands on no longer matches any original.
  test::CommandResult made = test::RunCommand(
      test::ShellQuote(test::FixtureScript("ntfssearch_formatted.sh").string()) + " " +
      test::ShellQuote(image.string()) + " " + test::ShellQuote(originals.string()) + " 16 && head -c 2M /dev/urandom > " +
      test::ShellQuote((dir / "new.bin").string()) + " && ntfscp -f " + test::ShellQuote(image.string()) + " " +
      test::ShellQuote((dir / "new.bin").string()) + " new.bin");
  ASSERT_EQ(made.exitCode, 0) << made.output;

  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 3, true, NoLogFolder());
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->OpenLog(nullptr), 0);
  std::vector<FoundItem> found;
  // Every file group, so no finding is filtered out by type.
  engine->SearchItems(PatternForGroups({FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo, FileGroup::kDocument,
                                        FileGroup::kArchive, FileGroup::kOthers}),
                      found);
  // Originals by file name, for the fallback below; one name can map to several paths.
  std::multimap<std::string, std::filesystem::path> byName;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(originals))
    if (entry.is_regular_file()) byName.emplace(entry.path().filename().string(), entry.path());
  std::map<FindingCondition, size_t> seen;
  for (const FoundItem& item : found) {
    // Only record-search findings of non-empty files count; folders and empty files have no bytes
    // to compare.
    if (item.sourceKind != kSourceNtfsRecordSearch || item.isFolder || item.size == 0) continue;
    std::string folder;
    ASSERT_EQ(engine->GetItemPath(&item, folder), 0);
    // The folder text is joined to the name with no separator added, so it must be empty or end
    // with one for the path to match.
    std::filesystem::path original = originals / (folder + std::string(item.Name()));
    if (!std::filesystem::exists(original)) {
      // Under a folder whose record the format took ("LostFolder..."): the
      // original by its name, when only one file has it.
      auto named = byName.equal_range(std::string(item.Name()));
      // Skipped when no original or more than one original has that name, since the match would
      // then be unknown or ambiguous.
      if (named.first == named.second || std::next(named.first) != named.second) continue;
      original = named.first->second;
    }
    const FindingState state = ConditionOfFinding(engine.get(), item);
    ++seen[state.condition];
    // Named by itemId, so findings that share a name do not overwrite each other's output.
    const std::filesystem::path out = dir / "out" / std::to_string(item.itemId);
    ASSERT_EQ(engine->RecoverItem(&item, out, 0), 0) << original;
    const bool same = test::ReadFile(out) == test::ReadFile(original);
    // Only good and overwritten make a claim about the bytes; other conditions are counted but not
    // compared.
    if (state.condition == FindingCondition::kGood) EXPECT_TRUE(same) << original;
    if (state.condition == FindingCondition::kOverwritten) EXPECT_FALSE(same) << original;
  }
  // Both outcomes must occur at least once, and the record search must judge every counted
  // finding.
  EXPECT_GE(seen[FindingCondition::kGood], 1u);
  EXPECT_GE(seen[FindingCondition::kOverwritten], 1u);
  EXPECT_EQ(seen[FindingCondition::kUnknown], 0u);
}

// The first unit and the number of units The Sleuth Kit lists for the file
// at `path` (FAT: sectors, NTFS: clusters).
std::pair<uint64_t, uint64_t> OracleStretch(const std::filesystem::path& image, const std::string& path) {
  // fls -rp lists every entry recursively with its full path after a tab.
  test::CommandResult listed = test::RunCommand("fls -rp " + test::ShellQuote(image.string()));
  std::string inode;
  for (const std::string& line : test::Lines(listed.output)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos || line.substr(tab + 1) != path) continue;
    // The inode is the text from the first digit up to the first ':'; if several lines match the
    // path, the last one wins.
    size_t start = line.find_first_of("0123456789");
    inode = line.substr(start, line.find(':') - start);
  }
  EXPECT_FALSE(inode.empty()) << listed.output;
  test::CommandResult stat = test::RunCommand("istat " + test::ShellQuote(image.string()) + " " + inode);
  std::vector<uint64_t> units;
  bool inList = false;
  for (const std::string& line : test::Lines(stat.output)) {
    // The unit list starts after the FAT "Sectors:" line or the NTFS line that begins "Type:
    // $DATA".
    if (line.rfind("Sectors:", 0) == 0 || line.rfind("Type: $DATA", 0) == 0) {
      inList = true;
      continue;
    }
    if (!inList) continue;
    // The list ends at the first line with anything besides digits and spaces.
    if (line.find_first_not_of("0123456789 ") != std::string::npos) break;
    std::istringstream numbers(line);
    for (uint64_t n; numbers >> n;) units.push_back(n);
  }
  EXPECT_FALSE(units.empty()) << stat.output;
  // The first unit and the count, which describe the file as one unbroken stretch; with no units
  // the result is {0, 0} and the failure is already recorded.
  return {units.empty() ? 0 : units.front(), units.size()};
}

// unitBytes converts the oracle's units to bytes, liveClusters is the cluster count expected for
// the live file, and deleted names a file that was removed.
struct StretchCase {
  const char* kind;
  uint64_t unitBytes;
  const char* live;
  uint64_t liveClusters;
  const char* deleted;
};

class AllocationQueries : public ::testing::TestWithParam<StretchCase> {};

TEST_P(AllocationQueries, StretchesOfTheSourceMapToTheVolumesClusters) {
  const StretchCase& c = GetParam();
  std::string kind = c.kind;
  test::RequireTools({"fls", "istat", "convert"});
  if (kind == "ntfs" && !std::filesystem::exists("/dev/fuse")) GTEST_SKIP() << "ntfs-3g needs /dev/fuse";
  TempDir dir("allocation");
  const std::filesystem::path image = dir / (kind + ".img");
  test::CommandResult made = test::RunCommand(test::ShellQuote(test::FixtureScript("finding_condition.sh").string()) +
                                              " " + kind + " " + test::ShellQuote(image.string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // Fast engine only; the allocation query must be available without a deep scan.
  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 3, false, test::NewScanFolder());
  // The engine must also implement IAllocationQuery, or the assertion below stops the test.
  auto* query = dynamic_cast<IAllocationQuery*>(engine.get());
  ASSERT_NE(query, nullptr);
  uint64_t inUse = 0, total = 0;
  auto [liveStart, liveUnits] = OracleStretch(image, c.live);
  // Units times unitBytes give a byte range: an NTFS cluster c starts at c × 4096, a FAT sector s
  // at s × 512.
  ASSERT_TRUE(query->ClustersInUse(liveStart * c.unitBytes, liveUnits * c.unitBytes, inUse, total));
  EXPECT_EQ(total, c.liveClusters);
  // Every cluster of the live file must be in use.
  EXPECT_EQ(inUse, total);
  auto [goneStart, goneUnits] = OracleStretch(image, c.deleted);
  ASSERT_TRUE(query->ClustersInUse(goneStart * c.unitBytes, goneUnits * c.unitBytes, inUse, total));
  EXPECT_GE(total, 1u);
  // None of the deleted file's clusters may be in use, and its stretch must cover at least one.
  EXPECT_EQ(inUse, 0u);
  // A stretch that ends before the first cluster is no cluster at all.
  EXPECT_FALSE(query->ClustersInUse(0, 512, inUse, total) && kind == "fat16");
}

// FAT units are 512-byte sectors and NTFS units are 4096-byte clusters; both live files span 5
// clusters.
INSTANTIATE_TEST_SUITE_P(Volumes, AllocationQueries,
                         ::testing::Values(StretchCase{"fat16", 512, "NEW.TXT", 5, "Old/intact photo.jpg"},
                                           StretchCase{"ntfs", 4096, "new file.txt", 5, "intact photo.jpg"}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
}  // namespace nuvarin
