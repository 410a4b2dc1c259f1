// The NTFS record search, driven the way the deep scan's sweep drives it, over
// real quick-formatted volumes: names, folders and bytes against the originals.
#include "tests/ntfs/record_search_fixture.h"
#include "tests/support/scan_folder.h"

namespace nuvarin::record_search_test {
namespace {

TEST_F(RecordSearchOnFormattedVolume, BringsBackEveryFileWithItsFolderAndBytes) {
  // The whole path: sweep, folder pass, then every original file is checked by name, folder, size
  // and bytes.
  Engine engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenImage(Plain().image, 0), kOk);
  // The boot sector of the quick format gives the old cluster size before any record is met.
  EXPECT_EQ(engine.ClusterEstimate(), 8u);
  ASSERT_EQ(engine.OpenProLog(FreshLogName().c_str()), kOk);
  Sweep(engine, Plain().image);
  EXPECT_EQ(engine.FinishFolders(), kOk);
  const uint64_t items = engine.GetItemCount();
  // A second FinishFolders must leave the item count as it was.
  EXPECT_EQ(engine.FinishFolders(), kOk);
  EXPECT_EQ(engine.GetItemCount(), items) << "a second folder pass wrote folders again";
  ExpectEveryFileBack(engine, Plain());

  // Folders carry no lost names: every chain reached the root.
  auto tree = ListTree(engine);
  for (const auto& [path, item] : tree) EXPECT_EQ(path.find("LostFolder"), std::string::npos) << path;
  EXPECT_TRUE(tree.count("Docs/Reports/2024/Deep/Deeper/"));
  EXPECT_TRUE(tree.count("Überraschung/"));
  uint32_t count = 0;
  ASSERT_TRUE(tree.count("Photos/"));
  // Depth 1 because Photos is a child of the root.
  EXPECT_EQ(engine.CountFolderFiles(&tree["Photos/"], 1, count), kOk);
  EXPECT_EQ(count, 40u);
}

TEST_F(RecordSearchOnFormattedVolume, ContentCheckHidesAPictureThatIsNoPicture) {
  Engine engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenImage(Plain().image, 0), kOk);
  ASSERT_EQ(engine.OpenProLog(FreshLogName().c_str()), kOk);
  Sweep(engine, Plain().image);
  EXPECT_EQ(engine.FinishFolders(), kOk);
  std::map<std::string, uint32_t> check;
  // Item ids run from 1 to GetItemCount inclusive; reading the log directly also reaches items
  // hidden from folder listings.
  for (uint32_t id = 1; id <= engine.GetItemCount(); ++id) {
    FoundItem it;
    ASSERT_EQ(engine.Log()->ReadItem(id, it), kOk);
    // Keyed by bare name, so the check only holds while the names checked below are unique in the
    // log.
    check[std::string(it.Name())] = +it.contentCheck;
  }
  ASSERT_TRUE(check.count("fake.jpg"));
  EXPECT_EQ(check["fake.jpg"], 0u);
  EXPECT_EQ(check["real.jpg"], 1u);
  auto tree = ListTree(engine);
  EXPECT_TRUE(tree.count("Camera/real.jpg"));
  EXPECT_FALSE(tree.count("Camera/fake.jpg"));
}

TEST_F(RecordSearchOnFormattedVolume, RecoversAWholeFolderTree) {
  Engine engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenImage(Plain().image, 0), kOk);
  ASSERT_EQ(engine.OpenProLog(FreshLogName().c_str()), kOk);
  Sweep(engine, Plain().image);
  EXPECT_EQ(engine.FinishFolders(), kOk);
  auto tree = ListTree(engine);
  ASSERT_TRUE(tree.count("Docs/"));
  test::TempDir out("ntfssearch-tree");
  // The depth of a destination folder counts from the folder the user chose.
  const std::string base = out.path().string();
  // The base depth is the number of "/" in the chosen destination path.
  const uint32_t baseDepth = static_cast<uint32_t>(std::count(base.begin(), base.end(), '/'));
  ASSERT_EQ(engine.RecoverItem(&tree["Docs/"], out / "Docs", baseDepth), kOk);
  for (const auto& [rel, source] : OriginalFiles(Plain().originals)) {
    // rfind at position 0 is a prefix test: only originals under Docs/ are compared.
    if (rel.rfind("Docs/", 0) != 0) continue;
    SCOPED_TRACE(rel);
    // Docs was recovered to out/Docs, so each original's relative path points straight at its
    // copy.
    EXPECT_TRUE(test::ReadFile(out / rel) == test::ReadFile(source));
  }
}

