// Two FAT volumes in one area (of one kind or of two), made alike so that
// their folders start at the same cluster numbers: the deep scan, and the FAT
// directory search it runs, list every file (kept or deleted) under its own
// volume's folders, with the folder names of its own volume, and give back
// its own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fat/fat_directory_search.h"
#include "deepscan/engine_factory.h"
#include "storage/file_type_groups.h"
#include "storage/resumable_scan.h"
#include "storage/scan_log_index.h"
#include "tests/fat/directory_search_support.h"
#include "tests/support/test_support.h"

namespace nuvarin {
namespace {

namespace fs = std::filesystem;

struct AreaCase {
  const char* layout;  // as the fixture script names it
  const char* fat;
  // The area starts with the first volume's boot sector: the deep scan reads
  // that volume as its live file system, whose kept files are no findings,
  // and sweeps its free clusters and what lies past its end.
  bool firstVolumeLive;
};

std::string CaseName(const AreaCase& c) { return std::string(c.layout) + "-" + c.fat; }
void PrintTo(const AreaCase& c, std::ostream* os) { *os << CaseName(c); }

// The image of a case, built once per test process.
fs::path AreaImage(const AreaCase& c) {
  static test::TempDir root("nuvarin-two-fat");
  const fs::path image = root.path() / (CaseName(c) + ".img");
  if (!fs::exists(image)) {
    auto r = test::RunCommand(test::ShellQuote(test::FixtureScript("deepscan_make_two_fat_disk.sh").string()) +
                              " " + c.layout + " " + c.fat + " " + test::ShellQuote(image.string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
  return image;
}

struct Expect {
  const char* volume;  // folder of the originals
  const char* top;     // "" for a file in the root
  const char* inner;
  const char* name;
  bool deleted;

  // Its folder's path on its volume, as the engines give it.
  std::string Folder() const { return *top ? std::string(top) + "/" + inner + "/" : std::string(); }
};

const Expect kFiles[] = {
    {"1", "Alpha", "Inner", "Harbour notes.txt", false},
    {"1", "Alpha", "Inner", "Lost letter one.txt", true},
    {"1", "", "", "Root notes one.txt", false},
    {"1", "", "", "Lost root note one.txt", true},
    {"2", "Beta", "Deeper", "Garden notes.txt", false},
    {"2", "Beta", "Deeper", "Lost letter two.txt", true},
    {"2", "", "", "Root notes two.txt", false},
    {"2", "", "", "Lost root note two.txt", true},
};

// A deleted entry loses the first byte of its short name, not its long name:
// deleted files are looked up by their whole names too.
bool SameName(const FoundItem& item, const Expect& e) { return item.Name() == e.name; }

class TwoFatVolumes : public ::testing::TestWithParam<AreaCase> {};

TEST_P(TwoFatVolumes, DeepScanKeepsEachFileUnderItsOwnVolumesFolders) {
  const fs::path image = AreaImage(GetParam());
  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 1, true, NoLogFolder());
  ASSERT_NE(engine, nullptr);
  if (auto* resumable = dynamic_cast<IResumableScan*>(engine.get()); resumable && resumable->Resuming()) {
    ScanLogIndex::Instance().RemoveEntry(resumable->PreviousScanFolder());
    resumable->ClearResuming();
  }
  ASSERT_EQ(engine->OpenLog(nullptr), 0);
  std::vector<FoundItem> files;
  engine->SearchItems(PatternForGroups({FileGroup::kDocument, FileGroup::kOthers}), files);
  std::vector<FoundItem> root;
  ASSERT_EQ(engine->ReadFolder(nullptr, 0, root), 0);
  test::TempDir out("nuvarin-two-fat-out");
  for (const Expect& e : kFiles) {
    SCOPED_TRACE(e.name);
    const FoundItem* file = nullptr;
    for (const FoundItem& f : files) {
      if (SameName(f, e)) file = &f;
    }
    if (GetParam().firstVolumeLive && e.volume[0] == '1' && !e.deleted) {
      EXPECT_EQ(file, nullptr) << "a live file listed as found";
      continue;
    }
    ASSERT_NE(file, nullptr);
    std::string path;
    EXPECT_EQ(engine->GetItemPath(file, path), 0);
    EXPECT_EQ(path, e.Folder());
    const fs::path dest = out.path() / e.name;
    ASSERT_EQ(engine->RecoverItem(file, dest, 0), 0);
    const fs::path original = image.string() + ".originals/" + e.volume + "/" + e.Folder() + e.name;
    EXPECT_TRUE(test::ReadFile(dest) == test::ReadFile(original)) << "bytes of the other volume";

    if (!*e.top) {
      // A file of either volume's root is listed in the area's root, once.
      EXPECT_EQ(std::count_if(root.begin(), root.end(), [&](const FoundItem& f) { return SameName(f, e); }), 1);
      continue;
    }
    // Down from the root: each top folder of this name holds only its own
    // inner folder, which holds this volume's two files.
    size_t tops = 0;
    for (const FoundItem& top : root) {
      if (!top.isFolder || top.Name() != e.top) continue;
      ++tops;
      std::vector<FoundItem> below;
      ASSERT_EQ(engine->ReadFolder(&top, 1, below), 0);
      ASSERT_EQ(below.size(), 1u);
      EXPECT_EQ(below[0].Name(), e.inner);
      std::vector<FoundItem> inner;
      ASSERT_EQ(engine->ReadFolder(&below[0], 2, inner), 0);
      size_t mine = 0;
      for (const FoundItem& f : inner) {
        EXPECT_TRUE(f.Name().find(e.volume[0] == '1' ? "Harbour" : "Garden") != std::string::npos ||
                    f.Name().ends_with(e.volume[0] == '1' ? " one.txt" : " two.txt"))
            << f.Name() << " listed in " << e.top << "/" << e.inner;
        mine += SameName(f, e);
      }
      EXPECT_EQ(mine, 1u);
      uint32_t count = 0;
      ASSERT_EQ(engine->CountFolderFiles(&top, 1, count), 0);
      EXPECT_EQ(count, inner.size());
    }
    EXPECT_GE(tops, 1u) << "no folder " << e.top << " in the root";
  }
}

// The directory search on its own, over every sector of the area.
TEST_P(TwoFatVolumes, DirectorySearchKeepsEachFileUnderItsOwnVolumesFolders) {
  const fs::path image = AreaImage(GetParam());
  CProfessionalFatRecovery engine{test::FreshLogFolder()};
  ASSERT_EQ(engine.OpenImage(image, 0), 0);
  ASSERT_EQ(engine.OpenProLog(nullptr), 0);
  ASSERT_EQ(engine.PrepareSweep(), 0);
  test::SweepImage(engine, image);
  ASSERT_EQ(engine.FinishFolders(), 0);
  std::vector<test::FoundFile> found;
  test::CollectFiles(engine, nullptr, 0, "", found);
  std::map<std::string, size_t> byPath;
  for (const test::FoundFile& f : found) ++byPath[f.path];
  for (const Expect& e : kFiles) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(byPath[e.Folder() + e.name], 1u);
  }
  // Nothing else, and nothing under the other volume's folders.
  for (const test::FoundFile& f : found) {
    const auto known = std::find_if(std::begin(kFiles), std::end(kFiles),
                                    [&](const Expect& e) { return f.path == e.Folder() + e.name; });
    EXPECT_NE(known, std::end(kFiles)) << f.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Areas, TwoFatVolumes,
                         ::testing::Values(AreaCase{"back-to-back", "16", true}, AreaCase{"back-to-back", "32", true},
                                           AreaCase{"back-to-back", "16-32", true},
                                           AreaCase{"back-to-back", "32-16", true},
                                           AreaCase{"wiped-table", "16", false}, AreaCase{"wiped-table", "32", false},
                                           AreaCase{"wiped-table", "16-32", false},
                                           AreaCase{"wiped-table", "32-16", false}),
                         [](const auto& info) {
                           std::string name = CaseName(info.param);
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace nuvarin
