// Whole-disk images through the command line: the listing of partitions and
// gaps, each partition recovered against The Sleuth Kit's tsk_recover, a gap
// swept deep, every area in turn, and damaged tables.
#include <gtest/gtest.h>

#include <regex>

#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace nuvarin::test {
namespace {

// Bytes of every file below `root`, by path relative to it.
std::map<std::string, std::vector<uint8_t>> Tree(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path());
  }
  return files;
}

// A path with the first letter of its file name left out: a deleted FAT
// entry without a long name has lost it (The Sleuth Kit writes "_" for it,
// this program "!"), and the fixture's names differ in more than that.
std::string Key(std::string path) {
  size_t slash = path.rfind('/');
  size_t at = slash == std::string::npos ? 0 : slash + 1;
  if (at < path.size()) path[at] = '?';
  return path;
}

std::map<std::string, std::vector<uint8_t>> ByKey(const std::map<std::string, std::vector<uint8_t>>& tree) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& [path, bytes] : tree) out[Key(path)] = bytes;
  return out;
}

class CliImages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(Nuvarin())) << Nuvarin();
    ASSERT_TRUE(HaveTool("mmls") && HaveTool("tsk_recover")) << "The Sleuth Kit is needed";
  }
  static std::string Nuvarin() { return BuiltProgram("cli/nuvarin").string(); }
  CommandResult Run(const std::string& args) {
    return RunCommand("XDG_DATA_HOME=" + ShellQuote(dir_.path().string()) + " " + ShellQuote(Nuvarin()) + " " +
                      args + " </dev/null");
  }
  // Builds the whole-disk image of `kind` (mbr or gpt) into dir/kind/.
  fs::path Make(const std::string& kind) {
    auto script = [](const char* name) { return ShellQuote(FixtureScript(name).string()); };
    const std::string src = ShellQuote((dir_ / "src").string());
    CommandResult r = RunCommand((fs::exists(dir_ / "src") ? std::string("true") : script("deepscan_make_sources.sh") + " " + src) +
                                 " && " + script("images_make_whole_disk.sh") + " " + kind + " " + src + " " +
                                 ShellQuote((dir_ / kind).string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return dir_ / kind / "disk.img";
  }
  std::string Q(const fs::path& p) { return ShellQuote(p.string()); }
  TempDir dir_{"nuvarin-cli-images"};
};

TEST_F(CliImages, InfoListsPartitionsAndGaps) {
  const fs::path img = Make("mbr");
  CommandResult info = Run("info " + Q(img));
  ASSERT_EQ(info.exitCode, 0) << info.output;
  for (const char* line : {
           "Holds:       MBR partition table, 2 partitions and 2 unallocated gaps",
           "  1    (partition 1)      NTFS         SYSTEM                 2048        81920   40.00 MB",
           "  2    (unallocated)      -            -                     83968        43008   21.00 MB",
           "  3    (partition 5)      FAT32        DATA                 126976        83968   41.00 MB",
           "  4    (unallocated)      -            -                    210944        34816   17.00 MB",
           "--partition N",
       }) {
    EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
  }
  CommandResult json = Run("info --json " + Q(img));
  ASSERT_EQ(json.exitCode, 0) << json.output;
  for (const char* part : {
           "\"table\": \"dos\"",
           "{\"number\":3,\"kind\":\"partition\",\"device\":\"\",\"partition\":5,\"type\":11,\"fileSystem\":\"FAT32\","
           "\"label\":\"DATA\",\"firstSector\":126976,\"sectorCount\":83968",
           "{\"number\":2,\"kind\":\"unallocated\"",
           "\"notes\": []",
       }) {
    EXPECT_NE(json.output.find(part), std::string::npos) << part << "\n" << json.output;
  }

  // Used and free space of the volumes, which are not mounted, as their own
  // allocation data tells: The Sleuth Kit's copy of the NTFS cluster bitmap
  // and mtools' reading of the FAT are the oracles.
  auto figure = [&json](int number, const char* field) -> std::string {
    const std::regex re("\\{\"number\":" + std::to_string(number) + ",[^}]*\"" + field + "\":(null|[0-9]+)");
    std::smatch m;
    return std::regex_search(json.output, m, re) ? m[1].str() : std::string("missing");
  };
  // NTFS: the clear bits of $Bitmap (inode 6) among the volume's clusters.
  CommandResult stat = RunCommand("fsstat -o 2048 " + Q(img));
  ASSERT_EQ(stat.exitCode, 0) << stat.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stat.output, m, std::regex("Cluster Size: ([0-9]+)"))) << stat.output;
  const uint64_t clusterBytes = std::stoull(m[1].str());
  ASSERT_TRUE(std::regex_search(stat.output, m, std::regex("Total Cluster Range: 0 - ([0-9]+)"))) << stat.output;
  const uint64_t clusters = std::stoull(m[1].str()) + 1;
  const fs::path bitmap = dir_ / "ntfs-bitmap";
  ASSERT_EQ(RunCommand("icat -o 2048 " + Q(img) + " 6 > " + Q(bitmap)).exitCode, 0);
  const std::vector<uint8_t> bits = ReadFile(bitmap);
  uint64_t freeClusters = 0;
  for (uint64_t c = 0; c < clusters && c / 8 < bits.size(); ++c) freeClusters += (bits[c / 8] >> (c % 8)) & 1 ? 0 : 1;
  EXPECT_EQ(figure(1, "freeBytes"), std::to_string(freeClusters * clusterBytes));
  EXPECT_EQ(figure(1, "usedBytes"), std::to_string(81920ull * 512 - freeClusters * clusterBytes));
  // FAT32: the bytes free that mdir counts in the table.
  CommandResult mdir = RunCommand("MTOOLS_SKIP_CHECK=1 mdir -i " + Q(img) + "@@" + std::to_string(126976ull * 512) + " ::");
  ASSERT_EQ(mdir.exitCode, 0) << mdir.output;
  ASSERT_TRUE(std::regex_search(mdir.output, m, std::regex("([0-9 ]+) bytes free"))) << mdir.output;
  std::string digits;
  for (char c : m[1].str()) if (c != ' ') digits += c;
  EXPECT_EQ(figure(3, "freeBytes"), digits);
  // A gap is free space, whole.
  EXPECT_EQ(figure(2, "freeBytes"), std::to_string(43008ull * 512));
}

