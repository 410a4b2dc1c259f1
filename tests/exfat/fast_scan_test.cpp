// The deleted-file scan on volumes made by mkfs.exfat and changed by hand:
// what it lists (deleted sets with their folders, nothing live), what it
// brings back (chains that hold, chains that do not, reserved space, sets
// whose checksum lies), how it judges each finding, and volumes whose
// chains, folders and counts are hostile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "exfat/fast_exfat_recovery.h"
#include "platform/error_codes.h"
#include "tests/exfat/exfat_image.h"
#include "tests/exfat/exfat_scan_support.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

using test::BuildSet;
using test::ExfatImage;
using test::Pattern;
using test::SetLayout;

// 2024-05-06 07:08:10.15 at UTC+02:00, the builder's time, in UTC.
const uint64_t kBuiltTime = (13359452890ull - 2 * 3600) * 10000000ull + 15000000;

class BuiltVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RequireTools({"mkfs.exfat"});
    img_.Make(32, "4K");
    next_ = img_.FreeCluster() + 8;
  }
  // Takes `count` clusters from the free ones (in order), in use or not.
  uint32_t Take(uint32_t count, bool inUse) {
    const uint32_t first = next_;
    next_ += count;
    for (uint32_t k = 0; k < count; ++k) img_.SetInUse(first + k, inUse);
    return first;
  }
  // A file of `data` in `count` fresh clusters; its set, written at `at`.
  SetLayout File(const std::u16string& name, const std::vector<uint8_t>& data, bool deleted) {
    SetLayout s;
    s.name = name;
    s.dataLength = data.size();
    s.deleted = deleted;
    if (!data.empty()) {
      s.firstCluster = Take(static_cast<uint32_t>((data.size() + 4095) / 4096), !deleted);
      img_.PutData(s.firstCluster, data);
    }
    return s;
  }
  SetLayout Folder(const std::u16string& name, uint32_t cluster, bool deleted) {
    SetLayout s;
    s.name = name;
    s.folder = true;
    s.firstCluster = cluster;
    s.dataLength = 4096;
    s.deleted = deleted;
    return s;
  }

  ExfatImage img_;
  uint32_t next_ = 0;
};

