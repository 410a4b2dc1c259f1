// Scans of damaged media: volumes and raw areas served through the FUSE
// helper with chosen sectors failing with EIO, so that the engines meet real
// read errors through the kernel. A bad sector must cost only what it holds:
// the scans run to the end, find everything readable and report the ranges
// they could not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "deepscan/professional_recovery.h"
#include "platform/error_codes.h"
#include "deepscan/engine_factory.h"
#include "storage/file_type_groups.h"
#include "storage/resumable_scan.h"
#include "storage/scan_log_index.h"
#include "storage/scan_report.h"
#include "tests/support/bad_sector_image.h"
#include "tests/support/test_support.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

namespace fs = std::filesystem;
using test::BadSectorImage;
using test::BadSectors;
using test::RunCommand;
using test::ShellQuote;

// Real files, volumes made from them by mkntfs/ntfs-3g and mtools, and a raw
// area of files at known sectors; built once for the program.
class DamagedMediaFixtures : public ::testing::Environment {
 public:
  static inline fs::path root;
  void SetUp() override {
    root = fs::temp_directory_path() / ("nuvarin-damaged-" + std::to_string(::getpid()));
    fs::create_directories(root);
    auto script = [](const std::string& name) { return ShellQuote(test::FixtureScript(name).string()); };
    const std::string src = ShellQuote((root / "src").string());
    auto r = RunCommand(script("deepscan_make_sources.sh") + " " + src + " && " +
                        script("damaged_make_volumes.sh") + " " + src + " " + ShellQuote(root.string()) + " && " +
                        script("deepscan_make_raw.sh") + " " + src + " " + ShellQuote((root / "raw.img").string()) +
                        " " + ShellQuote((root / "raw.manifest").string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  void TearDown() override { fs::remove_all(root); }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DamagedMediaFixtures);

#define SKIP_WITHOUT_FUSE()                                  \
  do {                                                       \
    std::string why;                                         \
    if (!BadSectorImage::Available(why)) {                   \
      GTEST_SKIP() << why;                                   \
    }                                                        \
  } while (0)

struct Scan {
  std::unique_ptr<IFileRecoveryParse> engine;
  int32_t result = -1;
  std::vector<FoundItem> files;
  ScanReport report;
};

// A scan of `image` as the scan job runs it: the deep scan (`deep`) or the
// deleted-file scan of the volume; always a fresh scan.
Scan RunScan(const fs::path& image, bool deep) {
  Scan out;
  out.engine = CreateEngineForImage(image, 1, deep, deep ? NoLogFolder() : test::NewScanFolder());
  if (!out.engine) return out;
  if (auto* resumable = dynamic_cast<IResumableScan*>(out.engine.get()); resumable && resumable->Resuming()) {
    const fs::path previous = resumable->PreviousScanFolder();
    resumable->ClearResuming();
    ScanLogIndex::Instance().RemoveEntry(previous);
  }
  out.engine->SetProgressCallback(nullptr, nullptr, nullptr, 100);
  out.result = out.engine->OpenLog(nullptr);
  (void)out.engine->SearchItems(PatternForGroups({FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo,
                                                  FileGroup::kDocument, FileGroup::kArchive, FileGroup::kOthers}),
                                out.files);
  if (auto* reporting = dynamic_cast<IScanReporting*>(out.engine.get())) out.report = reporting->Report();
  return out;
}

std::vector<ByteRange> SectorsAsBytes(const std::vector<BadSectors>& bad) {
  std::vector<ByteRange> out;
  for (const BadSectors& b : bad) out.push_back({b.first * 512, b.count * 512});
  return out;
}

const FoundItem* Named(const std::vector<FoundItem>& files, const std::string& name) {
  for (const FoundItem& f : files) {
    if (f.Name() == name) return &f;
  }
  return nullptr;
}

// Deleted-file scans with a bad sector in the structure they walk: the scan
// completes, loses only the findings held in the bad sector and reports it.
struct FastCase {
  const char* label;
  const char* image;
  // The bad sector, chosen from the clean scan: the sector that holds the
  // record or directory entry of this file, or (empty name) the FAT's sixth
  // sector, past the entries of the clusters in use.
  const char* holderOf;
  // Findings whose record or entry lies in these many sectors from their
  // entry sector are lost with the bad one.
  uint64_t sectorsPerEntry;
};

class DamagedVolume : public ::testing::TestWithParam<FastCase> {};

TEST_P(DamagedVolume, BadSectorCostsOnlyWhatItHolds) {
  SKIP_WITHOUT_FUSE();
  const FastCase& c = GetParam();
  const fs::path image = DamagedMediaFixtures::root / c.image;
  Scan clean = RunScan(image, false);
  ASSERT_NE(clean.engine, nullptr);
  ASSERT_EQ(clean.result, 0);
  ASSERT_TRUE(clean.report.Clean());
  ASSERT_GE(clean.files.size(), 20u);

  uint64_t bad = 0;
  if (*c.holderOf) {
    const FoundItem* holder = Named(clean.files, c.holderOf);
    ASSERT_NE(holder, nullptr) << c.holderOf;
    bad = holder->entrySector;
  } else {
    std::vector<uint8_t> boot = test::ReadFile(image);
    bad = (boot[14] | boot[15] << 8) + 5;  // reserved sectors, then the FAT
  }
  // Every finding whose record or entry lies outside the bad sector stays,
  // at its sector, under its name; only a long name whose first parts lay in
  // the bad sector may come out cut short (one entry at most).
  auto held = [&](const FoundItem& f) { return f.entrySector <= bad && bad < f.entrySector + c.sectorsPerEntry; };
  std::multiset<uint64_t> expectedSectors;
  std::set<std::string> expectedNames;
  for (const FoundItem& f : clean.files) {
    if (held(f)) continue;
    expectedSectors.insert(+f.entrySector);
    expectedNames.insert(std::string(f.Name()));
  }
  if (*c.holderOf) {
    ASSERT_LT(expectedSectors.size(), clean.files.size());
  }

  BadSectorImage served;
  const std::vector<BadSectors> badList = {{bad, 1}};
  ASSERT_TRUE(served.Start(image, badList));
  Scan damaged = RunScan(served.file(), false);
  ASSERT_NE(damaged.engine, nullptr);
  EXPECT_EQ(damaged.result, 0);
  std::multiset<uint64_t> sectors;
  std::set<std::string> names;
  std::map<std::string, std::string> possibleNames;
  for (const FoundItem& f : damaged.files) {
    sectors.insert(+f.entrySector);
    names.insert(std::string(f.Name()));
    possibleNames[std::string(f.Name())] = std::string(f.PossibleName());
  }
  EXPECT_EQ(sectors, expectedSectors);
  std::vector<std::string> lost, cut;
  std::set_difference(expectedNames.begin(), expectedNames.end(), names.begin(), names.end(), std::back_inserter(lost));
  std::set_difference(names.begin(), names.end(), expectedNames.begin(), expectedNames.end(), std::back_inserter(cut));
  EXPECT_LE(lost.size(), 1u);
  EXPECT_EQ(lost.size(), cut.size());
  if (!cut.empty()) {
    // A long name cut short no longer ends in the short name's extension:
    // the entry is then named by its short name, the cut name offered beside it.
    const std::string& offered = possibleNames[cut[0]].empty() ? cut[0] : possibleNames[cut[0]];
    EXPECT_EQ(lost[0].rfind(offered, 0), 0u) << offered << " is not the start of " << lost[0];
  }
  EXPECT_EQ(damaged.report.UnreadableRanges(), SectorsAsBytes(badList));
  EXPECT_EQ(damaged.report.UnreadableBytes(), 512u);
  EXPECT_GT(served.ReadErrorsServed(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Structures, DamagedVolume,
    ::testing::Values(FastCase{"NtfsMftRecord", "ntfs.img", "Letter number 05 to a friend.txt", 2},
                      FastCase{"FatDirectoryCluster", "fat32.img", "Letter number 17 to a friend.txt", 1},
                      FastCase{"FatTable", "fat32.img", "", 1}),
    [](const ::testing::TestParamInfo<FastCase>& info) { return std::string(info.param.label); });

uint64_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

// A deleted file in two pieces around a live file's clusters, its chain
// cleared: recovery takes the next free clusters after each one. When the
// FAT sector with those entries cannot be read, the entries are unknown, not
// free: the second FAT answers for them when it can be read, and when it
// cannot either the file fails with the read error instead of coming back
// with the live file's bytes in its middle.
struct FatCopyCase {
  const char* label;
  bool firstFatBad;
  bool secondFatBad;
  bool recovered;  // whole and exact; else the read error
};

class UnreadableFatSector : public ::testing::TestWithParam<FatCopyCase> {};

TEST_P(UnreadableFatSector, EntriesAreUnknownNotFree) {
  SKIP_WITHOUT_FUSE();
  const FatCopyCase& c = GetParam();
  const fs::path image = DamagedMediaFixtures::root / "fat16-fragmented.img";
  const fs::path parts = DamagedMediaFixtures::root / "fat16-parts";
  const std::vector<uint8_t> boot = test::ReadFile(image);
  // The FAT's second sector holds the entries of clusters 256-511: both
  // pieces of the deleted file and the live one between them.
  const uint64_t reserved = Le(boot, 14, 2), perFat = Le(boot, 22, 2);
  std::vector<BadSectors> bad;
  if (c.firstFatBad) bad.push_back({reserved + 1, 1});
  if (c.secondFatBad) bad.push_back({reserved + perFat + 1, 1});

  BadSectorImage served;
  ASSERT_TRUE(served.Start(image, bad));
  Scan scan = RunScan(served.file(), false);
  ASSERT_NE(scan.engine, nullptr);
  EXPECT_EQ(scan.result, 0);
  EXPECT_EQ(scan.report.UnreadableRanges(), SectorsAsBytes(bad));
  const FoundItem* deleted = Named(scan.files, "Fragmented.bin");
  ASSERT_NE(deleted, nullptr);

  test::TempDir out("nuvarin-damaged-fat");
  const fs::path dest = out / "Fragmented.bin";
  const int32_t rc = scan.engine->RecoverItem(deleted, dest, 0);
  const std::vector<uint8_t> want = test::ReadFile(parts / "Fragmented.bin");
  if (c.recovered) {
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(test::ReadFile(dest), want);
  } else {
    EXPECT_EQ(rc, kErrReadFault);
    // Never the live file's clusters taken as the rest of the deleted one.
    if (fs::exists(dest)) {
      const std::vector<uint8_t> got = test::ReadFile(dest), live = test::ReadFile(parts / "Live.bin");
      EXPECT_EQ(std::search(got.begin(), got.end(), live.begin(), live.begin() + 512), got.end());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Copies, UnreadableFatSector,
                         ::testing::Values(FatCopyCase{"Readable", false, false, true},
                                           FatCopyCase{"FirstFatBad", true, false, true},
                                           FatCopyCase{"BothFatsBad", true, true, false}),
                         [](const ::testing::TestParamInfo<FatCopyCase>& info) {
                           return std::string(info.param.label);
                         });

// A lost FAT directory (its volume formatted again) with a bad sector inside
// its cluster, found by the deep scan's directory search: the entries of the
// other sectors keep their names, and no long name is carried across the
// bad sector. The note's short entry follows the bad sector; its long name
// lay in it, and the letter whose name began before it lost its short entry
// there: the note must not come back under the letter's name parts.
TEST(DamagedLostFolder, NoLongNameIsCarriedAcrossAnUnreadableSector) {
  SKIP_WITHOUT_FUSE();
  const fs::path image = DamagedMediaFixtures::root / "fat16-lost.img";
  Scan clean = RunScan(image, true);
  ASSERT_NE(clean.engine, nullptr);
  ASSERT_EQ(clean.result, 0);
  auto searched = [](const std::vector<FoundItem>& files) {
    std::multimap<uint64_t, std::string> out;  // entry sector -> name
    for (const FoundItem& f : files) {
      if (f.sourceKind == kSourceFatDirectorySearch) out.emplace(+f.entrySector, std::string(f.Name()));
    }
    return out;
  };
  const auto before = searched(clean.files);
  const FoundItem* letter = Named(clean.files, "Letter number 04 to a friend.txt");
  ASSERT_NE(letter, nullptr);
  const uint64_t bad = letter->entrySector;
  ASSERT_EQ(before.count(bad + 1), 4u);  // the note and three letters

  BadSectorImage served;
  ASSERT_TRUE(served.Start(image, {{bad, 1}}));
  Scan damaged = RunScan(served.file(), true);
  ASSERT_NE(damaged.engine, nullptr);
  EXPECT_EQ(damaged.result, 0);
  EXPECT_EQ(damaged.report.UnreadableRanges(), SectorsAsBytes({{bad, 1}}));
  const auto after = searched(damaged.files);
  std::multimap<uint64_t, std::string> expected;
  for (const auto& [sector, name] : before) {
    if (sector != bad) expected.emplace(sector, name);
  }
  // Names that lay wholly outside the bad sector come back as they were; the
  // note, whose long name lay in it, comes back under its short name.
  std::multimap<uint64_t, std::string> shortNamed;
  for (const auto& [sector, name] : after) {
    if (name.rfind('!', 0) == 0) shortNamed.emplace(sector, name);
  }
  EXPECT_EQ(shortNamed.size(), 1u);
  for (const auto& [sector, name] : shortNamed) {
    EXPECT_EQ(sector, bad + 1) << name;
    auto it = expected.begin();
    while (it != expected.end() && !(it->first == sector && it->second == "Short note 08.txt")) ++it;
    if (it != expected.end()) expected.erase(it);
  }
  std::multimap<uint64_t, std::string> longNamed;
  for (const auto& [sector, name] : after) {
    if (name.rfind('!', 0) != 0) longNamed.emplace(sector, name);
  }
  EXPECT_EQ(longNamed, expected);
}

// Directory clusters skipped as malformed are counted in the report: a live
// folder of the deleted-file scan whose first cluster has lost its "." and
// ".." entries, and a lost subdirectory start whose "." names no data
// cluster in the deep scan (its entries are still read).
struct MalformedCase {
  const char* label;
  const char* image;
  bool deep;
};

class MalformedDirectory : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDirectory, IsCountedInTheReport) {
  const MalformedCase& c = GetParam();
  const fs::path image = DamagedMediaFixtures::root / (std::string("malformed-") + c.label + ".img");
  fs::copy_file(DamagedMediaFixtures::root / c.image, image, fs::copy_options::overwrite_existing);
  Scan clean = RunScan(image, c.deep);
  ASSERT_EQ(clean.result, 0);
  EXPECT_EQ(clean.report.MalformedClusters(), 0u);

  std::vector<uint8_t> bytes = test::ReadFile(image);
  std::string kept;
  if (c.deep) {
    // Folder Other (cluster 3): its "." entry is made to name cluster 0.
    size_t at = 0;
    for (; at + 64 <= bytes.size(); at += 512) {
      if (bytes[at] == '.' && bytes[at + 1] == ' ' && bytes[at + 32] == '.' && bytes[at + 33] == '.' &&
          Le(bytes, at + 26, 2) == 3)
        break;
    }
    ASSERT_LT(at + 64, bytes.size());
    bytes[at + 26] = bytes[at + 27] = 0;
    kept = "Short note 08.txt";
  } else {
    // Folder Photos: its first sector, which holds its two deleted entries.
    const FoundItem* photo = Named(clean.files, "Harbour at dawn.jpg");
    ASSERT_NE(photo, nullptr);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(photo->entrySector * 512), 512, uint8_t{0});
    kept = "Letter number 01 to a friend.txt";
  }
  test::WriteFile(image, bytes);
  Scan broken = RunScan(image, c.deep);
  EXPECT_EQ(broken.result, 0);
  EXPECT_EQ(broken.report.MalformedClusters(), 1u);
  EXPECT_NE(Named(broken.files, kept), nullptr) << kept;
}

INSTANTIATE_TEST_SUITE_P(Scans, MalformedDirectory,
                         ::testing::Values(MalformedCase{"LiveFolderWithoutDots", "fat32.img", false},
                                           MalformedCase{"LostStartNamingNoCluster", "fat16-lost.img", true}),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                           return std::string(info.param.label);
                         });

// A live NTFS volume whose $MFT record 0 has lost its run list (the first
// byte of the mapping pairs cleared): the MFT cannot be walked, but its
// records still lie on the disk. The deep scan goes on past the failed fast
// phase, sweeps the whole area, finds the records and carves, and reports
// the failure as a warning.
TEST(DamagedMft, DeepScanGoesOnWhenTheFastPhaseFails) {
  const fs::path image = DamagedMediaFixtures::root / "mft0-damaged.img";
  fs::copy_file(DamagedMediaFixtures::root / "ntfs-live.img", image, fs::copy_options::overwrite_existing);
  std::vector<uint8_t> bytes = test::ReadFile(image);
  const uint64_t bps = Le(bytes, 11, 2), spc = bytes.at(13);
  const size_t record = static_cast<size_t>(Le(bytes, 0x30, 8) * spc * bps);
  size_t at = record + Le(bytes, record + 0x14, 2);
  bool cleared = false;
  for (int guard = 0; guard < 16 && Le(bytes, at, 4) != 0xFFFFFFFF; ++guard) {
    if (Le(bytes, at, 4) == 0x80 && bytes.at(at + 8) == 1) {
      bytes.at(at + Le(bytes, at + 0x20, 2)) = 0;
      cleared = true;
      break;
    }
    at += Le(bytes, at + 4, 4);
  }
  ASSERT_TRUE(cleared);
  test::WriteFile(image, bytes);

  // The deleted-file scan alone cannot run on it.
  Scan fast = RunScan(image, false);
  ASSERT_NE(fast.engine, nullptr);
  ASSERT_NE(fast.result, 0);

  Scan deep = RunScan(image, true);
  ASSERT_NE(deep.engine, nullptr);
  EXPECT_EQ(deep.result, 0);
  EXPECT_EQ(deep.report.FailedPhase(), ScanPhase::kFastScan);
  EXPECT_EQ(deep.report.FailedPhaseCode(), fast.result);
  auto* composite = dynamic_cast<CProfessionalRecovery*>(deep.engine.get());
  ASSERT_NE(composite, nullptr);
  EXPECT_FALSE(composite->LastSweep().freeSpaceMode);
  EXPECT_EQ(composite->LastSweep().sectorsDone, bytes.size() / 512);

  std::set<std::string> records;
  for (const FoundItem& f : deep.files) {
    if (f.sourceKind == kSourceNtfsRecordSearch) records.insert(std::string(f.Name()));
  }
  for (const char* name : {"Letter number 01 to a friend.txt", "Letter number 40 to a friend.txt",
                           "Harbour at dawn.jpg", "Garden path.jpg"}) {
    EXPECT_TRUE(records.count(name)) << name;
  }
  EXPECT_GE(records.size(), 42u);
  // The photos were carved as well (the listing by type keeps the named
  // copies; the root of the carved findings holds both pictures).
  std::vector<FoundItem> root;
  ASSERT_EQ(deep.engine->ReadFolder(nullptr, 0, root), 0);
  size_t carvedJpegs = 0;
  for (const FoundItem& f : root) {
    const std::string name(f.Name());
    if (f.sourceKind == kSourceSignature && name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0)
      ++carvedJpegs;
  }
  EXPECT_EQ(carvedJpegs, 2u);
}

std::map<uint64_t, fs::path> RawManifest() {
  std::ifstream manifest(DamagedMediaFixtures::root / "raw.manifest");
  std::map<uint64_t, fs::path> files;
  std::string line;
  while (std::getline(manifest, line)) {
    auto tab = line.find('\t');
    files[std::stoull(line.substr(0, tab))] = line.substr(tab + 1);
  }
  return files;
}

// A raw area with bad sectors scattered through the sweep, in the gaps between
// files and inside one carved file: the deep scan runs to the end, carves every
// file at its sector and reports each range. The file with the bad sector
// cannot be recovered whole and says so; the others come back intact.
TEST(DamagedSweep, ScatteredBadSectorsAreReportedAndPassedOver) {
  SKIP_WITHOUT_FUSE();
  const auto manifest = RawManifest();
  ASSERT_EQ(manifest.size(), 5u);
  const fs::path image = DamagedMediaFixtures::root / "raw.img";
  // Inside the largest file, and in gaps: before the first file, between
  // files, in the random tail.
  auto largest = std::max_element(manifest.begin(), manifest.end(), [](const auto& a, const auto& b) {
    return fs::file_size(a.second) < fs::file_size(b.second);
  });
  const uint64_t insideFile = largest->first + 2;
  ASSERT_GT(fs::file_size(largest->second), 3u * 512) << largest->second;
  const uint64_t sectors = fs::file_size(image) / 512;
  std::vector<BadSectors> bad = {{3, 2}, {insideFile, 1}, {manifest.rbegin()->first - 10, 1}, {sectors - 40, 4}};
  std::sort(bad.begin(), bad.end(), [](const BadSectors& a, const BadSectors& b) { return a.first < b.first; });

  BadSectorImage served;
  ASSERT_TRUE(served.Start(image, bad));
  Scan scan = RunScan(served.file(), true);
  ASSERT_NE(scan.engine, nullptr);
  EXPECT_EQ(scan.result, 0);
  EXPECT_EQ(scan.report.UnreadableRanges(), SectorsAsBytes(bad));
  EXPECT_EQ(scan.report.UnreadableBytes(), 8u * 512);
  EXPECT_EQ(scan.report.FailedPhase(), ScanPhase::kNone);

  test::TempDir out("nuvarin-damaged-sweep");
  for (const auto& [sector, source] : manifest) {
    SCOPED_TRACE(source.string());
    const FoundItem* hit = nullptr;
    for (const FoundItem& f : scan.files) {
      if (f.sourceKind == kSourceSignature && f.entrySector == sector) hit = &f;
    }
    ASSERT_NE(hit, nullptr);
    const fs::path dest = out / std::to_string(sector);
    const int32_t rc = scan.engine->RecoverItem(hit, dest, 0);
    if (sector == largest->first) {
      EXPECT_NE(rc, 0) << "a file over an unreadable sector is not recovered whole";
    } else {
      EXPECT_EQ(rc, 0);
      std::vector<uint8_t> got = test::ReadFile(dest), want = test::ReadFile(source);
      ASSERT_GE(got.size(), want.size());
      EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    }
  }
}

// A deep scan stopped twice and continued keeps in its report what the
// earlier runs could not read: the last run's report equals that of the same
// scan run in one go.
TEST(DamagedSweep, ContinuedScanReportsTheWholeScan) {
  SKIP_WITHOUT_FUSE();
  const fs::path image = DamagedMediaFixtures::root / "raw.img";
  const uint64_t sectors = fs::file_size(image) / 512;
  const std::vector<BadSectors> bad = {{3, 2}, {sectors / 3 - 7, 1}, {sectors / 2, 3}, {sectors - 40, 4}};
  BadSectorImage served;
  ASSERT_TRUE(served.Start(image, bad));
  Scan whole = RunScan(served.file(), true);
  ASSERT_EQ(whole.result, 0);
  ASSERT_EQ(whole.report.UnreadableRanges(), SectorsAsBytes(bad));

  // Stops once the sweep has done a third, then two thirds, of the area.
  struct StopAt {
    uint64_t thirds = 1;
    static int32_t Callback(void* ctx, int32_t, int32_t, int32_t, uint64_t done, uint64_t total, uint64_t,
                            uint32_t) {
      return total && done * 3 >= total * static_cast<StopAt*>(ctx)->thirds ? kCancelCode : 0;
    }
  } stop;
  ScanReport last;
  for (uint64_t run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(served.file(), 1, true, NoLogFolder());
    ASSERT_NE(engine, nullptr);
    auto* resumable = dynamic_cast<IResumableScan*>(engine.get());
    ASSERT_NE(resumable, nullptr);
    if (run == 1 && resumable->Resuming()) {
      // The one-go scan above left a finished entry: start afresh.
      const fs::path previous = resumable->PreviousScanFolder();
      resumable->ClearResuming();
      ScanLogIndex::Instance().RemoveEntry(previous);
    } else if (run > 1) {
      ASSERT_TRUE(resumable->Resuming());
    }
    stop.thirds = run;
    engine->SetProgressCallback(run < 3 ? &StopAt::Callback : nullptr, nullptr, &stop, 100);
    EXPECT_EQ(engine->OpenLog(nullptr), run < 3 ? kCancelCode : 0);
    last = dynamic_cast<IScanReporting&>(*engine).Report();
    if (run == 1) {
      EXPECT_LT(last.UnreadableRangeCount(), bad.size()) << "the first run stops before the last bad sector";
    }
  }
  EXPECT_EQ(last.UnreadableRanges(), whole.report.UnreadableRanges());
  EXPECT_EQ(last.UnreadableBytes(), whole.report.UnreadableBytes());
  EXPECT_EQ(last.MalformedRecords(), whole.report.MalformedRecords());
  EXPECT_EQ(last.MalformedClusters(), whole.report.MalformedClusters());
  EXPECT_EQ(last.FailedPhase(), whole.report.FailedPhase());
}

// A transient read error (the sector reads on the second try) costs nothing.
TEST(DamagedSweep, SectorThatReadsOnRetryIsNotReported) {
  SKIP_WITHOUT_FUSE();
  const fs::path image = DamagedMediaFixtures::root / "raw.img";
  BadSectorImage served;
  ASSERT_TRUE(served.Start(image, {{100, 1, 1}}));
  Scan scan = RunScan(served.file(), true);
  ASSERT_NE(scan.engine, nullptr);
  EXPECT_EQ(scan.result, 0);
  EXPECT_TRUE(scan.report.Clean());
  EXPECT_EQ(served.ReadErrorsServed(), 1u);
  EXPECT_EQ(scan.files.size(), RawManifest().size());
}

}  // namespace
}  // namespace nuvarin
