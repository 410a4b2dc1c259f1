// The deleted-file scan and extraction on a real NTFS volume made by mkntfs and
// ntfs-3g, checked against The Sleuth Kit (fls, icat) and the original bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ntfs/fast_ntfs_recovery.h"
#include "ntfs/mft_record.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "scan_fixture.h"
#include "storage/scan_log_index.h"
#include "test_support.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

using test::Finding;
using test::NtfsVolumeFixture;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;

// Deleted files of the fixture whose data is not overwritten.
const char* const kIntactFiles[] = {
    "docs/note.txt",   "docs/deep/empty.dat",   "docs/deep/deeper/tiny.txt", "docs/big.bin",
    "frag/frag1.bin",  "trash/a.bin",           "trash/sub/b.txt",
    "trash/sub/subsub/c.dat",
};

// Keeps every file-progress call as a (percent, error) pair so a test can check that the last one
// is (100, 0); the other progress value and the text are ignored, and the callback always returns
// 0, not the kCancelCode that the cancel test below uses to stop work.
struct FileEvents {
  std::vector<std::pair<int32_t, int32_t>> calls;  // percent, error
  static int32_t Callback(void* context, int32_t percent, int32_t, int32_t error, const char*) {
    static_cast<FileEvents*>(context)->calls.push_back({percent, error});
    return 0;
  }
};

// All tests of this suite share one engine and one findings map, built once by a single scan. Each
// test reads that shared state, and a test that changes the engine's callback or options changes
// it for the tests after it.
class NtfsFastScanTest : public testing::Test {
 protected:
  // Opens the image with 3 as the drive letter, which FieldsOfAFinding expects back in
  // driveLetter. OpenLog runs the deleted-file scan, and WalkFindings keys every finding by its
  // path.
  static void SetUpTestSuite() {
    auto& fx = NtfsVolumeFixture::Get();
    ASSERT_TRUE(fx.ok()) << fx.log();
    engine_ = new CFastNtfsRecovery(test::NewScanFolder());
    ASSERT_EQ(engine_->OpenImage(fx.Image(), 3), kOk);
    ASSERT_EQ(engine_->OpenLog(nullptr), kOk);
    findings_ = new std::map<std::string, Finding>(test::WalkFindings(*engine_));
  }
  // Both pointers are reset so that nothing from this suite's scan is left pointing at freed
  // memory.
  static void TearDownTestSuite() {
    delete engine_;
    delete findings_;
    engine_ = nullptr;
    findings_ = nullptr;
  }
  // If the fixture image could not be made, SetUpTestSuite stops before creating the engine; this
  // check then fails each test instead of letting it dereference null.
  void SetUp() override { ASSERT_NE(engine_, nullptr); }

  // Returns a pointer into the shared map, or nullptr when the scan listed nothing under that
  // path. The pointer stays valid until TearDownTestSuite, since no test inserts into the map.
  static const Finding* Find(const std::string& path) {
    auto it = findings_->find(path);
    return it == findings_->end() ? nullptr : &it->second;
  }
  // Extracts the data of record `inode` with The Sleuth Kit's icat. Its exit code is not checked
  // here: a failed run shows up only when its bytes are compared with the recovered ones.
  static std::vector<uint8_t> Icat(uint64_t inode) {
    test::TempDir tmp("ntfs-icat");
    auto out = tmp / "data";
    RunCommand("icat " + ShellQuote(NtfsVolumeFixture::Get().Image().string()) + " " + std::to_string(inode) +
               " > " + ShellQuote(out.string()));
    return ReadFile(out);
  }
  // Recovers one finding with its destination named after it.
  static int32_t Recover(const Finding& f, const std::filesystem::path& destination, FileEvents* events = nullptr) {
    // The callback is set on every call, so a recovery without `events` gets no file callback at
    // all, even if an earlier test set one.
    engine_->SetProgressCallback(nullptr, events ? &FileEvents::Callback : nullptr, events, 100);
    // Counts the '/' characters of the destination, leaving out its last character so a trailing
    // slash does not count. The count minus the finding's level is passed on, e.g. "/a/b/trash" at
    // level 1 gives 3 - 1 = 2.
    uint32_t slashes = static_cast<uint32_t>(std::count(destination.native().begin(), destination.native().end() - 1, '/'));
    return engine_->RecoverItem(&f.item, destination, slashes - f.level);
  }

