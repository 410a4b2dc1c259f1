// The result page with a million findings: a scan log of 1,000,000 findings
// spread over the file types is searched through the search job, grouped into
// types and the tree, the largest type (550,000 JPEG findings) is listed,
// sorted by name and by size, its group node is checked, the selection summed
// up; then every finding is checked and the peak memory read.
//
//   bench_results [records] [folder]   (defaults: 1000000, a fresh temp folder)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/job_control.h"
#include "jobs/search_job.h"
#include "storage/scan_log_store.h"
#include "storage/text_helpers.h"
#include "ui/file_icons.h"
#include "ui/result_set.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace nuvarin;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// CPU seconds of the process: on a shared machine the wall time also counts
// the waits for a core.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
double cpuMark = 0;

long CurrentRssMb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

long PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

void Line(const char* what, double seconds, const std::string& extra = {}) {
  const double cpu = CpuSeconds() - cpuMark;
  std::printf("%-34s %8.3f s wall %8.3f s cpu  %s\n", what, seconds, cpu, extra.c_str());
}

// Searches one scan log: the search job's view of an engine whose scan is done.
class LogOnlyEngine : public IFileRecoveryParse {
 public:
  explicit LogOnlyEngine(ScanLogStore& store) : store_(store) {}
  int32_t OpenImage(const fs::path&, uint16_t) override { return kOk; }
  int32_t OpenDisk(uint32_t, uint64_t, uint64_t, uint16_t) override { return kOk; }
  int32_t SetProgressCallback(ProgressCallback, FileCallback, void*, int32_t) override { return kOk; }
  int32_t OpenLog(const char*) override { return kOk; }
  int32_t ReadFolder(const FoundItem*, uint32_t, std::vector<FoundItem>&) override { return kOk; }
  int32_t CountFolderFiles(const FoundItem*, uint32_t, uint32_t& count) override {
    count = 0;
    return kOk;
  }
  uint64_t GetItemCount() override { return store_.AppendedCount(); }
  int32_t GetItemPath(const FoundItem* item, std::string& path) override { return store_.ItemPath(*item, path); }
  int32_t RecoverItem(const FoundItem*, const fs::path&, uint32_t) override { return kOk; }
  int32_t NextFreeExtent(uint64_t&, uint64_t&) override { return 0; }
  int32_t SetSearchCallback(ShortCallback callback, void* context) override {
    store_.SetSearchCallback(callback, context);
    return kOk;
  }
  int32_t SearchItems(const std::string& pattern, std::vector<FoundItem>& out) override {
    return store_.SearchItems(pattern, out);
  }
  int32_t LoadAllocationBitmap() override { return kOk; }
  int32_t PreviewItem(const FoundItem*, fs::path&, uint8_t*, uint32_t&, ShortCallback, void*) override { return kOk; }

 private:
  ScanLogStore& store_;
};

struct Share {
  const char* format;
  uint32_t perMille;
};
// 55% JPEG, the rest spread over the other groups and names without a type.
constexpr Share kShares[] = {
    {"IMG_%08x.jpg", 550}, {"Scan %08x.PNG", 50}, {"report-%08x.docx", 100}, {"track %08x.mp3", 100},
    {"clip_%08x.mp4", 100}, {"backup%08x.zip", 50}, {"notes%08x", 50},
};

}  // namespace

