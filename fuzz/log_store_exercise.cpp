/*
 * Writes a log and its "_Relation" and "_DirInfo" companions into one folder under the scratch
 * root and opens them with ScanLogStore. ReadBack reads the store within fixed bounds. One folder
 * is appended and the store is flushed and closed; the flushed relations and folder names are then
 * compared with a second open of the same files. The sample builders share one numbering: item i+1
 * has object id 100+i, so folder records, folder names and relation keys refer to each other.
 */
#include "fuzz/log_store_exercise.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "storage/file_type_groups.h"
#include "storage/scan_log_store.h"

namespace nuvarin::fuzz {
namespace {

// Truncation makes a shorter input replace all of the previous file.
void WriteBytes(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Compares whole records byte for byte, including any bytes after a name's terminator.
bool SameFolderNames(const std::vector<DirInfoRecord>& a, const std::vector<DirInfoRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(DirInfoRecord)) != 0) return false;
  }
  return true;
}

// Reads the open store as the result views do, within fixed bounds.
void ReadBack(ScanLogStore& store) {
  std::vector<FoundItem> items;
  size_t keys = 0;
  for (const auto& [key, ids] : store.Relations()) {
    // At most 256 relation keys are read, to bound the time spent on each input.
    if (++keys > 256) break;
    items.clear();
    if (store.ReadFolder(key, items) == kOk) {
      // A folder may list fewer items than its ids when some do not read, but never more.
      Check(items.size() <= ids.size(), "a folder lists more items than its relation holds");
      for (const FoundItem& it : items) Keep(it);
    }
    uint32_t count = 0;
    if (store.CountFolderFiles(key, count) == kOk) Keep(count);
  }
  items.clear();
  // Key 0 is read as well, besides the keys the relation holds.
  if (store.ReadFolder(0, items) == kOk) Keep(items.size());
  const uint64_t records = store.RecordCount();
  // Record ids start at 1, and at most 512 are read.
  for (uint32_t id = 1; id <= records && id <= 512; ++id) {
    FoundItem item;
    if (store.ReadItem(id, item) != kOk) continue;
    std::vector<FoundItem> parents;
    if (store.FindParents(item, parents) == kOk) {
      Check(parents.size() <= 4096, "a parent chain longer than the longest folder path");
      Keep(parents.size());
    }
    std::string path;
    if (store.ItemPath(item, path) == kOk) Keep(path.size());
  }
  std::vector<FoundItem> found;
  // The return value is not needed: found is checked whether or not the search succeeded.
  store.SearchItems(AllGroupsPattern() + "|.other", found);
  Check(found.size() <= records, "the search returns more files than the log holds");
  Keep(found.size());
}

}  // namespace

void ExerciseLogStore(std::string_view relation, const std::vector<uint8_t>& dirInfo,
                      const std::vector<uint8_t>& log) {
  // The same folder is used for every input; ClearScratchLogs empties it between inputs.
  const std::filesystem::path folder = ScratchLogRoot() / "exercise";
  std::filesystem::create_directories(folder);
  WriteBytes(folder / "Fast_0_log", log.data(), log.size());
  WriteBytes(folder / "Fast_0_log_Relation", relation.data(), relation.size());
  WriteBytes(folder / "Fast_0_log_DirInfo", dirInfo.data(), dirInfo.size());

  std::map<RelationKey, std::vector<uint32_t>> relations;
  std::vector<DirInfoRecord> names;
  {
    // Scoped, so this store is closed before the same files are opened again.
    ScanLogStore store;
    // Inputs that do not open end here without any check.
    if (store.Open(folder, "Fast_0_log") != kOk) return;
    ReadBack(store);
    // One more folder, as a continued scan adds it; the flush rewrites both companions.
    uint32_t id = 0;
    // A null slot or an id of 0 means nothing was appended, and the relation is left alone.
    FoundItem* slot = store.AppendItem(id);
    if (slot != nullptr && id != 0) {
      slot->isFolder = 1;
      slot->itemId = id;
      slot->objectId = 77;
      slot->SetName("added");
      store.AddRelation(MakeRelationKey(1, 5), id, 77, "added");
    }
    Check(store.Flush() == kOk, "flushing a scan log in the scratch folder failed");
    // Snapshots taken after the flush, so they include the added folder, are what the reopened
    // store must match.
    relations = store.Relations();
    names = store.FolderNames();
  }
  ScanLogStore again;
  Check(again.Open(folder, "Fast_0_log") == kOk, "a flushed scan log does not open again");
  Check(again.LoadErrors() == 0, "a flushed scan log reads back with errors");
  Check(again.Relations() == relations, "the folder relation reads back changed");
  Check(SameFolderNames(again.FolderNames(), names), "the folder names read back changed");
  ReadBack(again);
}

std::vector<uint8_t> SampleLog(uint32_t count) {
  static const char* const kNames[] = {"holiday.jpg", "Music", "song.mp3", "Letters", "report.docx",
                                       "archive.zip", "Video", "clip.avi", "notes.txt", "LostFolder9"};
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * sizeof(FoundItem), 0);
  for (uint32_t i = 0; i < count; ++i) {
    FoundItem item{};
    item.itemId = i + 1;
    item.objectId = 100 + i;
    // For i=4: item id 5, object id 104, a file, not deleted, contentCheck 0 (4%5 is 4),
    // sourceKind 4, size 5000.
    item.isFolder = (i % 2) ? 1 : 0;
    item.isDeleted = (i % 3) == 0 ? 1 : 0;
    item.contentCheck = (i % 5) != 4 ? 1 : 0;
    item.sourceKind = i % 5;
    item.size = item.isFolder ? 0 : 1000 * (i + 1);
    item.entrySector = 64 + i;
    item.clusterSize = 4096;
    item.SetName(kNames[i % 10]);
    std::memcpy(&bytes[static_cast<size_t>(i) * sizeof(FoundItem)], &item, sizeof(FoundItem));
  }
  return bytes;
}

std::vector<uint8_t> SampleDirInfo(uint32_t count) {
  std::vector<uint8_t> bytes;
  // Odd i are exactly the sample log's folder records, with the same item and object ids.
  for (uint32_t i = 1; i < count; i += 2) {
    DirInfoRecord rec{};
    rec.objectId = 100 + i;
    rec.itemId = i + 1;
    std::snprintf(rec.name, sizeof(rec.name), "folder%u", i);
    const auto* p = reinterpret_cast<const uint8_t*>(&rec);
    bytes.insert(bytes.end(), p, p + sizeof(rec));
  }
  return bytes;
}

std::string SampleRelation(uint32_t count) {
  // Root (depth 0, folder 5) holds the first records; each folder record holds
  // the next two, one level deeper.
  std::map<RelationKey, std::vector<uint32_t>> lists;
  for (uint32_t id = 1; id <= count; ++id) {
    if (id <= 4) {
      lists[MakeRelationKey(0, 5)].push_back(id);
    } else {
      // Ids 5 and 6 get parent 2, which is key (3, 101); id 7 gets parent 4, which is key (1,
      // 103).
      uint32_t parent = ((id - 5) / 2) * 2 + 2;  // a folder record (even id)
      lists[MakeRelationKey(1 + parent % 4, 100 + parent - 1)].push_back(id);
    }
  }
  std::string text;
  for (const auto& [key, ids] : lists) {
    // The std::map gives the entries in key order, e.g. " | key - [1,2,3,4]".
    text += " | " + std::to_string(key) + " - [";
    for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
    text += "]";
  }
  return text;
}

}  // namespace nuvarin::fuzz
