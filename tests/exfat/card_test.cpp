// Memory cards written and partly deleted through exfat-fuse
// (tests/fixtures/exfat_card.sh), with The Sleuth Kit as the oracle: the
// deleted-file scan brings back every file tsk_recover brings back, byte for
// byte, under its folders; the command line says exFAT and recovers with
// folders; the deep scan finds the sets of a reformatted card.
#include <gtest/gtest.h>

#include <set>

#include "deepscan/professional_recovery.h"
#include "exfat/fast_exfat_recovery.h"
#include "deepscan/engine_factory.h"
#include "tests/exfat/exfat_scan_support.h"
#include "tests/support/bad_sector_image.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The card is built once into the fixture cache (under the build tree) and
// rebuilt when the scripts change; test programs running side by side take
// turns through a lock. Tests only read it.
class Card {
 public:
  static const Card& Get() {
    static Card* card = new Card();
    return *card;
  }
  fs::path Image() const { return root_ / "card.img"; }
  fs::path Originals() const { return root_ / "originals"; }
  std::vector<std::string> Deleted() const {
    std::vector<uint8_t> text = test::ReadFile(root_ / "deleted.txt");
    return test::Lines(std::string(text.begin(), text.end()));
  }
  bool ok() const { return ok_; }
  const std::string& log() const { return log_; }

 private:
  Card() {
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "convert", "ffmpeg", "flock", "tsk_recover"}) {
      if (!test::HaveTool(tool)) {
        log_ = std::string("missing tool: ") + tool + " (scripts/setup installs it)";
        return;
      }
    }
    const char* cache = std::getenv("NUVARIN_EXFAT_FIXTURE_CACHE");
    const fs::path base = cache && *cache ? fs::path(cache) : dir_.path();
    fs::create_directories(base);
    root_ = base / "card";
    const std::string script = test::ShellQuote(test::FixtureScript("exfat_card.sh").string());
    const std::string mount = test::ShellQuote(test::FixtureScript("exfat_mount.sh").string());
    const std::string b = test::ShellQuote(base.string()), v = test::ShellQuote(root_.string());
    test::CommandResult r = test::RunCommand(
        "flock " + b + "/lock bash -c " +
        test::ShellQuote("cat " + script + " " + mount + " > " + b + "/stamp.new; if ! cmp -s " + b + "/stamp.new " +
                         b + "/stamp; then rm -rf " + v + " " + b + "/stamp && bash " + script + " " + v +
                         " && mv " + b + "/stamp.new " + b + "/stamp; fi"));
    log_ = r.output;
    ok_ = r.exitCode == 0 && fs::exists(Image());
  }
  TempDir dir_{"exfatcard"};
  fs::path root_;
  bool ok_ = false;
  std::string log_;
};

#define REQUIRE_CARD()                               \
  const Card& card = Card::Get();                    \
  ASSERT_TRUE(card.ok()) << card.log()

// Every file under `root`, by its path relative to it.
std::map<std::string, fs::path> FilesUnder(const fs::path& root) {
  std::map<std::string, fs::path> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = e.path();
  return out;
}

TEST(ExfatCard, BringsBackEveryFileTheSleuthKitBringsBack) {
  REQUIRE_CARD();
  TempDir dir("exfatoracle");
  test::CommandResult tsk = test::RunCommand("tsk_recover -f exfat " + test::ShellQuote(card.Image().string()) + " " +
                                             test::ShellQuote((dir / "tsk").string()));
  ASSERT_EQ(tsk.exitCode, 0) << tsk.output;
  const auto oracle = FilesUnder(dir / "tsk");
  ASSERT_GE(oracle.size(), 14u) << tsk.output;

  CFastExfatRecovery engine{test::NewScanFolder()};
  ASSERT_EQ(test::ScanImage(engine, card.Image()), 0);
  auto tree = test::WalkTree(engine);
  for (const auto& [path, file] : oracle) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(tree.count(path)) << "not found by the deleted-file scan";
    EXPECT_EQ(test::RecoverBytes(engine, tree[path]), test::ReadFile(file));
  }
  // Every deleted file, the empty one The Sleuth Kit leaves out included, is
  // listed and comes back as it was; nothing live is listed.
  std::set<std::string> files;
  for (const auto& [path, item] : tree)
    if (!item.isFolder) files.insert(path);
  const std::vector<std::string> deleted = card.Deleted();
  EXPECT_EQ(files, std::set<std::string>(deleted.begin(), deleted.end()));
  // exfat-fuse clears a deleted file's FAT chain: the chained track comes
  // back from the clusters the live track left free, a guess said uncertain.
  for (const std::string& path : deleted) {
    SCOPED_TRACE(path);
    EXPECT_EQ(test::RecoverBytes(engine, tree[path]), test::ReadFile(card.Originals() / path));
    const bool chained = path.find("(chained)") != std::string::npos;
    EXPECT_EQ(engine.ConditionOf(tree[path]).condition,
              chained ? FindingCondition::kUncertain : FindingCondition::kGood);
  }
  EXPECT_EQ(+tree["Trip/"].isDeleted, 1u);
  EXPECT_EQ(+tree["Trip/Day 2/"].isDeleted, 1u);
  EXPECT_EQ(+tree["DCIM/"].isDeleted, 0u);
  EXPECT_TRUE(engine.Report().Clean());
}

