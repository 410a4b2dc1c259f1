// A deep scan that is stopped and continued: where it goes on, and that no
// finding is lost or listed twice over many continuations.
#include "tests/deepscan/deep_scan_support.h"

namespace nuvarin {
namespace {

using namespace deepscan_test;

TEST(DeepScan, CancelledScanContinuesWhereItStopped) {
  const fs::path image = DeepScanFixtures::root / "fat32.img";
  Progress fullProgress;
  ScanOutcome full = DeepScan(image, &fullProgress);
  ASSERT_EQ(full.result, 0);
  // A FAT volume: 0-9 % in the fast scan, 9-99 % in the sweep, then 100 %.
  ASSERT_GE(fullProgress.shown.size(), 3u);
  EXPECT_TRUE(std::is_sorted(fullProgress.shown.begin(), fullProgress.shown.end()));
  EXPECT_LE(fullProgress.shown.front(), 9);
  EXPECT_NE(std::find(fullProgress.shown.begin(), fullProgress.shown.end(), 9), fullProgress.shown.end());
  EXPECT_LE(fullProgress.shown[fullProgress.shown.size() - 2], 99);
  EXPECT_EQ(fullProgress.shown.back(), 100);

  Progress stop;
  stop.cancelAtDone = 40000;  // about a third of the 64 MiB area
  ScanOutcome first = DeepScan(image, &stop);
  EXPECT_EQ(first.result, kCancelCode);
  first.engine.reset();

  Progress rest;
  ScanOutcome second = DeepScan(image, &rest, /*fresh=*/false);
  auto* composite = dynamic_cast<CProfessionalRecovery*>(second.engine.get());
  ASSERT_NE(composite, nullptr);
  EXPECT_TRUE(composite->LastSweep().resumed);
  EXPECT_EQ(second.result, 0);
  EXPECT_LT(composite->LastSweep().bytesRead, composite->LastSweep().sectorsTotal * 512);
  EXPECT_EQ(Names(second.files), Names(full.files));
}

// A cancel while a file is being sized, with an earlier file of the same
// buffer already logged: the continued scan starts at the cancelled file and
// logs every file once.
TEST(DeepScan, CancelWhileSizingResumesAtThatFile) {
  const fs::path image = DeepScanFixtures::root / "two-files.img";
  auto r = RunCommand("cd " + ShellQuote(DeepScanFixtures::root.string()) + " && " +
                      "{ cat src/photos/Tiles.png; head -c $((8 * 512 - $(stat -c %s src/photos/Tiles.png))) /dev/zero; "
                      "cat 'src/photos/Harbour at dawn.jpg'; head -c 3145728 /dev/urandom; } > two-files.img");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  struct CancelInFirstBuffer {
    static int32_t Callback(void*, int32_t, int32_t, int32_t, uint64_t done, uint64_t total, uint64_t, uint32_t) {
      // The sweep reports after whole buffers of 128 sectors; the carver, while
      // it sizes a file, reports the file's first sector plus what it has
      // read: the first report off the buffer grid comes from the JPEG at 8.
      return (total && done % 128 != 0) ? kCancelCode : 0;
    }
  };
  {
    auto engine = CreateEngineForImage(image, 1, true, NoLogFolder());
    ASSERT_NE(engine, nullptr);
    auto* resumable = dynamic_cast<IResumableScan*>(engine.get());
    if (resumable->Resuming()) {
      ScanLogIndex::Instance().RemoveEntry(resumable->PreviousScanFolder());
      resumable->ClearResuming();
    }
    engine->SetProgressCallback(&CancelInFirstBuffer::Callback, nullptr, nullptr, 100);
    ASSERT_EQ(engine->OpenLog(nullptr), kCancelCode);
  }
  ScanOutcome second = DeepScan(image, nullptr, /*fresh=*/false);
  EXPECT_EQ(second.result, 0);
  std::map<uint64_t, int> bySector;
  for (const FoundItem& f : second.files) ++bySector[+f.entrySector];
  EXPECT_EQ(bySector[0], 1);  // the PNG, logged before the cancel, once
  EXPECT_EQ(bySector[8], 1);  // the JPEG, sized again after the cancel, once
}

// Stops a scan once the sweep has done `fifths` fifths of its sectors.
struct StopAtFifths {
  uint64_t fifths = 0;
  static int32_t Callback(void* ctx, int32_t, int32_t, int32_t, uint64_t done, uint64_t total, uint64_t, uint32_t) {
    auto* self = static_cast<StopAtFifths*>(ctx);
    return (total && done * 5 >= total * self->fifths) ? kCancelCode : 0;
  }
};

// The logs in a scan folder by kind (companions left out).
std::map<std::string, int> LogsByKind(const fs::path& folder) {
  std::map<std::string, int> kinds;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("_Relation") != std::string::npos || name.find("_DirInfo") != std::string::npos) continue;
    for (const char* prefix : {"Fast_", "Pro_Fat_", "Pro_Ntfs_", "Pro_Exfat_", "File_Type_"}) {
      if (name.rfind(prefix, 0) == 0) ++kinds[prefix];
    }
  }
  return kinds;
}

