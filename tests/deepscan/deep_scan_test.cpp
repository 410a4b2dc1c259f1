// The deep scan end to end on areas made by real tools: a raw area of real
// files, a FAT32 volume formatted again, an NTFS volume quick-formatted again;
// duplicates between the searches and carving, progress, cancel and resume.
#include "tests/deepscan/deep_scan_support.h"

namespace nuvarin {
namespace {

using namespace deepscan_test;
using test::RunCommand;
using test::ShellQuote;
namespace fs = std::filesystem;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DeepScanFixtures);

TEST(DeepScan, RawAreaCarvesEveryFileAtItsSector) {
  std::ifstream manifest(DeepScanFixtures::root / "raw.manifest");
  std::map<uint64_t, fs::path> expected;
  std::string line;
  while (std::getline(manifest, line)) {
    auto tab = line.find('\t');
    expected[std::stoull(line.substr(0, tab))] = line.substr(tab + 1);
  }
  ASSERT_EQ(expected.size(), 5u);
  Progress progress;
  ScanOutcome scan = DeepScan(DeepScanFixtures::root / "raw.img", &progress);
  ASSERT_NE(scan.engine, nullptr);
  EXPECT_EQ(scan.result, 0);
  test::TempDir out("nuvarin-deep-raw");
  for (const auto& [sector, source] : expected) {
    SCOPED_TRACE(source.string());
    const FoundItem* hit = nullptr;
    for (const FoundItem& f : scan.files) {
      if (f.sourceKind == kSourceSignature && f.entrySector == sector) hit = &f;
    }
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(StartsWith(Recover(*scan.engine, *hit, out.path()), test::ReadFile(source)));
  }
  // No file system here, so no fast phase: the bar never shows less than 9 %
  // and ends at 100 %.
  ASSERT_FALSE(progress.shown.empty());
  EXPECT_GE(*std::min_element(progress.shown.begin(), progress.shown.end()), 9);
  EXPECT_EQ(progress.shown.back(), 100);
}

struct VolumeCase {
  const char* image;
  uint32_t searchKind;
  // FAT keeps the names of top-level folders in the root directory, which a
  // format clears: those folders come back as "LostFolder<cluster>". NTFS keeps
  // every folder's name in its own MFT record.
  bool topLevelNamesSurvive;
};

class ReformattedVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(ReformattedVolume, FilesComeBackWithNamesFoldersAndBytes) {
  ScanOutcome scan = DeepScan(DeepScanFixtures::root / GetParam().image);
  ASSERT_NE(scan.engine, nullptr);
  EXPECT_EQ(scan.result, 0);
  test::TempDir out("nuvarin-deep-vol");
  const std::pair<const char*, const char*> kFiles[] = {
      {"Harbour at dawn.jpg", "photos/Harbour at dawn.jpg"}, {"Garden path.jpg", "photos/Garden path.jpg"},
      {"Tiles.png", "photos/Tiles.png"},                     {"Annual summary.pdf", "docs/Annual summary.pdf"},
      {"Travel diary.txt", "docs/Travel diary.txt"},         {"Old notes.txt", "docs/old/Old notes.txt"},
      {"Tone A.wav", "music/Tone A.wav"}};
  const std::map<std::string, std::string> kFolders = {
      {"Harbour at dawn.jpg", "Photos/"}, {"Old notes.txt", "Documents/Old Notes/"}, {"Tone A.wav", "Music/"}};
  for (const auto& [name, rel] : kFiles) {
    SCOPED_TRACE(name);
    const FoundItem* f = FindByName(scan.files, name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(+f->sourceKind, GetParam().searchKind);
    EXPECT_EQ(Recover(*scan.engine, *f, out.path()), test::ReadFile(Source(rel)));
    auto folder = kFolders.find(name);
    if (folder != kFolders.end()) {
      std::string path;
      EXPECT_EQ(scan.engine->GetItemPath(f, path), 0);
      if (GetParam().topLevelNamesSurvive) {
        EXPECT_EQ(path, folder->second);
      } else {
        // The first component is lost; what lies below it keeps its names.
        std::string expected = folder->second.substr(folder->second.find('/') + 1);
        EXPECT_EQ(path.rfind("LostFolder", 0), 0u) << path;
        EXPECT_TRUE(path.ends_with("/" + expected)) << path;
      }
    }
  }
  // Files the search found by name are not listed a second time as carved files.
  size_t carvedJpegs = 0;
  for (const FoundItem& f : scan.files) carvedJpegs += f.sourceKind == kSourceSignature && f.Name().ends_with(".jpg");
  EXPECT_EQ(carvedJpegs, 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, ReformattedVolume,
                         ::testing::Values(VolumeCase{"fat32.img", kSourceFatDirectorySearch, false},
                                           VolumeCase{"ntfs.img", kSourceNtfsRecordSearch, true}),
                         [](const auto& info) { return std::string(info.param.image).substr(0, 4); });

// A whole disk whose partition table was wiped: no boot sector at its start,
// so the whole disk is swept, and both volumes come back with their folders.
TEST(DeepScan, WipedPartitionTableGivesBackBothVolumes) {
  ScanOutcome scan = DeepScan(DeepScanFixtures::root / "disk.img");
  ASSERT_NE(scan.engine, nullptr);
  EXPECT_EQ(scan.result, 0);
  struct Expect {
    const char* folder;
    const char* name;
    uint32_t kind;
    const char* source;
  };
  const Expect kExpected[] = {
      {"Photos/", "Harbour at dawn.jpg", kSourceNtfsRecordSearch, "photos/Harbour at dawn.jpg"},
      {"Documents/Old Notes/", "Old notes.txt", kSourceNtfsRecordSearch, "docs/old/Old notes.txt"},
      {"Pictures/Trip/", "Garden path.jpg", kSourceFatDirectorySearch, "photos/Garden path.jpg"},
      {"Pictures/", "Travel diary.txt", kSourceFatDirectorySearch, "docs/Travel diary.txt"},
  };
  test::TempDir out("nuvarin-deep-disk");
  for (const Expect& e : kExpected) {
    SCOPED_TRACE(e.name);
    const FoundItem* hit = nullptr;
    for (const FoundItem& f : scan.files) {
      std::string path;
      scan.engine->GetItemPath(&f, path);
      if (f.Name() == e.name && f.sourceKind == e.kind && path == e.folder) hit = &f;
    }
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(Recover(*scan.engine, *hit, out.path()), test::ReadFile(Source(e.source)));
  }
}

// Two NTFS volumes made alike on one disk whose table is gone: their folders
// have the same record numbers, yet each file stays under its own volume's
// folders, each folder lists and counts only its own volume's contents.
TEST(DeepScan, TwoNtfsVolumesKeepTheirFoldersApart) {
  ScanOutcome scan = DeepScan(DeepScanFixtures::root / "two-ntfs.img");
  ASSERT_NE(scan.engine, nullptr);
  EXPECT_EQ(scan.result, 0);
  struct Expect {
    const char* name;
    const char* folder;
    const char* top;
    const char* inner;
    const char* source;
  };
  const Expect kExpected[] = {
      {"Harbour at dawn.jpg", "Alpha/Inner/", "Alpha", "Inner", "photos/Harbour at dawn.jpg"},
      {"Garden path.jpg", "Beta/Deeper/", "Beta", "Deeper", "photos/Garden path.jpg"},
  };
  std::vector<FoundItem> root;
  ASSERT_EQ(scan.engine->ReadFolder(nullptr, 0, root), 0);
  test::TempDir out("nuvarin-deep-two");
  for (const Expect& e : kExpected) {
    SCOPED_TRACE(e.name);
    const FoundItem* file = FindByName(scan.files, e.name);
    ASSERT_NE(file, nullptr);
    std::string path;
    EXPECT_EQ(scan.engine->GetItemPath(file, path), 0);
    EXPECT_EQ(path, e.folder);
    EXPECT_EQ(Recover(*scan.engine, *file, out.path()), test::ReadFile(Source(e.source)));

    // Down the tree from the root: the top folder holds only its own inner
    // folder, which holds only the file.
    const FoundItem* top = FindByName(root, e.top);
    ASSERT_NE(top, nullptr);
    std::vector<FoundItem> below;
    ASSERT_EQ(scan.engine->ReadFolder(top, 1, below), 0);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].Name(), e.inner);
    std::vector<FoundItem> files;
    ASSERT_EQ(scan.engine->ReadFolder(&below[0], 2, files), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Name(), e.name);
    uint32_t count = 0;
    ASSERT_EQ(scan.engine->CountFolderFiles(top, 1, count), 0);
    EXPECT_EQ(count, 1u);
  }
}

// The record search meets every record of a volume, the volume's own
// metadata files under $Extend ($ObjId, $Quota, $Reparse) among them: those
// hold nothing a user lost and are not listed, nor is $Extend as a folder.
class MetadataFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(MetadataFiles, AreNotListed) {
  ScanOutcome scan = DeepScan(DeepScanFixtures::root / GetParam());
  ASSERT_NE(scan.engine, nullptr);
  EXPECT_EQ(scan.result, 0);
  size_t ntfsFiles = 0;
  for (const FoundItem& f : scan.files) {
    if (f.sourceKind != kSourceNtfsRecordSearch) continue;
    ++ntfsFiles;
    std::string path;
    scan.engine->GetItemPath(&f, path);
    EXPECT_FALSE(f.Name().starts_with('$')) << path << f.Name();
    EXPECT_EQ(path.find("$Extend"), std::string::npos) << path << f.Name();
  }
  EXPECT_GT(ntfsFiles, 0u);
  std::vector<FoundItem> root;
  ASSERT_EQ(scan.engine->ReadFolder(nullptr, 0, root), 0);
  for (const FoundItem& f : root) EXPECT_FALSE(f.Name().starts_with('$')) << f.Name();
}

INSTANTIATE_TEST_SUITE_P(Images, MetadataFiles, ::testing::Values("ntfs.img", "disk.img"),
                         [](const auto& info) { return std::string(info.param).substr(0, 4); });

// One partition of a whole-disk image is an area of its own: the sweep stays
// inside it, and the scan is entered in the index under the image and the
// area, so that only the same area of the same image continues it.
TEST(DeepScan, AreaOfAnImageScansAndContinuesOnItsOwn) {
  const fs::path image = DeepScanFixtures::root / "disk.img";
  auto scanArea = [](const fs::path& img, uint64_t first, uint64_t count, Progress* progress, bool fresh) {
    ScanOutcome out;
    out.engine = CreateEngineForImageArea(img, first, count, 2, true, NoLogFolder());
    if (!out.engine) return out;
    auto* resumable = dynamic_cast<IResumableScan*>(out.engine.get());
    if (fresh && resumable->Resuming()) {
      ScanLogIndex::Instance().RemoveEntry(resumable->PreviousScanFolder());
      resumable->ClearResuming();
    }
    out.engine->SetProgressCallback(progress ? &Progress::Callback : nullptr, nullptr, progress, 100);
    out.result = out.engine->OpenLog(nullptr);
    out.engine->SearchItems(PatternForGroups({FileGroup::kPhoto, FileGroup::kDocument}), out.files);
    return out;
  };
  // Everything before the FAT32 volume at 141312: the NTFS volume's files
  // come back from their records, and nothing of the FAT volume after it.
  ScanOutcome first = scanArea(image, 0, 141312, nullptr, true);
  ASSERT_NE(first.engine, nullptr);
  ASSERT_EQ(first.result, 0);
  const FoundItem* harbour = nullptr;
  for (const FoundItem& f : first.files) {
    EXPECT_NE(+f.sourceKind, kSourceFatDirectorySearch) << f.Name();
    std::string path;
    first.engine->GetItemPath(&f, path);
    if (f.Name() == std::string("Harbour at dawn.jpg") && path == "Photos/") harbour = &f;
  }
  ASSERT_NE(harbour, nullptr);
  test::TempDir out("nuvarin-deep-area");
  EXPECT_EQ(Recover(*first.engine, *harbour, out.path()), test::ReadFile(Source("photos/Harbour at dawn.jpg")));

  // The FAT32 volume, stopped early.
  Progress stop;
  stop.cancelAtDone = 20000;
  ScanOutcome fat = scanArea(image, 141312, 81920, &stop, true);
  ASSERT_EQ(fat.result, kCancelCode);
  fat.engine.reset();
  const ScanIndexEntry* entry = nullptr;
  for (const ScanIndexEntry& e : ScanLogIndex::Instance().Entries()) {
    if (e.startSector == 141312 && e.sectorCount == 81920) entry = &e;
  }
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->imagePath, platform::Utf8ToUtf16(fs::weakly_canonical(image).string()));
  EXPECT_EQ(entry->diskIndex, kImageDiskIndex);
  const fs::path fatFolder = platform::Utf16ToUtf8(entry->scanFolder);