// Real read errors through the kernel: a directory sector that cannot be
// read costs the sets it holds; a sector of a deleted file's data costs that
// file, reported as failed; everything else comes back as before.
TEST(ExfatCard, UnreadableSectorsCostOnlyWhatTheyHold) {
  REQUIRE_CARD();
  std::string why;
  if (!test::BadSectorImage::Available(why)) GTEST_SKIP() << why;
  CFastExfatRecovery intact{test::NewScanFolder()};
  ASSERT_EQ(test::ScanImage(intact, card.Image()), 0);
  const auto before = test::WalkTree(intact);
  const FoundItem lostEntry = before.at("Documents/Letters/2024/Invoice March.txt");
  const FoundItem lostData = before.at("DCIM/100CANON/IMG_0005.JPG");
  const uint64_t dataSector = lostData.volumeStartSector + lostData.dataStartSector +
                              uint64_t{lostData.objectId - 2} * (lostData.clusterSize / 512) + 1;

  test::BadSectorImage served;
  ASSERT_TRUE(served.Start(card.Image(), {{lostEntry.entrySector, 1}, {dataSector, 1}}));
  CFastExfatRecovery damaged{test::NewScanFolder()};
  ASSERT_EQ(test::ScanImage(damaged, served.file()), 0);
  EXPECT_EQ(damaged.Report().UnreadableRanges(),
            (std::vector<ByteRange>{{lostEntry.entrySector * 512, 512}}));
  auto tree = test::WalkTree(damaged);
  EXPECT_EQ(tree.count("Documents/Letters/2024/Invoice March.txt"), 0u);
  for (const std::string& path : card.Deleted()) {
    if (path == "Documents/Letters/2024/Invoice March.txt") continue;
    SCOPED_TRACE(path);
    ASSERT_EQ(tree.count(path), 1u);
    int32_t rc = 0;
    const std::vector<uint8_t> bytes = test::RecoverBytes(damaged, tree[path], &rc);
    if (path == "DCIM/100CANON/IMG_0005.JPG") {
      EXPECT_EQ(rc, kErrReadFault);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(bytes, test::ReadFile(card.Originals() / path));
    }
  }
}

test::CommandResult Nuvarin(const std::string& args, const TempDir& home) {
  return test::RunCommand("XDG_DATA_HOME=" + test::ShellQuote(home.path().string()) + " " +
                          test::ShellQuote(test::BuiltProgram("cli/nuvarin").string()) + " " + args + " 2>&1");
}

