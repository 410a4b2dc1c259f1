// The thumbnail view with 20,000 photos: the deep scan of an image file of
// JPEG photos (bench/make_thumbnail_bench_image.sh) lists them, the result
// page's thumbnail view shows the JPEG node, and the benchmark measures the
// time until the first screenful has its thumbnails, the time per thumbnail
// while scrolling page by page through all of them, and the peak memory of
// the program (and of its picture helpers, apart).
//
//   bench_thumbnails IMAGE
#include <sys/resource.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "jobs/search_findings.h"
#include "jobs/job_target.h"
#include "deepscan/engine_factory.h"
#include "ui/file_icons.h"
#include "ui/result_models.h"
#include "ui/result_set.h"
#include "ui/thumbnail_view.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace nuvarin;
using namespace nuvarin::ui;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long PeakMb(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_maxrss / 1024;
}

// The list positions the view shows now.
std::pair<int, int> Visible(CThumbnailView& view, int count) {
  const QModelIndex first = view.indexAt(QPoint(8, 8));
  int low = first.isValid() ? first.row() : 0;
  while (low > 0 && view.visualRect(view.model()->index(low - 1, 0)).intersects(view.viewport()->rect())) --low;
  int high = low;
  while (high + 1 < count && view.visualRect(view.model()->index(high + 1, 0)).intersects(view.viewport()->rect()))
    ++high;
  return {low, high};
}

// Waits until every visible photo has its thumbnail (or is known broken).
bool WaitVisible(CThumbnailView& view, ResultSet& set, int count) {
  for (int round = 0; round < 60000; ++round) {
    const auto [low, high] = Visible(view, count);
    bool all = true;
    for (int i = low; i <= high && all; ++i) {
      const Row row = set.Listed()[static_cast<size_t>(i)];
      all = !view.Thumbnail(row).isNull() || view.Broken(row);
    }
    if (all) return true;
    QTest::qWait(1);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_thumbnails IMAGE   (make one with bench/make_thumbnail_bench_image.sh)\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const fs::path logs = fs::temp_directory_path() / ("nuvarin-bench-thumbnails-" + std::to_string(getpid()));
  fs::remove_all(logs);
  setenv("XDG_DATA_HOME", logs.c_str(), 1);
  QApplication app(argc, argv);

  JobTarget target;
  target.engine = CreateEngineForImage(argv[1], 1, true, NoLogFolder());
  if (!target.engine) {
    std::fprintf(stderr, "bench_thumbnails: cannot open %s\n", argv[1]);
    return 1;
  }
  target.engine->SetProgressCallback(nullptr, nullptr, nullptr, 100);
  auto start = Clock::now();
  if (target.engine->OpenLog(nullptr) != 0) {
    std::fprintf(stderr, "bench_thumbnails: the scan failed\n");
    return 1;
  }
  std::vector<FoundItem> found;
  target.engine->SearchItems("*.jpg", found);
  std::printf("deep scan and search: %zu JPEG findings in %.2f s\n", found.size(), Seconds(start));
  SearchFindings findings;
  findings.Append(&target, std::move(found));
  ExtensionRegistry registry;
  registry.Start();
  ResultSet set;
  set.Reset(&findings, registry);
  set.ListNode(set.FirstNode());
  const int count = static_cast<int>(set.Listed().size());

  FileListModel model(set);
  model.Relist();
  auto view = std::make_unique<CThumbnailView>(set, &model);
  view->resize(1000, 700);  // the file list's share of a 1280 x 800 screen
  start = Clock::now();
  view->show();
  if (!WaitVisible(*view, set, count)) return 1;
  const double first = Seconds(start);
  const auto [low, high] = Visible(*view, count);
  std::printf("first screenful: %d thumbnails in %.3f s (goal <= 1 s)\n", high - low + 1, first);

  // Page by page to the end, each page waited for as a user looking at it.
  const uint64_t before = view->Made();
  start = Clock::now();
  QScrollBar* bar = view->verticalScrollBar();
  int pages = 0;
  while (bar->value() < bar->maximum()) {
    bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep()));
    if (!WaitVisible(*view, set, count)) return 1;
    ++pages;
  }
  const double scrolled = Seconds(start);
  const uint64_t made = view->Made() - before;
  std::printf("scrolling through %d findings: %d pages, %llu thumbnails in %.2f s = %.1f ms per thumbnail "
              "(goal <= 20 ms); cache %lld thumbnails, %.1f MB\n",
              count, pages, static_cast<unsigned long long>(made), scrolled,
              made ? scrolled * 1000.0 / static_cast<double>(made) : 0.0,
              static_cast<long long>(view->CachedCount()), view->CachedBytes() / 1048576.0);
  view.reset();  // the picture helpers end here
  std::printf("peak RSS: %ld MB (goal <= 400 MB); picture helpers: %ld MB at most\n", PeakMb(RUSAGE_SELF),
              PeakMb(RUSAGE_CHILDREN));
  target.engine.reset();
  fs::remove_all(logs);
  return 0;
}
