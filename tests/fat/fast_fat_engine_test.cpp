// The engine's contract beyond the listing: progress steps, cancel answers,
// argument checks, an empty result, and a reused subdirectory cluster.
#include <gtest/gtest.h>

#include <cstring>

#include "fat/fast_fat_recovery.h"
#include "tests/fat/fat_image_fixture.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

using test::TempDir;

struct Progress {
  std::vector<int32_t> percents;
  std::vector<int32_t> weights;
  int32_t answer = 0;
  static int32_t Callback(void* context, int32_t percent, int32_t weight, int32_t, uint64_t, uint64_t, uint64_t,
                          uint32_t) {
    auto* self = static_cast<Progress*>(context);
    self->percents.push_back(percent);
    self->weights.push_back(weight);
    return self->answer;
  }
};

class FatEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::RequireTools({"mkfs.fat", "mcopy", "mdeltree", "faketime", "convert"});
    dir_ = new TempDir("fatengine");
    volume_ = new test::FatVolume(test::BuildFatVolume(*dir_, "16"));
  }
  static void TearDownTestSuite() {
    delete volume_;
    delete dir_;
  }
  static TempDir* dir_;
  static test::FatVolume* volume_;
};
TempDir* FatEngine::dir_ = nullptr;
test::FatVolume* FatEngine::volume_ = nullptr;

// Weight 100 and weight 9 both run a full scan: the engine must hand the caller's weight back
// unchanged on every progress call, whatever its value.
TEST_F(FatEngine, ReportsProgressSteps) {
  for (int32_t weight : {100, 9}) {
    Progress p;
    CFastFatRecovery engine{test::NewScanFolder()};
    engine.SetProgressCallback(&Progress::Callback, nullptr, &p, weight);
    ASSERT_EQ(test::OpenAndScan(engine, volume_->image), 0);
    // A complete scan reports exactly three steps, 1, 80 and 100, in that order.
    EXPECT_EQ(p.percents, (std::vector<int32_t>{1, 80, 100}));
    for (int32_t w : p.weights) EXPECT_EQ(w, weight);
  }
}

// The first half cancels through the progress callback during the scan; the second half cancels
// through the file callback during a recovery.
TEST_F(FatEngine, CancelAnswersStopAndComeBack) {
  Progress p;
  // Every progress call answers kCancelCode, so the scan stops and OpenAndScan returns that code.
  p.answer = kCancelCode;
  CFastFatRecovery engine{test::NewScanFolder()};
  engine.SetProgressCallback(&Progress::Callback, nullptr, &p, 100);
  EXPECT_EQ(test::OpenAndScan(engine, volume_->image), kCancelCode);

  // A fresh engine scans with no progress callback and a file callback that always answers
  // kCancelCode. The scan itself succeeds, so the cancel only shows up once RecoverItem starts
  // reporting files.
  CFastFatRecovery second{test::NewScanFolder()};
  struct Cancel {
    int calls = 0;
    static int32_t Callback(void* context, int32_t, int32_t, int32_t, const char*) {
      ++static_cast<Cancel*>(context)->calls;
      return kCancelCode;
    }
  } cancel;
  second.SetProgressCallback(nullptr, &Cancel::Callback, &cancel, 100);
  ASSERT_EQ(test::OpenAndScan(second, volume_->image), 0);
  auto tree = test::WalkTree(second);
  std::filesystem::path out = dir_->path() / "cancelled" / "Old Stuff";
  std::string text = out.string();
  // The level argument is the number of '/' in the output path, leaving out its last character,
  // minus one. This follows the same rule as the folder walk in the scan test.
  uint32_t slashes = static_cast<uint32_t>(std::count(text.begin(), text.end() - 1, '/'));
  EXPECT_EQ(second.RecoverItem(&tree.at("Old Stuff/"), out, slashes - 1), kCancelCode);
  // The engine stops after the first file report is answered with kCancelCode, so the callback
  // runs exactly once.
  EXPECT_EQ(cancel.calls, 1);
}