TEST_F(BuiltVolume, ListsDeletedSetsWithTheirFoldersAndBringsThemBack) {
  const auto gone = Pattern(10000, 1), chained = Pattern(3 * 4096 - 100, 2), liar = Pattern(700, 3);
  const auto reserved = Pattern(3 * 4096, 4), inner = Pattern(5000, 5), deeper = Pattern(100, 6);
  const auto inLive = Pattern(9000, 7), kept = Pattern(4000, 8);

  img_.AddToRoot(BuildSet(File(u"keep.txt", kept, false)));
  img_.AddToRoot(BuildSet(File(u"gone.txt", gone, true)));
  {
    // Written in turns with a live file: the deleted file's chain runs
    // around the live file's clusters, and still holds in the FAT.
    const uint32_t c = Take(5, false);
    img_.SetInUse(c + 1, true);
    img_.SetInUse(c + 3, true);
    img_.Chain({c, c + 2, c + 4});
    for (int k = 0; k < 3; ++k)
      img_.PutData(c + 2 * k, std::vector<uint8_t>(chained.begin() + k * 4096,
                                                    chained.begin() + std::min<size_t>(chained.size(), (k + 1) * 4096)));
    SetLayout s{u"chained.bin"};
    s.firstCluster = c;
    s.dataLength = chained.size();
    s.noFatChain = false;
    s.deleted = true;
    img_.AddToRoot(BuildSet(s));
  }
  {
    SetLayout s = File(u"liar.txt", liar, true);
    s.checksumDelta = 7;
    img_.AddToRoot(BuildSet(s));
  }
  {
    // Reserved past what was written: the rest reads as zeros, whatever the
    // clusters hold.
    SetLayout s = File(u"reserved.bin", reserved, true);
    s.validDataLength = 5000;
    img_.AddToRoot(BuildSet(s));
  }
  img_.AddToRoot(BuildSet(File(u"empty.txt", {}, true)));

  // A deleted folder with a deleted file and a deleted subfolder; a live set
  // inside it belongs to whatever reused the cluster and is not listed.
  const uint32_t old = Take(1, false), sub = Take(1, false);
  img_.AddToRoot(BuildSet(Folder(u"Old", old, true)));
  size_t at = img_.ClusterOffset(old);
  at = img_.PutSet(at, BuildSet(File(u"a.txt", inner, true)));
  at = img_.PutSet(at, BuildSet(File(u"ghost.txt", Pattern(10, 9), false)));
  at = img_.PutSet(at, BuildSet(Folder(u"Sub", sub, true)));
  img_.PutSet(img_.ClusterOffset(sub), BuildSet(File(u"b.txt", deeper, true)));
  // A live folder with a deleted and a live file.
  const uint32_t live = Take(1, true);
  img_.AddToRoot(BuildSet(Folder(u"Live", live, false)));
  at = img_.PutSet(img_.ClusterOffset(live), BuildSet(File(u"x.txt", inLive, true)));
  img_.PutSet(at, BuildSet(File(u"y.txt", Pattern(10, 10), false)));
  // A deleted file whose first cluster a live file took since.
  {
    SetLayout s = File(u"overwritten.txt", Pattern(8192, 11), true);
    img_.SetInUse(s.firstCluster, true);
    img_.AddToRoot(BuildSet(s));
  }

  CFastExfatRecovery engine{test::NewScanFolder()};
  ASSERT_EQ(test::ScanMemory(engine, img_.bytes), 0);
  auto tree = test::WalkTree(engine);
  std::vector<std::string> paths;
  for (const auto& [path, item] : tree) paths.push_back(path);
  const std::vector<std::string> expected = {"Live/",    "Live/x.txt",  "Old/",          "Old/Sub/",     "Old/Sub/b.txt",
                                             "Old/a.txt", "chained.bin", "empty.txt",     "gone.txt",     "liar.txt",
                                             "overwritten.txt", "reserved.bin"};
  EXPECT_EQ(paths, expected);

  struct Want {
    const char* path;
    std::vector<uint8_t> bytes;
    FindingCondition condition;
  };
  std::vector<uint8_t> reservedExpected(reserved.begin(), reserved.begin() + 5000);
  reservedExpected.resize(reserved.size(), 0);
  const Want wants[] = {
      {"gone.txt", gone, FindingCondition::kGood},
      {"chained.bin", chained, FindingCondition::kGood},
      {"liar.txt", liar, FindingCondition::kUncertain},
      {"reserved.bin", reservedExpected, FindingCondition::kGood},
      {"empty.txt", {}, FindingCondition::kGood},
      {"Old/a.txt", inner, FindingCondition::kGood},
      {"Old/Sub/b.txt", deeper, FindingCondition::kGood},
      {"Live/x.txt", inLive, FindingCondition::kGood},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.path);
    ASSERT_TRUE(tree.count(w.path));
    const FoundItem& item = tree[w.path];
    EXPECT_EQ(+item.sourceKind, kSourceFastExfat);
    EXPECT_EQ(+item.isDeleted, 1u);
    EXPECT_EQ(+item.modificationTime, kBuiltTime);
    EXPECT_EQ(+item.creationTime, kBuiltTime);
    int32_t rc = -1;
    EXPECT_EQ(test::RecoverBytes(engine, item, &rc), w.bytes);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(engine.ConditionOf(item).condition, w.condition);
  }
  const FindingState over = engine.ConditionOf(tree["overwritten.txt"]);
  EXPECT_EQ(over.condition, FindingCondition::kOverwritten);
  EXPECT_EQ(over.overwrittenPercent, 50u);
  EXPECT_EQ(+tree["Old/"].isDeleted, 1u);
  EXPECT_EQ(+tree["Live/"].isDeleted, 0u);

  std::string path;
  ASSERT_EQ(engine.GetItemPath(&tree["Old/Sub/b.txt"], path), 0);
  EXPECT_EQ(path, "Old/Sub/");
  uint32_t count = 0;
  ASSERT_EQ(engine.CountFolderFiles(nullptr, 0, count), 0);
  EXPECT_EQ(count, 9u);

  // A deleted folder comes back whole, subfolders and all.
  test::TempDir out("exfatfolder");
  const std::string outText = out.path().string();
  const auto baseDepth = static_cast<uint32_t>(std::count(outText.begin(), outText.end(), '/'));
  ASSERT_EQ(engine.RecoverItem(&tree["Old/"], out / "Old", baseDepth), 0);
  EXPECT_EQ(test::ReadFile(out / "Old" / "a.txt"), inner);
  EXPECT_EQ(test::ReadFile(out / "Old" / "Sub" / "b.txt"), deeper);

  // The same findings from the log reopened by a new engine, which finds the
  // sets again on the volume.
  const std::string logName = engine.Store()->LogPath().filename().string();
  CFastExfatRecovery again{engine.LogFolder()};
  SectorDevice device;
  ASSERT_EQ(OpenMemoryImage(img_.bytes, 512, device), 0);
  const uint64_t sectors = device.sectorCount;
  ASSERT_EQ(again.OpenDevice(std::move(device), 0, sectors, 1), 0);
  ASSERT_EQ(again.OpenLog(logName.c_str()), 0);
  auto reopened = test::WalkTree(again);
  ASSERT_EQ(reopened.size(), tree.size());
  EXPECT_EQ(test::RecoverBytes(again, reopened["reserved.bin"]), reservedExpected);
  EXPECT_EQ(test::RecoverBytes(again, reopened["chained.bin"]), chained);
  EXPECT_EQ(again.ConditionOf(reopened["liar.txt"]).condition, FindingCondition::kUncertain);
}