// Each partition's deleted-file scan, recovered with its folders, against
// tsk_recover on the same partition: every file The Sleuth Kit brings back
// with its folder comes back at the same path with the same bytes. Files The
// Sleuth Kit finds only as orphans (entries in a later cluster of a deleted
// FAT folder, whose chain is gone) need the deep scan, below.
class CliImagesByTable : public CliImages, public ::testing::WithParamInterface<const char*> {};

TEST_P(CliImagesByTable, EachPartitionRecoversWhatTheSleuthKitRecovers) {
  const std::string kind = GetParam();
  const fs::path img = Make(kind);
  struct Area {
    int number;       // as info lists it
    int table;        // the table's partition number (deleted/N)
    uint64_t offset;  // first sector
    size_t atLeast;   // of the 28 files deleted from the volume
  };
  const std::vector<Area> areas = kind == "mbr" ? std::vector<Area>{{1, 1, 2048, 28}, {3, 5, 126976, 26}}
                                                : std::vector<Area>{{1, 1, 2048, 26}, {3, 2, 124928, 28}};
  for (const Area& a : areas) {
    SCOPED_TRACE("partition " + std::to_string(a.number));
    const fs::path ours = dir_ / ("ours" + std::to_string(a.number));
    const fs::path theirs = dir_ / ("tsk" + std::to_string(a.number));
    CommandResult r = Run("recover " + Q(img) + " --partition " + std::to_string(a.number) + " --layout folders --to " +
                          Q(ours));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    CommandResult t = RunCommand("tsk_recover -o " + std::to_string(a.offset) + " " + Q(img) + " " + Q(theirs));
    ASSERT_EQ(t.exitCode, 0) << t.output;

    const auto mine = ByKey(Tree(ours));
    size_t withFolder = 0;
    for (const auto& [path, bytes] : Tree(theirs)) {
      if (path.rfind("$OrphanFiles/", 0) == 0) continue;
      ++withFolder;
      auto it = mine.find(Key(path));
      ASSERT_NE(it, mine.end()) << path;
      EXPECT_TRUE(it->second == bytes) << path;
    }
    EXPECT_GE(withFolder, a.atLeast);
    // And nothing else: every file recovered is one of the deleted files, at
    // its path, byte for byte.
    const auto deleted = ByKey(Tree(dir_ / kind / "deleted" / std::to_string(a.table)));
    EXPECT_GE(mine.size(), a.atLeast);
    for (const auto& [path, bytes] : mine) {
      auto it = deleted.find(path);
      ASSERT_NE(it, deleted.end()) << path;
      EXPECT_TRUE(it->second == bytes) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, CliImagesByTable, ::testing::Values("mbr", "gpt"));

// Files written into unallocated space come back from a deep scan of that gap.
TEST_F(CliImages, DeepScanOfAGapCarvesTheFilesInIt) {
  const fs::path img = Make("gpt");
  CommandResult deleted = Run("scan " + Q(img) + " --partition 2");
  EXPECT_EQ(deleted.exitCode, 1) << deleted.output;
  EXPECT_NE(deleted.output.find("unallocated space 2 of image"), std::string::npos) << deleted.output;
  EXPECT_NE(deleted.output.find("--mode deep"), std::string::npos) << deleted.output;

  const fs::path out = dir_ / "gap";
  CommandResult r = Run("recover " + Q(img) + " --partition 2 --mode deep --to " + Q(out));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::multiset<std::vector<uint8_t>> carved;
  for (auto& [path, bytes] : Tree(out)) carved.insert(bytes);
  EXPECT_EQ(carved.size(), 2u) << r.output;
  for (const auto& [name, bytes] : Tree(dir_ / "gpt" / "raw")) EXPECT_EQ(carved.count(bytes), 1u) << name;
}

// Without --partition every partition is scanned in turn, each area's
// findings in a folder of its own; a deep scan sweeps the gaps as well and
// brings back every deleted file, the orphaned FAT entries included.
TEST_F(CliImages, EveryAreaInTurnEachInItsOwnFolder) {
  const fs::path img = Make("mbr");
  CommandResult list = Run("scan " + Q(img) + " --list --types document");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find("Partition 1 SYSTEM/Documents/Letters/Old/old 2.txt\t"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("Partition 3 DATA/Documents/Letters/Old/old 2.txt\t"), std::string::npos) << list.output;
  CommandResult json = Run("scan " + Q(img) + " --json --types audio");
  ASSERT_EQ(json.exitCode, 0) << json.output;
  EXPECT_NE(json.output.find("\"path\": \"Partition 3 DATA/Music/Tone A.wav\""), std::string::npos) << json.output;
  EXPECT_NE(json.output.find("\"area\": 1}"), std::string::npos) << json.output;

  const fs::path fast = dir_ / "fast";
  CommandResult r = Run("recover " + Q(img) + " --to " + Q(fast));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadFile(fast / "Partition 1 SYSTEM/audio/Tone A.wav"), ReadFile(dir_ / "mbr/deleted/1/Music/Tone A.wav"));
  EXPECT_EQ(ReadFile(fast / "Partition 3 DATA/audio/Tone A.wav"), ReadFile(dir_ / "mbr/deleted/5/Music/Tone A.wav"));
  EXPECT_FALSE(fs::exists(fast / "Unallocated 2"));

  // An id names its area too: the same file of partition 3 alone.
  const std::regex tone("\"path\": \"Partition 3 DATA/Music/Tone A.wav\"[^}]*\"id\": \"(3:[0-9]+:[0-9]+)\"");
  std::smatch id;
  ASSERT_TRUE(std::regex_search(json.output, id, tone)) << json.output;
  const fs::path one = dir_ / "one";
  r = Run("recover " + Q(img) + " --only " + std::string(id[1]) + " --to " + Q(one));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto written = Tree(one);
  ASSERT_EQ(written.size(), 1u) << r.output;
  EXPECT_EQ(ReadFile(one / "Partition 3 DATA/audio/Tone A.wav"), ReadFile(dir_ / "mbr/deleted/5/Music/Tone A.wav"));

  const fs::path deep = dir_ / "deep";
  r = Run("recover " + Q(img) + " --mode deep --layout folders --to " + Q(deep));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::set<std::vector<uint8_t>> found;
  for (auto& [path, bytes] : Tree(deep)) found.insert(bytes);
  size_t missing = 0;
  for (const auto& [path, bytes] : Tree(dir_ / "mbr" / "deleted")) missing += found.count(bytes) ? 0 : 1;
  EXPECT_EQ(missing, 0u);
  EXPECT_TRUE(fs::exists(deep / "Partition 1 SYSTEM/Documents/Letters/Letter 8.txt"));
  for (const auto& [name, bytes] : Tree(dir_ / "mbr" / "raw")) {
    bool inGap = false;
    for (auto& [path, got] : Tree(deep / "Unallocated 2")) inGap |= got == bytes;
    EXPECT_TRUE(inGap) << name;
  }
}

TEST_F(CliImages, AreaChoicesThatCannotBeMetSaySo) {
  const fs::path img = Make("mbr");
  ASSERT_EQ(RunCommand("mkfs.fat -C " + Q(dir_ / "volume.img") + " 2048 >/dev/null").exitCode, 0);
  struct Case {
    std::string args;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {"scan " + Q(img) + " --partition 9", 1, "has no partition or gap 9"},
      {"scan " + Q(img) + " --partition first", 2, "--partition takes an area number"},
      {"recover " + Q(img) + " --partition 0 --to " + Q(dir_ / "o"), 2, "--partition takes an area number"},
      {"scan " + Q(dir_ / "volume.img") + " --partition 1", 1, "holds no partition table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CommandResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // An image of one volume is still scanned whole.
  CommandResult whole = Run("scan " + Q(dir_ / "volume.img"));
  EXPECT_EQ(whole.exitCode, 0) << whole.output;
}

// A table with an entry past the end of the image and one cut short by it:
// info says what it left out, and the cut partition is scanned in full
// without a read outside the image.
TEST_F(CliImages, DamagedTableListsWhatIsSound) {
  const fs::path img = dir_ / "cut.img";
  ASSERT_EQ(RunCommand("truncate -s 48M " + Q(img) + " && mkfs.fat -F 16 -n CUT --offset 2048 " + Q(img) +
                       " 40000 >/dev/null")
                .exitCode,
            0);
  uint8_t mbr[512] = {};
  const uint32_t entries[][3] = {{0x0e, 2048, 120000}, {0x83, 500000, 1000}};
  for (int i = 0; i < 2; ++i) {
    mbr[446 + 16 * i + 4] = static_cast<uint8_t>(entries[i][0]);
    std::memcpy(mbr + 446 + 16 * i + 8, &entries[i][1], 4);
    std::memcpy(mbr + 446 + 16 * i + 12, &entries[i][2], 4);
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.write(reinterpret_cast<const char*>(mbr), sizeof(mbr));
  }
  CommandResult info = Run("info " + Q(img));
  ASSERT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("1 partition and 0 unallocated gaps"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Partition 2 (sectors 500000-500999) starts past the end of the image"),
            std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("Runs past the end of the image: 23744 of its 120000 sectors are missing."),
            std::string::npos)
      << info.output;
  CommandResult deep = Run("scan " + Q(img) + " --partition 1 --mode deep --fresh");
  EXPECT_EQ(deep.exitCode, 0) << deep.output;
  CommandResult all = Run("scan " + Q(img));
  EXPECT_EQ(all.exitCode, 0) << all.output;
  EXPECT_NE(all.output.find("starts past the end of the image"), std::string::npos) << all.output;
}

}  // namespace
}  // namespace nuvarin::test
