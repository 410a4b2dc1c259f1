// Deleted files on a FAT32 volume whose allocation table was damaged after
// they were deleted (tests/fixtures/fat_damaged_table.sh): folders whose
// chains the first FAT or both FATs lost, the copies disagreeing in a
// folder's and in a file's chain, a stale long name, and FAT sectors that
// cannot be read. The Sleuth Kit names the deleted files on the volume before
// the damage; the scan of the damaged volume must list the same files in the
// same folders and bring each back byte for byte.
#include <gtest/gtest.h>

#include <set>

#include "fat/fast_fat_recovery.h"
#include "platform/error_codes.h"
#include "tests/fat/fat_image_fixture.h"
#include "tests/support/bad_sector_image.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

using test::TempDir;

// More clusters differ than the volume has in use: a whole copy is gone.
constexpr uint64_t kWholeCopy = UINT64_MAX;

struct TableCase {
  const char* damage;
  uint64_t disagreeing;          // clusters whose entries differ between the copies
  uint32_t usedMask;             // copies followed where they differ (bit 0: the first)
  const char* uncertainFolder;   // its files rest on a guess about the lost chain
};

const TableCase kCases[] = {
    {"none", 0, 0, nullptr},
    // The done case: the first FAT lost two folders whole, the second holds them.
    {"first-fat", 6, 0b10, nullptr},
    // Nothing holds the folder's first cluster: it is read because its entry
    // names it, and its later clusters are found as a chain no entry leads to.
    {"both-copies", 0, 0, "Old Projects/"},
    // The first FAT leads the folder into a file's data.
    {"chain-differs", 1, 0b10, nullptr},
    // A live file's clusters are free in the first FAT only: the deleted file
    // written around it must step over them.
    {"file-chain", 6, 0b10, nullptr},
    {"stale-name", 0, 0, nullptr},
    // A second copy that lost everything, or holds other data: the first is
    // followed, and the second never frees or takes a cluster.
    {"second-zeroed", kWholeCopy, 0b01, nullptr},
    {"second-garbage", kWholeCopy, 0b01, nullptr},
};

class DamagedTable : public ::testing::TestWithParam<TableCase> {
 protected:
  static void SetUpTestSuite() {
    test::RequireTools({"mkfs.fat", "mcopy", "mshowfat", "faketime", "python3", "fls"});
    dir_ = new TempDir("fattable-damaged");
    test::BuildDamagedTableVolume(dir_->path());
    // The oracle's names of the deleted files, on the volume as it was.
    oracle_ = new std::set<std::string>();
    for (const auto& [path, entry] : test::OracleDeleted(*dir_ / "base.img"))
      if (!entry.isFolder) oracle_->insert(path);
  }
  static void TearDownTestSuite() {
    delete oracle_;
    delete dir_;
  }

  static std::vector<uint8_t> Original(const std::string& path) { return test::ReadFile(*dir_ / "originals" / path); }

  static TempDir* dir_;
  static std::set<std::string>* oracle_;
};
TempDir* DamagedTable::dir_ = nullptr;
std::set<std::string>* DamagedTable::oracle_ = nullptr;