TEST_F(RecordSearchOnFormattedVolume, VolumeInsideALargerAreaIsPlacedByItsMftRecord) {
  Engine engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenImage(Inner().image, 0), kOk);
  // No boot sector at the start of the area: the size table's guess (66 MiB).
  EXPECT_EQ(engine.ClusterEstimate(), 1u);
  ASSERT_EQ(engine.OpenProLog(FreshLogName().c_str()), kOk);
  Sweep(engine, Inner().image);
  EXPECT_EQ(engine.FinishFolders(), kOk);
  // The new $MFT (cluster 4) and its mirror register volumes; the first gives the true start.
  auto starts = engine.VolumeStarts();
  // The volume starts are keyed by the absolute sector of the $MFT record: start 2051 plus 32
  // sectors, cluster 4 at 8 sectors per cluster.
  ASSERT_TRUE(starts.count(2051 + 32));
  EXPECT_EQ(starts[2051 + 32], 2051u);
  // The estimate is corrected once the volume's own records are met.
  EXPECT_EQ(engine.ClusterEstimate(), 8u);
  ExpectEveryFileBack(engine, Inner());
  auto tree = ListTree(engine);
  ASSERT_TRUE(tree.count("root.txt"));
  // Each finding carries the start of its volume, which recovery uses to place its clusters.
  EXPECT_EQ(+tree["root.txt"].volumeStartSector, 2051u);
}

TEST_F(RecordSearchOnFormattedVolume, FormatWithAnotherClusterSizeKeepsTheOldClustersOfEachFile) {
  Engine engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenImage(Recut().image, 0), kOk);
  EXPECT_EQ(engine.ClusterEstimate(), 8u);  // what the new boot sector says
  ASSERT_EQ(engine.OpenProLog(FreshLogName().c_str()), kOk);
  Sweep(engine, Recut().image);
  EXPECT_EQ(engine.FinishFolders(), kOk);
  // Files over 1024 bytes must report the 2048-byte clusters of the first format, not the 4096 of
  // the new boot sector.
  ExpectEveryFileBack(engine, Recut(), 2048);
}

// A whole-disk area with two volumes (no partition table): each $MFT record
// registers its volume, and every file is read from its own volume.
TEST_F(RecordSearchOnFormattedVolume, TwoVolumesInOneAreaKeepTheirOwnStarts) {
  // The second volume starts 137216 sectors in, 131072 + 4096 sectors after the first; the image
  // ends 133120 sectors after the second start.
  const uint64_t firstStart = 2048, secondStart = 2048 + 131072 + 4096;
  test::TempDir dir("ntfssearch-two");
  const fs::path image = dir / "disk.img";
  // truncate makes a zero-filled image, conv=notrunc keeps its size while each dd writes a volume
  // at its start, and set -e stops at the first failing step.
  auto r = test::RunCommand(
      "set -e; truncate -s " + std::to_string((secondStart + 131072 + 2048) * 512) + " " +
      test::ShellQuote(image.string()) + "; dd if=" + test::ShellQuote(Plain().image.string()) + " of=" +
      test::ShellQuote(image.string()) + " bs=512 seek=" + std::to_string(firstStart) +
      " conv=notrunc status=none; dd if=" + test::ShellQuote(Recut().image.string()) + " of=" +
      test::ShellQuote(image.string()) + " bs=512 seek=" + std::to_string(secondStart) + " conv=notrunc status=none");
  ASSERT_EQ(r.exitCode, 0) << r.output;

  Engine engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenImage(image, 0), kOk);
  ASSERT_EQ(engine.OpenProLog(FreshLogName().c_str()), kOk);
  Sweep(engine, image);
  EXPECT_EQ(engine.FinishFolders(), kOk);
  auto starts = engine.VolumeStarts();
  // Both $MFT records, 32 sectors past their volume's start, must register that start.
  EXPECT_EQ(starts[firstStart + 32], firstStart);
  EXPECT_EQ(starts[secondStart + 32], secondStart);

  // Both copies of every file: one per volume, each with its own bytes back.
  std::map<std::string, std::vector<FoundItem>> byName;
  for (uint32_t id = 1; id <= engine.GetItemCount(); ++id) {
    FoundItem it;
    ASSERT_EQ(engine.Log()->ReadItem(id, it), kOk);
    // Only files are kept, grouped by bare name, so each original is looked up by its file name
    // alone.
    if (!it.isFolder) byName[std::string(it.Name())].push_back(it);
  }
  test::TempDir out("ntfssearch-two-out");
  int n = 0;
  for (const auto& [rel, source] : OriginalFiles(Plain().originals)) {
    SCOPED_TRACE(rel);
    const std::string name = fs::path(rel).filename().string();
    const std::vector<uint8_t> want = test::ReadFile(source);
    std::set<uint64_t> volumes;
    for (const FoundItem& item : byName[name]) {
      volumes.insert(uint64_t{item.volumeStartSector});
      fs::path dest = out / ("f" + std::to_string(n++));
      ASSERT_EQ(engine.RecoverItem(&item, dest, 0), kOk);
      EXPECT_TRUE(test::ReadFile(dest) == want);
      std::string path;
      EXPECT_EQ(engine.GetItemPath(&item, path), kOk);
      EXPECT_EQ(path, Folder(rel));
    }
    // Every original must be found in both volumes, each copy recovered with the right bytes and
    // folder.
    EXPECT_EQ(volumes, (std::set<uint64_t>{firstStart, secondStart}));
  }
}

