// bench_recall CORPUS [--no-peer]
// Recall of the carver beside PhotoRec on the same raw image. CORPUS is a
// folder made by bench/make_recall_corpus.sh: raw.img and manifest.tsv (kind,
// first sector, size, path of every file laid into the image). The image is
// deep-scanned as the program does it and every carved file recovered; then
// PhotoRec (package testdisk) carves the same image into a folder of its own.
// For each kind the table gives the files of the corpus, ours recovered exact,
// ours exact with a tail (the whole file and more behind it), and the same two
// figures for PhotoRec. A file counts for a carver when a file it wrote starts
// at the file's first sector and holds the file's bytes. With --volume the
// image is the corpus' quick-formatted FAT32 volume (vol.img, vol-manifest.tsv)
// and PhotoRec carves its free space, as it offers for a FAT volume.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "deepscan/professional_recovery.h"
#include "platform/error_codes.h"
#include "signature/file_type_recovery.h"
#include "storage/scan_log_index.h"

using namespace nuvarin;
namespace fs = std::filesystem;

namespace {

struct CorpusFile {
  std::string kind;
  uint64_t sector = 0;
  uint64_t size = 0;
  fs::path path;
};

struct Tally {
  int files = 0;
  int oursExact = 0, oursTail = 0;
  int peerExact = 0, peerTail = 0;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

enum class Match { kNone, kExact, kTail };

Match Compare(const std::string& original, const std::string& carved) {
  if (carved.size() < original.size() || carved.compare(0, original.size(), original) != 0) return Match::kNone;
  return carved.size() == original.size() ? Match::kExact : Match::kTail;
}

// First sector of a file PhotoRec wrote: its name is "f" and that sector.
bool PeerSector(const fs::path& p, uint64_t& sector) {
  const std::string name = p.filename().string();
  if (name.size() < 2 || name[0] != 'f') return false;
  char* end = nullptr;
  sector = std::strtoull(name.c_str() + 1, &end, 10);
  return end != name.c_str() + 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_recall CORPUS [--no-peer] [--volume]\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  bool peer = true, volume = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-peer") == 0) peer = false;
    if (std::strcmp(argv[i], "--volume") == 0) volume = true;
  }
  // The raw area, or the quick-formatted FAT32 volume holding the same files.
  const fs::path image = corpus / (volume ? "vol.img" : "raw.img");
  std::vector<CorpusFile> files;
  {
    std::ifstream man(corpus / (volume ? "vol-manifest.tsv" : "manifest.tsv"));
    std::string line;
    while (std::getline(man, line)) {
      std::istringstream cells(line);
      CorpusFile f;
      std::string path;
      if (std::getline(cells, f.kind, '\t') && cells >> f.sector >> f.size && cells.ignore() && std::getline(cells, path)) {
        f.path = corpus / path;
        files.push_back(f);
      }
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no files in %s/manifest.tsv\n", corpus.c_str());
    return 2;
  }
  const fs::path work = corpus / (volume ? "recall-vol-out" : "recall-out");
  fs::remove_all(work);
  fs::create_directories(work / "ours");

  // Ours: the deep scan, then every carved file recovered.
  ScanLogIndex::Instance().NewScanFolder();
  CProfessionalRecovery engine;
  if (engine.OpenImage(image, 0) != kOk) {
    std::fprintf(stderr, "cannot open %s\n", image.c_str());
    return 1;
  }
  if (engine.Resuming()) {
    const fs::path previous = engine.PreviousScanFolder();
    engine.ClearResuming();
    ScanLogIndex::Instance().RemoveEntry(previous);
  }
  auto t0 = std::chrono::steady_clock::now();
  const int32_t scanned = engine.OpenLog(nullptr);
  if (scanned != kOk) std::fprintf(stderr, "the deep scan ended with %s\n", ErrorMessage(scanned).c_str());
  const double oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<FoundItem> items;
  if (engine.Carver().ReadFolder(nullptr, 0, items) != kOk) return 1;
  std::map<uint64_t, fs::path> ours;
  for (const FoundItem& item : items) {
    fs::path dest = work / "ours" / std::string(item.Name());
    if (engine.RecoverItem(&item, dest, 0) == kOk) ours[item.entrySector] = dest;
  }

  // The peer on the same image.
  std::map<uint64_t, fs::path> theirs;
  double peerSeconds = 0;
  if (peer) {
    const std::string cmd = "photorec /d " + (work / "photorec").string() + " /cmd " + image.string() +
                            (volume ? " partition_none,fileopt,everything,enable,freespace,search > "
                                   : " partition_none,fileopt,everything,enable,search > ") + (work / "photorec.log").string() +
                            " 2>&1";
    t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "photorec failed (see %s)\n", (work / "photorec.log").c_str());
    peerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const auto& dir : fs::directory_iterator(work)) {
      if (!dir.is_directory() || dir.path().filename().string().rfind("photorec", 0) != 0) continue;
      for (const auto& f : fs::directory_iterator(dir.path())) {
        uint64_t sector = 0;
        if (f.is_regular_file() && PeerSector(f.path(), sector)) theirs[sector] = f.path();
      }
    }
  }

  std::map<std::string, Tally> byKind;
  Tally total;
  for (const CorpusFile& f : files) {
    const std::string original = ReadAll(f.path);
    Tally& t = byKind[f.kind];
    ++t.files;
    ++total.files;
    auto it = ours.find(f.sector);
    if (it != ours.end()) {
      Match m = Compare(original, ReadAll(it->second));
      if (m == Match::kExact) ++t.oursExact, ++total.oursExact;
      if (m == Match::kTail) ++t.oursTail, ++total.oursTail;
    }
    auto jt = theirs.find(f.sector);
    if (jt != theirs.end()) {
      Match m = Compare(original, ReadAll(jt->second));
      if (m == Match::kExact) ++t.peerExact, ++total.peerExact;
      if (m == Match::kTail) ++t.peerTail, ++total.peerTail;
    }
  }
  std::printf("| kind | files | ours exact | ours with tail | PhotoRec exact | PhotoRec with tail |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const auto& [kind, t] : byKind) {
    const bool behind = t.oursExact + t.oursTail < t.peerExact + t.peerTail;
    std::printf("| %s%s | %d | %d | %d | %d | %d |\n", kind.c_str(), behind ? " (behind)" : "", t.files, t.oursExact,
                t.oursTail, t.peerExact, t.peerTail);
  }
  std::printf("| total | %d | %d | %d | %d | %d |\n", total.files, total.oursExact, total.oursTail, total.peerExact,
              total.peerTail);
  std::printf("ours: %zu items in %.2f s; PhotoRec: %zu files in %.2f s\n", items.size(), oursSeconds, theirs.size(),
              peerSeconds);
  return 0;
}
