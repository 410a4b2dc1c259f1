// Preview speed: for each kind of finding on a FAT32 card of deleted files,
// the time from the request to the panel's plan (the engine's extraction, the
// converter or the picture helper), best of three; then the texts the panel
// builds on the user-interface thread: the dump of a full buffer (cut at
// 1 MiB) and one screen of the hex view.
//   bench_preview [FOLDER]   (default: $TMPDIR/nuvarin-bench/preview; the
//                             samples and the card are made there once)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/scan_job.h"
#include "jobs/search_job.h"
#include "preview/byte_dump.h"
#include "preview/preview_preparation.h"
#include "storage/file_type_groups.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

const char* KindName(nuvarin::preview::PanelKind kind) {
  using nuvarin::preview::PanelKind;
  switch (kind) {
    case PanelKind::kNothing: return "nothing";
    case PanelKind::kNote: return "note";
    case PanelKind::kPicture: return "picture";
    case PanelKind::kText: return "text";
    case PanelKind::kDump: return "dump";
    case PanelKind::kMedia: return "media";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp") / "nuvarin-bench" / "preview";
  fs::create_directories(folder);
  const fs::path scripts = fs::path(NUVARIN_SOURCE_DIR) / "tests" / "fixtures";
  const fs::path samples = folder / "samples";
  const fs::path card = folder / "card.img";
  std::printf("making the samples and the card (once)...\n");
  if (std::system((Quote(scripts / "preview_make_samples.sh") + " " + Quote(samples)).c_str()) != 0 ||
      (!fs::exists(card) &&
       std::system((Quote(scripts / "preview_make_card.sh") + " " + Quote(card) + " " + Quote(samples)).c_str()) !=
           0)) {
    std::fprintf(stderr, "could not make the card (the preview tests' tools are needed)\n");
    return 1;
  }
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);

  nuvarin::JobTarget target;
  target.area.imagePath = card.string();
  nuvarin::NullJobView quiet;
  nuvarin::JobControl scanControl, searchControl;
  nuvarin::SearchFindings findings;
  if (nuvarin::ScanJob(quiet, scanControl).Run({&target}, false) != nuvarin::kJobFinished) {
    std::fprintf(stderr, "the scan failed\n");
    return 1;
  }
  nuvarin::SearchJob(quiet, searchControl).Run({&target}, nuvarin::AllGroupsPattern(), findings);

  nuvarin::preview::MediaPlayers players(std::vector<nuvarin::preview::PlayerProgram>{});
  std::printf("%-18s %-8s %10s\n", "finding", "shows", "best ms");
  for (const char* name : {"Notes.txt", "Garden Photo.jpg", "Paper.pdf", "Files.zip", "Bomb.zip", "Letter.docx",
                           "Random.docx", "Cut Short.pdf"}) {
    const nuvarin::FoundItem* item = nullptr;
    for (const auto& f : findings) {
      if (f.item.Name() == name) item = &f.item;
    }
    if (!item) {
      std::printf("%-18s not found on the card\n", name);
      continue;
    }
    double best = 1e12;
    nuvarin::preview::PanelKind kind = nuvarin::preview::PanelKind::kNothing;
    for (int round = 0; round < 3; ++round) {
      nuvarin::preview::PreviewResult result;
      nuvarin::JobControl control;
      auto start = Clock::now();
      nuvarin::preview::PreparePreview(*target.engine, *item, result, quiet, control, players);
      best = std::min(best, Ms(start));
      kind = result.plan.kind;
    }
    std::printf("%-18s %-8s %10.1f\n", name, KindName(kind), best);
  }

  // The panel's texts of a full buffer (the text dump is cut at 1 MiB).
  std::vector<uint8_t> buffer(nuvarin::preview::kPreviewBufferSize);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  auto start = Clock::now();
  QString text = nuvarin::preview::TextDump(buffer.data(), 1 << 20);
  std::printf("%-27s %10.1f  (%lld characters)\n", "text dump of 1 MiB", Ms(start), static_cast<long long>(text.size()));
  // The hex view draws only the lines on screen: 48 lines at 1000 places.
  start = Clock::now();
  size_t characters = 0;
  for (size_t place = 0; place < 1000; ++place) {
    const size_t from = (place * 2654435761u) % (buffer.size() - 48 * 16) & ~size_t{15};
    characters += static_cast<size_t>(nuvarin::preview::HexDump(buffer.data() + from, 48 * 16, from).size());
  }
  std::printf("%-27s %10.3f  (%zu characters a screen)\n", "hex screen of 48 lines", Ms(start) / 1000,
              characters / 1000);
  return 0;
}