TEST_F(RecordSearchOnFormattedVolume, FirstDataSectorMatchesTheFileOnTheVolume) {
  Engine engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenImage(Plain().image, 0), kOk);
  ASSERT_EQ(engine.OpenProLog(FreshLogName().c_str()), kOk);
  Sweep(engine, Plain().image);
  EXPECT_EQ(engine.FinishFolders(), kOk);
  auto tree = ListTree(engine);
  std::vector<uint8_t> image = test::ReadFile(Plain().image);
  std::vector<uint8_t> want = test::ReadFile(Plain().originals / "Music/track.bin");
  uint64_t sector = 0;
  // The sector is absolute on the image, so its first 512 bytes must equal the start of the file.
  ASSERT_TRUE(engine.FirstDataSector(tree["Music/track.bin"], sector));
  // Keeps the memcmp inside the image read into memory.
  ASSERT_LT(sector * 512 + 512, image.size());
  EXPECT_EQ(std::memcmp(image.data() + sector * 512, want.data(), 512), 0);
  // Resident data has no sector of its own.
  EXPECT_FALSE(engine.FirstDataSector(tree["root.txt"], sector));
}

TEST_F(RecordSearchOnFormattedVolume, PreviewCopiesAFileIntoTheBuffer) {
  Engine engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenImage(Plain().image, 0), kOk);
  ASSERT_EQ(engine.OpenProLog(FreshLogName().c_str()), kOk);
  Sweep(engine, Plain().image);
  EXPECT_EQ(engine.FinishFolders(), kOk);
  auto tree = ListTree(engine);
  std::vector<uint8_t> want = test::ReadFile(Plain().originals / "Docs/Reports/2024/q1.bin");
  std::vector<uint8_t> buffer(1000);
  uint32_t size = static_cast<uint32_t>(buffer.size());
  fs::path outPath;
  // The size goes in as the buffer's capacity and comes back as the bytes copied; an empty outPath
  // means the bytes went to the buffer, not to a file.
  ASSERT_EQ(engine.PreviewItem(&tree["Docs/Reports/2024/q1.bin"], outPath, buffer.data(), size, nullptr, nullptr),
            kOk);
  EXPECT_TRUE(outPath.empty());
  ASSERT_EQ(size, 1000u);
  EXPECT_EQ(std::memcmp(buffer.data(), want.data(), 1000), 0);
}

TEST_F(RecordSearchOnFormattedVolume, ContinuedLogDoesNotWriteItsFoldersAgain) {
  // The same log name is opened by both engines, so the second continues the log the first wrote.
  const std::string name = FreshLogName();
  FoundItem summary;
  {
    Engine engine{test::NewScanFolder()};
    ASSERT_EQ(engine.OpenImage(Plain().image, 0), kOk);
    ASSERT_EQ(engine.OpenProLog(name.c_str()), kOk);
    Sweep(engine, Plain().image);
    EXPECT_EQ(engine.FinishFolders(), kOk);
    auto tree = ListTree(engine);
    ASSERT_TRUE(tree.count("Docs/Reports/summary.txt"));
    summary = tree["Docs/Reports/summary.txt"];
  }
  Engine engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenImage(Plain().image, 0), kOk);
  ASSERT_EQ(engine.OpenProLog(name.c_str()), kOk);
  std::vector<uint8_t> image = test::ReadFile(Plain().image);
  // One record, summary.txt under Docs/Reports, is handed over again from its entry sector: 1024
  // bytes read from the image.
  ASSERT_EQ(engine.HandleCandidateRecord(image.data() + +summary.entrySector * 512, 1024, +summary.entrySector,
                                         Engine::CandidateMode::kSweep, 0),
            kOk);
  EXPECT_EQ(engine.FinishFolders(), kOk);
  std::vector<FoundItem> root;
  ASSERT_EQ(engine.ReadFolder(nullptr, 0, root), kOk);
  // The continued log must still hold exactly one Docs under the root after the second folder
  // pass.
  EXPECT_EQ(std::count_if(root.begin(), root.end(), [](const FoundItem& i) { return i.Name() == "Docs"; }), 1);
}

}  // namespace
}  // namespace nuvarin::record_search_test