TEST(ExfatCard, CommandLineNamesExfatAndRecoversWithFolders) {
  REQUIRE_CARD();
  TempDir dir("exfatcli");
  const std::string image = test::ShellQuote(card.Image().string());
  test::CommandResult info = Nuvarin("info " + image, dir);
  ASSERT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("Holds:       exFAT"), std::string::npos) << info.output;
  test::CommandResult json = Nuvarin("info " + image + " --json", dir);
  EXPECT_NE(json.output.find("\"fileSystem\": \"exFAT\""), std::string::npos) << json.output;

  test::CommandResult list = Nuvarin("scan " + image + " --mode deleted --list", dir);
  ASSERT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find("Trip/Day 2/Mountain view.jpg\t"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("\tfast-exfat\t"), std::string::npos) << list.output;

  test::CommandResult rec =
      Nuvarin("recover " + image + " --to " + test::ShellQuote((dir / "out").string()) + " --layout folders", dir);
  ASSERT_EQ(rec.exitCode, 0) << rec.output;
  const auto written = FilesUnder(dir / "out");
  for (const std::string& path : card.Deleted()) {
    SCOPED_TRACE(path);
    // The folders come back below the destination, whatever it puts in front.
    const auto it = std::find_if(written.begin(), written.end(), [&](const auto& w) {
      return w.first.size() >= path.size() && w.first.compare(w.first.size() - path.size(), path.size(), path) == 0;
    });
    ASSERT_NE(it, written.end()) << rec.output;
    EXPECT_EQ(test::ReadFile(it->second), test::ReadFile(card.Originals() / path));
  }
  // Names and dates choose among the findings.
  test::CommandResult match = Nuvarin("recover " + image + " --to " + test::ShellQuote((dir / "match").string()) +
                                          " --match 'trip/**/*.jpg' --dry-run",
                                      dir);
  ASSERT_EQ(match.exitCode, 0) << match.output;
  EXPECT_NE(match.output.find("Mountain view.jpg"), std::string::npos) << match.output;
  EXPECT_NE(match.output.find("Beach 2.jpg"), std::string::npos) << match.output;
  EXPECT_EQ(match.output.find("notes.txt"), std::string::npos) << match.output;
}

// The card as the second partition of a disk image: info names the
// partition exFAT, and the partition is scanned and recovered as a card.
TEST(ExfatCard, PartitionOfADiskImage) {
  REQUIRE_CARD();
  ASSERT_TRUE(test::HaveTool("sfdisk"));
  TempDir dir("exfatdisk");
  const fs::path disk = dir / "disk.img";
  // 64 MiB card at sector 43008, behind a 20 MiB partition of zeros.
  test::CommandResult r = test::RunCommand(
      "truncate -s 100M " + test::ShellQuote(disk.string()) + " && printf 'label: dos\nstart=2048, size=40960, "
      "type=83\nstart=43008, size=131072, type=7\n' | sfdisk -q " + test::ShellQuote(disk.string()) +
      " && dd if=" + test::ShellQuote(card.Image().string()) + " of=" + test::ShellQuote(disk.string()) +
      " bs=512 seek=43008 conv=notrunc status=none");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string image = test::ShellQuote(disk.string());
  test::CommandResult info = Nuvarin("info " + image, dir);
  ASSERT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("(partition 2)      exFAT        CARD"), std::string::npos) << info.output;
  test::CommandResult rec = Nuvarin("recover " + image + " --partition 2 --layout folders --to " +
                                        test::ShellQuote((dir / "out").string()),
                                    dir);
  ASSERT_EQ(rec.exitCode, 0) << rec.output;
  const auto written = FilesUnder(dir / "out");
  size_t exact = 0;
  for (const std::string& path : card.Deleted()) {
    for (const auto& [rel, file] : written) {
      if (rel.size() >= path.size() && rel.compare(rel.size() - path.size(), path.size(), path) == 0 &&
          test::ReadFile(file) == test::ReadFile(card.Originals() / path))
        ++exact;
    }
  }
  EXPECT_EQ(exact, card.Deleted().size()) << rec.output;
}

// The card as a block device (a loop device without a partition table, as a
// camera formats one): the disk list names it exFAT with its label, and a
// scan of the device finds the deleted files.
TEST(ExfatCard, TheCardAsABlockDevice) {
  REQUIRE_CARD();
  TempDir dir("exfatloop");
  const fs::path copy = dir / "card.img";
  fs::copy_file(card.Image(), copy);
  test::CommandResult attach = test::RunCommand("losetup -f --show " + test::ShellQuote(copy.string()));
  ASSERT_EQ(attach.exitCode, 0) << attach.output;
  const std::string device = attach.output.substr(0, attach.output.find('\n'));
  struct Detach {
    std::string device;
    ~Detach() { test::RunCommand("losetup -d " + device); }
  } detach{device};
  test::CommandResult disks = Nuvarin("disks", dir);
  ASSERT_EQ(disks.exitCode, 0) << disks.output;
  const size_t at = disks.output.find(device);
  ASSERT_NE(at, std::string::npos) << disks.output;
  const std::string rest = disks.output.substr(at, 400);
  EXPECT_NE(rest.find("exFAT"), std::string::npos) << rest;
  EXPECT_NE(rest.find("CARD"), std::string::npos) << rest;
  test::CommandResult list = Nuvarin("scan " + device + " --mode deleted --list", dir);
  ASSERT_EQ(list.exitCode, 0) << list.output;
  for (const std::string& path : card.Deleted())
    EXPECT_NE(list.output.find(path + "\t"), std::string::npos) << path << "\n" << list.output;
}

