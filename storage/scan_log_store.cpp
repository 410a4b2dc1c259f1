/*
 * Keeps one scan log open together with its "_Relation" and "_DirInfo" companions, all three under
 * one folder and reopened read-write. Open resets the shared Impl state (keeping an installed
 * search callback), reads both companions whole into memory and counts the whole records already
 * in the log. AppendItem hands out zeroed slots in an in-memory block whose 1-based record number
 * equals the record's position in the log. Flush, ReadItem and Close write that block at its
 * position, and Flush also rewrites the companions that AddRelation marked dirty.
 */
#include "storage/scan_log_store.h"

#include <cstring>
#include <new>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "storage/scan_log_store_impl.h"
#include "storage/sector_device.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace scan_log {

// Reads exactly `length` bytes at `offset`; 30 when fewer arrive.
int32_t ReadExact(platform::FileHandle h, void* buffer, size_t length, uint64_t offset) {
  size_t done = 0;
  int32_t rc = platform::ReadFullAt(h, buffer, length, offset, done);
  if (rc != kOk) return rc;
  return done == length ? kOk : kErrReadFault;
}

}  // namespace scan_log

namespace {

using scan_log::kRecord;

// Replaces `out` with the whole file; an empty file gives kOk and an empty vector, and a file over
// 4 GiB is refused before any allocation.
int32_t ReadWholeFile(platform::FileHandle h, std::vector<uint8_t>& out) {
  out.clear();
  uint64_t size = 0;
  int32_t rc = platform::SizeOf(h, size);
  if (rc != kOk) return rc;
  if (size == 0) return kOk;
  if (size > (1ULL << 32)) return kErrNotEnoughMemory;  // no companion of a real log is this large
  try {
    out.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
  // ReadBytes takes no offset, so the handle is rewound first.
  rc = platform::Seek(h, 0);
  if (rc != kOk) return rc;
  uint64_t got = 0;
  rc = ReadBytes(size, h, out.data(), got);
  // A short read keeps only the bytes that arrived, and the caller sees ReadBytes' own code.
  out.resize(static_cast<size_t>(got));
  return rc;
}

}  // namespace

ScanLogStore::~ScanLogStore() {
  // Close must run first: it writes the pending block and the dirty companions from the state that
  // is deleted next.
  Close();
  delete impl_;
}

int32_t ScanLogStore::Open(const fs::path& folder, const std::string& logName) {
  Close();
  if (folder.empty()) return kErrPathNotFound;
  if (!impl_) impl_ = new (std::nothrow) Impl;
  if (!impl_) return kErrNotEnoughMemory;
  ShortCallback callback = impl_->searchCallback;  // installed callbacks outlive a reopen
  void* context = impl_->searchContext;
  *impl_ = Impl{};
  Impl& s = *impl_;
  s.searchCallback = callback;
  s.searchContext = context;

  int32_t rc = platform::CreateFolders(folder);
  if (rc != kOk && rc != kErrFileExists && rc != kErrAlreadyExists) return rc;

  s.logPath = folder / logName;
  s.relationPath = folder / (logName + "_Relation");
  s.dirInfoPath = folder / (logName + "_DirInfo");

  rc = platform::OpenReadWrite(s.logPath, s.log);
  if (rc != kOk) return rc;
  uint64_t size = 0;
  rc = platform::SizeOf(s.log, size);
  if (rc != kOk) {
    Close();
    return rc;
  }
  // A torn record at the end (a write cut short) is overwritten by the next
  // append, so that record numbers stay equal to positions.
  s.recordsAtOpen = size / kRecord;
  // For example, a log of 3 whole records plus 10 bytes gives recordsAtOpen 3, so the first append
  // is record 4, written over those 10 bytes.
  if (size % kRecord != 0) ++s.loadErrors;

  // One vector serves both companions; ReadWholeFile clears it before each read.
  std::vector<uint8_t> bytes;
  rc = platform::OpenReadWrite(s.relationPath, s.relation);
  if (rc == kOk) rc = ReadWholeFile(s.relation, bytes);
  if (rc != kOk) {
    Close();
    return rc;
  }
  s.LoadRelations(bytes);

  try {
    s.buffer.assign(kBufferBytes, 0);
  } catch (const std::bad_alloc&) {
    Close();
    return kErrNotEnoughMemory;
  }

  rc = platform::OpenReadWrite(s.dirInfoPath, s.dirInfo);
  if (rc == kOk) rc = ReadWholeFile(s.dirInfo, bytes);
  if (rc != kOk) {
    Close();
    return rc;
  }
  s.LoadFolderNames(bytes);
  return kOk;
}

bool ScanLogStore::IsOpen() const { return impl_ && impl_->log != platform::kInvalidHandle; }

FoundItem* ScanLogStore::AppendItem(uint32_t& itemId) {
  itemId = 0;
  if (!IsOpen()) return nullptr;
  Impl& s = *impl_;
  // Ids run from 1 to 0xFFFFFFFF, so once RecordCount reaches that value no id is left.
  if (s.RecordCount() >= 0xFFFFFFFFULL) {
    // Record numbers are 32-bit: a further finding cannot be numbered. It is
    // taken into a slot that is never written, and the scan learns of it.
    s.NoteWriteError(kErrDiskFull);
    std::memset(&s.scratch, 0, sizeof(s.scratch));
    return &s.scratch;
  }
  // A block holds 200 records: the 201st append first writes the 200 waiting ones and then reuses
  // the buffer from its start.
  if (s.waiting + kRecord > kBufferBytes) s.WriteWaiting();
  auto* slot = reinterpret_cast<FoundItem*>(s.buffer.data() + s.waiting);
  std::memset(slot, 0, kRecord);
  s.waiting += kRecord;
  s.appendedBytes += kRecord;
  s.appended += 1;
  // The pointer stays valid only until the next write of the block, after which that slot is
  // reused for another record, so the caller fills it before the next AppendItem, Flush or
  // ReadItem.
  itemId = static_cast<uint32_t>(s.RecordCount());
  return slot;
}

void ScanLogStore::AddRelation(RelationKey key, uint32_t itemId, uint32_t objectId, const char* folderName) {
  if (!IsOpen()) return;
  Impl& s = *impl_;
  // Only ids already handed out by AppendItem (or present at Open) are accepted.
  if (itemId == 0 || itemId > s.RecordCount()) return;  // no such record: never written
  s.relations[key].push_back(itemId);
  s.relationsDirty = true;
  // Before the owner index is built, FindOwner builds it from the whole relation on the next
  // lookup, so only a built index needs the new entry.
  if (s.ownersBuilt) s.NoteOwner(key, itemId);
  if (folderName) {
    DirInfoRecord rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.objectId = objectId;
    rec.itemId = itemId;
    FoundItem tmp;
    tmp.SetName(folderName);
    std::memcpy(rec.name, tmp.name, kItemNameSize);
    s.AddFolderName(rec);
    s.foldersDirty = true;
  }
}

int32_t ScanLogStore::Flush() {
  if (!IsOpen()) return kOk;
  Impl& s = *impl_;
  // When the block write fails, the companions stay dirty and are written by a later Flush.
  int32_t rc = s.WriteWaiting();
  if (rc != kOk) return rc;
  if (s.relationsDirty) {
    rc = s.WriteRelations();
    if (rc != kOk) return rc;
    s.relationsDirty = false;
  }
  if (s.foldersDirty) {
    rc = s.WriteFolderNames();
    if (rc != kOk) return rc;
    s.foldersDirty = false;
  }
  // An earlier block write that failed leaves the log incomplete: say so.
  return s.firstWriteError;
}

void ScanLogStore::Close() {
  if (!impl_) return;
  Impl& s = *impl_;
  // Close discards Flush's result, but the error stays readable through FirstWriteError
  // afterwards.
  if (s.log != platform::kInvalidHandle) Flush();
  platform::Close(s.log);
  platform::Close(s.relation);
  platform::Close(s.dirInfo);
  // Swapping with an empty vector returns the block's memory, which clear() would keep.
  std::vector<uint8_t>().swap(s.buffer);
  s.waiting = 0;
  s.relations.clear();
  s.folders.clear();
  s.folderByObject.clear();
  s.sharedObjects.clear();
  s.ownersBuilt = false;
  std::vector<uint32_t>().swap(s.ownerSlot);
  s.ownerKeys.clear();
  s.ownerKeyIndex.clear();
}

void ScanLogStore::SetSearchCallback(ShortCallback callback, void* context) {
  // A callback may be set before any Open; Open carries it over its reset.
  if (!impl_) impl_ = new (std::nothrow) Impl;
  if (!impl_) return;
  impl_->searchCallback = callback;
  impl_->searchContext = context;
}

int32_t ScanLogStore::ReadItem(uint32_t itemId, FoundItem& out) {
  if (!IsOpen()) return kErrInvalidHandle;
  // ReadRecord writes the waiting block first, so a record appended but not yet flushed can be
  // read back.
  return impl_->ReadRecord(itemId, out);
}

uint64_t ScanLogStore::AppendedCount() const { return impl_ ? impl_->appended : 0; }
uint64_t ScanLogStore::RecordCount() const { return impl_ ? impl_->RecordCount() : 0; }
int32_t ScanLogStore::FirstWriteError() const { return impl_ ? impl_->firstWriteError : kOk; }
size_t ScanLogStore::LoadErrors() const { return impl_ ? impl_->loadErrors : 0; }

const fs::path& ScanLogStore::LogPath() const {
  static const fs::path empty;
  // The static empty path gives callers a valid reference even before any Open.
  return impl_ ? impl_->logPath : empty;
}

const std::map<RelationKey, std::vector<uint32_t>>& ScanLogStore::Relations() const {
  static const std::map<RelationKey, std::vector<uint32_t>> empty;
  return impl_ ? impl_->relations : empty;
}

const std::vector<DirInfoRecord>& ScanLogStore::FolderNames() const {
  static const std::vector<DirInfoRecord> empty;
  return impl_ ? impl_->folders : empty;
}

}  // namespace nuvarin