TEST_F(FatEngine, ChecksArgumentsAndOpensOnce) {
  CFastFatRecovery engine{test::NewScanFolder()};
  std::vector<FoundItem> items;
  // Before any image is opened, the engine holds no items.
  EXPECT_EQ(engine.GetItemCount(), 0u);
  ASSERT_EQ(test::OpenAndScan(engine, volume_->image), 0);
  EXPECT_EQ(engine.OpenImage(volume_->image, 0), 0);  // already open: nothing happens
  // A null folder is rejected at level 1. CountFolderFiles below accepts null at level 0 and
  // treats it as the root.
  EXPECT_EQ(engine.ReadFolder(nullptr, 1, items), kErrInvalidParameter);
  EXPECT_EQ(engine.RecoverItem(nullptr, dir_->path() / "x", 0), kErrInvalidParameter);
  std::filesystem::path out;
  uint32_t size = 0;
  EXPECT_EQ(engine.PreviewItem(nullptr, out, nullptr, size, nullptr, nullptr), kErrInvalidParameter);
  EXPECT_EQ(engine.GetItemCount(), 13u);  // six deleted files, the overwritten filler, six folders
  uint32_t count = 0;
  ASSERT_EQ(engine.CountFolderFiles(nullptr, 0, count), 0);
  EXPECT_EQ(count, 7u);
  std::vector<FoundItem> photos;
  // SearchItems returns 1 here while two items match, so its return value is not the match count;
  // the matches land in photos.
  EXPECT_EQ(engine.SearchItems("*.jpg", photos), 1);
  EXPECT_EQ(photos.size(), 2u);
}

// A FAT32 volume with a live folder holding a live file and nothing deleted. The scan succeeds,
// logs no items, and the root lists nothing.
TEST(FatEngineEmpty, VolumeWithoutDeletionsLogsNothing) {
  test::RequireTools({"mkfs.fat", "mcopy"});
  TempDir dir("fatempty");
  std::filesystem::path img = dir / "live.img";
  test::CommandResult r = test::RunCommand(
      "export MTOOLS_SKIP_CHECK=1; mkfs.fat -F 32 -C " + test::ShellQuote(img.string()) + " 40960 >/dev/null && "
      "mmd -i " + test::ShellQuote(img.string()) + " ::/DIR && seq 1 1000 > " +
      test::ShellQuote((dir / "a.txt").string()) + " && mcopy -i " + test::ShellQuote(img.string()) + " " +
      test::ShellQuote((dir / "a.txt").string()) + " ::/DIR/A.TXT");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  CFastFatRecovery engine{test::NewScanFolder()};
  ASSERT_EQ(test::OpenAndScan(engine, img), 0);
  EXPECT_EQ(engine.GetItemCount(), 0u);
  std::vector<FoundItem> root;
  EXPECT_EQ(engine.ReadFolder(nullptr, 0, root), 0);
  EXPECT_TRUE(root.empty());
}

// A probe scan first finds the deleted folder and its file. Then the folder's first cluster is
// overwritten, and a second engine scans the copy.
TEST_F(FatEngine, ReusedSubdirectoryClusterIsNotScanned) {
  CFastFatRecovery probe{test::NewScanFolder()};
  ASSERT_EQ(test::OpenAndScan(probe, volume_->image), 0);
  auto before = test::WalkTree(probe);
  ASSERT_EQ(before.count("Old Stuff/notes one.txt"), 1u);
  const FatGeometry g = probe.Geometry();
  // For a folder item, objectId is used directly as its first cluster.
  uint32_t cluster = before.at("Old Stuff/").objectId;

  std::vector<uint8_t> image = test::ReadFile(volume_->image);
  // Another file's data now fills the folder's first cluster.
  size_t at = g.ClusterToSector(cluster) * g.bytesPerSector;
  // Exactly clusterBytes are overwritten, so neighbouring clusters keep their bytes. The shared
  // image stays untouched because the change goes to reused.img.
  std::memset(image.data() + at, 'x', g.clusterBytes);
  std::filesystem::path reused = dir_->path() / "reused.img";
  test::WriteFile(reused, image);
  CFastFatRecovery engine{test::NewScanFolder()};
  ASSERT_EQ(test::OpenAndScan(engine, reused), 0);
  auto after = test::WalkTree(engine);
  EXPECT_EQ(after.count("Old Stuff/"), 0u);
  EXPECT_EQ(after.count("Old Stuff/notes one.txt"), 0u);
  // A finding outside the damaged folder is still listed.
  EXPECT_EQ(after.count("Holiday Photo ä.jpg"), 1u);
}

