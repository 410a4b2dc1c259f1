// The deleted-file scan on volumes written through the kernel's driver: a
// tenth of the files removed one by one and a folder tree removed with rm -r
// come back byte-exact with their names and folders, and nothing is written
// that was not removed. Also: the inline-data volume, a log reopened by name,
// the command line, and a file whose inode a new file took.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <set>

#include "ext4/fast_ext_recovery.h"
#include "storage/file_type_groups.h"
#include "storage/scan_log_index.h"
#include "tests/ext4/kernel_volume.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

using test::KernelVolume;
using test::ManifestFile;

std::string Md5(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string EveryFile() {
  return PatternForGroups({FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo, FileGroup::kDocument,
                           FileGroup::kArchive, FileGroup::kOthers});
}

const KernelVolume& Volume(const std::string& kind) {
  static std::map<std::string, std::unique_ptr<KernelVolume>> volumes;
  auto& v = volumes[kind];
  if (!v) v = std::make_unique<KernelVolume>(kind);
  return *v;
}

struct Recovered {
  FoundItem item;
  std::string path;  // folder path + name
  std::string md5;
  FindingState state;
};

std::unique_ptr<CFastExtRecovery> ScanImage(const std::filesystem::path& image, int32_t& rc) {
  auto engine = std::make_unique<CFastExtRecovery>(test::NewScanFolder());
  rc = engine->OpenImage(image, 1);
  if (rc == 0) rc = engine->OpenLog(nullptr);
  return engine;
}

std::vector<Recovered> RecoverAll(CFastExtRecovery& engine, const std::filesystem::path& into) {
  std::vector<FoundItem> files;
  engine.SearchItems(EveryFile(), files);
  std::vector<Recovered> out;
  for (const FoundItem& f : files) {
    Recovered r;
    r.item = f;
    std::string folder;
    EXPECT_EQ(engine.GetItemPath(&f, folder), 0);
    r.path = folder + std::string(f.Name());
    const std::filesystem::path file = into / (std::to_string(f.itemId) + ".out");
    EXPECT_EQ(engine.RecoverItem(&f, file, 0), 0) << r.path;
    r.md5 = Md5(test::ReadFile(file));
    r.state = engine.ConditionOf(f);
    out.push_back(r);
  }
  return out;
}

class KernelScan : public ::testing::TestWithParam<const char*> {};

TEST_P(KernelScan, RemovedFilesComeBackWithTheirNamesAndNothingElse) {
  const KernelVolume& volume = Volume(GetParam());
  ASSERT_TRUE(volume.ok()) << volume.log();
  int32_t rc = -1;
  auto engine = ScanImage(volume.image(), rc);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(engine->Stats().journalRead);
  test::TempDir out("ext4-recovered");
  std::vector<Recovered> found = RecoverAll(*engine, out.path());

  const std::vector<ManifestFile> removed = volume.Removed();
  ASSERT_GE(removed.size(), 12u);
  std::set<std::string> removedSums, foundSums;
  std::map<std::string, std::string> foundByPath;
  for (const ManifestFile& f : removed) removedSums.insert(f.md5);
  for (const Recovered& r : found) {
    foundSums.insert(r.md5);
    foundByPath[r.path] = r.md5;
    // Nothing is written that was not removed.
    EXPECT_TRUE(removedSums.count(r.md5)) << r.path << " holds bytes of no removed file";
  }
  size_t exact = 0, named = 0;
  for (const ManifestFile& f : removed) {
    exact += foundSums.count(f.md5);
    auto it = foundByPath.find(f.path);
    if (it != foundByPath.end() && it->second == f.md5) ++named;
  }
  EXPECT_GE(exact * 10, removed.size() * 9) << exact << " of " << removed.size() << " byte-exact";
  EXPECT_GE(named * 10, removed.size() * 8) << named << " of " << removed.size() << " with their names";
  // On these volumes the journal still holds every copy: all of them, named.
  EXPECT_EQ(named, removed.size());
  for (const Recovered& r : found) {
    EXPECT_EQ(r.state.condition, FindingCondition::kGood) << r.path << ": " << FindingStateText(r.state);
    EXPECT_EQ(+r.item.sourceKind, kSourceFastExt4);
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, KernelScan, ::testing::Values("plain", "inline"));

// The removed tree keeps its folders: each level a folder record marked
// deleted, listed from the root down with the depths the views use.
TEST(KernelScanTree, RemovedTreeIsListedFolderByFolder) {
  const KernelVolume& volume = Volume("plain");
  ASSERT_TRUE(volume.ok()) << volume.log();
  int32_t rc = -1;
  auto engine = ScanImage(volume.image(), rc);
  ASSERT_EQ(rc, 0);
  std::vector<FoundItem> level;
  ASSERT_EQ(engine->ReadFolder(nullptr, 0, level), 0);
  const FoundItem* folder = nullptr;
  for (const FoundItem& f : level)
    if (f.isFolder && f.Name() == "a") folder = &f;
  ASSERT_NE(folder, nullptr);
  FoundItem current = *folder;
  std::string walked = "a";
  for (uint32_t depth = 1; depth <= 10; ++depth) {
    EXPECT_EQ(+current.isDeleted, 1u) << walked;
    std::vector<FoundItem> children;
    ASSERT_EQ(engine->ReadFolder(&current, depth, children), 0);
    const FoundItem* next = nullptr;
    for (const FoundItem& c : children)
      if (c.isFolder) next = &c;
    if (!next) {
      // The deepest folder holds bottom.bin alone ("level j.txt" is one level up).
      ASSERT_EQ(children.size(), 1u) << walked;
      EXPECT_EQ(children[0].Name(), "bottom.bin");
      break;
    }
    current = *next;
    walked += "/" + std::string(current.Name());
  }
  EXPECT_EQ(walked, "a/b/c/d/e/f/g/h/i/j");
  uint32_t count = 0;
  ASSERT_EQ(engine->CountFolderFiles(folder, 1, count), 0);
  EXPECT_EQ(count, 10u);
}

// The files with the tree of extents (grown in turns), the non-Latin name
// and the hashed folder's entries are among those named.
TEST(KernelScanTree, HardCasesAreNamed) {
  const KernelVolume& volume = Volume("plain");
  ASSERT_TRUE(volume.ok()) << volume.log();
  int32_t rc = -1;
  auto engine = ScanImage(volume.image(), rc);
  ASSERT_EQ(rc, 0);
  std::vector<FoundItem> files;
  engine->SearchItems(EveryFile(), files);
  std::set<std::string> paths;
  size_t hashed = 0;
  for (const FoundItem& f : files) {
    std::string folder;
    ASSERT_EQ(engine->GetItemPath(&f, folder), 0);
    paths.insert(folder + std::string(f.Name()));
    hashed += folder == "big/";
    if (f.Name() == "gamma.bin") {
      const ext4::RunEntry* runs = engine->RunsOf(f);
      ASSERT_NE(runs, nullptr);
      EXPECT_GE(runs->extents.size(), 5u);  // more than the inode holds: a node block of its own
    }
  }
  EXPECT_TRUE(paths.count("grown/gamma.bin"));
  EXPECT_TRUE(paths.count("Ünïcödé/日本語のファイル.txt"));
  EXPECT_TRUE(paths.count("a/b/c/d/e/f/g/h/i/j/bottom.bin"));
  EXPECT_EQ(hashed, 300u);
}

// A log reopened by name (a later run) recovers from the extents kept
// beside it, without scanning again.
TEST(KernelScanTree, ReopenedLogRecoversTheSameBytes) {
  const KernelVolume& volume = Volume("plain");
  ASSERT_TRUE(volume.ok()) << volume.log();
  int32_t rc = -1;
  auto first = ScanImage(volume.image(), rc);
  ASSERT_EQ(rc, 0);
  std::vector<FoundItem> files;
  first->SearchItems(EveryFile(), files);
  ASSERT_FALSE(files.empty());
  const std::string logName = first->Store()->LogPath().filename().string();
  const std::filesystem::path folder = first->LogFolder();
  first.reset();
  CFastExtRecovery again{folder};
  ASSERT_EQ(again.OpenImage(volume.image(), 1), 0);
  ASSERT_EQ(again.OpenLog(logName.c_str()), 0);
  EXPECT_EQ(again.GetItemCount(), 0u);
  test::TempDir out("ext4-reopened");
  std::set<std::string> removedSums;
  for (const ManifestFile& f : volume.Removed()) removedSums.insert(f.md5);
  for (size_t i = 0; i < files.size(); i += std::max<size_t>(1, files.size() / 25)) {
    const std::filesystem::path file = out / "one";
    ASSERT_EQ(again.RecoverItem(&files[i], file, 0), 0);
    EXPECT_TRUE(removedSums.count(Md5(test::ReadFile(file)))) << files[i].Name();
    EXPECT_EQ(again.ConditionOf(files[i]).condition, FindingCondition::kGood);
  }
}

TEST(KernelScanTree, CommandLineListsTheFindings) {
  const KernelVolume& volume = Volume("plain");
  ASSERT_TRUE(volume.ok()) << volume.log();
  test::TempDir logs("ext4-cli");
  test::CommandResult r =
      test::RunCommand(test::ShellQuote(test::BuiltProgram("cli/nuvarin").string()) + " scan " +
                       test::ShellQuote(volume.image().string()) + " --mode deleted --list --scan-logs " +
                       test::ShellQuote(logs.path().string()) + " </dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Ünïcödé/日本語のファイル.txt\t12000\t"), std::string::npos) << r.output.substr(0, 2000);
  EXPECT_NE(r.output.find("\tfast-ext4\tok\tgood\t7:"), std::string::npos);
}

// A removed file whose inode a new file took at once: the old file comes
// back under its own name, judged by the blocks the new one may hold now;
// the new file (alive) is not listed, and no name goes with the wrong data.
TEST(KernelScanReuse, InodeTakenByANewFile) {
  ASSERT_TRUE(test::HaveTool("debugfs"));
  test::TempDir dir("ext4-reuse");
  const std::string img = (dir / "reuse.img").string(), mnt = (dir / "mnt").string();
  const std::string script =
      "set -e; truncate -s 32M " + img + "; mkfs.ext4 -q -F -b 4096 " + img + "; mkdir -p " + mnt +
      "; mount -o loop " + img + " " + mnt + "; trap 'mountpoint -q " + mnt + " && umount " + mnt +
      "' EXIT; mkdir " + mnt + "/d; head -c 300000 /dev/urandom > " + mnt + "/d/old.bin; md5sum < " + mnt +
      "/d/old.bin | cut -d' ' -f1 > " + dir.path().string() + "/old.md5; sync; sleep 6; rm " + mnt +
      "/d/old.bin; echo the new file > " + mnt + "/d/new.txt; sync; sleep 6; umount " + mnt;
  test::CommandResult made = test::RunCommand(script);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string oldInode = test::RunCommand("debugfs -R 'stat d/new.txt' " + img + " 2>/dev/null | head -1").output;
  int32_t rc = -1;
  auto engine = ScanImage(img, rc);
  ASSERT_EQ(rc, 0);
  std::vector<FoundItem> files;
  engine->SearchItems(EveryFile(), files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Name(), "old.bin");
  EXPECT_EQ(+files[0].size, 300000u);
  std::vector<uint8_t> want = test::ReadFile(dir / "old.md5");
  std::string wantMd5(want.begin(), want.end());
  wantMd5.resize(32);
  const std::filesystem::path file = dir / "old.out";
  ASSERT_EQ(engine->RecoverItem(&files[0], file, 0), 0);
  const FindingState state = engine->ConditionOf(files[0]);
  if (Md5(test::ReadFile(file)) != wantMd5) {
    // Its blocks went to the new file: said so.
    EXPECT_EQ(state.condition, FindingCondition::kOverwritten);
  } else {
    EXPECT_EQ(state.condition, FindingCondition::kGood);
  }
  EXPECT_NE(oldInode.find("Inode: " + std::to_string(+files[0].objectId) + " "), std::string::npos)
      << "the new file took another inode: " << oldInode;
}

// A name left in the slack of a live folder block: a file removed by a tool
// that neither wipes the entry nor clears the inode's extents (debugfs's
// unlink and kill_file; older kernels left names the same way). The journal
// knows nothing of it; the folder block and the inode still tell it all.
TEST(KernelScanSlack, NameInTheSlackOfALiveFolderBlock) {
  test::TempDir dir("ext4-slack");
  const std::string img = (dir / "slack.img").string(), mnt = (dir / "mnt").string();
  const std::string script =
      "set -e; truncate -s 32M " + img + "; mkfs.ext4 -q -F -b 4096 " + img + "; mkdir -p " + mnt +
      "; mount -o loop " + img + " " + mnt + "; trap 'mountpoint -q " + mnt + " && umount " + mnt +
      "' EXIT; mkdir " + mnt + "/d; for i in 1 2 3 4; do head -c $((i * 7000)) /dev/urandom > " + mnt +
      "/d/file$i.bin; done; md5sum < " + mnt + "/d/file2.bin | cut -c1-32 > " + (dir / "want").string() +
      "; umount " + mnt + "; debugfs -w -R 'kill_file d/file2.bin' " + img + "; debugfs -w -R 'unlink d/file2.bin' " + img;
  test::CommandResult made = test::RunCommand(script);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ASSERT_NE(test::RunCommand("debugfs -R 'ls -d d' " + img).output.find("<"), std::string::npos);
  int32_t rc = -1;
  auto engine = ScanImage(img, rc);
  ASSERT_EQ(rc, 0);
  std::vector<FoundItem> files;
  engine->SearchItems(EveryFile(), files);
  ASSERT_EQ(files.size(), 1u);
  std::string folder;
  ASSERT_EQ(engine->GetItemPath(&files[0], folder), 0);
  EXPECT_EQ(folder + std::string(files[0].Name()), "d/file2.bin");
  EXPECT_EQ(+files[0].size, 14000u);
  ASSERT_EQ(engine->RecoverItem(&files[0], dir / "out", 0), 0);
  std::vector<uint8_t> want = test::ReadFile(dir / "want");
  EXPECT_EQ(Md5(test::ReadFile(dir / "out")), std::string(want.begin(), want.begin() + 32));
}

// A copy taken while the volume was mounted (as a disk pulled out without
// unmounting): the journal still holds transactions a replay would write,
// and the volume is read as the replay would leave it.
TEST(KernelScanDirty, JournalLeftToReplay) {
  test::TempDir dir("ext4-dirty");
  const std::string img = (dir / "live.img").string(), copy = (dir / "copy.img").string(),
                    mnt = (dir / "mnt").string();
  const std::string script =
      "set -e; truncate -s 64M " + img + "; mkfs.ext4 -q -F -b 4096 " + img + "; mkdir -p " + mnt +
      "; mount -o loop " + img + " " + mnt + "; trap 'mountpoint -q " + mnt + " && umount " + mnt +
      "' EXIT; mkdir " + mnt + "/d; for i in 1 2 3 4 5 6; do head -c $((i * 9000)) /dev/urandom > " + mnt +
      "/d/f$i.bin; done; sync; sleep 6; (cd " + mnt + "/d && md5sum f2.bin f5.bin) > " + (dir / "want").string() +
      "; rm " + mnt + "/d/f2.bin " + mnt + "/d/f5.bin; sync; sleep 6; cp " + img + " " + copy + "; umount " + mnt;
  test::CommandResult made = test::RunCommand(script);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ASSERT_NE(test::RunCommand("debugfs -R logdump " + copy).output.find("Journal starts at block 1"), std::string::npos);
  int32_t rc = -1;
  auto engine = ScanImage(copy, rc);
  ASSERT_EQ(rc, 0);
  test::TempDir out("ext4-dirty-out");
  std::vector<Recovered> found = RecoverAll(*engine, out.path());
  std::set<std::string> got;
  for (const Recovered& r : found) got.insert(r.md5 + "  " + r.path.substr(2));
  std::vector<uint8_t> want = test::ReadFile(dir / "want");
  std::string text(want.begin(), want.end());
  std::set<std::string> expected;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    expected.insert(text.substr(at, end - at));
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace nuvarin