using Finding = std::tuple<uint32_t, std::string, uint64_t>;  // source kind, name, sector
std::multiset<Finding> Findings(const std::vector<FoundItem>& files, bool carvedOnly) {
  std::multiset<Finding> out;
  for (const FoundItem& f : files) {
    if (!carvedOnly || f.sourceKind == kSourceSignature) out.emplace(+f.sourceKind, f.Name(), +f.entrySector);
  }
  return out;
}

// Gives the logs of a scan folder the names a scan started on another day
// would have given them ("<prefix><start>_<time>" and the companions).
void DateLogsBack(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    for (const char* prefix : {"Fast_", "Pro_Fat_", "Pro_Ntfs_", "Pro_Exfat_", "File_Type_"}) {
      if (name.rfind(prefix, 0) != 0) continue;
      const size_t time = name.find('_', std::string(prefix).size());
      ASSERT_NE(time, std::string::npos) << name;
      size_t end = name.find('_', time + 1);
      if (end == std::string::npos) end = name.size();
      name.replace(time + 1, end - time - 1, "2001111 1");
      fs::rename(entry.path(), folder / name);
    }
  }
}

// A deep scan stopped and continued again and again, on other days than it
// began, ends with the findings of one whole scan: every continuation reopens
// that scan's own logs and creates none.
TEST(DeepScan, ManyContinuationsKeepEveryFinding) {
  for (const char* imageName : {"raw.img", "ntfs-as-fat32.img"}) {
    SCOPED_TRACE(imageName);
    const fs::path image = DeepScanFixtures::root / imageName;
    ScanOutcome full = DeepScan(image);
    ASSERT_EQ(full.result, 0);
    ASSERT_FALSE(Findings(full.files, true).empty());
    full.engine.reset();

    fs::path folder;
    for (uint64_t part = 1; part <= 4; ++part) {
      SCOPED_TRACE("stop " + std::to_string(part));
      auto engine = CreateEngineForImage(image, 1, true, NoLogFolder());
      ASSERT_NE(engine, nullptr);
      auto* resumable = dynamic_cast<IResumableScan*>(engine.get());
      if (part == 1 && resumable->Resuming()) {
        ScanLogIndex::Instance().RemoveEntry(resumable->PreviousScanFolder());
        resumable->ClearResuming();
      }
      ASSERT_EQ(resumable->Resuming(), part > 1);
      StopAtFifths stop{part};
      engine->SetProgressCallback(&StopAtFifths::Callback, nullptr, &stop, 100);
      ASSERT_EQ(engine->OpenLog(nullptr), kCancelCode);
      if (part == 1) {
        folder = ScanLogIndex::Instance().CurrentLogFolder();
        DateLogsBack(folder);
      }
      EXPECT_EQ(ScanLogIndex::Instance().CurrentLogFolder(), folder);
      std::map<std::string, int> logs = LogsByKind(folder);
      EXPECT_EQ(logs["File_Type_"], 1);
      for (const auto& [kind, count] : logs) EXPECT_EQ(count, 1) << kind;
    }
    ScanOutcome last = DeepScan(image, nullptr, /*fresh=*/false);
    EXPECT_EQ(last.result, 0);
    auto* composite = dynamic_cast<CProfessionalRecovery*>(last.engine.get());
    ASSERT_NE(composite, nullptr);
    EXPECT_TRUE(composite->LastSweep().resumed);
    EXPECT_EQ(Findings(last.files, true), Findings(full.files, true));
    std::multiset<Finding> all = Findings(last.files, false), whole = Findings(full.files, false);
    EXPECT_EQ(std::set<Finding>(all.begin(), all.end()), std::set<Finding>(whole.begin(), whole.end()));
    for (const auto& [kind, count] : LogsByKind(folder)) EXPECT_EQ(count, 1) << kind;
  }
}

}  // namespace
}  // namespace nuvarin