// The volume held in memory, on 512- and 4,096-byte sectors and at an offset
// into the source, lists exactly what its image file lists, with the same
// sectors; and a preview reads the same bytes.
TEST_F(FatEngine, AVolumeInMemoryScansLikeItsImageFile) {
  CFastFatRecovery fromFile{test::NewScanFolder()};
  ASSERT_EQ(test::OpenAndScan(fromFile, volume_->image), 0);
  const auto expected = test::WalkTree(fromFile);
  ASSERT_GE(expected.size(), 10u);
  const std::vector<uint8_t> volume = test::ReadFile(volume_->image);
  struct Case {
    uint32_t bytesPerSector;
    size_t leadBytes;
  };
  // Three cases: 512-byte sectors, 4,096-byte sectors, and 4,096-byte sectors with the volume
  // starting 1 MiB into the source.
  for (const Case& c : {Case{512, 0}, Case{4096, 0}, Case{4096, 1 << 20}}) {
    SCOPED_TRACE(testing::Message() << c.bytesPerSector << "-byte sectors, volume at byte " << c.leadBytes);
    // Zero bytes placed before the volume put it leadBytes into the source.
    std::vector<uint8_t> bytes(c.leadBytes, 0);
    bytes.insert(bytes.end(), volume.begin(), volume.end());
    // Pads up to whole sectors; for example, 10,000 bytes on 4,096-byte sectors become 12,288.
    bytes.resize((bytes.size() + c.bytesPerSector - 1) / c.bytesPerSector * c.bytesPerSector, 0);
    SectorDevice memory;
    ASSERT_EQ(OpenMemoryImage(std::move(bytes), c.bytesPerSector, memory), kOk);
    // The start is counted in the device's own sectors; 1 << 20 bytes on 4,096-byte sectors gives
    // sector 256.
    const uint64_t start = c.leadBytes / c.bytesPerSector;
    const uint64_t sectors = memory.sectorCount - start;
    CFastFatRecovery engine{test::NewScanFolder()};
    ASSERT_EQ(engine.OpenDevice(std::move(memory), start, sectors, 3), kOk);
    // The device route has no OpenImage call; OpenLog is called directly after OpenDevice.
    ASSERT_EQ(engine.OpenLog(nullptr), kOk);
    const auto found = test::WalkTree(engine);
    ASSERT_EQ(found.size(), expected.size());
    for (const auto& [path, item] : expected) {
      ASSERT_EQ(found.count(path), 1u) << path;
      const FoundItem& got = found.at(path);
      EXPECT_EQ(+got.size, +item.size) << path;
      EXPECT_EQ(+got.objectId, +item.objectId) << path;
      // Both sides are scaled by 512, so the check is that each item sits exactly leadBytes
      // further into the source. The unary + turns each field into a plain value for EXPECT_EQ.
      EXPECT_EQ(+got.volumeStartSector * 512, +item.volumeStartSector * 512 + c.leadBytes) << path;
    }
    const FoundItem& picture = found.at("Holiday Photo ä.jpg");
    std::vector<uint8_t> a(4096), b(4096);
    uint32_t sizeA = 4096, sizeB = 4096;
    std::filesystem::path pathA, pathB;
    // Both previews get a 4,096-byte buffer, but the test compares the files each one writes, not
    // the buffers.
    ASSERT_EQ(fromFile.PreviewItem(&expected.at("Holiday Photo ä.jpg"), pathA, a.data(), sizeA, nullptr, nullptr),
              kOk);
    std::vector<uint8_t> fileBytes = test::ReadFile(pathA);
    ASSERT_EQ(engine.PreviewItem(&picture, pathB, b.data(), sizeB, nullptr, nullptr), kOk);
    EXPECT_EQ(test::ReadFile(pathB), fileBytes);
  }
}

}  // namespace
}  // namespace nuvarin
