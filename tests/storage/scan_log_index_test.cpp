// The scan log index: "config" byte for byte, saving through "config.tmp",
// damaged files, the previous-scan lookups, and deletion kept inside the root.
#include "storage/scan_log_index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>

#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "storage/sector_device.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

uint64_t g_freeBytes = 0;
uint64_t FakeFreeSpace(uint32_t, uint64_t, uint16_t) { return g_freeBytes; }
uint32_t g_fingerprint = 0x5EED5EED;
uint32_t FakeFingerprint(uint32_t, uint64_t, uint64_t) { return g_fingerprint; }

uint64_t Le64(const std::vector<uint8_t>& b, size_t off) {
  uint64_t v = 0;
  std::memcpy(&v, b.data() + off, 8);
  return v;
}
uint32_t Le32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
// The NUL-terminated UTF-16LE text of a 520-byte field, checking the padding.
std::string PathField(const std::vector<uint8_t>& b, size_t off) {
  std::u16string text;
  size_t i = 0;
  for (; i < 260; ++i) {
    char16_t u = static_cast<char16_t>(b[off + 2 * i] | (b[off + 2 * i + 1] << 8));
    if (!u) break;
    text.push_back(u);
  }
  for (size_t j = 2 * i; j < 520; ++j) EXPECT_EQ(b[off + j], 0) << "padding at " << j;
  return platform::Utf16ToUtf8(text);
}

class IndexTest : public ::testing::Test {
 protected:
  test::TempDir dir{"index"};
  fs::path root = dir.path() / "ScanLog";
  void SetUp() override { g_freeBytes = 0; }
  std::vector<uint8_t> Config() const { return test::ReadFile(root / "config"); }
};

TEST_F(IndexTest, ConfigIsWrittenByteForByte) {
  ScanLogIndex index(root);
  index.SetFreeSpaceSource(&FakeFreeSpace);
  index.SetFingerprintSource(&FakeFingerprint);
  g_freeBytes = 0x1122334455667788ull;
  index.NewScanFolder();
  index.NewScanFolder();
  ResumeState resume{1, 2, 3, 0xFFFFFFFFFFFFFFFFull, 5};
  ASSERT_EQ(index.RecordScan(3, 7, 2048, 409600, resume, index.CurrentLogFolder(), {}), kOk);

  fs::path image = dir.path() / "disk é.img";
  test::WriteFile(image, "x", 1);
  ResumeState resume2{9, 8, 7, 6, 5};
  ASSERT_EQ(index.RecordScan(0, 0, 0, 0, resume2, root / "2", image), kOk);

  auto b = Config();
  ASSERT_EQ(b.size(), 8u + 2 * 1120u);
  EXPECT_EQ(Le64(b, 0), 2u);
  const size_t e = 8;
  EXPECT_EQ(Le32(b, e + 0), 7u);
  EXPECT_EQ(Le32(b, e + 4), 0x5EED5EEDu);  // the area's fingerprint
  EXPECT_EQ(Le64(b, e + 8), 2048u);
  EXPECT_EQ(Le64(b, e + 16), 409600u);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(Le64(b, e + 24 + 8 * k), resume[k]);
  EXPECT_EQ(Le64(b, e + 64), 0x1122334455667788ull);
  EXPECT_EQ(Le64(b, e + 72), 0u);
  EXPECT_EQ(PathField(b, e + 80), "");
  EXPECT_EQ(PathField(b, e + 600), (root / "2").string() + "/");

  const size_t f = 8 + 1120;
  EXPECT_EQ(Le32(b, f + 4), 0u);   // images are told by their write time
  EXPECT_EQ(Le64(b, f + 64), 0u);  // images carry no free-space figure
  EXPECT_NE(Le64(b, f + 72), 0u);
  EXPECT_EQ(PathField(b, f + 80), image.string());
  EXPECT_EQ(PathField(b, f + 600), (root / "2").string() + "/");
  EXPECT_FALSE(fs::exists(root / "config.tmp"));

  ScanLogIndex again(root);
  EXPECT_EQ(again.LoadErrors(), 0u);
  EXPECT_EQ(again.Counter(), 2u);
  ASSERT_EQ(again.Entries().size(), 2u);
  EXPECT_EQ(again.Entries()[0].resume, resume);
  EXPECT_EQ(again.Entries()[1].imagePath, platform::Utf8ToUtf16(image.string()));
}