  // Another area, and the same area of a copy of the image, start afresh.
  auto resuming = [](std::unique_ptr<IFileRecoveryParse> engine) {
    auto* r = dynamic_cast<IResumableScan*>(engine.get());
    return r && r->Resuming();
  };
  EXPECT_FALSE(resuming(CreateEngineForImageArea(image, 141312, 60000, 2, true, NoLogFolder())));
  fs::copy_file(image, DeepScanFixtures::root / "disk-copy.img", fs::copy_options::overwrite_existing);
  EXPECT_FALSE(resuming(CreateEngineForImageArea(DeepScanFixtures::root / "disk-copy.img", 141312, 81920, 2, true, NoLogFolder())));

  // The same area continues where it stopped.
  Progress rest;
  ScanOutcome again = scanArea(image, 141312, 81920, &rest, false);
  auto* composite = dynamic_cast<CProfessionalRecovery*>(again.engine.get());
  ASSERT_NE(composite, nullptr);
  EXPECT_EQ(again.result, 0);
  EXPECT_TRUE(composite->LastSweep().resumed);
  EXPECT_EQ(composite->PreviousScanFolder(), fatFolder);
}

// Files whose metadata is gone come back by their signatures, byte for byte.
void ExpectCarved(const ScanOutcome& scan, const std::vector<std::string>& sources) {
  test::TempDir out("nuvarin-deep-carved");
  std::vector<std::vector<uint8_t>> carved;
  for (const FoundItem& f : scan.files) {
    if (f.sourceKind == kSourceSignature) carved.push_back(Recover(*scan.engine, f, out.path()));
  }
  for (const std::string& rel : sources) {
    SCOPED_TRACE(rel);
    const std::vector<uint8_t> original = test::ReadFile(Source(rel));
    EXPECT_TRUE(std::any_of(carved.begin(), carved.end(),
                            [&](const std::vector<uint8_t>& c) { return StartsWith(c, original); }));
  }
}