// A deep scan of the card: the fast phase lists the deleted files, the
// sweep of the free clusters meets the deleted folders' sets again, and each
// file is listed once.
TEST(ExfatCard, DeepScanListsEachDeletedFileOnce) {
  REQUIRE_CARD();
  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(card.Image(), 1, true, NoLogFolder());
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->OpenLog(nullptr), 0);
  std::vector<FoundItem> all;
  engine->SearchItems("*.jpg|*.png|*.bmp|*.txt|*.bin|*.mp3|.other", all);
  std::map<std::string, int> seen;
  for (const FoundItem& f : all) {
    if (f.sourceKind != kSourceFastExfat && f.sourceKind != kSourceExfatDirectorySearch) continue;
    std::string path;
    ASSERT_EQ(engine->GetItemPath(&f, path), 0);
    ++seen[path + std::string(f.Name())];
  }
  for (const std::string& path : card.Deleted()) {
    SCOPED_TRACE(path);
    EXPECT_EQ(seen[path], 1);
  }
  // The folder tree shows them under their folders only: the sweep's copies
  // of the deleted folders' sets make no folders of their own. (The carver's
  // finds of the same files lie beside them in the root, as on FAT.)
  auto tree = test::WalkTree(*engine);
  std::set<std::string> files;
  for (const auto& [path, item] : tree) {
    EXPECT_EQ(path.find("LostFolder"), std::string::npos) << path;
    if (!item.isFolder && item.sourceKind != kSourceSignature) files.insert(path);
  }
  const std::vector<std::string> deleted = card.Deleted();
  EXPECT_EQ(files, std::set<std::string>(deleted.begin(), deleted.end()));
}

// The card formatted again by mkfs.exfat: the deleted-file scan reads only
// the new, empty volume; the deep scan finds the old folders' sets in the
// clusters the new format left alone, and their files come back.
TEST(ExfatCard, DeepScanOfAReformattedCardFindsTheOldSets) {
  REQUIRE_CARD();
  TempDir dir("exfatformat");
  const fs::path image = dir / "formatted.img";
  fs::copy_file(card.Image(), image);
  test::CommandResult r = test::RunCommand("mkfs.exfat -c 4K -L NEW " + test::ShellQuote(image.string()) + " >/dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.output;

  CFastExfatRecovery fast{test::NewScanFolder()};
  ASSERT_EQ(test::ScanImage(fast, image), 0);
  EXPECT_TRUE(test::WalkTree(fast).empty());

  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 1, true, NoLogFolder());
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->OpenLog(nullptr), 0);
  std::vector<FoundItem> all;
  engine->SearchItems("*.jpg|*.txt|*.png|*.bmp", all);
  std::map<std::string, FoundItem> byName;
  for (const FoundItem& f : all)
    if (f.sourceKind == kSourceExfatDirectorySearch) byName[std::string(f.Name())] = f;
  // Files that lived in subfolders (the root was written over by the new
  // format): deleted ones and live ones alike.
  struct Want {
    const char* name;
    const char* original;  // under originals/, or empty for a file that was live
    const char* folder;
  };
  for (const Want& w : {Want{"IMG_0002.JPG", "DCIM/100CANON/IMG_0002.JPG", "100CANON/"},
                        Want{"Mountain view.jpg", "Trip/Day 2/Mountain view.jpg", "Day 2/"},
                        Want{"Invoice March.txt", "Documents/Letters/2024/Invoice March.txt", "2024/"},
                        Want{"Invoice April.txt", "", "2024/"}}) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(byName.count(w.name));
    const FoundItem& f = byName[w.name];
    std::string path;
    ASSERT_EQ(engine->GetItemPath(&f, path), 0);
    EXPECT_NE(path.find(w.folder), std::string::npos) << path;
    if (*w.original) {
      EXPECT_EQ(+f.isDeleted, 1u);
      EXPECT_EQ(test::RecoverBytes(*engine, f), test::ReadFile(card.Originals() / w.original));
    } else {
      EXPECT_EQ(+f.isDeleted, 0u);
    }
  }
}

}  // namespace
}  // namespace nuvarin