TEST_F(IndexTest, RecordScanUpdatesTheMatchingEntry) {
  ScanLogIndex index(root);
  index.SetFreeSpaceSource(&FakeFreeSpace);
  index.SetFingerprintSource(&FakeFingerprint);
  g_freeBytes = 100;
  index.NewScanFolder();
  ASSERT_EQ(index.RecordScan(1, 0, 63, 1000, {1, 1, 1, 1, 1}, index.CurrentLogFolder(), {}), kOk);
  ASSERT_EQ(index.RecordScan(1, 0, 63, 1000, {2, 2, 2, 2, 2}, index.CurrentLogFolder(), {}), kOk);
  ASSERT_EQ(index.Entries().size(), 1u);
  EXPECT_EQ(index.Entries()[0].resume[0], 2u);
  g_freeBytes = 50;  // the volume changed: a new entry
  ASSERT_EQ(index.RecordScan(1, 0, 63, 1000, {3, 3, 3, 3, 3}, index.CurrentLogFolder(), {}), kOk);
  EXPECT_EQ(index.Entries().size(), 2u);
}

TEST_F(IndexTest, FailedSaveLeavesThePreviousConfigInPlace) {
  ScanLogIndex index(root);
  index.NewScanFolder();
  ASSERT_EQ(index.RecordScan(0, 1, 0, 10, {}, index.CurrentLogFolder(), {}), kOk);
  auto before = Config();
  fs::create_symlink("/dev/full", root / "config.tmp");  // the next save cannot be written
  EXPECT_EQ(index.RecordScan(0, 2, 0, 10, {}, index.CurrentLogFolder(), {}), kErrDiskFull);
  EXPECT_EQ(Config(), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "config.tmp")));
  ASSERT_EQ(index.Save(), kOk);  // and the next save goes through
  EXPECT_EQ(ScanLogIndex(root).Entries().size(), 2u);
}

TEST_F(IndexTest, PathTooLongForItsFieldIsRefused) {
  ScanLogIndex index(root);
  fs::path longFolder = root / std::string(300, 'a');
  EXPECT_EQ(index.RecordScan(0, 0, 0, 10, {}, longFolder, {}), kErrFilenameTooLong);
  EXPECT_TRUE(index.Entries().empty());
}

TEST_F(IndexTest, InterruptedSaveIsCompletedAtLoad) {
  {
    ScanLogIndex index(root);
    index.NewScanFolder();
    ASSERT_EQ(index.RecordScan(0, 1, 0, 10, {}, index.CurrentLogFolder(), {}), kOk);
  }
  fs::rename(root / "config", root / "config.tmp");
  ScanLogIndex index(root);
  EXPECT_EQ(index.Counter(), 1u);
  EXPECT_EQ(index.Entries().size(), 1u);
  EXPECT_TRUE(fs::exists(root / "config"));
  EXPECT_FALSE(fs::exists(root / "config.tmp"));
}

TEST_F(IndexTest, DamagedConfigLoadsItsWholeEntries) {
  {
    ScanLogIndex index(root);
    index.NewScanFolder();
    ASSERT_EQ(index.RecordScan(0, 1, 0, 10, {}, root / "1", {}), kOk);
    ASSERT_EQ(index.RecordScan(0, 2, 0, 10, {}, root / "2", {}), kOk);
    ASSERT_EQ(index.RecordScan(0, 3, 0, 10, {}, root / "3", {}), kOk);
  }
  auto b = Config();
  // The second entry's folder field has no NUL; a torn entry follows the third.
  for (size_t i = 0; i < 520; ++i) b[8 + 1120 + 600 + i] = 'A';
  b.resize(b.size() + 500, 0x5A);
  test::WriteFile(root / "config", b);
  ScanLogIndex index(root);
  EXPECT_EQ(index.LoadErrors(), 2u);
  ASSERT_EQ(index.Entries().size(), 2u);
  EXPECT_EQ(index.Entries()[0].diskIndex, 1u);
  EXPECT_EQ(index.Entries()[1].diskIndex, 3u);

  test::WriteFile(root / "config", "abc", 3);  // shorter than the counter
  ScanLogIndex shortIndex(root);
  EXPECT_EQ(shortIndex.Counter(), 0u);
  EXPECT_EQ(shortIndex.LoadErrors(), 1u);
}

