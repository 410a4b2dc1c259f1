/*
 * Helpers for the NTFS record search tests. Sweep feeds an engine every file-record sector of an
 * image, the way the deep scan's sweep does. ListTree walks the engine's findings breadth-first
 * into a map keyed by path, and OriginalFiles and Folder give the matching keys for the source
 * files. Volume builds each formatted image once through the fixture script, cached in memory per
 * process and on disk across processes. Sweep needs an engine that already has its image and log
 * open, and ListTree reads back what the sweep and FinishFolders left.
 */
#include "tests/ntfs/record_search_fixture.h"

namespace nuvarin::record_search_test {

std::string FreshLogName() {
  // The counter lives for the whole process, so the pid and the counter together give a new name
  // for each call and each process.
  static int counter = 0;
  return "Pro_Ntfs_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

void Sweep(Engine& engine, const fs::path& image) {
  SectorDevice device;
  ASSERT_EQ(OpenImageFile(image, device), kOk);
  const uint32_t bps = 512;
  const uint32_t recordSize = Engine::SweepRecordSize(bps);
  // 65536 bytes hold 128 sectors of 512 bytes per read.
  std::vector<uint8_t> buffer(65536);
  std::vector<uint8_t> single(kMftReadBytes);
  for (uint64_t pos = 0; pos < device.sectorCount;) {
    // Reads 128 sectors, or only those left near the end: on a 200-sector image the second read
    // takes 72.
    uint64_t k = std::min<uint64_t>(buffer.size() / bps, device.sectorCount - pos);
    uint64_t got = 0;
    ReadSectors(k, device, buffer.data(), pos, bps, got);
    for (uint64_t s = 0; s < got; ++s) {
      const uint8_t* sector = buffer.data() + s * bps;
      // Bytes from this sector to the end of what was read: at s = 126 of 128 sectors read, left
      // is 1024.
      size_t left = (got - s) * bps;
      if (Engine::ClassifySector(sector, left, bps) != Engine::SectorKind::kFileRecord) continue;
      // A record that runs past the end of the buffer is read again from its own sector into a
      // zeroed buffer, so a short read at the end of the device leaves zeros behind it.
      if (left < recordSize) {
        std::fill(single.begin(), single.end(), 0);
        uint64_t n = 0;
        // The read is capped by the sectors left on the device after this one.
        ReadSectors(std::min<uint64_t>(kMftReadBytes / bps, device.sectorCount - pos - s), device, single.data(),
                    pos + s, bps, n);
        (void)engine.HandleCandidateRecord(single.data(), single.size(), pos + s, Engine::CandidateMode::kSweep, 0);
      } else {
        (void)engine.HandleCandidateRecord(sector, left, pos + s, Engine::CandidateMode::kSweep, 0);
      }
    }
    // Advances by the requested count even when fewer sectors came back.
    pos += k;
  }
}

std::map<std::string, FoundItem> ListTree(Engine& engine) {
  std::map<std::string, FoundItem> out;
  struct Pending {
    FoundItem folder;
    uint32_t depth;
    std::string path;
  };
  std::vector<Pending> queue;
  std::vector<FoundItem> items;
  // Root children get depth 1 and are keyed by name alone, folders with a trailing "/".
  EXPECT_EQ(engine.ReadFolder(nullptr, 0, items), kOk);
  for (const FoundItem& it : items) {
    std::string p(it.Name());
    if (it.isFolder) {
      out[p + "/"] = it;
      queue.push_back({it, 1, p + "/"});
    } else {
      out[p] = it;
    }
  }
  // The queue is walked by index and grows while it is read; the bound stops a runaway walk at
  // 100000 folders.
  for (size_t i = 0; i < queue.size() && i < 100000; ++i) {
    // Copied, because push_back below may reallocate the queue and invalidate a reference into it.
    Pending entry = queue[i];
    items.clear();
    EXPECT_EQ(engine.ReadFolder(&entry.folder, entry.depth, items), kOk);
    for (const FoundItem& it : items) {
      std::string p = entry.path + std::string(it.Name());
      if (it.isFolder) {
        // A folder path already in the map is neither listed nor walked again, so a folder reached
        // twice is expanded once.
        if (out.count(p + "/")) continue;
        out[p + "/"] = it;
        queue.push_back({it, entry.depth + 1, p + "/"});
      } else {
        // A file met twice under the same path keeps the later finding.
        out[p] = it;
      }
    }
  }
  return out;
}

std::map<std::string, fs::path> OriginalFiles(const fs::path& root) {
  std::map<std::string, fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = e.path();
  return out;
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  // "Docs/a.txt" gives "Docs/", and a name without a slash gives the empty string of a root entry.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

fs::path FixtureCache() {
  const char* env = std::getenv("NTFSSEARCH_FIXTURE_CACHE");
  return env && *env ? fs::path(env) : fs::temp_directory_path() / "ntfssearch-fixtures";
}

const FormattedVolume& Volume(const std::string& tag, uint64_t offsetSectors, uint32_t cluster,
                              uint32_t newCluster) {
  // The std::map nodes never move, so the references handed out stay valid for the whole process.
  static std::map<std::string, FormattedVolume> built;
  const fs::path script = test::FixtureScript("ntfssearch_formatted.sh");
  std::vector<uint8_t> text = test::ReadFile(script);
  const std::string args =
      "64 " + std::to_string(offsetSectors) + " " + std::to_string(cluster) + " " + std::to_string(newCluster);
  // The key hashes the script text with the arguments, so an edited script or other arguments gets
  // a new cache folder instead of an old image.
  const size_t hash = std::hash<std::string>{}(std::string(text.begin(), text.end()) + args);
  const std::string key = tag + "-" + std::to_string(hash);
  auto it = built.find(key);
  if (it != built.end()) return it->second;

  const fs::path folder = FixtureCache() / key;
  FormattedVolume v{folder / "volume.img", folder / "originals"};
  // The "done" marker shows a complete entry; a folder without it is built again.
  if (!fs::exists(folder / "done")) {
    EXPECT_TRUE(test::HaveTool("mkntfs")) << "mkntfs (ntfs-3g) is needed";
    EXPECT_TRUE(test::HaveTool("ntfs-3g")) << "ntfs-3g is needed";
    fs::create_directories(FixtureCache());
    // Built beside the cache entry and renamed into place, so that a process
    // running at the same time never sees half an image.
    const fs::path partial = FixtureCache() / (key + ".part" + std::to_string(::getpid()));
    // Clears what an earlier run with the same pid may have left.
    fs::remove_all(partial);
    fs::create_directories(partial);
    auto r = test::RunCommand(test::ShellQuote(script.string()) + " " +
                              test::ShellQuote((partial / "volume.img").string()) + " " +
                              test::ShellQuote((partial / "originals").string()) + " " + args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Written inside the partial folder, so the cache entry appears only together with its marker.
    test::WriteFile(partial / "done", "1", 1);
    std::error_code ec;
    fs::rename(partial, folder, ec);
    if (ec) fs::remove_all(partial, ec);  // another process was first
  }
  // Stored even if the build failed, so later calls in this process do not run the script again.
  return built[key] = v;
}

}  // namespace nuvarin::record_search_test
