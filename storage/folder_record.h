// The finding of a folder that a fast scan writes to its log once the folder
// is known to hold a listed file: a folder record and its relation under its
// parent, by name.
#pragma once
#include <cstdint>
#include <string_view>

#include "storage/scan_log_store.h"

namespace nuvarin {

struct FolderRecord {
  uint16_t driveLetter = 0;
  uint32_t sourceKind = 0;
  bool deleted = false;
  uint32_t objectId = 0;
  uint32_t clusterSize = 0;
  uint64_t creationTime = 0;
  uint64_t accessTime = 0;
  uint64_t modificationTime = 0;
  uint64_t dataStartSector = 0;
  uint64_t entrySector = 0;
  uint64_t volumeStartSector = 0;
  std::string_view name;
  // The parent's depth below the root and its object id.
  uint32_t parentLevel = 0;
  uint32_t parentId = 0;
};

// What every folder of one volume's scan shares in its record.
struct FolderVolume {
  uint16_t driveLetter = 0;
  uint32_t sourceKind = 0;
  uint32_t clusterSize = 0;
  uint64_t dataStartSector = 0;    // of the cluster area, from the volume's start
  uint64_t volumeStartSector = 0;
};

// The record of folder `id` from what a scan learnt of it: `info` has
// deleted, times (creation, access, modification), entrySector, name and
// parentId; `parentLevel` is its parent's depth below the root.
template <class Info>
FolderRecord MakeFolderRecord(const FolderVolume& volume, uint32_t id, const Info& info, uint32_t parentLevel) {
  FolderRecord folder;
  folder.driveLetter = volume.driveLetter;
  folder.sourceKind = volume.sourceKind;
  folder.deleted = info.deleted;
  folder.objectId = id;
  folder.clusterSize = volume.clusterSize;
  folder.creationTime = info.times.creation;
  folder.accessTime = info.times.access;
  folder.modificationTime = info.times.modification;
  folder.dataStartSector = volume.dataStartSector;
  folder.entrySector = info.entrySector;
  folder.volumeStartSector = volume.volumeStartSector;
  folder.name = info.name;
  folder.parentLevel = parentLevel;
  folder.parentId = info.parentId;
  return folder;
}

// kErrNotEnoughMemory when the log takes no more records.
int32_t AppendFolderRecord(ScanLogStore& store, const FolderRecord& folder);

}  // namespace nuvarin