TEST_F(IndexTest, RandomConfigBytesNeverBreakTheLoad) {
  std::mt19937 rng(5);
  fs::create_directories(root);
  for (int round = 0; round < 100; ++round) {
    std::vector<uint8_t> bytes(rng() % (8 + 3 * 1120 + 50));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0);
    test::WriteFile(root / "config", bytes);
    ScanLogIndex index(root);
    // Every whole entry is either loaded or counted; a torn tail or a file
    // shorter than the counter is one more error.
    size_t whole = bytes.size() < 8 ? 0 : (bytes.size() - 8) / 1120;
    bool torn = bytes.size() < 8 ? !bytes.empty() : (bytes.size() - 8) % 1120 != 0;
    EXPECT_EQ(index.Entries().size() + index.LoadErrors(), whole + (torn ? 1 : 0));
    for (const ScanIndexEntry& e : index.Entries()) {
      EXPECT_LT(e.scanFolder.size(), 260u);
      EXPECT_FALSE(e.scanFolder.empty());
    }
  }
}

TEST_F(IndexTest, NewScanFolderRemovesAStaleFolderOfItsNumber) {
  ScanLogIndex index(root);
  EXPECT_EQ(index.CurrentLogFolder(), root / "0" / "");
  fs::create_directories(root / "1" / "deep");
  test::WriteFile(root / "1" / "Fast_0_old", "x", 1);
  index.NewScanFolder();
  EXPECT_EQ(index.Counter(), 1u);
  EXPECT_EQ(index.CurrentLogFolder(), root / "1" / "");
  EXPECT_FALSE(fs::exists(root / "1"));
  index.DecrementCounter();
  EXPECT_EQ(index.Counter(), 0u);
  index.DecrementCounter();
  EXPECT_EQ(index.Counter(), 0u);
}

TEST_F(IndexTest, PreviousDiskScanIsOfferedOnlyWhileTheVolumeIsUnchanged) {
  ScanLogIndex index(root);
  index.SetFreeSpaceSource(&FakeFreeSpace);
  index.SetFingerprintSource(&FakeFingerprint);
  g_freeBytes = 4096;
  index.NewScanFolder();
  fs::path folder = index.CurrentLogFolder();
  fs::create_directories(folder);
  ASSERT_EQ(index.RecordScan(2, 1, 63, 5000, {7, 0, 0, 0, 0}, folder, {}), kOk);
  index.NewScanFolder();  // a later scan moved on

  ScanIndexEntry found;
  EXPECT_FALSE(index.FindPreviousForDisk(1, 64, 5000, 2, found));  // other area
  EXPECT_FALSE(index.HasSelection());
  ASSERT_TRUE(index.FindPreviousForDisk(1, 63, 5000, 2, found));
  EXPECT_TRUE(index.HasSelection());
  EXPECT_EQ(found.resume[0], 7u);
  EXPECT_EQ(index.CurrentLogFolder(), folder);

  g_freeBytes = 8192;  // a file was written to the volume since
  EXPECT_FALSE(index.FindPreviousForDisk(1, 63, 5000, 2, found));
  EXPECT_FALSE(index.HasSelection());
  EXPECT_TRUE(index.Entries().empty());
  EXPECT_FALSE(fs::exists(folder));
  ScanLogIndex reloaded(root);
  EXPECT_TRUE(reloaded.Entries().empty());
}