  static CFastNtfsRecovery* engine_;
  static std::map<std::string, Finding>* findings_;
};
CFastNtfsRecovery* NtfsFastScanTest::engine_ = nullptr;
std::map<std::string, Finding>* NtfsFastScanTest::findings_ = nullptr;

TEST_F(NtfsFastScanTest, ListingAgreesWithTheOracle) {
  auto oracle = test::OracleDeleted(NtfsVolumeFixture::Get().Image());
  // More than 800 deleted entries guards against an oracle run that failed or listed almost
  // nothing.
  ASSERT_GT(oracle.size(), 800u);
  for (const auto& [path, entry] : oracle) {
    const Finding* f = Find(path);
    ASSERT_NE(f, nullptr) << "missing " << path;
    EXPECT_EQ(+f->item.isFolder != 0, entry.folder) << path;
    EXPECT_EQ(+f->item.objectId, entry.inode) << path;
  }
  // Everything we list beyond the oracle's deleted entries is explained: the
  // folders on the paths (in use) and the lost folder with its file.
  for (const auto& [path, f] : *findings_) {
    if (oracle.count(path)) continue;
    if (path == "LostFolder64" || path == "LostFolder64/victim.txt") continue;
    EXPECT_TRUE(+f.item.isFolder) << "unexpected file " << path;
  }
  // These folders are on the way to deleted files but are themselves still in use. They are listed
  // so that paths can be built, and they carry size 0.
  for (const char* folder : {"docs", "docs/deep", "docs/deep/deeper", "fill", "frag", "trash", "trash/sub"}) {
    const Finding* f = Find(folder);
    ASSERT_NE(f, nullptr) << folder;
    EXPECT_EQ(+f->item.isFolder, 1u);
    EXPECT_EQ(+f->item.size, 0u);
  }
  EXPECT_EQ(Find("docs/keep.txt"), nullptr) << "live files are not listed";
  EXPECT_EQ(Find("filler"), nullptr);
  // The findings map is keyed by path, so an equal count shows that no two items share a path.
  EXPECT_EQ(engine_->GetItemCount(), findings_->size());
}

TEST_F(NtfsFastScanTest, FieldsOfAFinding) {
  auto& fx = NtfsVolumeFixture::Get();
  const Finding* note = Find("docs/note.txt");
  ASSERT_NE(note, nullptr);
  const FoundItem& it = note->item;
  EXPECT_EQ(+it.driveLetter, 3);
  EXPECT_EQ(+it.sourceKind, kSourceFastNtfs);
  EXPECT_EQ(+it.isFolder, 0u);
  EXPECT_EQ(+it.size, 100u);
  EXPECT_EQ(+it.clusterSize, 4096u);
  EXPECT_EQ(+it.objectId, fx.Records().at("docs/note.txt"));
  // entrySector is the first sector of the file's MFT record, derived through the MFT's own runs.
  EXPECT_EQ(+it.entrySector, MapRecordToSector(engine_->Geometry(), engine_->MftRuns(), +it.objectId));
  EXPECT_EQ(+it.volumeStartSector, 0u);
  EXPECT_NE(+it.creationTime, 0u);
  EXPECT_NE(+it.modificationTime, 0u);
  EXPECT_EQ(+it.contentCheck, 1u);
  std::string path;
  EXPECT_EQ(engine_->GetItemPath(&it, path), kOk);
  // The item path names only the containing folder, with a trailing slash and without the file
  // name.
  EXPECT_EQ(path, "docs/");
  EXPECT_EQ(+Find("docs/deep/empty.dat")->item.contentCheck, 0u) << "resident and empty";
  EXPECT_EQ(+Find("docs/big.bin")->item.size, 3u << 20);
  // The sweep reads the MFT in 1,024-record chunks; this MFT has more records than one chunk.
  ASSERT_NE(Find("frag/frag1.bin"), nullptr);
  EXPECT_GT(+Find("frag/frag1.bin")->item.objectId, 1024u);
  uint32_t count = 0;
  // 3 is the number of kIntactFiles entries below trash, counted across its subfolders.
  EXPECT_EQ(engine_->CountFolderFiles(&Find("trash")->item, 1, count), kOk);
  EXPECT_EQ(count, 3u);
  std::vector<FoundItem> none;
  EXPECT_EQ(engine_->ReadFolder(nullptr, 1, none), kErrInvalidParameter);
}