// mkfs.fat over an NTFS volume overwrites the MFT with its FATs: no record
// survives, so the files come back by carving.
TEST(DeepScan, NtfsFormattedAsFat32GivesBackCarvedFiles) {
  ScanOutcome scan = DeepScan(DeepScanFixtures::root / "ntfs-as-fat32.img");
  ASSERT_NE(scan.engine, nullptr);
  EXPECT_EQ(scan.result, 0);
  ExpectCarved(scan, {"photos/Harbour at dawn.jpg", "photos/Garden path.jpg", "docs/Annual summary.pdf",
                      "music/Tone A.wav"});
}

// The ext engine hands out the free extents of the volume's block bitmaps:
// the sweep reads them alone. The photo removed with debugfs (its name left
// in the root's slack, its extents in its inode) comes back from the
// deleted-file phase under its name, and its carved copy at the same place
// is not listed again.
TEST(DeepScan, Ext4AreaSweepsItsFreeBlocks) {
  ScanOutcome scan = DeepScan(DeepScanFixtures::root / "ext4.img");
  auto* composite = dynamic_cast<CProfessionalRecovery*>(scan.engine.get());
  ASSERT_NE(composite, nullptr);
  EXPECT_EQ(scan.result, 0);
  EXPECT_TRUE(composite->LastSweep().freeSpaceMode);
  EXPECT_LT(composite->LastSweep().sectorsTotal, 32u * 2048);
  EXPECT_GT(composite->LastSweep().sectorsTotal, 16u * 2048);
  test::TempDir out("nuvarin-deep-ext4");
  const std::vector<uint8_t> original = test::ReadFile(Source("photos/Harbour at dawn.jpg"));
  size_t named = 0;
  for (const FoundItem& f : scan.files) {
    EXPECT_NE(+f.sourceKind, kSourceSignature) << f.Name();  // the only file there is the photo
    if (f.sourceKind == kSourceFastExt4 && f.Name() == "harbour.jpg") {
      ++named;
      EXPECT_EQ(Recover(*scan.engine, f, out.path()), original);
    }
  }
  EXPECT_EQ(named, 1u);
  // The carver did find it: dropped only from the merged listing.
  EXPECT_GE(composite->Carver().GetItemCount(), 1u);
}

TEST(DeepScan, UnreadableImageGivesNoEngine) {
  EXPECT_EQ(CreateEngineForImage(DeepScanFixtures::root / "missing.img", 1, true, NoLogFolder()), nullptr);
}

}  // namespace
}  // namespace nuvarin
