/*
 * Carves files by their signatures from a disk image or a sector range of a physical drive,
 * logging each hit as an item of a scan log and later copying it out for recovery or preview.
 * Opening an image or disk creates the log store and opens its log, and BeginScan clears the
 * per-scan state, both ahead of a sweep. The sweep then calls CarveAt for each sector it reaches.
 * CarveAt sizes a hit through the catalogue, records it with LogHit and tells the sweep how far to
 * skip, keeping claimed_ and the carving context's continuations across calls. RecoverOne and
 * PreviewItem both read the logged sectors back through CopyItem.
 */
#include "signature/file_type_recovery.h"

#include <algorithm>
#include <system_error>

#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "signature/carve_state.h"
#include "signature/catalogue.h"
#include "storage/carved_pieces.h"
#include "storage/file_type_groups.h"
#include "storage/preview_output.h"
#include "storage/recovered_output.h"
#include "storage/scan_log_index.h"

namespace nuvarin {
namespace {

// Largest number of bytes read and handed on at once by CopyItem, and the starting size of its
// buffer: 128 sectors of 512 bytes.
constexpr size_t kCopyBytes = 65536;

// Kinds whose length comes from a header field or the compound-document
// structure: the scan moves on by one sector, so files inside them are found too.
bool SkipsOneSector(uint32_t kind) {
  // CarveAt tests this after the joined-file case but before endGuessed, so these kinds advance
  // one sector even when their end is a guess.
  switch (kind) {
    case kKindDoc: case kKindOle: case kKindXls: case kKindPpt: case kKindWav: case kKindAvi:
    case kKindAsf: case kKindSwf: case kKindBmp: case kKindCab: case kKindTtf: case kKindIco:
      return true;
    default:
      return false;
  }
}

}  // namespace

CFileTypeRecovery::CFileTypeRecovery(std::filesystem::path logFolder)
    : CRecoveryEngineBase(std::move(logFolder), {.searchCallbackNeedsLog = true}), copyBuffer_(kCopyBytes) {
  weight_ = 0;
  // The carving context writes into this engine's report, which BeginScan clears and CarveAt adds
  // joined files to.
  carving_.report = &report_;
}

CFileTypeRecovery::~CFileTypeRecovery() {
  // Items appended since the last flush would otherwise not reach the log.
  if (store_) store_->Flush();
}

int32_t CFileTypeRecovery::CreateLog(uint64_t startSector) {
  const std::filesystem::path folder = LogFolder();
  platform::CreateFolders(folder);
  return store_->Open(folder, MakeLogName("File_Type_", startSector));
}

// With no name a new log named after the start sector is created; otherwise the named log in the
// log folder is reopened.
int32_t CFileTypeRecovery::StartLog(uint64_t startSector, const char* logName) {
  if (logName == nullptr) return CreateLog(startSector);
  return store_->Open(LogFolder(), logName);
}

int32_t CFileTypeRecovery::OpenImage(const std::filesystem::path& imagePath, uint16_t driveLetter) {
  return OpenImageWithLog(imagePath, driveLetter, nullptr);
}

int32_t CFileTypeRecovery::OpenImageWithLog(const std::filesystem::path& imagePath, uint16_t driveLetter,
                                            const char* logName) {
  // The old store is dropped before the image opens, so a failed open leaves a fresh, unopened
  // store.
  store_ = std::make_unique<ScanLogStore>();
  driveLetter_ = driveLetter;
  areaStart_ = 0;
  int32_t rc = OpenImageFile(imagePath, device_);
  // Set before the result is checked, so it reflects device_ even when opening failed.
  areaSectors_ = device_.sectorCount;
  if (rc != kOk) return rc;
  // Without its log the engine would carve for nothing.
  return StartLog(0, logName);
}

int32_t CFileTypeRecovery::OpenDisk(uint32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                    uint16_t driveLetter) {
  return OpenDiskWithLog(diskIndex, startSector, sectorCount, driveLetter, nullptr);
}

int32_t CFileTypeRecovery::OpenDiskWithLog(uint32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                           uint16_t driveLetter, const char* logName) {
  store_ = std::make_unique<ScanLogStore>();
  driveLetter_ = driveLetter;
  areaStart_ = startSector;
  areaSectors_ = sectorCount;
  int32_t rc = OpenPhysicalDrive(diskIndex, device_);
  if (rc != kOk) return rc;
  // Without its log the engine would carve for nothing.
  return StartLog(startSector, logName);
}

int32_t CFileTypeRecovery::ReopenLog(const char* logName) {
  if (logName == nullptr) return kErrInvalidParameter;
  store_ = std::make_unique<ScanLogStore>();
  return store_->Open(LogFolder(), logName);
}

int32_t CFileTypeRecovery::FlushLog() { return store_ ? store_->Flush() : kOk; }

void CFileTypeRecovery::BeginScan() {
  // A new sweep must start with no continuations, joined files or claimed pieces left over from
  // the previous one.
  carving_.Reset();
  report_.Clear();
  claimed_.clear();
}

int32_t CFileTypeRecovery::SetProgressCallback(ProgressCallback progress, FileCallback file, void* context,
                                               int32_t weight) {
  // The carving context gets the callback too, so size rules can report progress and cancel while
  // sizing.
  carving_.progress = progress;
  carving_.progressContext = context;
  carving_.progressWeight = weight;
  return CRecoveryEngineBase::SetProgressCallback(progress, file, context, weight);
}

int32_t CFileTypeRecovery::OpenLog(const char*) { return kOk; }

int32_t CFileTypeRecovery::ReadFolder(const FoundItem* folder, uint32_t depth, std::vector<FoundItem>& out) {
  // Every hit is related to the root key in LogHit, so only the root (null folder, depth 0) has
  // entries. The flush makes items appended during the scan visible.
  if (!store_) return kOk;
  store_->Flush();
  if (folder != nullptr || depth != 0) return kOk;
  return store_->ReadFolder(MakeRelationKey(0, 0), out);
}

int32_t CFileTypeRecovery::CountFolderFiles(const FoundItem* folder, uint32_t depth, uint32_t& count) {
  count = 0;
  if (!store_) return kOk;
  store_->Flush();
  if (folder != nullptr || depth != 0) return kOk;
  return store_->CountFolderFiles(MakeRelationKey(0, 0), count);
}

// Carved items have no folder path, so the path is always empty.
int32_t CFileTypeRecovery::GetItemPath(const FoundItem*, std::string& path) {
  path.clear();
  return 0;
}

// Returns kOk with skip set, kErrInvalidParameter with skip set when the sector lies in a claimed
// piece, or IdentifyAndSize's code (87, -9527) with skip left unchanged.
int32_t CFileTypeRecovery::CarveAt(uint32_t sectorSize, const uint8_t* sector, size_t length,
                                   const SectorDevice& device, uint64_t absoluteSector, uint64_t sectorsDone,
                                   uint64_t totalSectors, int32_t etaSeconds, uint64_t& itemsFound,
                                   uint64_t& skip) {
  sectorSize_ = sectorSize;
  if (!claimed_.empty()) {
    // The sweep moves forward, so pieces ending at or before this sector can no longer be met. For
    // example, with a claimed piece {1000, 1010}, sector 1003 gives skip 7.
    std::erase_if(claimed_, [&](const auto& piece) { return piece.second <= absoluteSector; });
    for (const auto& [first, end] : claimed_) {
      if (absoluteSector >= first && absoluteSector < end) {
        skip = end - absoluteSector;
        return kErrInvalidParameter;
      }
    }
  }
  CarveHit hit;
  CarveProgress progress{sectorsDone, totalSectors, etaSeconds, itemsFound};
  int32_t rc = IdentifyAndSize(carving_, sector, length, device, sectorSize, absoluteSector, progress, hit);
  if (rc != kOk) return rc;
  lastHit_ = hit;
  LogHit(hit, absoluteSector);
  // Rounds up, at least one sector: length 1025 with 512-byte sectors gives 3, and length 0 gives
  // 1.
  const uint64_t sectors = std::max<uint64_t>(1, (hit.length + sectorSize - 1) / sectorSize);
  if (hit.gapLength != 0) {
    // Joined across a gap: the sweep goes on into the gap, where other files
    // may lie, and passes over the second piece when it gets there.
    const uint64_t firstSectors = hit.gapOffset / sectorSize;
    // Example with 512-byte sectors: first sector 100, gapOffset 2048 (4 sectors), gapLength 5120
    // (10), length 4096 (8 sectors). The second piece is {114, 118} and skip is 4.
    const uint64_t second = absoluteSector + firstSectors + hit.gapLength / sectorSize;
    claimed_.push_back({second, second + sectors - firstSectors});
    report_.AddJoinedFile({absoluteSector * sectorSize, (absoluteSector + firstSectors) * sectorSize, hit.gapLength});
    skip = std::max<uint64_t>(1, firstSectors);
  } else if (SkipsOneSector(hit.kind)) {
    skip = 1;
  } else if (hit.endGuessed) {
    // The end is a guess: the sweep goes on from the first sector that the
    // file's structure does not vouch for, so that a file starting inside
    // the guess is found too; the guessed file's own frames, packs or local
    // headers in that stretch are not taken for new files.
    skip = std::min(sectors, std::max<uint64_t>(1, (hit.sureLength + sectorSize - 1) / sectorSize));
    if (skip < sectors && CarveFamily(hit.kind) != kNoKind &&
        carving_.continuations.size() < CarveState::kMaxContinuations) {
      carving_.continuations.push_back({absoluteSector + sectors, CarveFamily(hit.kind)});
    }
  } else {
    skip = sectors;
  }
  // Only successful hits are counted; the caller's counter is also what the next call's progress
  // reports.
  ++itemsFound;
  return kOk;
}

void CFileTypeRecovery::LogHit(const CarveHit& hit, uint64_t absoluteSector) {
  if (!store_) return;
  uint32_t itemId = 0;
  if (FoundItem* item = store_->AppendItem(itemId)) {
    item->driveLetter = driveLetter_;
    item->sourceKind = kSourceSignature;
    item->isFolder = 0;
    item->isDeleted = 0;
    item->contentCheck = 1;
    item->itemId = itemId;
    item->objectId = 0;
    item->clusterSize = kNoClusterSize;
    item->size = hit.length;
    item->entrySector = absoluteSector;
    // Pieces are stored in whole sectors, so they are skipped while no sector size has been seen
    // yet.
    if (hit.gapLength != 0 && sectorSize_ != 0) {
      SetCarvedPieces(*item, static_cast<uint32_t>(hit.gapOffset / sectorSize_), hit.gapLength / sectorSize_);
    }
    item->SetName(hit.name);
    store_->AddRelation(MakeRelationKey(0, 0), itemId, 0, nullptr);
  }
}

template <class Sink>
int32_t CFileTypeRecovery::CopyItem(const FoundItem& item, uint64_t limit, Sink&& sink) {
  // Reads at most limit bytes of the item, stretch by stretch, in chunks of up to kCopyBytes
  // rounded up to whole sectors. Each chunk goes to the sink with the running total, and copying
  // stops at the first answer other than kOk. A device reporting no sector size is read as 512.
  const uint32_t ss = device_.bytesPerSector ? device_.bytesPerSector : 512;
  uint64_t remaining = std::min<uint64_t>(+item.size, limit);  // a copy: record fields are packed
  uint64_t copied = 0;
  // One run of sectors, or the two pieces of a file joined across a gap.
  for (const CarvedStretch& stretch : CarvedStretches(item, ss)) {
    uint64_t next = stretch.offset / ss;
    uint64_t left = std::min(stretch.length, remaining);
    while (left > 0) {
      uint64_t want = std::min<uint64_t>(left, kCopyBytes);
      uint64_t sectors = (want + ss - 1) / ss;
      if (copyBuffer_.size() < sectors * ss) copyBuffer_.resize(static_cast<size_t>(sectors * ss));
      uint64_t got = 0;
      int32_t rc = ReadSectors(sectors, device_, copyBuffer_.data(), next, ss, got);
      // A read that returns nothing ends the copy with kErrReadFault, unless it reported some
      // other error.
      if (got == 0) return (rc == kOk || rc == kErrInvalidParameter) ? kErrReadFault : rc;
      uint64_t take = std::min<uint64_t>(got * ss, left);
      left -= take;
      remaining -= take;
      copied += take;
      int32_t answer = sink(copyBuffer_.data(), static_cast<size_t>(take), copied);
      if (answer != kOk) return answer;
      // A short read's bytes reach the sink before its error is returned.
      if (rc != kOk) return rc;
      next += got;
    }
  }
  return kOk;
}

int32_t CFileTypeRecovery::RecoverOne(const FoundItem& file, const std::filesystem::path& path, RecoverQueue&) {
  RecoveredFileWriter writer(fileCallback_, context_, path, file.size);
  int32_t rc = writer.Open();
  if (rc != kOk) return rc;
  rc = CopyItem(file, file.size, [&](const uint8_t* data, size_t n, uint64_t) { return writer.Write(data, n); });
  // A cancel is passed up without going through writer.Fail.
  if (rc == kCancelCode) return rc;
  if (rc != kOk) return writer.Fail(rc);
  return writer.Finish(kErrReadFault);
}

int32_t CFileTypeRecovery::PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                       uint32_t& bufferSize, ShortCallback callback, void* context) {
  if (item == nullptr) return kErrInvalidParameter;
  PreviewWriter writer(item->Name(), item->size, buffer, bufferSize, callback, context);
  int32_t result = writer.Open(outPath);
  if (result != kOk) return result;
  // Only writer.Total() bytes are copied, which may be less than the item's size.
  result = CopyItem(*item, writer.Total(),
                    [&](const uint8_t* data, size_t n, uint64_t) { return writer.Write(data, n); });
  return writer.Finish(result, outPath);
}

}  // namespace nuvarin