TEST_P(DamagedTable, EveryDeletedFileIsListedInItsFolderAndComesBackByteExact) {
  const TableCase& c = GetParam();
  const bool stale = std::string(c.damage) == "stale-name";
  const std::filesystem::path image = test::DamageTable(dir_->path(), c.damage);
  CFastFatRecovery engine{test::NewScanFolder()};
  test::FileReports reports;
  engine.SetProgressCallback(nullptr, &test::FileReports::Callback, &reports, 100);
  ASSERT_EQ(test::OpenAndScan(engine, image), 0);
  const auto tree = test::WalkTree(engine);

  // The stale long name belongs to another entry: the file keeps its short name.
  std::set<std::string> expected = *oracle_;
  ASSERT_EQ(expected.size(), 14u);
  if (stale) {
    ASSERT_EQ(expected.erase("Stale long name example.txt"), 1u);
    expected.insert("!ewname.txt");
  }
  std::set<std::string> listed;
  for (const auto& [path, item] : tree)
    if (!item.isFolder) listed.insert(path);
  EXPECT_EQ(listed, expected);

  for (const auto& [path, item] : tree) {
    if (item.isFolder) continue;
    SCOPED_TRACE(path);
    const std::filesystem::path out = *dir_ / "out" / c.damage / std::to_string(item.itemId);
    EXPECT_EQ(engine.RecoverItem(&item, out, 0), 0);
    EXPECT_EQ(test::ReadFile(out), Original(path == "!ewname.txt" ? "Stale long name example.txt" : path));
    // The file written around a live one is always a guess.
    const bool uncertain = (c.uncertainFolder != nullptr && path.rfind(c.uncertainFolder, 0) == 0) ||
                           path == "Fragmented Report.txt";
    EXPECT_EQ(engine.ConditionOf(item).condition, uncertain ? FindingCondition::kUncertain : FindingCondition::kGood);
    EXPECT_EQ(item.PossibleName(), path == "!ewname.txt" ? "Stale long name example.txt" : "");
  }

  const ScanReport report = engine.Report();
  FatCopyFacts facts = report.FatCopies();
  if (c.disagreeing == kWholeCopy) {
    EXPECT_GT(facts.disagreeingClusters, 100u);
    facts.disagreeingClusters = kWholeCopy;
  }
  EXPECT_EQ(facts, (FatCopyFacts{2, c.disagreeing, c.usedMask, 0}));
  EXPECT_TRUE(report.UnreadableRanges().empty());
  EXPECT_EQ(report.MalformedClusters(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.damage;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// FAT sectors that cannot be read, served through the kernel. Where only the
// first copy fails, the second is read there, and the folders it lost whole
// come back as if nothing had happened. Where both fail, the entries are
// unknown, never free: the deleted file written around a live one takes
// none of that live file's clusters.
class UnreadableTable : public DamagedTable {
 protected:
  void SetUp() override {
    std::string why;
    if (!test::BadSectorImage::Available(why)) GTEST_SKIP() << why;
    std::vector<uint8_t> boot = test::ReadFile(*dir_ / "base.img");
    ASSERT_GE(boot.size(), 512u);
    ByteReader r(boot.data(), 512);
    fatStart_ = r.le16(14);
    fatSectors_ = r.le32(36);
  }
  // The sector of `copy` that holds the entry of `cluster` (512-byte sectors).
  uint64_t FatSector(uint32_t copy, uint32_t cluster) const {
    return fatStart_ + copy * fatSectors_ + cluster * 4 / 512;
  }
  uint64_t fatStart_ = 0;
  uint64_t fatSectors_ = 0;
};

TEST_F(UnreadableTable, TheFirstFatUnreadableIsReadInTheSecond) {
  const std::filesystem::path image = test::DamageTable(dir_->path(), "first-fat");
  std::set<uint64_t> sectors;
  for (const char* folder : {"Tax Papers", "Holiday Letters"})
    for (uint32_t cluster : test::DamagedTableChain(dir_->path(), folder)) sectors.insert(FatSector(0, cluster));
  std::vector<test::BadSectors> bad;
  for (uint64_t s : sectors) bad.push_back({s, 1});
  test::BadSectorImage served;
  ASSERT_TRUE(served.Start(image, bad));

  CFastFatRecovery engine{test::NewScanFolder()};
  ASSERT_EQ(test::OpenAndScan(engine, served.file()), 0);
  std::set<std::string> listed;
  for (const auto& [path, item] : test::WalkTree(engine)) {
    if (item.isFolder) continue;
    listed.insert(path);
    SCOPED_TRACE(path);
    const std::filesystem::path out = *dir_ / "out" / "unreadable-first" / std::to_string(item.itemId);
    EXPECT_EQ(engine.RecoverItem(&item, out, 0), 0);
    EXPECT_EQ(test::ReadFile(out), Original(path));
    EXPECT_EQ(engine.ConditionOf(item).condition,
              path == "Fragmented Report.txt" ? FindingCondition::kUncertain : FindingCondition::kGood);
  }
  EXPECT_EQ(listed, *oracle_);
  const ScanReport report = engine.Report();
  ScanReport expected;
  for (uint64_t s : sectors) expected.AddUnreadable(s * 512, 512);
  EXPECT_EQ(report.UnreadableRanges(), expected.UnreadableRanges());
  // The lost entries lay in the unreadable sectors: the copies cannot be told
  // apart there, and the second was read in their place.
  EXPECT_EQ(report.FatCopies(), (FatCopyFacts{2, 0, 0, sectors.size()}));
}

TEST_F(UnreadableTable, AnEntryNoCopyCanReadIsNeverFree) {
  const std::filesystem::path image = test::DamageTable(dir_->path(), "none");
  const std::vector<uint32_t> live = test::DamagedTableChain(dir_->path(), "Live Middle.bin");
  ASSERT_FALSE(live.empty());
  std::set<uint64_t> sectors;
  for (uint32_t copy : {0u, 1u})
    for (uint32_t cluster : live) sectors.insert(FatSector(copy, cluster));
  std::vector<test::BadSectors> bad;
  for (uint64_t s : sectors) bad.push_back({s, 1});
  test::BadSectorImage served;
  ASSERT_TRUE(served.Start(image, bad));

  CFastFatRecovery engine{test::NewScanFolder()};
  test::FileReports reports;
  engine.SetProgressCallback(nullptr, &test::FileReports::Callback, &reports, 100);
  ASSERT_EQ(test::OpenAndScan(engine, served.file()), 0);
  const auto tree = test::WalkTree(engine);
  ASSERT_EQ(tree.count("Fragmented Report.txt"), 1u);
  const std::filesystem::path out = *dir_ / "out" / "unreadable-both" / "fragmented";
  // The file's own first cluster lies among them: its data is taken up to
  // the first cluster nobody can tell free, and the file is reported
  // incomplete; what was written is the file's own start.
  reports.ends.clear();
  EXPECT_EQ(engine.RecoverItem(&tree.at("Fragmented Report.txt"), out, 0), kErrReadFault);
  const std::vector<uint8_t> original = Original("Fragmented Report.txt");
  const std::vector<uint8_t> got = test::ReadFile(out);
  ASSERT_LT(got.size(), original.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), original.begin()));
  EXPECT_EQ(engine.ConditionOf(tree.at("Fragmented Report.txt")).condition, FindingCondition::kUncertain);
  EXPECT_FALSE(engine.Report().UnreadableRanges().empty());
}

}  // namespace
}  // namespace nuvarin
