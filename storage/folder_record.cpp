/*
 * Turns a FolderRecord into a scan log entry. It takes a fresh FoundItem from the store and fills
 * it as a folder, with size 0 and the content check set. It then files the new item id, with its
 * object id and stored name, under the parent's relation key.
 */
#include "storage/folder_record.h"

#include <string>

#include "platform/error_codes.h"

namespace nuvarin {

int32_t AppendFolderRecord(ScanLogStore& store, const FolderRecord& folder) {
  uint32_t itemId = 0;
  FoundItem* record = store.AppendItem(itemId);
  if (record == nullptr) return kErrNotEnoughMemory;
  record->driveLetter = folder.driveLetter;
  record->sourceKind = folder.sourceKind;
  record->isFolder = 1;
  record->isDeleted = folder.deleted ? 1 : 0;
  record->contentCheck = 1;
  record->itemId = itemId;
  record->objectId = folder.objectId;
  record->clusterSize = folder.clusterSize;
  record->creationTime = folder.creationTime;
  record->accessTime = folder.accessTime;
  record->modificationTime = folder.modificationTime;
  record->size = 0;
  record->dataStartSector = folder.dataStartSector;
  record->entrySector = folder.entrySector;
  record->volumeStartSector = folder.volumeStartSector;
  record->SetName(folder.name);
  // The relation carries the name as the record keeps it (cut to its field).
  const std::string name(record->Name());
  // A parent at depth 2 with object id 5 gives the key (2 << 32) | 5 = 8589934597.
  store.AddRelation(MakeRelationKey(folder.parentLevel, folder.parentId), itemId, folder.objectId, name.c_str());
  return kOk;
}

}  // namespace nuvarin
