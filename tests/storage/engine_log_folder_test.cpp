// Engines write their scan logs to the folder they were made with, whatever
// the scan-log index's current folder is at the time: two scans prepared
// together, or a window that moves the index between them, cannot send one
// engine's findings into another scan's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "deepscan/engine_factory.h"
#include "deepscan/professional_recovery.h"
#include "exfat/exfat_entry_search.h"
#include "exfat/fast_exfat_recovery.h"
#include "ext4/ext4_record_search.h"
#include "ext4/fast_ext_recovery.h"
#include "fat/fast_fat_recovery.h"
#include "fat/fat_directory_search.h"
#include "ntfs/fast_ntfs_recovery.h"
#include "ntfs/ntfs_record_search.h"
#include "platform/text.h"
#include "signature/file_type_recovery.h"
#include "storage/file_type_groups.h"
#include "storage/recovery_engine_base.h"
#include "storage/scan_log_index.h"
#include "tests/support/test_support.h"

namespace nuvarin::test {
namespace {

namespace fs = std::filesystem;

const std::string& EveryFile() {
  static const std::string pattern =
      PatternForGroups({FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo, FileGroup::kDocument,
                        FileGroup::kArchive, FileGroup::kOthers});
  return pattern;
}

// Files in `folder` (none when it does not exist).
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

class EngineLogFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HaveTool("mkfs.fat") && HaveTool("mcopy")) << "scripts/setup installs dosfstools and mtools";
    image_ = dir_ / "fat12.img";
    const CommandResult r = RunCommand(ShellQuote(FixtureScript("fat_volume.sh").string()) + " 12 " +
                                       ShellQuote(image_.string()) + " " + ShellQuote((dir_ / "originals").string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  TempDir dir_{"log-folders"};
  fs::path image_;
};

TEST_F(EngineLogFolders, DeletedFileScansLogIntoTheirOwnFoldersWhereverTheIndexPoints) {
  ScanLogIndex& index = ScanLogIndex::Instance();
  const fs::path first = dir_ / "first" / "";
  const fs::path second = dir_ / "second" / "";
  fs::create_directories(first);
  fs::create_directories(second);

  // Both engines are made before either scans, as a scan of several targets prepares them.
  auto a = CreateEngineForImage(image_, 1, false, first);
  auto b = CreateEngineForImage(image_, 2, false, second);
  ASSERT_TRUE(a && b);
  const fs::path elsewhereBefore = index.NewScanFolder();
  ASSERT_EQ(a->OpenLog(nullptr), kOk);
  const fs::path elsewhereBetween = index.NewScanFolder();  // the index moves between the two scans
  ASSERT_EQ(b->OpenLog(nullptr), kOk);

  std::string logA, logB, none;
  EXPECT_TRUE(index.FindLogInFolder("Fast_", first, logA));
  EXPECT_TRUE(index.FindLogInFolder("Fast_", second, logB));
  for (const fs::path& elsewhere : {elsewhereBefore, elsewhereBetween}) {
    EXPECT_FALSE(index.FindLogInFolder("Fast_", elsewhere, none)) << elsewhere;
    EXPECT_TRUE(FilesIn(elsewhere).empty()) << elsewhere;
  }

  // Each engine reads its own findings back, tagged with its own partition number.
  std::vector<FoundItem> foundA, foundB;
  a->SearchItems(EveryFile(), foundA);
  b->SearchItems(EveryFile(), foundB);
  ASSERT_FALSE(foundA.empty());
  ASSERT_EQ(foundA.size(), foundB.size());
  for (const FoundItem& f : foundA) EXPECT_EQ(f.driveLetter, 1);
  for (const FoundItem& f : foundB) EXPECT_EQ(f.driveLetter, 2);

  // An engine made for the first folder reopens the first scan's log there,
  // though the index's current folder is a third one.
  auto reopened = CreateEngineForImage(image_, 1, false, first);
  ASSERT_TRUE(reopened);
  ASSERT_EQ(reopened->OpenLog(logA.c_str()), kOk);
  std::vector<FoundItem> again;
  reopened->SearchItems(EveryFile(), again);
  EXPECT_EQ(again.size(), foundA.size());
  EXPECT_EQ(index.CurrentLogFolder(), elsewhereBetween);
}

TEST_F(EngineLogFolders, DeepScanKeepsEveryMemberLogInTheFolderItRecords) {
  ScanLogIndex& index = ScanLogIndex::Instance();
  const fs::path given = dir_ / "given" / "";
  auto deep = CreateEngineForImage(image_, 1, true, given);
  ASSERT_TRUE(deep);
  auto* base = dynamic_cast<CRecoveryEngineBase*>(deep.get());
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(deep->OpenLog(nullptr), kOk);

  // A fresh deep scan takes a new scan folder of the index and records it.
  const fs::path folder = base->LogFolder();
  EXPECT_NE(folder, given);
  const ScanIndexEntry* entry = nullptr;
  for (const ScanIndexEntry& e : index.Entries())
    if (fs::path(platform::Utf16ToUtf8(e.imagePath)) == image_) entry = &e;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(fs::path(platform::Utf16ToUtf8(entry->scanFolder)), folder);
  std::string name;
  for (const char* prefix : {"Fast_", "Pro_Fat_", "Pro_Ntfs_", "Pro_Exfat_", "Pro_Ext4_", "File_Type_"})
    EXPECT_TRUE(index.FindLogInFolder(prefix, folder, name)) << prefix << " in " << folder;
  EXPECT_TRUE(FilesIn(given).empty());

  // Moving the index elsewhere afterwards changes nothing the engine reads.
  std::vector<FoundItem> before, after;
  deep->SearchItems(EveryFile(), before);
  ASSERT_FALSE(before.empty());
  index.NewScanFolder();
  deep->SearchItems(EveryFile(), after);
  EXPECT_EQ(after.size(), before.size());
}

// Every kind of engine, made by hand with folder A, writes its log into A while
// the index's current folder is B; made with no folder it writes nothing
// anywhere and says so.
struct EngineKind {
  const char* name;
  const char* volume;  // the file system of the image it is opened on
  const char* prefix;  // its log's name starts so
  std::unique_ptr<CRecoveryEngineBase> (*make)(const fs::path& folder);
  // Opens the log the way its scan does: the deleted-file scans and the
  // carver on their own, the searches of a deep scan through OpenProLog.
  int32_t (*openLog)(CRecoveryEngineBase& engine);
};

template <class Engine>
std::unique_ptr<CRecoveryEngineBase> Make(const fs::path& folder) {
  return std::make_unique<Engine>(folder);
}
int32_t ScanLog(CRecoveryEngineBase& engine) { return engine.OpenLog(nullptr); }
int32_t Opened(CRecoveryEngineBase&) { return kOk; }  // the carver opens its log with the image
template <class Search>
int32_t ProLog(CRecoveryEngineBase& engine) {
  return static_cast<Search&>(engine).OpenProLog(nullptr);
}

const EngineKind kEngineKinds[] = {
    {"fast NTFS", "ntfs", "Fast_", &Make<CFastNtfsRecovery>, &ScanLog},
    {"fast FAT", "fat", "Fast_", &Make<CFastFatRecovery>, &ScanLog},
    {"fast exFAT", "exfat", "Fast_", &Make<CFastExfatRecovery>, &ScanLog},
    {"fast ext4", "ext4", "Fast_", &Make<CFastExtRecovery>, &ScanLog},
    {"NTFS record search", "ntfs", "Pro_Ntfs_", &Make<CProfessionalNtfsRecovery>,
     &ProLog<CProfessionalNtfsRecovery>},
    {"FAT directory search", "fat", "Pro_Fat_", &Make<CProfessionalFatRecovery>, &ProLog<CProfessionalFatRecovery>},
    {"exFAT entry search", "exfat", "Pro_Exfat_", &Make<CProfessionalExfatRecovery>,
     &ProLog<CProfessionalExfatRecovery>},
    {"ext4 search", "ext4", "Pro_Ext4_", &Make<CProfessionalExt4Recovery>, &ProLog<CProfessionalExt4Recovery>},
    {"carver", "fat", "File_Type_", &Make<CFileTypeRecovery>, &Opened},
};

TEST_F(EngineLogFolders, EveryEngineKindLogsIntoTheFolderItWasMadeWith) {
  ASSERT_TRUE(HaveTool("mkntfs") && HaveTool("mkfs.exfat") && HaveTool("mkfs.ext4")) << "scripts/setup installs them";
  const std::map<std::string, fs::path> images = {
      {"fat", image_}, {"ntfs", dir_ / "ntfs.img"}, {"exfat", dir_ / "exfat.img"}, {"ext4", dir_ / "ext4.img"}};
  const CommandResult made = RunCommand(
      "truncate -s 16M " + ShellQuote(images.at("ntfs").string()) + " && mkntfs -F -Q -q " +
      ShellQuote(images.at("ntfs").string()) + " && truncate -s 8M " + ShellQuote(images.at("exfat").string()) +
      " && mkfs.exfat " + ShellQuote(images.at("exfat").string()) + " >/dev/null && truncate -s 8M " +
      ShellQuote(images.at("ext4").string()) + " && mkfs.ext4 -q -F " + ShellQuote(images.at("ext4").string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;

  ScanLogIndex& index = ScanLogIndex::Instance();
  const fs::path cwd = fs::current_path();
  const fs::path workHere = dir_ / "working-folder";
  fs::create_directories(workHere);
  fs::current_path(workHere);  // a log without a folder must not land in the working folder either
  for (const EngineKind& kind : kEngineKinds) {
    SCOPED_TRACE(kind.name);
    const fs::path a = dir_ / (std::string(kind.name) + " A") / "";
    std::unique_ptr<CRecoveryEngineBase> engine = kind.make(a);
    const fs::path b = index.NewScanFolder();  // the index moves after the engine was made
    ASSERT_EQ(engine->OpenImage(images.at(kind.volume), 1), kOk);
    ASSERT_EQ(kind.openLog(*engine), kOk);
    std::string name;
    EXPECT_TRUE(index.FindLogInFolder(kind.prefix, a, name)) << "no log in " << a;
    EXPECT_TRUE(FilesIn(b).empty()) << "files in the index's folder " << b;
    EXPECT_EQ(engine->LogFolder(), a);

    std::unique_ptr<CRecoveryEngineBase> none = kind.make(NoLogFolder());
    const fs::path c = index.NewScanFolder();
    const int32_t opened = none->OpenImage(images.at(kind.volume), 1);
    const int32_t logged = opened == kOk ? kind.openLog(*none) : opened;
    EXPECT_EQ(logged, kErrPathNotFound);
    EXPECT_TRUE(FilesIn(c).empty()) << "files in the index's folder " << c;
    EXPECT_TRUE(FilesIn(workHere).empty()) << "files in the working folder";
  }
  fs::current_path(cwd);
}

}  // namespace
}  // namespace nuvarin::test