TEST_F(NtfsFastScanTest, ReusedFolderRecordBecomesLostFolder) {
  const Finding* lost = Find("LostFolder64");
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(+lost->item.isFolder, 1u);
  // Record 64 held a deleted folder but has since been reused, so its files hang under a folder
  // named after the record number. That folder has no clusters of its own, hence kNoClusterSize.
  EXPECT_EQ(+lost->item.objectId, 64u);
  EXPECT_EQ(+lost->item.clusterSize, kNoClusterSize);
  EXPECT_EQ(lost->level, 1u);
  const Finding* victim = Find("LostFolder64/victim.txt");
  ASSERT_NE(victim, nullptr);
  test::TempDir out("ntfs-lost");
  ASSERT_EQ(Recover(*victim, out / "victim.txt"), kOk);
  EXPECT_EQ(ReadFile(out / "victim.txt"), ReadFile(NtfsVolumeFixture::Get().Original("reuse/victim.txt")));
}

TEST_F(NtfsFastScanTest, RecoveredFilesMatchOriginalsAndOracle) {
  auto& fx = NtfsVolumeFixture::Get();
  test::TempDir out("ntfs-recover");
  for (const char* path : kIntactFiles) {
    SCOPED_TRACE(path);
    const Finding* f = Find(path);
    ASSERT_NE(f, nullptr);
    FileEvents events;
    auto dest = out / (std::to_string(f->item.objectId) + ".out");
    ASSERT_EQ(Recover(*f, dest, &events), kOk);
    auto bytes = ReadFile(dest);
    EXPECT_EQ(bytes, ReadFile(fx.Original(path)));
    // Each file must match both the bytes written before deletion and what icat reads from the
    // same record.
    EXPECT_EQ(bytes, Icat(+f->item.objectId));
    ASSERT_FALSE(events.calls.empty());
    EXPECT_EQ(events.calls.back(), std::make_pair(100, 0));
  }
}

// frag2.bin outgrew its record: its data attribute is split over the base
// record and extension records named by a non-resident attribute list. On
// deletion ntfs-3g emptied the extension record that held its name, so
// neither the oracle nor the scan can name it, and rewrote the list without
// its last extent, which the oracle therefore cannot place. That extent's
// record still names the file as its base: the sweep remembered it, and read
// from its base record (as a finding of it would be) the file comes back
// whole, where the oracle stops after the extents the list still names.
TEST_F(NtfsFastScanTest, DataSplitByAnAttributeListIsReadAcrossExtents) {
  auto& fx = NtfsVolumeFixture::Get();
  EXPECT_EQ(Find("frag/frag2.bin"), nullptr);
  FoundItem item{};
  item.objectId = static_cast<uint32_t>(fx.Records().at("frag/frag2.bin"));
  item.entrySector = MapRecordToSector(engine_->Geometry(), engine_->MftRuns(), item.objectId);
  // 500 clusters less 1234 bytes: 2,048,000 - 1,234 = 2,046,766, so the last cluster is only
  // partly used, while the runs still cover 500 whole clusters.
  item.size = 500u * 4096 - 1234;
  item.clusterSize = 4096;
  item.SetName("frag2.bin");
  std::vector<DataRun> runs;
  ASSERT_EQ(engine_->DataLookup().dataRuns(+item.entrySector, runs), kOk);
  auto oracle = Icat(item.objectId);
  ASSERT_GT(oracle.size(), 300u * 4096) << "more than the base record's extent";
  EXPECT_LT(oracle.size(), +item.size) << "the oracle stops where the list ends";
  EXPECT_EQ(TotalClusters(runs), 500u);
  EXPECT_GT(runs.size(), 300u);
  test::TempDir out("ntfs-list");
  FileEvents events;
  // The item is not in the findings map, so it is wrapped in a Finding at level 1 to match the
  // other top-level recoveries.
  EXPECT_EQ(Recover(Finding{item, 1}, out / "frag2.bin", &events), kOk);
  ASSERT_FALSE(events.calls.empty());
  EXPECT_EQ(events.calls.back(), std::make_pair(100, 0));
  const std::vector<uint8_t> written = ReadFile(out / "frag2.bin");
  EXPECT_EQ(written, ReadFile(fx.Original("frag/frag2.bin")));
  ASSERT_GE(written.size(), oracle.size());
  EXPECT_TRUE(std::equal(oracle.begin(), oracle.end(), written.begin())) << "the oracle agrees as far as it reads";
}

