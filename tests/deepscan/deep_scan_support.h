// The deep-scan tests' fixtures (real files and the images made from them,
// built once per test program) and their helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "deepscan/professional_recovery.h"
#include "platform/text.h"
#include "signature/file_type_recovery.h"
#include "deepscan/engine_factory.h"
#include "storage/file_type_groups.h"
#include "storage/scan_log_index.h"
#include "tests/support/test_support.h"

namespace nuvarin::deepscan_test {

namespace fs = std::filesystem;
using test::RunCommand;
using test::ShellQuote;

// Real files and the images made from them, built once for the whole program.
class DeepScanFixtures : public ::testing::Environment {
 public:
  // Set by SetUp to a temp folder named after the process id, so that two test programs running at
  // once build their images in separate folders.
  static inline fs::path root;
  // Builds the sources first, then each image from them, in one shell chain joined by &&, so the
  // first failing step stops the rest. ntfs-as-fat32.img is an NTFS image kept and then formatted
  // FAT32 over it. ext4.img is 32 MiB and gets the harbour photo written and then removed with
  // debugfs.
  void SetUp() override {
    root = fs::temp_directory_path() / ("nuvarin-deepscan-" + std::to_string(::getpid()));
    fs::create_directories(root);
    auto script = [](const std::string& name) { return ShellQuote(test::FixtureScript(name).string()); };
    std::string src = ShellQuote((root / "src").string());
    auto r = RunCommand(script("deepscan_make_sources.sh") + " " + src + " && " + script("deepscan_make_raw.sh") +
                        " " + src + " " + ShellQuote((root / "raw.img").string()) + " " +
                        ShellQuote((root / "raw.manifest").string()) + " && " +
                        script("deepscan_make_fat32_reformatted.sh") + " " + src + " " +
                        ShellQuote((root / "fat32.img").string()) + " && " +
                        script("deepscan_make_ntfs_reformatted.sh") + " " + src + " " +
                        ShellQuote((root / "ntfs.img").string()) + " && " + script("deepscan_make_wiped_disk.sh") +
                        " " + src + " " + ShellQuote((root / "disk.img").string()) + " && " +
                        script("deepscan_make_two_ntfs_disk.sh") + " " + src + " " +
                        ShellQuote((root / "two-ntfs.img").string()) + " && " +
                        script("deepscan_make_ntfs_reformatted.sh") + " " + src + " " +
                        ShellQuote((root / "ntfs-as-fat32.img").string()) + " keep && mkfs.fat -F 32 " +
                        ShellQuote((root / "ntfs-as-fat32.img").string()) + " >/dev/null && truncate -s 32M " +
                        ShellQuote((root / "ext4.img").string()) + " && mkfs.ext4 -q -F " +
                        ShellQuote((root / "ext4.img").string()) + " && debugfs -w -R " +
                        ShellQuote("write \"" + (root / "src/photos/Harbour at dawn.jpg").string() + "\" harbour.jpg") +
                        " " + ShellQuote((root / "ext4.img").string()) + " >/dev/null 2>&1 && debugfs -w -R " +
                        ShellQuote("rm harbour.jpg") + " " + ShellQuote((root / "ext4.img").string()) +
                        " >/dev/null 2>&1");
    // The chain's combined output is shown when any step fails.
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  // Removes root and everything under it, including images that tests build there later.
  void TearDown() override { fs::remove_all(root); }
};


struct Progress {
  // For example, percent 50 with weight 18 is stored as 9. The product is taken in 64 bits before
  // dividing.
  std::vector<int32_t> shown;  // percent x weight / 100, as a job shows it
  // Otherwise the callback cancels at the first report whose done count reaches this value.
  uint64_t cancelAtDone = 0;   // 0: never
  uint64_t lastFound = 0;
  // ctx is the Progress handed to SetProgressCallback as its third argument. Every report is
  // recorded, even the one that cancels.
  static int32_t Callback(void* ctx, int32_t percent, int32_t weight, int32_t, uint64_t done, uint64_t total,
                          uint64_t found, uint32_t) {
    auto* self = static_cast<Progress*>(ctx);
    self->shown.push_back(static_cast<int32_t>(static_cast<int64_t>(percent) * weight / 100));
    self->lastFound = found;
    // Reports with a total of 0 are never cancelled, whatever done says.
    if (self->cancelAtDone && total && done >= self->cancelAtDone) return kCancelCode;
    return 0;
  }
};

// Keeps the engine alive after the scan so tests can recover items and ask for their paths. result
// is OpenLog's return value.
struct ScanOutcome {
  std::unique_ptr<IFileRecoveryParse> engine;
  int32_t result = 0;
  std::vector<FoundItem> files;
};

// With fresh set, a scan the index would continue is dropped and forgotten, so the scan starts
// from its first sector. With fresh false, the previous scan is continued.
inline ScanOutcome DeepScan(const fs::path& image, Progress* progress = nullptr, bool fresh = true) {
  ScanOutcome out;
  out.engine = CreateEngineForImage(image, 1, true, NoLogFolder());
  // When no engine can be made, the outcome has result 0 and no files, so callers check engine
  // rather than result.
  if (!out.engine) return out;
  auto* resumable = dynamic_cast<IResumableScan*>(out.engine.get());
  if (fresh && resumable && resumable->Resuming()) {
    fs::path previous = resumable->PreviousScanFolder();
    resumable->ClearResuming();
    ScanLogIndex::Instance().RemoveEntry(previous);
  }
  out.engine->SetProgressCallback(progress ? &Progress::Callback : nullptr, nullptr, progress, 100);
  out.result = out.engine->OpenLog(nullptr);
  // Runs even when OpenLog returned the cancel code, so a stopped scan still lists what it found
  // before the stop.
  out.engine->SearchItems(PatternForGroups({FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo,
                                            FileGroup::kDocument, FileGroup::kArchive, FileGroup::kOthers}),
                          out.files);
  return out;
}

// The destination name joins the item id and source kind, so items with the same id from different
// searches do not overwrite each other.
inline std::vector<uint8_t> Recover(IFileRecoveryParse& engine, const FoundItem& item, const fs::path& dir) {
  fs::path dest = dir / (std::to_string(item.itemId) + "-" + std::to_string(item.sourceKind));
  EXPECT_EQ(engine.RecoverItem(&item, dest, 0), 0) << item.name;
  return test::ReadFile(dest);
}

// Returns the first item with that name, or nullptr when none has it.
inline const FoundItem* FindByName(const std::vector<FoundItem>& files, const std::string& name) {
  for (const FoundItem& f : files) {
    if (f.Name() == name) return &f;
  }
  return nullptr;
}

inline fs::path Source(const std::string& rel) { return DeepScanFixtures::root / "src" / rel; }

// Extra bytes after the prefix are accepted, and an empty prefix matches any buffer.
inline bool StartsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& prefix) {
  return whole.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}


// A set of names, so duplicates and order are ignored when two scans are compared.
inline std::set<std::string> Names(const std::vector<FoundItem>& files) {
  std::set<std::string> names;
  for (const FoundItem& f : files) names.insert(std::string(f.Name()));
  return names;
}

}  // namespace nuvarin::deepscan_test