TEST_F(BuiltVolume, ChainsThatNoLongerHoldAreGuessedAndSaidUncertain) {
  // A deleted chained file whose FAT entries were cleared: its clusters are
  // taken from its first on, passing over the live file written between them.
  const auto data = Pattern(3 * 4096, 21);
  const uint32_t c = Take(5, false);
  img_.SetInUse(c + 1, true);
  img_.SetInUse(c + 3, true);
  for (int k = 0; k < 3; ++k)
    img_.PutData(c + 2 * k, std::vector<uint8_t>(data.begin() + k * 4096, data.begin() + (k + 1) * 4096));
  SetLayout s{u"cleared.bin"};
  s.firstCluster = c;
  s.dataLength = data.size();
  s.noFatChain = false;
  s.deleted = true;
  img_.AddToRoot(BuildSet(s));
  CFastExfatRecovery engine{test::NewScanFolder()};
  ASSERT_EQ(test::ScanMemory(engine, img_.bytes), 0);
  auto tree = test::WalkTree(engine);
  ASSERT_TRUE(tree.count("cleared.bin"));
  EXPECT_EQ(test::RecoverBytes(engine, tree["cleared.bin"]), data);
  EXPECT_EQ(engine.ConditionOf(tree["cleared.bin"]).condition, FindingCondition::kUncertain);
}

TEST_F(BuiltVolume, UnreadableDirectorySectorsCostOnlyTheirEntries) {
  // Three deleted files in three sectors of the root's cluster; the middle
  // sector cannot be read.
  const size_t root = img_.RootOffset();
  std::vector<std::vector<uint8_t>> data;
  for (int i = 0; i < 3; ++i) {
    data.push_back(Pattern(3000, 30 + i));
    img_.PutSet(root + 512 * (i + 1), BuildSet(File(u"f" + std::u16string(1, u'0' + i) + u".txt", data.back(), true)));
  }
  // Unused entries up to each set, so that no end mark cuts the walk short.
  for (size_t at = img_.next; at < root + 512; at += 32) img_.bytes[at] = 0x03;
  for (int i = 0; i < 3; ++i)
    for (size_t at = root + 512 * (i + 1) + 96; at < root + 512 * (i + 2); at += 32) img_.bytes[at] = 0x03;
  SectorDevice device;
  ASSERT_EQ(OpenMemoryImage(img_.bytes, 512, device), 0);
  const uint64_t bad = (root + 1024) / 512;
  SetMemoryReadFaults(device, {{bad, 1}});
  CFastExfatRecovery engine{test::NewScanFolder()};
  const uint64_t sectors = device.sectorCount;
  ASSERT_EQ(engine.OpenDevice(std::move(device), 0, sectors, 1), 0);
  ASSERT_EQ(engine.OpenLog(nullptr), 0);
  auto tree = test::WalkTree(engine);
  EXPECT_TRUE(tree.count("f0.txt"));
  EXPECT_FALSE(tree.count("f1.txt"));
  EXPECT_TRUE(tree.count("f2.txt"));
  EXPECT_EQ(test::RecoverBytes(engine, tree["f2.txt"]), data[2]);
  const auto ranges = engine.Report().UnreadableRanges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].offset, bad * 512);
}

TEST_F(BuiltVolume, SourcesOfLargerSectorsReadTheSame) {
  const auto data = Pattern(7000, 40);
  const size_t setAt = img_.AddToRoot(BuildSet(File(u"photo.bin", data, true)));
  for (uint32_t bps : {512u, 4096u}) {
    SCOPED_TRACE(bps);
    CFastExfatRecovery engine{test::NewScanFolder()};
    ASSERT_EQ(test::ScanMemory(engine, img_.bytes, bps), 0);
    auto tree = test::WalkTree(engine);
    ASSERT_TRUE(tree.count("photo.bin"));
    EXPECT_EQ(test::RecoverBytes(engine, tree["photo.bin"]), data);
    EXPECT_EQ(+tree["photo.bin"].entrySector, setAt / bps);
    uint64_t position = 0, length = 0;
    ASSERT_EQ(engine.LoadAllocationBitmap(), 0);
    ASSERT_EQ(engine.NextFreeExtent(position, length), 1);
    // The first free stretch starts at a free cluster of the heap.
    EXPECT_GE(position * bps, img_.g.HeapByteOffset());
    EXPECT_GT(length, 0u);
  }
}