// An unmounted area reports no free bytes: what tells a rewritten volume is
// its fingerprint. Real volumes made and changed by real tools, read through
// the disk-area path (an image's source number stands for a disk).
TEST_F(IndexTest, RewrittenUnmountedVolumeIsNotOfferedToContinue) {
  struct Case {
    const char* name;
    const char* make;    // makes $IMG
    const char* change;  // writes to it as a user or a tool would
  };
  const Case kCases[] = {
      {"fat32 file added", "mkfs.fat -F 32 -C \"$IMG\" 34000 >/dev/null",
       "echo hello > \"$IMG.txt\" && mcopy -i \"$IMG\" \"$IMG.txt\" ::/added.txt"},
      {"fat32 formatted again", "mkfs.fat -F 32 -C \"$IMG\" 34000 >/dev/null",
       "mkfs.fat -F 32 \"$IMG\" >/dev/null"},
      {"ntfs label changed", "truncate -s 16M \"$IMG\" && mkntfs -Q -F -q \"$IMG\"",
       "ntfslabel \"$IMG\" Changed"},
      // A small file lives in its MFT record alone: only the record bitmap
      // and a record past the first few change (the record of a deleted
      // file may be the one taken).
      {"ntfs small file added", "truncate -s 16M \"$IMG\" && mkntfs -Q -F -q \"$IMG\"",
       "echo hello > \"$IMG.txt\" && ntfscp -f \"$IMG\" \"$IMG.txt\" added.txt >/dev/null 2>&1"},
      {"fat32 file deleted in a folder",
       "mkfs.fat -F 32 -C \"$IMG\" 34000 >/dev/null && head -c 300000 /dev/urandom > \"$IMG.bin\" && "
       "mmd -i \"$IMG\" ::/a ::/a/b ::/a/b/c && mcopy -i \"$IMG\" \"$IMG.bin\" ::/a/b/c/x.bin",
       "mdel -i \"$IMG\" ::/a/b/c/x.bin"},
      {"ntfs formatted again", "truncate -s 16M \"$IMG\" && mkntfs -Q -F -q \"$IMG\"",
       "mkntfs -Q -F -q -L Again \"$IMG\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path image = dir.path() / (std::string(c.name) + ".img");
    const std::string env = "IMG=" + test::ShellQuote(image.string()) + " ";
    auto r = test::RunCommand(env + "sh -c " + test::ShellQuote(c.make));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const uint32_t disk = ImageSourceNumber(image);
    const uint64_t sectors = fs::file_size(image) / 512;

    ScanLogIndex index(root);
    index.SetFreeSpaceSource(&FakeFreeSpace);  // unmounted: 0 free bytes, before and after
    index.NewScanFolder();
    const fs::path folder = index.CurrentLogFolder();
    fs::create_directories(folder);
    ASSERT_EQ(index.RecordScan(0, disk, 0, sectors, {3, 0, 0, 0, 0}, folder, {}), kOk);
    EXPECT_GT(index.Entries().back().fingerprint, 1u);
    index.NewScanFolder();

    ScanIndexEntry found;
    ASSERT_TRUE(index.FindPreviousForDisk(disk, 0, sectors, 0, found));  // untouched: offered
    EXPECT_EQ(found.resume[0], 3u);
    r = test::RunCommand(env + "sh -c " + test::ShellQuote(c.change));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(index.FindPreviousForDisk(disk, 0, sectors, 0, found));
    EXPECT_FALSE(index.HasSelection());
    EXPECT_FALSE(fs::exists(folder));
  }
}

// Indexes written before fingerprints hold 0 in that field: such an entry is
// still read, and believed only where free bytes can tell (a mounted volume).
TEST_F(IndexTest, EntriesWithoutFingerprintAreBelievedOnlyByFreeBytes) {
  for (const uint64_t free : {uint64_t{0}, uint64_t{123456}}) {
    SCOPED_TRACE(free);
    fs::remove_all(root);
    fs::path folder = root / "4" / "";
    fs::create_directories(folder);
    {
      ScanLogIndex index(root);
      index.SetFreeSpaceSource(&FakeFreeSpace);
      index.SetFingerprintSource(&FakeFingerprint);
      g_freeBytes = free;
      ASSERT_EQ(index.RecordScan(0, 3, 63, 5000, {9, 0, 0, 0, 0}, folder, {}), kOk);
    }
    auto bytes = Config();
    ASSERT_EQ(bytes.size(), 8u + 1120u);
    std::memset(bytes.data() + 8 + 4, 0, 4);  // as an older program wrote it
    test::WriteFile(root / "config", bytes.data(), bytes.size());

    ScanLogIndex index(root);
    index.SetFreeSpaceSource(&FakeFreeSpace);
    index.SetFingerprintSource(&FakeFingerprint);
    ASSERT_EQ(index.Entries().size(), 1u);
    EXPECT_EQ(index.Entries()[0].fingerprint, 0u);
    ScanIndexEntry found;
    EXPECT_EQ(index.FindPreviousForDisk(3, 63, 5000, 0, found), free != 0);
    EXPECT_EQ(fs::exists(folder), free != 0);
  }
}

// The partitions of one whole-disk image are areas of their own: each keeps
// its entry, a lookup never hands one area's scan to another, and an area's
// stale entry goes without touching its neighbours.
TEST_F(IndexTest, AreasOfOneImageKeepTheirOwnEntries) {
  fs::path image = dir.path() / "disk.img";
  test::WriteFile(image, "data", 4);
  ScanLogIndex index(root);
  std::vector<fs::path> folders;
  const std::pair<uint64_t, uint64_t> areas[] = {{2048, 81920}, {126976, 83968}};
  for (size_t i = 0; i < 2; ++i) {
    index.NewScanFolder();
    folders.push_back(index.CurrentLogFolder());
    fs::create_directories(folders.back());
    ASSERT_EQ(index.RecordScan(0, 128, areas[i].first, areas[i].second, {i + 1, 0, 0, 0, 0}, folders.back(), image),
              kOk);
  }
  ASSERT_EQ(index.Entries().size(), 2u);
  // Recording the first area again updates its own entry.
  ASSERT_EQ(index.RecordScan(0, 128, 2048, 81920, {7, 0, 0, 0, 0}, folders[0], image), kOk);
  ASSERT_EQ(index.Entries().size(), 2u);
  EXPECT_EQ(index.Entries()[0].resume[0], 7u);
  EXPECT_EQ(index.Entries()[1].resume[0], 2u);

  ScanIndexEntry found;
  ASSERT_TRUE(index.FindPreviousForImage(image, found, 126976, 83968));
  EXPECT_EQ(found.resume[0], 2u);
  EXPECT_EQ(index.CurrentLogFolder(), folders[1]);
  EXPECT_FALSE(index.FindPreviousForImage(image, found, 0, 245760));  // the whole image was never scanned
  EXPECT_FALSE(index.FindPreviousForImage(image, found, 2048, 40000));
  EXPECT_TRUE(fs::exists(folders[0]));
  EXPECT_TRUE(fs::exists(folders[1]));

  // The image changed: the area looked up loses its scan, the other keeps it
  // until it is looked up itself.
  fs::last_write_time(image, fs::last_write_time(image) + std::chrono::seconds(60));
  EXPECT_FALSE(index.FindPreviousForImage(image, found, 2048, 81920));
  EXPECT_FALSE(fs::exists(folders[0]));
  EXPECT_TRUE(fs::exists(folders[1]));
  ASSERT_EQ(index.Entries().size(), 1u);
  EXPECT_EQ(index.Entries()[0].startSector, 126976u);
}

TEST_F(IndexTest, PreviousImageScanFollowsTheImageWriteTime) {
  fs::path image = dir.path() / "card.img";
  test::WriteFile(image, "data", 4);
  ScanLogIndex index(root);
  index.NewScanFolder();
  fs::path folder = index.CurrentLogFolder();
  fs::create_directories(folder);
  ASSERT_EQ(index.RecordScan(0, 0, 0, 0, {5, 5, 5, 5, 5}, folder, image), kOk);

  uint64_t expected = platform::TimespecToFiletime(timespec{
      static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::file_clock::to_sys(fs::last_write_time(image)).time_since_epoch())
                              .count()),
      0});
  EXPECT_EQ(index.Entries()[0].imageWriteTime / 10000000, expected / 10000000);

  ScanIndexEntry found;
  EXPECT_FALSE(index.FindPreviousForImage(dir.path() / "other.img", found));
  ASSERT_TRUE(index.FindPreviousForImage(image, found));
  EXPECT_EQ(index.CurrentLogFolder(), folder);

  fs::last_write_time(image, fs::last_write_time(image) + std::chrono::seconds(60));
  EXPECT_FALSE(index.FindPreviousForImage(image, found));
  EXPECT_FALSE(index.HasSelection());
  EXPECT_FALSE(fs::exists(folder));
}

