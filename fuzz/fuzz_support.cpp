/*
 * Gives every fuzz target a scratch data folder owned by its process, plus the helpers that keep
 * results live, stop the run on a broken invariant and walk an engine's findings.
 * UseScratchDataFolder fills the two path globals that ScratchLogRoot, ScratchScanFolder and
 * ClearScratchLogs read, so it must run first. Keep feeds a volatile sink so the optimiser cannot
 * drop the values. ExploreFindings lists folders breadth-first from the root, then searches, then
 * previews, and checks what comes back against the log's item count.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/paths.h"
#include "storage/file_type_groups.h"

namespace nuvarin::fuzz {
namespace {

// Volatile, so each fold must really be stored and the values behind it computed.
volatile uint64_t g_sink = 0;
std::filesystem::path g_data;
std::filesystem::path g_root;

}  // namespace

void UseScratchDataFolder() {
  // Later calls return here and keep the first folder.
  if (!g_data.empty()) return;
  std::error_code ec;
  std::filesystem::path base = "/dev/shm";
  // A missing or unwritable /dev/shm falls back to the system temporary folder.
  if (!std::filesystem::is_directory(base, ec) || access(base.c_str(), W_OK) != 0)
    base = std::filesystem::temp_directory_path(ec);
  // The process id keeps parallel fuzzing processes in separate folders.
  g_data = base / ("nuvarin-fuzz-" + std::to_string(getpid()));
  std::filesystem::remove_all(g_data, ec);
  std::filesystem::create_directories(g_data, ec);
  // This must come before ScanLogRoot so the log root is taken inside the scratch folder.
  setenv("XDG_DATA_HOME", g_data.c_str(), 1);
  g_root = platform::ScanLogRoot();
  // The folder goes when the process ends normally (replays); a fuzzer stopped
  // by a finding leaves it for the crash to be looked at.
  std::atexit([] {
    std::error_code e;
    std::filesystem::remove_all(g_data, e);
  });
}

const std::filesystem::path& ScratchLogRoot() { return g_root; }

// The empty last part leaves a trailing separator, e.g. root/scan/.
std::filesystem::path ScratchScanFolder() { return g_root / "scan" / ""; }

void ClearScratchLogs() {
  std::error_code ec;
  // Errors end the loop instead of throwing; a missing root removes nothing.
  for (std::filesystem::directory_iterator it(g_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    std::filesystem::remove_all(it->path(), e);
  }
}

// Multiplying by 31 before adding makes the sink depend on the order of the values too.
void Keep(uint64_t value) { g_sink = g_sink * 31 + value; }

void Keep(const FoundItem& item) {
  Keep(item.itemId);
  Keep(item.objectId);
  Keep(item.size);
  Keep(item.entrySector);
  Keep(item.dataStartSector);
  Keep(item.name[0]);
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// With size 3 and offset 2, only data[2] is read, as the low byte; an offset at or past size gives
// 0.
uint32_t InputU16(const uint8_t* data, size_t size, size_t offset) {
  uint32_t v = 0;
  if (offset < size) v |= data[offset];
  if (offset + 1 < size) v |= static_cast<uint32_t>(data[offset + 1]) << 8;
  return v;
}

void ExploreFindings(IFileRecoveryParse& engine, size_t maxItems, size_t maxPreviews) {
  const uint64_t logged = engine.GetItemCount();
  Keep(logged);
  struct Pending {
    FoundItem folder;
    uint32_t depth;
  };
  std::vector<Pending> folders;
  std::vector<FoundItem> files;
  std::vector<FoundItem> items;
  size_t seen = 0;
  // seen counts items across every call, so maxItems bounds the whole walk, not each listing.
  auto take = [&](const std::vector<FoundItem>& list, uint32_t depth) {
    for (const FoundItem& it : list) {
      if (seen++ >= maxItems) return;
      Keep(it);
      if (it.isFolder)
        folders.push_back({it, depth});
      else
        files.push_back(it);
    }
  };
  // The root is read with a null folder at depth 0, and its children are depth 1.
  if (engine.ReadFolder(nullptr, 0, items) == kOk) take(items, 1);
  // Indexing instead of iterators, because take appends to folders inside the loop and may
  // reallocate it.
  for (size_t i = 0; i < folders.size() && seen < maxItems; ++i) {
    // A copy, not a reference, because take may reallocate folders.
    const Pending entry = folders[i];
    items.clear();
    if (engine.ReadFolder(&entry.folder, entry.depth, items) == kOk) take(items, entry.depth + 1);
    uint32_t count = 0;
    if (engine.CountFolderFiles(&entry.folder, entry.depth, count) == kOk) Keep(count);
    std::string path;
    if (engine.GetItemPath(&entry.folder, path) == kOk) Keep(path.size());
  }
  std::vector<FoundItem> found;
  if (engine.SearchItems(AllGroupsPattern() + "|.other", found) == 1) {
    Check(found.size() <= logged, "the search returns more files than the log holds");
    for (size_t i = 0; i < found.size() && i < maxItems; ++i) {
      Keep(found[i]);
      files.push_back(found[i]);
    }
  }
  std::vector<uint8_t> buffer(64 * 1024);
  size_t previews = 0;
  for (const FoundItem& file : files) {
    if (previews >= maxPreviews) break;
    std::string path;
    if (engine.GetItemPath(&file, path) == kOk) Keep(path.size());
    std::filesystem::path out;
    // size goes in as the buffer's capacity and comes back as the bytes written.
    uint32_t size = static_cast<uint32_t>(buffer.size());
    int32_t rc = engine.PreviewItem(&file, out, buffer.data(), size, nullptr, nullptr);
    Keep(static_cast<uint32_t>(rc));
    Check(size <= buffer.size(), "preview reports more bytes than its buffer holds");
    // The last byte is read only when something was written.
    if (rc == kOk && size > 0) Keep(buffer[size - 1]);
    ++previews;
  }
}

}  // namespace nuvarin::fuzz