TEST_F(NtfsFastScanTest, DeletedFolderWithItsSubtree) {
  auto& fx = NtfsVolumeFixture::Get();
  const Finding* trash = Find("trash");
  ASSERT_NE(trash, nullptr);
  test::TempDir out("ntfs-tree");
  // Recovering a folder writes its whole subtree below the destination, under the same relative
  // paths as on the volume.
  ASSERT_EQ(Recover(*trash, out / "trash"), kOk);
  for (const char* path : {"trash/a.bin", "trash/sub/b.txt", "trash/sub/subsub/c.dat"})
    EXPECT_EQ(ReadFile(out / path), ReadFile(fx.Original(path))) << path;
}

TEST_F(NtfsFastScanTest, PreviewGoesToTheBufferCutAtItsCapacity) {
  auto& fx = NtfsVolumeFixture::Get();
  std::vector<uint8_t> buffer(65536);
  uint32_t size = static_cast<uint32_t>(buffer.size());
  std::filesystem::path out;
  // A 3 MiB file previewed into a 64 KiB buffer fills it exactly and writes no file, so `out`
  // stays empty.
  ASSERT_EQ(engine_->PreviewItem(&Find("docs/big.bin")->item, out, buffer.data(), size, nullptr, nullptr), kOk);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(size, 65536u);
  auto orig = ReadFile(fx.Original("docs/big.bin"));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), orig.begin()));
  size = static_cast<uint32_t>(buffer.size());
  // `size` comes back as the bytes written, so a 100-byte file shrinks it from 65536 to 100.
  ASSERT_EQ(engine_->PreviewItem(&Find("docs/note.txt")->item, out, buffer.data(), size, nullptr, nullptr), kOk);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(engine_->PreviewItem(nullptr, out, buffer.data(), size, nullptr, nullptr), kErrInvalidParameter);
}

// The preview callback takes only percent and error; it records them in the vector passed as
// context.
int32_t CountPreviewCalls(void* context, int32_t percent, int32_t error) {
  auto* calls = static_cast<std::vector<std::pair<int32_t, int32_t>>*>(context);
  calls->push_back({percent, error});
  return 0;
}

// With a null buffer and a size of 0, the preview goes to a file under the scan log root instead.
// The expected names show that the .pdf keeps its own name, while the .png and .mp3 are written as
// tmp.jpg and tmp.avi.
TEST_F(NtfsFastScanTest, PreviewWritesDocumentsAndPicturesToTheScanLogFolder) {
  auto& fx = NtfsVolumeFixture::Get();
  struct Case {
    const char* source;
    const char* name;
    const char* file;
  } cases[] = {{"docs/note.txt", "report.pdf", "report.pdf"},
               {"trash/a.bin", "photo.png", "tmp.jpg"},
               {"docs/big.bin", "song.mp3", "tmp.avi"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FoundItem item = Find(c.source)->item;
    item.SetName(c.name);
    std::vector<std::pair<int32_t, int32_t>> calls;
    std::filesystem::path out;
    uint32_t size = 0;
    ASSERT_EQ(engine_->PreviewItem(&item, out, nullptr, size, &CountPreviewCalls, &calls), kOk);
    EXPECT_EQ(out, platform::ScanLogRoot() / c.file);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ReadFile(out), ReadFile(fx.Original(c.source)));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(100, 0));
  }
  // A failed extraction leaves no preview file behind.
  FoundItem broken = Find("docs/big.bin")->item;
  broken.SetName("broken.pdf");
  // Sector 0 holds the boot sector, not an MFT record, so extraction must fail.
  broken.entrySector = 0;  // the boot sector: no record
  std::filesystem::path out;
  uint32_t size = 0;
  EXPECT_NE(engine_->PreviewItem(&broken, out, nullptr, size, nullptr, nullptr), kOk);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(std::filesystem::exists(platform::ScanLogRoot() / "broken.pdf"));
}