// A planted "config" names folders outside the root: nothing outside is deleted.
TEST_F(IndexTest, RemoveEntryNeverDeletesOutsideTheRoot) {
  fs::path outside = dir.path() / "precious";
  fs::create_directories(outside);
  test::WriteFile(outside / "keep.txt", "keep", 4);
  fs::create_directories(root);
  fs::create_symlink(outside, root / "7");  // a link inside the root that leads out

  fs::create_directories(root / "8" / "sub");
  fs::create_symlink(outside, root / "8" / "sub" / "out");  // inside a folder that is deleted
  const fs::path planted[] = {outside,    root / ".." / "precious", root / "7",          root,
                              root / ".", root / "7" / "..",        root / "7" / "inner"};
  {
    ScanLogIndex index(root);
    uint64_t area = 1;
    for (const fs::path& p : planted) {
      // RecordScan stores whatever folder it is given, as a damaged file could.
      ASSERT_EQ(index.RecordScan(0, 0, 0, area++, {}, p, {}), kOk);
    }
    ASSERT_EQ(index.RecordScan(0, 0, 0, area, {}, root / "8", {}), kOk);
  }
  ScanLogIndex index(root);
  ASSERT_EQ(index.Entries().size(), 8u);
  for (const ScanIndexEntry& e : std::vector<ScanIndexEntry>(index.Entries())) {
    index.RemoveEntry(fs::path(platform::Utf16ToUtf8(e.scanFolder)));
  }
  EXPECT_TRUE(index.Entries().empty());
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(root));
  EXPECT_TRUE(fs::exists(root / "config"));
  EXPECT_FALSE(fs::exists(root / "8"));                      // the one folder that really is inside
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "7")));  // the link went, its target stayed
}