int main(int argc, char** argv) {
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const fs::path folder = argc > 2 ? fs::path(argv[2])
                                   : fs::temp_directory_path() /
                                         ("bench_results_" + std::to_string(Clock::now().time_since_epoch().count()));
  fs::remove_all(folder);

  {
    ScanLogStore store;
    if (store.Open(folder, "File_Type_0_bench") != 0) {
      std::fprintf(stderr, "cannot open a log in %s\n", folder.c_str());
      return 1;
    }
    uint32_t state = 12345;
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t id = 0;
      FoundItem* item = store.AppendItem(id);
      const uint32_t slot = static_cast<uint32_t>(i % 1000);
      uint32_t acc = 0;
      const Share* share = &kShares[0];
      for (const Share& s : kShares) {
        if (slot < acc + s.perMille) {
          share = &s;
          break;
        }
        acc += s.perMille;
      }
      state = state * 1664525u + 1013904223u;  // names in no particular order
      char name[64];
      std::snprintf(name, sizeof name, share->format, state);
      item->sourceKind = kSourceSignature;
      item->itemId = id;
      item->contentCheck = 1;
      item->clusterSize = kNoClusterSize;
      item->size = 4096 + (state >> 8) % 50000000;
      item->modificationTime = 130000000000000000ULL + state;
      item->entrySector = 2048 + i * 8;
      item->SetName(name);
    }
    store.Flush();
  }
  std::printf("%llu findings in the scan log; peak RSS before the search %ld MB\n",
              static_cast<unsigned long long>(count), PeakRssMb());

  ScanLogStore store;
  if (store.Open(folder, "File_Type_0_bench") != 0) return 1;
  JobTarget target;
  target.engine = std::make_unique<LogOnlyEngine>(store);
  ui::ExtensionRegistry registry;
  registry.Start();

  SearchFindings results;
  NullJobView view;
  JobControl control;
  SearchJob search(view, control);
  auto start = Clock::now();
  cpuMark = CpuSeconds();
  search.Run({&target}, registry.SearchPattern(), results);
  Line("search (search job)", Seconds(start), std::to_string(results.size()) + " findings");

  ui::ResultSet set;
  start = Clock::now();
  cpuMark = CpuSeconds();
  set.Reset(&results, registry);
  Line("type groups, tree and check index", Seconds(start), std::to_string(set.Nodes().size()) + " type nodes");

  uint32_t largest = 0;
  for (uint32_t n = 0; n < set.Nodes().size(); ++n)
    if (set.Nodes()[n].rows->size() > set.Nodes()[largest].rows->size()) largest = n;
  start = Clock::now();
  cpuMark = CpuSeconds();
  set.ListNode(largest);
  Line("list the largest type", Seconds(start),
       set.Nodes()[largest].Text() + ", " + std::to_string(set.Listed().size()) + " rows");

  start = Clock::now();
  cpuMark = CpuSeconds();
  set.SortBy(ui::Column::kName);
  Line("sort by name", Seconds(start));
  start = Clock::now();
  cpuMark = CpuSeconds();
  set.SortBy(ui::Column::kSize);
  Line("sort by size", Seconds(start));

  start = Clock::now();
  cpuMark = CpuSeconds();
  set.CheckGroup(set.Nodes()[largest].group, true);
  Line("check its group node", Seconds(start), std::to_string(set.CheckedCount()) + " checked");

  start = Clock::now();
  cpuMark = CpuSeconds();
  const std::string summary = std::to_string(set.CheckedCount()) + " files, " +
                              SizeText(static_cast<int64_t>(set.CheckedBytes())) + "; header " +
                              std::to_string(set.ListedChecked()) + " of " + std::to_string(set.Listed().size());
  Line("selection summary", Seconds(start), summary);

  start = Clock::now();
  cpuMark = CpuSeconds();
  for (ui::TypeGroup g : ui::kAllTypeGroups) set.CheckGroup(g, true);
  Line("check every group", Seconds(start), std::to_string(set.CheckedCount()) + " checked");

  std::printf("RSS with every finding checked: %ld MB (peak so far %ld MB, reached in the search)\n",
              CurrentRssMb(), PeakRssMb());

  // What the recovery takes of what is checked: the indexes of the checked
  // findings in key order, not a second copy of the search results.
  start = Clock::now();
  cpuMark = CpuSeconds();
  FindingSelection picked = set.CheckedSelection();
  Line("copies for the recovery (all)", Seconds(start), std::to_string(picked.size()) + " findings picked");
  picked = {};
  std::printf("peak RSS after the copies: %ld MB\n", PeakRssMb());
  store.Close();
  fs::remove_all(folder);
  return 0;
}
