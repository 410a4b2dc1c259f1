// The NTFS record search over hand-made records: the volume guesses, broken
// parent chains, names, content checks, reads kept inside the area, and
// records of sectors larger than 512 bytes.
#include "tests/ntfs/record_search_fixture.h"
#include "tests/support/scan_folder.h"

namespace nuvarin::record_search_test {
namespace {

TEST_F(RecordSearchOnBuiltArea, RecordBeforeAnyMftRecordTakesTheMftAsContiguousFromTheAreaStart) {
  // File 100 at sector 3000: its MFT would start at 2800, so folder 50 sits at 2900.
  Place(3000, File(100, 50, "early.txt", 10));
  Place(2900, Dir(50, 5, "Parent"));
  Open();
  EXPECT_EQ(engine_.ClusterEstimate(), 8u);
  Sweep(engine_, image_);
  EXPECT_EQ(engine_.FinishFolders(), kOk);
  auto tree = ListTree(engine_);
  ASSERT_TRUE(tree.count("Parent/early.txt"));
  const FoundItem& item = tree["Parent/early.txt"];
  // The volume starts at sector 0 because, with no $MFT record seen, the MFT is taken as
  // contiguous from the area start, and the file's cluster size is the 8 sectors of 512 bytes
  // estimated above.
  EXPECT_EQ(+item.volumeStartSector, 0u);
  EXPECT_EQ(+item.entrySector, 3000u);
  EXPECT_EQ(+item.objectId, 100u);
  EXPECT_EQ(+item.driveLetter, 3);
  EXPECT_EQ(+item.size, 10u);
  EXPECT_EQ(+item.clusterSize, 8u * 512);
  EXPECT_EQ(+tree["Parent/"].entrySector, 2900u);
  // The volume guess used to find folder 50 registers no volume: only a $MFT record adds one to
  // the count, as the later test shows.
  EXPECT_EQ(engine_.VolumeCount(), 0u);
}

TEST_F(RecordSearchOnBuiltArea, ParentWithAnotherRecordNumberBecomesALostFolder) {
  Place(3000, File(100, 50, "orphan.txt", 10));
  // The sector where 50 is expected holds a record numbered 77, so it is not accepted as the
  // parent.
  Place(2900, Dir(77, 5, "Stranger"));  // where 50 should be: a folder of another volume
  Open();
  Sweep(engine_, image_);
  EXPECT_EQ(engine_.FinishFolders(), kOk);
  auto tree = ListTree(engine_);
  EXPECT_TRUE(tree.count("LostFolder50/orphan.txt"));
  // The stranger is never listed: the sweep itself skips folder records, and the parent walk
  // rejected it.
  EXPECT_FALSE(tree.count("Stranger/"));
  std::string path;
  // GetItemPath yields only the folder part of the path, without the item's own name.
  ASSERT_EQ(engine_.GetItemPath(&tree["LostFolder50/orphan.txt"], path), kOk);
  EXPECT_EQ(path, "LostFolder50/");
}

TEST_F(RecordSearchOnBuiltArea, ParentsThatLoopEndTheWalk) {
  // 100 -> 50 -> 60 -> 50 ...: both folders are collected once, the walk ends.
  Place(3000, File(100, 50, "loop.txt", 10));
  Place(2900, Dir(50, 60, "A"));
  Place(2920, Dir(60, 50, "B"));
  Open();
  Sweep(engine_, image_);
  EXPECT_EQ(engine_.FinishFolders(), kOk);
  // Each of A and B is collected once although the chain revisits them.
  EXPECT_EQ(engine_.FolderCount(), 2u);
  EXPECT_GE(engine_.GetItemCount(), 3u);
  FoundItem file{};
  // Item ids run from 1 up to GetItemCount inclusive, read back from the log.
  for (uint32_t id = 1; id <= engine_.GetItemCount(); ++id) {
    FoundItem it;
    ASSERT_EQ(engine_.Log()->ReadItem(id, it), kOk);
    if (it.Name() == "loop.txt") file = it;
  }
  ASSERT_EQ(file.Name(), "loop.txt");
  std::string path;
  EXPECT_EQ(engine_.GetItemPath(&file, path), kOk);
  // The path is bounded: a walk that did not stop at the repeated folder would keep growing it.
  EXPECT_LT(path.size(), 64u);
}

TEST_F(RecordSearchOnBuiltArea, MftRecordRegistersItsVolumeAndItsClusterSize) {
  // $MFT at sector 2048 with runs starting at cluster 64 of 4 KiB clusters:
  // the volume starts at 2048 - 64 * 8 = 1536. Runs: 0x11 0x10 0x40 = 16 clusters at 64.
  std::vector<uint8_t> mft = RecordBuilder(0, kRecordInUse).FileName(5, "$MFT", 0, 3)
                                 .NonResident(0x80, {0x11, 0x10, 0x40}, 16 * 4096).Build();
  Place(2048, mft);
  // Record 30 of that MFT, at 2048 + 60; its parent 20 at 2048 + 40.
  Place(2048 + 60, File(30, 20, "inside.txt", 5));
  Place(2048 + 40, Dir(20, 5, "Home"));
  bytes_.resize(16u << 20);  // 16 MiB: the table starts at 1 sector per cluster
  Open();
  // The 16 MiB area alone gives 1 sector per cluster, as DefaultClusterSizeBySize checks.
  EXPECT_EQ(engine_.ClusterEstimate(), 1u);
  Sweep(engine_, image_);
  EXPECT_EQ(engine_.FinishFolders(), kOk);
  // After the $MFT record is read, its 4 KiB clusters set the estimate to 4096 / 512 = 8 sectors.
  EXPECT_EQ(engine_.ClusterEstimate(), 8u);
  auto starts = engine_.VolumeStarts();
  ASSERT_EQ(starts.size(), 1u);
  // VolumeStarts maps the sector of the $MFT record to the volume start it implies.
  EXPECT_EQ(starts[2048], 1536u);
  auto tree = ListTree(engine_);
  ASSERT_TRUE(tree.count("Home/inside.txt"));
  EXPECT_EQ(+tree["Home/inside.txt"].volumeStartSector, 1536u);
  EXPECT_EQ(+tree["Home/inside.txt"].clusterSize, 4096u);
}

TEST_F(RecordSearchOnBuiltArea, FirstNonResidentFileSetsTheEstimate) {
  // 16 MiB area: estimate 1; a file of 8,192 allocated bytes in 2 clusters makes it 8.
  RecordBuilder b(40, 0);
  // 8,192 allocated bytes over 2 clusters is 4,096 bytes a cluster, so 8 sectors of 512.
  b.FileName(5, "two.bin", 8192, 1).NonResident(0x80, {0x11, 0x02, 0x20}, 8192);
  Place(4000, b.Build());
  Place(5000, File(41, 5, "later.txt", 3));
  bytes_.resize(16u << 20);
  Open();
  EXPECT_EQ(engine_.ClusterEstimate(), 1u);
  Sweep(engine_, image_);
  EXPECT_EQ(engine_.ClusterEstimate(), 8u);
  auto tree = ListTree(engine_);
  EXPECT_EQ(+tree["two.bin"].clusterSize, 4096u);
  // A later file with only resident data takes the estimate the first non-resident file set.
  EXPECT_EQ(+tree["later.txt"].clusterSize, 4096u);
}

TEST_F(RecordSearchOnBuiltArea, SweepSkipsFolderRecordsAndSystemRecords) {
  Place(1000, Dir(70, 5, "JustAFolder"));
  // Record 7 is below 16 and sits in the root under a "$" name, so it counts as the volume's own
  // and stays hidden.
  Place(1100, File(7, 5, "$Boot", 10));
  Place(1200, File(12, 5, "twelve.txt", 10));
  Open();
  Sweep(engine_, image_);
  EXPECT_EQ(engine_.FinishFolders(), kOk);
  auto tree = ListTree(engine_);
  // Only twelve.txt is listed: neither the folder record nor the system record adds an item.
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_TRUE(tree.count("twelve.txt"));
}

// Records 12 to 15 are reserved: a "$" name in the root or in $Extend there
// is the volume's own and hidden; anything else there, and any name from
// record 16 on, is listed.
TEST_F(RecordSearchOnBuiltArea, ReservedRecordsHideOnlyPlainMetadata) {
  struct Case {
    uint32_t number;
    uint32_t parent;
    const char* name;
    const char* listedAs;  // null: hidden
  } cases[] = {
      {11, 5, "eleven.txt", nullptr},
      {12, 11, "$Quota", nullptr},
      {13, 5, "report.txt", "report.txt"},
      {14, 40, "$inside.txt", "Keep/$inside.txt"},
      {15, 5, "$Tops", nullptr},
      {16, 5, "$user.txt", "$user.txt"},
  };
  // One MFT from sector 1000 on, two sectors a record.
  for (const Case& c : cases) Place(1000 + c.number * 2, File(c.number, c.parent, c.name, 10));
  // Folder 40 is placed where record 40 of the same MFT would lie, sector 1080, so that record
  // 14's parent can be found.
  Place(1000 + 40 * 2, Dir(40, 5, "Keep"));
  Open();
  Sweep(engine_, image_);
  EXPECT_EQ(engine_.FinishFolders(), kOk);
  auto tree = ListTree(engine_);
  std::set<std::string> files;
  // Folders are left out because Keep/ is listed as a folder entry, not as one of the cases.
  for (const auto& [path, item] : tree)
    if (!item.isFolder) files.insert(path);
  std::set<std::string> expected;
  for (const Case& c : cases)
    if (c.listedAs) expected.insert(c.listedAs);
  EXPECT_EQ(files, expected);
}

TEST_F(RecordSearchOnBuiltArea, LaterWin32NameReplacesTheDosName) {
  RecordBuilder b(90, 0);
  // Namespace 2 comes first and namespace 1 second; the later name must win, and only one item is
  // kept for the record.
  b.FileName(5, "LONGFI~1.TXT", 4, 2).FileName(5, "long file name.txt", 4, 1).Resident(0x80, {1, 2, 3, 4});
  Place(600, b.Build());
  Open();
  Sweep(engine_, image_);
  auto tree = ListTree(engine_);
  EXPECT_TRUE(tree.count("long file name.txt"));
  EXPECT_EQ(tree.size(), 1u);
}

// A content checker that gives 0 for any data, name and device.
int32_t RejectEverything(const uint8_t*, size_t, std::string_view, const SectorDevice&, uint32_t, uint64_t) {
  return 0;
}

TEST_F(RecordSearchOnBuiltArea, ContentCheckMarksFilesThatDoNotFitTheirExtension) {
  Place(600, File(90, 5, "photo.jpg", 10));
  Place(700, File(91, 5, "blank.jpg", 0));
  Place(800, File(92, 5, "noext", 10));
  Open();
  engine_.SetContentChecker(&RejectEverything);
  Sweep(engine_, image_);
  std::map<std::string, uint32_t> check;
  for (uint32_t id = 1; id <= engine_.GetItemCount(); ++id) {
    FoundItem it;
    ASSERT_EQ(engine_.Log()->ReadItem(id, it), kOk);
    check[std::string(it.Name())] = +it.contentCheck;
  }
  // photo.jpg and blank.jpg, even with size 0, take the checker's 0; noext, with no extension, is
  // marked 1, so the checker's answer does not mark a file without an extension.
  EXPECT_EQ(check["photo.jpg"], 0u);
  EXPECT_EQ(check["blank.jpg"], 0u);
  EXPECT_EQ(check["noext"], 1u);
}

// The engine opened on a stretch of a disk reads nothing outside it: not a
// parent that the volume guess puts before the area, not data runs past its end.
TEST_F(RecordSearchOnBuiltArea, ReadsStayInsideTheAreaOfADisk) {
  // 8,192 sectors is 4 MiB, which the size table maps to 8 sectors per cluster; the volume is
  // taken to start at the area start.
  const uint64_t start = 2048, count = 8192;  // 4 MiB: 8 sectors per cluster, volume start 2048
  bytes_.resize(16u << 20);
  Place(2548, File(600, 50, "child.txt", 10));
  // The guess for file 600 puts record 0 at 2548 - 600 * 2 = 1348, so folder 50 at 1348 + 50 * 2 =
  // 1448, below the area start of 2048; it must not be read.
  Place(1448, Dir(50, 5, "BeforeTheArea"));  // where the guess puts folder 50: outside
  std::vector<uint8_t> inside(4096, 0x5A), outside(4096, 0xA5);
  // Cluster 100 (sector 2848) inside; cluster 1100 (sector 10848) past the end at 10240.
  Place(2848, inside);
  // Cluster 1100 is sector 2048 + 1100 * 8 = 10848, past the area end of 2048 + 8192 = 10240;
  // cluster 100 is 2048 + 800 = 2848, inside.
  Place(10848, outside);
  RecordBuilder in(601, 0), out(602, 0);
  Place(2600, in.FileName(5, "inside.bin", 4096, 1).NonResident(0x80, {0x21, 0x01, 0x64, 0x00}, 4096).Build());
  Place(2700, out.FileName(5, "outside.bin", 4096, 1).NonResident(0x80, {0x21, 0x01, 0x4C, 0x04}, 4096).Build());
  test::WriteFile(image_, bytes_);

  test::LoopDisk loop;
  ASSERT_TRUE(loop.Attach(image_, false));
  uint32_t index = UINT32_MAX;
  auto disks = platform::ListWholeDisks();
  for (uint32_t i = 0; i < disks.size(); ++i)
    if (disks[i].devicePath == loop.device()) index = i;
  ASSERT_NE(index, UINT32_MAX) << loop.device() << " is not in the disk table";

  Engine engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenDisk(index, start, count, 0), kOk);
  EXPECT_EQ(engine.AreaStart(), start);
  EXPECT_EQ(engine.AreaSectors(), count);
  ASSERT_EQ(engine.OpenProLog(FreshLogName().c_str()), kOk);
  // The three file records are handed to the engine straight from the image buffer, 1,024 bytes
  // each in sweep mode, so only the parent and data reads touch the disk.
  for (uint64_t s : {2548u, 2600u, 2700u}) {
    ASSERT_EQ(engine.HandleCandidateRecord(bytes_.data() + s * 512, 1024, s, Engine::CandidateMode::kSweep, 0), kOk);
  }
  EXPECT_EQ(engine.FinishFolders(), kOk);
  auto tree = ListTree(engine);
  // Folder 50 lies outside the area, so the child goes under a lost folder.
  EXPECT_TRUE(tree.count("LostFolder50/child.txt"));
  EXPECT_FALSE(tree.count("BeforeTheArea/"));
  ASSERT_TRUE(tree.count("inside.bin"));
  ASSERT_TRUE(tree.count("outside.bin"));
  EXPECT_EQ(+tree["inside.bin"].volumeStartSector, start);