// Damage that would make a careless walk run for ever or read outside the
// volume: each scan ends on its own and lists what it safely can.
TEST_F(BuiltVolume, HostileVolumesEndOnTheirOwn) {
  const uint32_t a = Take(1, true), b = Take(1, true);
  const size_t aAt = img_.AddToRoot(BuildSet(Folder(u"A", a, false)));
  size_t at = img_.PutSet(img_.ClusterOffset(a), BuildSet(Folder(u"B", b, false)));
  img_.PutSet(at, BuildSet(File(u"in A.txt", Pattern(100, 50), true)));
  img_.AddToRoot(BuildSet(File(u"root file.txt", Pattern(5000, 51), true)));
  const ExfatImage base = img_;
  const uint32_t root = img_.g.rootCluster;
  // Boot values are changed in the main region and its backup alike.
  auto put32 = [](std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (size_t region : {size_t{0}, size_t{12 * 512}})
      for (int i = 0; i < 4; ++i) bytes[region + at + i] = (v >> (8 * i)) & 0xFF;
  };
  auto put64 = [](std::vector<uint8_t>& bytes, size_t at, uint64_t v) {
    for (size_t region : {size_t{0}, size_t{12 * 512}})
      for (int i = 0; i < 8; ++i) bytes[region + at + i] = (v >> (8 * i)) & 0xFF;
  };
  auto put64Once = [](std::vector<uint8_t>& bytes, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = (v >> (8 * i)) & 0xFF;
  };
  struct Case {
    const char* what;
    std::function<void(ExfatImage&)> damage;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {"the root's chain loops onto itself", [&](ExfatImage& i) { i.SetFat(root, root); },
       {"A/", "A/in A.txt", "root file.txt"}},
      {"B holds A (a folder loop)",
       [&](ExfatImage& i) { i.PutSet(i.ClusterOffset(b), BuildSet(Folder(u"A again", a, false))); },
       {"A/", "A/in A.txt", "root file.txt"}},
      {"B holds the root", [&](ExfatImage& i) { i.PutSet(i.ClusterOffset(b), BuildSet(Folder(u"R", root, false))); },
       {"A/", "A/in A.txt", "root file.txt"}},
      {"A says it is 2^60 bytes long",
       [&](ExfatImage& i) {
         SetLayout s = Folder(u"A", a, false);
         s.dataLength = uint64_t{1} << 60;
         i.PutSet(aAt, BuildSet(s));
       },
       {"A/", "A/in A.txt", "root file.txt"}},
      {"a FAT chain that loops in the root's second cluster",
       [&](ExfatImage& i) {
         const uint32_t extra = 2000;
         i.SetFat(root, extra);
         i.SetFat(extra, extra);
       },
       {"A/", "A/in A.txt", "root file.txt"}},
      {"the root cluster is past the heap", [&](ExfatImage& i) { put32(i.bytes, 96, 0x0FFFFFFF); }, {}},
      {"the cluster count is far more than the volume holds",
       [&](ExfatImage& i) { put32(i.bytes, 92, 0xFFFFFF00u); }, {}},
      {"the volume says it is 2^50 sectors long", [&](ExfatImage& i) { put64(i.bytes, 72, uint64_t{1} << 50); },
       {"A/", "A/in A.txt", "root file.txt"}},
      {"the bitmap entry names a bitmap of one byte",
       [&](ExfatImage& i) {
         for (size_t at = i.RootOffset(); at < i.RootOffset() + 128; at += 32)
           if (i.bytes[at] == 0x81) put64Once(i.bytes, at + 24, 1);
       },
       {"A/", "A/in A.txt", "root file.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExfatImage damaged = base;
    c.damage(damaged);
    CFastExfatRecovery engine{test::NewScanFolder()};
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(test::ScanMemory(engine, damaged.bytes), 0);
    auto tree = test::WalkTree(engine);
    std::vector<std::string> paths;
    for (const auto& [path, item] : tree) {
      paths.push_back(path);
      (void)engine.ConditionOf(item);
    }
    EXPECT_EQ(paths, c.listed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

}  // namespace
}  // namespace nuvarin
