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

// kErrNotEnoughMemory when the log takes no more records.
int32_t AppendFolderRecord(ScanLogStore& store, const FolderRecord& folder);

}  // namespace nuvarin