  test::TempDir dest("ntfssearch-area");
  ASSERT_EQ(engine.RecoverItem(&tree["inside.bin"], dest / "inside.bin", 0), kOk);
  EXPECT_TRUE(test::ReadFile(dest / "inside.bin") == inside);
  // Recovering outside.bin must fail rather than read the run past the area's end.
  EXPECT_NE(engine.RecoverItem(&tree["outside.bin"], dest / "outside.bin", 0), kOk);
  std::vector<uint8_t> got = test::ReadFile(dest / "outside.bin");
  // Whatever was written must hold no byte of the 0xA5 fill placed past the end.
  EXPECT_EQ(std::count(got.begin(), got.end(), 0xA5), 0) << "bytes from past the area's end";
}

// On a disk of 4,096-byte sectors a record is one sector long and record n of
// a contiguous MFT lies n sectors after record 0.
TEST(RecordSearchLargeSectorTest, FourKibSectorsMakeOneSectorRecords) {
  ASSERT_TRUE(test::HaveTool("losetup")) << "losetup (util-linux) is needed";
  test::TempDir dir("ntfssearch-4k");
  const fs::path image = dir / "disk.img";
  std::vector<uint8_t> bytes(4096 * 2048, 0);  // 8 MiB
  auto place = [&](uint64_t sector, const std::vector<uint8_t>& rec) {
    ASSERT_LE((sector + 1) * 4096, bytes.size());
    std::memcpy(bytes.data() + sector * 4096, rec.data(), rec.size());
  };
  std::vector<uint8_t> value(3000, 'q');
  // With 4,096-byte records, record 0 for file 100 at sector 300 is guessed at 300 - 100 = 200, so
  // folder 50 lies at 250; the 3,000 bytes of data fit resident in one record.
  place(300, RecordBuilder(100, 0, 4096, 4096).FileName(50, "big record.txt", value.size(), 1)
                 .Resident(0x80, value).Build());
  place(250, RecordBuilder(50, kRecordInUse | kRecordDirectory, 4096, 4096).FileName(5, "Parent", 0, 1).Build());
  test::WriteFile(image, bytes);

  // losetup is asked for 4,096-byte logical sectors so the engine sees them.
  auto r = test::RunCommand("losetup --sector-size 4096 -f --show " + test::ShellQuote(image.string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string device = r.output.substr(0, r.output.find('\n'));
  // The destructor detaches the loop device even when a later ASSERT leaves the test early.
  struct Detach {
    std::string device;
    ~Detach() { test::RunCommand("losetup -d " + device); }
  } detach{device};
  uint32_t index = UINT32_MAX;
  auto disks = platform::ListWholeDisks();
  for (uint32_t i = 0; i < disks.size(); ++i)
    if (disks[i].devicePath == device) index = i;
  ASSERT_NE(index, UINT32_MAX) << device << " is not in the disk table";

  Engine engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenDisk(index, 0, 2048, 0), kOk);
  EXPECT_EQ(engine.BytesPerSector(), 4096u);
  EXPECT_EQ(engine.RecordSize(), 4096u);
  ASSERT_EQ(engine.OpenProLog(FreshLogName().c_str()), kOk);
  // Only the file record is handed in; the parent must be read from the device at sector 250.
  ASSERT_EQ(engine.HandleCandidateRecord(bytes.data() + 300 * 4096, 4096, 300, Engine::CandidateMode::kSweep, 0), kOk);
  EXPECT_EQ(engine.FinishFolders(), kOk);
  auto tree = ListTree(engine);
  ASSERT_TRUE(tree.count("Parent/big record.txt"));
  EXPECT_EQ(+tree["Parent/"].entrySector, 250u);
  test::TempDir out("ntfssearch-4k-out");
  ASSERT_EQ(engine.RecoverItem(&tree["Parent/big record.txt"], out / "big.txt", 0), kOk);
  EXPECT_TRUE(test::ReadFile(out / "big.txt") == value);
}

TEST(RecordSearchSectorTest, CandidateTestFollowsTheSweepRecordSize) {
  struct Case {
    const char* what;
    uint32_t allocated;
    uint32_t inUse;
    bool usnMatches;
    uint16_t flags;
    Engine::SectorKind want;
  };
  const Case cases[] = {
      {"1 KiB record", 1024, 400, true, 1, Engine::SectorKind::kFileRecord},
      {"folder", 1024, 400, true, 3, Engine::SectorKind::kDirectoryRecord},
      {"4 KiB allocated", 4096, 400, true, 1, Engine::SectorKind::kNone},
      {"in use past the record", 1024, 1025, true, 1, Engine::SectorKind::kNone},
      {"sector end differs from the sequence number", 1024, 400, false, 1, Engine::SectorKind::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordBuilder b(64, c.flags);
    // The allocated size at header offset 0x1C must equal the sweep record size for the sector
    // size, here 1024.
    b.Put32(0x1C, c.allocated);
    std::vector<uint8_t> rec = b.FileName(5, "x.txt").Build();
    // Bytes in use at offset 0x18 may not exceed the record: 1025 > 1024 is refused.
    std::memcpy(&rec[0x18], &c.inUse, 4);
    // Changing the last two bytes of the first sector breaks their match with the update sequence
    // number.
    if (!c.usnMatches) rec[510] ^= 0xFF;
    EXPECT_EQ(Engine::ClassifySector(rec.data(), rec.size(), 512), c.want);
  }
  std::vector<uint8_t> zeros(512, 0);
  EXPECT_EQ(Engine::ClassifySector(zeros.data(), zeros.size(), 512), Engine::SectorKind::kNone);
  EXPECT_EQ(Engine::ClassifySector(nullptr, 0, 512), Engine::SectorKind::kNone);
  // 512-byte sectors are swept in 1,024-byte records; 4,096-byte sectors in one-sector records.
  EXPECT_EQ(Engine::SweepRecordSize(512), 1024u);
  EXPECT_EQ(Engine::SweepRecordSize(4096), 4096u);
}

TEST(RecordSearchSectorTest, DefaultClusterSizeBySize) {
  const uint64_t mib = 2048;  // sectors of 512 bytes
  struct Case {
    uint64_t sectors;
    uint32_t bps;
    uint32_t want;
  };
  // The cases give: up to 7 * mib sectors gives 8; then 1 up to 512 * mib, 2 up to 1024 * mib, 4
  // up to 2048 * mib, and 8 above that. 56 * 256 is 14,336 sectors, the same count as 7 * mib, and
  // gives 8 with 4,096-byte sectors too, so the bounds follow the sector count. UINT64_MAX / 2
  // must still give 8.
  const Case cases[] = {
      {7 * mib, 512, 8},   {7 * mib + 2048, 512, 1}, {300 * mib, 512, 1},       {512 * mib, 512, 1},
      {513 * mib, 512, 2}, {1024 * mib, 512, 2},     {2048 * mib, 512, 4},      {2049 * mib, 512, 8},
      {56 * 256, 4096, 8}, {300 * 256, 4096, 1},     {UINT64_MAX / 2, 512, 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Engine::DefaultSectorsPerCluster(c.sectors, c.bps), c.want) << c.sectors << " x " << c.bps;
}

}  // namespace
}  // namespace nuvarin::record_search_test