TEST_F(NtfsFastScanTest, AllocationBitmapAndFreeExtents) {
  ASSERT_EQ(engine_->LoadAllocationBitmap(), kOk);
  // Record 6 is NTFS's $Bitmap, so icat returns the volume's allocation bitmap for comparison.
  std::vector<uint8_t> bitmap = Icat(6);
  ASSERT_FALSE(bitmap.empty());
  EXPECT_EQ(engine_->BitmapBytes(), bitmap.size());
  const uint64_t spc = engine_->Geometry().sectorsPerCluster;
  // Bit c % 8 of byte c / 8, lowest bit first, is set when cluster c is in use.
  auto used = [&](uint64_t c) { return (bitmap[c / 8] >> (c % 8)) & 1; };
  const uint64_t clusters = bitmap.size() * 8;
  // Walk every free extent from the start and compare with the bitmap itself.
  uint64_t position = 0, extents = 0;
  // 64 MiB in 512-byte sectors gives 131,072. The cap of 100,000 extents stops the loop if the
  // position stops moving forward.
  const uint64_t sectors = 64ull * 1024 * 1024 / 512;
  for (; position < sectors && extents < 100000; ++extents) {
    uint64_t length = 0;
    uint64_t before = position;
    ASSERT_EQ(engine_->NextFreeExtent(position, length), 1);
    if (length == 0) break;
    // Positions and lengths are in sectors. With 8 sectors per cluster, a position of 800 is
    // cluster 100, and a length of 40 sectors ends the extent before cluster 105, which must then
    // be in use.
    uint64_t c = position / spc;
    ASSERT_GE(position, before);
    ASSERT_FALSE(used(c)) << "extent starts on a used cluster " << c;
    // The cluster before an extent is checked only when the search skipped at least a cluster.
    // Otherwise the extent may start right where the previous one ended.
    if (c > 0 && position - before >= spc) {
      EXPECT_TRUE(used(c - 1));
    }
    uint64_t e = c + length / spc;
    for (uint64_t k = c; k < e; ++k) ASSERT_FALSE(used(k));
    if (e < clusters) {
      EXPECT_TRUE(used(e));
    }
    position += length;
  }
  EXPECT_GT(extents, 10u) << "the fixture leaves holes";
  // A position past the end comes back at the end sector with length 0, still returning 1.
  uint64_t past = sectors + 10, length = 5;
  EXPECT_EQ(engine_->NextFreeExtent(past, length), 1);
  EXPECT_EQ(past, sectors);
  EXPECT_EQ(length, 0u);
}

// Returns kCancelCode from the first scan-progress call.
int32_t CancelAtOnce(void*, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t, uint32_t) {
  return kCancelCode;
}

TEST(NtfsFastScanCancelTest, CancelReturnsTheCallbacksValue) {
  auto& fx = NtfsVolumeFixture::Get();
  ASSERT_TRUE(fx.ok()) << fx.log();
  CFastNtfsRecovery engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenImage(fx.Image(), 0), kOk);
  engine.SetProgressCallback(&CancelAtOnce, nullptr, nullptr, 100);
  EXPECT_EQ(engine.OpenLog(nullptr), kCancelCode);
  // The scan stops with the callback's value, but the folders read before the first progress call
  // stay in the folder list.
  EXPECT_TRUE(engine.FolderList().size() > 0);
}

TEST(NtfsFastScanOpenTest, NotAnNtfsVolume) {
  test::TempDir dir("ntfs-open");
  // A megabyte of zeros has no NTFS boot sector, so the open must fail, and OpenLog must then fail
  // too rather than report an empty scan.
  std::vector<uint8_t> zeros(1 << 20, 0);
  test::WriteFile(dir / "zero.img", zeros);
  CFastNtfsRecovery engine{test::NewScanFolder()};
  EXPECT_NE(engine.OpenImage(dir / "zero.img", 0), kOk);
  EXPECT_NE(engine.OpenLog(nullptr), kOk) << "no volume, no silent success";
  // 1000 bytes is shorter than the two sectors needed, so this open fails as well, as does a path
  // that does not exist.
  test::WriteFile(dir / "short.img", zeros.data(), 1000);
  EXPECT_NE(engine.OpenImage(dir / "short.img", 0), kOk);
  EXPECT_NE(engine.OpenImage(dir / "missing.img", 0), kOk);
}

}  // namespace
}  // namespace nuvarin