TEST_F(IndexTest, FindLogInFolderSkipsCompanionsAndHiddenFiles) {
  fs::path folder = root / "3";
  fs::create_directories(folder);
  for (const char* name :
       {".Pro_Fat_hidden", "Pro_Fat_0_2026121113 5_Relation", "Pro_Fat_0_2026121113 5_DirInfo",
        "Pro_Fat_0_2026121113 5", "Fast_0_2026121113 5"}) {
    test::WriteFile(folder / name, "", 0);
  }
  fs::create_directories(folder / "Pro_Fat_folder");
  ScanLogIndex index(root);
  std::string name;
  ASSERT_TRUE(index.FindLogInFolder("Pro_Fat_", folder, name));
  EXPECT_EQ(name, "Pro_Fat_0_2026121113 5");
  EXPECT_FALSE(index.FindLogInFolder("File_Type_", folder, name));
  EXPECT_FALSE(index.FindLogInFolder("Fast_", root / "missing", name));
}

// A folder left by a build whose continuations each created an empty
// "File_Type_" log: the log holding the findings is the one continued,
// whichever name sorts first.
TEST_F(IndexTest, FindLogInFolderPrefersTheLogWithRecords) {
  fs::path folder = root / "4";
  fs::create_directories(folder);
  const std::vector<uint8_t> twoRecords(2 * 346, 1);
  test::WriteFile(folder / "File_Type_0_2026121311 5", "", 0);  // sorts first, empty
  test::WriteFile(folder / "File_Type_0_2026121315 3", twoRecords);
  test::WriteFile(folder / "File_Type_0_2026121314 1", "", 0);
  test::WriteFile(folder / "File_Type_0_2026121311 5_Relation", std::vector<uint8_t>(4096, 1));
  ScanLogIndex index(root);
  std::string name;
  ASSERT_TRUE(index.FindLogInFolder("File_Type_", folder, name));
  EXPECT_EQ(name, "File_Type_0_2026121315 3");
}

TEST(ScanLogIndexInstance, RootsAtTheUserDataFolder) {
  // The process-wide index is made on first use: point the user data folder
  // at a scratch folder before that, so that nothing touches a real home.
  test::TempDir home{"xdg"};
  ASSERT_EQ(::setenv("XDG_DATA_HOME", home.path().c_str(), 1), 0);
  EXPECT_EQ(ScanLogIndex::Instance().Root(), home.path() / "Nuvarin Data Recovery" / "ScanLog");
  EXPECT_EQ(&ScanLogIndex::Instance(), &ScanLogIndex::Instance());
}

TEST(LogNames, PrefixSectorAndLocalTime) {
  platform::LocalTime before = platform::LocalTimeNow();
  std::string name = MakeLogName("Pro_Ntfs_", 2048);
  platform::LocalTime after = platform::LocalTimeNow();
  auto expect = [](const char* prefix, const platform::LocalTime& t) {
    char buf[96];
    std::snprintf(buf, sizeof(buf), "%s2048_%d%d%d%d%2d", prefix, t.year, t.month, t.day, t.hour, t.minute);
    return std::string(buf);
  };
  EXPECT_TRUE(name == expect("Pro_Ntfs_", before) || name == expect("Pro_Ntfs_", after)) << name;
  EXPECT_TRUE(std::regex_match(MakeLogName("Fast_", 0), std::regex("Fast_0_\\d{4}\\d{3,6}[ 0-9]\\d")));
}

}  // namespace
}  // namespace nuvarin
