#include "deepscan/professional_recovery.h"

#include <algorithm>
#include <set>

#include "ext4/ext4_record_search.h"
#include "exfat/exfat_entry_search.h"
#include "exfat/fast_exfat_recovery.h"
#include "storage/fat_entry.h"
#include "fat/fat_directory_search.h"
#include "ntfs/ntfs_extraction.h"
#include "ntfs/ntfs_record_search.h"
#include "platform/error_codes.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "signature/file_type_recovery.h"
#include "storage/byte_reader.h"
#include "storage/file_type_groups.h"
#include "storage/scan_log_store.h"

namespace nuvarin {
namespace {

constexpr size_t kSweepBufferBytes = 65536;
constexpr size_t kRecordReadBytes = 8192;

}  // namespace

CProfessionalRecovery::CProfessionalRecovery(DeepScanMembers members, ScanLogIndex& index)
    : CRecoveryEngineBase(NoLogFolder()),  // picked when a scan runs: a new scan folder, or the one it continues
      fatSearch_(std::move(members.fatSearch)),
      ntfsSearch_(std::move(members.ntfsSearch)),
      exfatSearch_(std::move(members.exfatSearch)),
      carver_(std::move(members.carver)),
      ext4Search_(std::move(members.ext4Search)),
      fastForDisk_(members.fastForDisk),
      fastForImage_(members.fastForImage),
      index_(index) {
  weight_ = 90;
  // Members made here get their folder with the deep scan's when it runs.
  if (!fatSearch_) fatSearch_ = std::make_unique<CProfessionalFatRecovery>(NoLogFolder());
  if (!ntfsSearch_) ntfsSearch_ = std::make_unique<CProfessionalNtfsRecovery>(NoLogFolder());
  if (!exfatSearch_) exfatSearch_ = std::make_unique<CProfessionalExfatRecovery>(NoLogFolder());
  if (!carver_) carver_ = std::make_unique<CFileTypeRecovery>(NoLogFolder());
  if (!ext4Search_) ext4Search_ = std::make_unique<CProfessionalExt4Recovery>(NoLogFolder());
}

CProfessionalRecovery::CProfessionalRecovery() : CProfessionalRecovery(DeepScanMembers{}) {}

CProfessionalRecovery::~CProfessionalRecovery() {
  // Fast engine first, then the signature engine, the exFAT, NTFS and FAT search.
  fast_.reset();
  carver_.reset();
  ext4Search_.reset();
  exfatSearch_.reset();
  ntfsSearch_.reset();
  fatSearch_.reset();
}

void CProfessionalRecovery::ResetArea() {
  resuming_ = false;
  resumeState_ = ResumeState{};
  previousFolder_.clear();
  fast_.reset();
  device_.Close();
}

void CProfessionalRecovery::LookUpPreviousScan() {
  ScanIndexEntry entry;
  bool found = areaImage_.empty()
                   ? index_.FindPreviousForDisk(diskIndex_, areaStart_, sectorCount_,
                                                                  driveLetter_, entry)
                   : index_.FindPreviousForImage(areaImage_, entry, areaStart_, sectorCount_);
  resuming_ = found;
  if (found) {
    resumeState_ = entry.resume;
    previousFolder_ = platform::Utf16ToUtf8(entry.scanFolder);
  }
}

int32_t CProfessionalRecovery::OpenDisk(uint32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                        uint16_t driveLetter) {
  ResetArea();
  imagePath_.clear();
  // An area of an image file opens through the image's source number; its
  // index entry names the file, whose source number may differ next time.
  if (!ImageSourcePath(diskIndex, areaImage_)) areaImage_.clear();
  diskIndex_ = diskIndex;
  areaStart_ = startSector;
  sectorCount_ = sectorCount;
  driveLetter_ = driveLetter;
  int32_t rc = OpenPhysicalDrive(diskIndex, device_);
  bytesPerSector_ = rc == kOk ? device_.bytesPerSector : 512;
  // Never sweep past the end of the disk, whatever the caller's count says.
  if (rc == kOk && (areaStart_ > device_.sectorCount || sectorCount_ > device_.sectorCount - areaStart_)) {
    sectorCount_ = areaStart_ > device_.sectorCount ? 0 : device_.sectorCount - areaStart_;
  }
  LookUpPreviousScan();
  fatSearch_->OpenDisk(diskIndex, startSector, sectorCount_, driveLetter);
  (void)ext4Search_->OpenDisk(diskIndex, startSector, sectorCount_, driveLetter);
  (void)exfatSearch_->OpenDisk(diskIndex, startSector, sectorCount_, driveLetter);
  int32_t ntfs = ntfsSearch_->OpenDisk(diskIndex, startSector, sectorCount_, driveLetter);
  if (fastForDisk_) fast_ = fastForDisk_(diskIndex, startSector, sectorCount_, driveLetter);
  return ntfs;
}

int32_t CProfessionalRecovery::OpenImage(const std::filesystem::path& imagePath, uint16_t driveLetter) {
  ResetArea();
  imagePath_ = imagePath;
  recordedImagePath_ = imagePath;
  areaImage_ = imagePath;
  diskIndex_ = kImageDiskIndex;
  areaStart_ = 0;
  driveLetter_ = driveLetter;
  bytesPerSector_ = 512;
  int32_t rc = OpenImageFile(imagePath, device_);
  sectorCount_ = rc == kOk ? device_.sectorCount : 0;
  LookUpPreviousScan();
  fatSearch_->OpenImage(imagePath, driveLetter);
  (void)ext4Search_->OpenImage(imagePath, driveLetter);
  (void)exfatSearch_->OpenImage(imagePath, driveLetter);
  int32_t ntfs = ntfsSearch_->OpenImage(imagePath, driveLetter);
  if (fastForImage_) fast_ = fastForImage_(imagePath, driveLetter);
  return ntfs;
}

int32_t CProfessionalRecovery::SetProgressCallback(ProgressCallback progress, FileCallback file, void* context,
                                                   int32_t /*weight*/) {
  CRecoveryEngineBase::SetProgressCallback(progress, file, context, 90);
  if (fast_) fast_->SetProgressCallback(progress, file, context, 9);
  fatSearch_->SetProgressCallback(progress, file, context, 90);
  ntfsSearch_->SetProgressCallback(progress, file, context, 90);
  exfatSearch_->SetProgressCallback(progress, file, context, 90);
  carver_->SetProgressCallback(progress, file, context, 90);
  ext4Search_->SetProgressCallback(progress, file, context, 90);
  return 0;
}

void CProfessionalRecovery::SetLogFolder(std::filesystem::path folder) {
  fatSearch_->SetLogFolder(folder);
  ntfsSearch_->SetLogFolder(folder);
  exfatSearch_->SetLogFolder(folder);
  carver_->SetLogFolder(folder);
  ext4Search_->SetLogFolder(folder);
  if (fast_) SetEngineLogFolder(*fast_, folder);
  CRecoveryEngineBase::SetLogFolder(std::move(folder));
}

int32_t CProfessionalRecovery::OpenMemberLogs() {
  ScanLogIndex& index = index_;
  int32_t first = kOk;
  auto keep = [&first](int32_t rc) {
    if (first == kOk) first = rc;
  };
  if (resuming_) {
    std::string name;
    const std::filesystem::path folder = LogFolder();
    // The earlier scan's own logs are continued; a log is created only when
    // that scan has none of its kind (its folder was tampered with).
    const bool haveCarved = index.FindLogInFolder("File_Type_", folder, name);
    const std::string carvedLog = haveCarved ? name : std::string();
    keep(imagePath_.empty()
             ? carver_->OpenDiskWithLog(diskIndex_, areaStart_, sectorCount_, driveLetter_,
                                        haveCarved ? carvedLog.c_str() : nullptr)
             : carver_->OpenImageWithLog(imagePath_, driveLetter_, haveCarved ? carvedLog.c_str() : nullptr));
    keep(fatSearch_->OpenProLog(index.FindLogInFolder("Pro_Fat_", folder, name) ? name.c_str() : nullptr));
    keep(ntfsSearch_->OpenProLog(index.FindLogInFolder("Pro_Ntfs_", folder, name) ? name.c_str() : nullptr));
    keep(ext4Search_->OpenProLog(index.FindLogInFolder("Pro_Ext4_", folder, name) ? name.c_str() : nullptr));
    keep(exfatSearch_->OpenProLog(index.FindLogInFolder("Pro_Exfat_", folder, name) ? name.c_str() : nullptr));
  } else {
    keep(imagePath_.empty() ? carver_->OpenDisk(diskIndex_, areaStart_, sectorCount_, driveLetter_)
                            : carver_->OpenImage(imagePath_, driveLetter_));
    keep(fatSearch_->OpenProLog(nullptr));
    keep(ntfsSearch_->OpenProLog(nullptr));
    keep(ext4Search_->OpenProLog(nullptr));
    keep(exfatSearch_->OpenProLog(nullptr));
  }
  // The FAT layout of the area's boot sector is only a hint for the
  // directory search: without it (no FAT, an unreadable boot sector) the
  // search works from the directories alone.
  (void)fatSearch_->PrepareSweep();
  // So is the exFAT volume of the area's boot region for the entry-set search.
  (void)exfatSearch_->PrepareSweep();
  carver_->BeginScan();
  return first;
}

int32_t CProfessionalRecovery::OpenLog(const char* /*logName*/) {
  ScanLogIndex& index = index_;
  stats_ = SweepStats{};
  report_.Clear();
  earlier_.Clear();
  keptCopiesBuilt_ = false;
  const bool freshScan = !resuming_;
  SetLogFolder(freshScan ? index.NewScanFolder() : previousFolder_);
  // A continued scan reports what its earlier runs met as well (a folder of
  // an older program has no such file: its report starts here).
  if (!freshScan) (void)LoadScanReport(LogFolder() / kScanReportFileName, earlier_);

  // Fast phase. Free-space mode only when the fast engine really hands out
  // free extents.
  bool freeSpaceMode = false;
  if (fast_) {
    if (fast_->LoadAllocationBitmap() == 0) {
      uint64_t pos = 0, len = 0;
      freeSpaceMode = fast_->NextFreeExtent(pos, len) == 1;
    }
    int32_t rc;
    std::string name;
    if (resuming_ && index.FindLogInFolder("Fast_", LogFolder(), name)) {
      rc = fast_->OpenLog(name.c_str());
    } else {
      rc = fast_->OpenLog(nullptr);
    }
    if (rc == kCancelCode) {
      if (freshScan) index.DecrementCounter();
      imagePath_.clear();
      return rc;
    }
    if (rc != 0) {
      // The live file system could not be listed (a damaged $MFT, an
      // unreadable FAT): that is when the sweep matters most. It goes on over
      // the whole area, since the allocation map is not to be trusted either.
      report_.SetFailedPhase(ScanPhase::kFastScan, rc);
      freeSpaceMode = false;
    }
  }

  // Without their logs the searches' findings would go nowhere while the
  // scan reported success: the scan does not run.
  const int32_t logs = OpenMemberLogs();
  if (logs != kOk) {
    if (freshScan) index.DecrementCounter();
    imagePath_.clear();
    return logs;
  }
  buffer_.assign(kSweepBufferBytes, 0);

  SweepPosition pos;
  int32_t result = Sweep(freeSpaceMode, pos);

  // The sets of deleted folders that the sweep met in free clusters are the
  // files the deleted-file scan lists already, with their folders.
  if (dynamic_cast<CFastExfatRecovery*>(fast_.get()) != nullptr) {
    std::vector<FoundItem> listed;
    fast_->SearchItems(PatternForGroups({FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo, FileGroup::kDocument,
                                         FileGroup::kArchive, FileGroup::kOthers}),
                       listed);
    std::set<std::pair<uint64_t, uint64_t>> known;
    for (const FoundItem& f : listed) {
      uint64_t start = 0;
      if (FileSystemDataStart(f, start)) known.emplace(start, uint64_t{f.size});  // a copy: the record is packed
    }
    exfatSearch_->LeaveOutKnownFiles(std::move(known));
  }

  // The folder passes run even after a cancel. A folder record they cannot
  // read is in the report; a log they cannot write fails the scan.
  for (const int32_t folders :
       {fatSearch_->FinishFolders(), ntfsSearch_->FinishFolders(), exfatSearch_->FinishFolders(),
        ext4Search_->FinishFolders()}) {
    if (result == kOk && folders != kOk && folders != kErrReadFault) result = folders;
  }

  if (progress_ && result == 0) progress_(context_, 100, 100, 0, 0, 0, 0, 0);

  ResumeState state = {pos.extentStart, pos.extentLength, pos.offset, pos.done,
                       GetItemCount() + pos.foundOffset};
  index.RecordScan(driveLetter_, areaImage_.empty() ? diskIndex_ : kImageDiskIndex, areaStart_, sectorCount_,
                   state, LogFolder(), areaImage_);
  // Kept for a continuation; without it a continued scan would report only
  // its own run, which is no reason to fail this one.
  (void)SaveScanReport(LogFolder() / kScanReportFileName, Report());
  imagePath_.clear();
  return result;
}

int32_t CProfessionalRecovery::Sweep(bool freeSpaceMode, SweepPosition& pos) {
  // Extents and total.
  uint64_t total = 0;
  if (freeSpaceMode) {
    uint64_t p = 0, n = 0;
    // Bounded: each extent starts after the previous one.
    for (uint64_t guard = 0; guard < sectorCount_ + 1; ++guard) {
      uint64_t at = p;
      if (fast_->NextFreeExtent(at, n) != 1 || n == 0) break;
      if (guard == 0) {
        pos.extentStart = at;
        pos.extentLength = n;
      }
      total += n;
      if (at + n <= p) break;
      p = at + n;
    }
    if (total == 0) pos.extentLength = 0;
  } else {
    pos.extentStart = 0;
    pos.extentLength = sectorCount_;
    total = sectorCount_;
  }
  if (resuming_) {
    pos.extentStart = resumeState_[0];
    pos.extentLength = resumeState_[1];
    pos.offset = resumeState_[2];
    pos.done = resumeState_[3];
    pos.foundOffset = resumeState_[4];
    resuming_ = false;
    stats_.resumed = true;
  }
  stats_.sectorsTotal = total;
  stats_.freeSpaceMode = freeSpaceMode;
  if (total == 0) return 0;

  const uint64_t startMs = platform::TickMs();
  uint64_t lastEtaMs = startMs;
  int32_t eta = -1;
  const uint64_t perRead = std::max<uint64_t>(1, kSweepBufferBytes / bytesPerSector_);

  while (pos.extentLength != 0) {
    // An extent never reaches past the area.
    if (pos.extentStart >= sectorCount_) break;
    pos.extentLength = std::min(pos.extentLength, sectorCount_ - pos.extentStart);
    while (pos.offset < pos.extentLength) {
      uint64_t remaining = pos.extentLength - pos.offset;
      uint64_t k = std::min(perRead, remaining);
      uint64_t first = areaStart_ + pos.extentStart + pos.offset;
      // Unreadable sectors cost only themselves: they are noted and passed over.
      RetriedRead read = ReadSectorsRetrying(k, device_, buffer_.data(), first, bytesPerSector_, &report_);
      const uint64_t got = read.result == kErrInvalidParameter ? 0 : k;
      stats_.bytesRead += (got - std::min(got, read.unreadableSectors)) * bytesPerSector_;
      uint64_t overrun = 0;
      if (got > 0) {
        int32_t rc = DispatchBuffer(buffer_.data(), got, first, read, pos, total, eta, overrun);
        if (rc == kCancelCode) {
          // Cancelled while a file was being sized: the sectors before it are
          // done, so that a continued scan starts at that file, not before it
          // (which would log this buffer's earlier findings twice).
          pos.offset += overrun;
          pos.done += overrun;
          stats_.sectorsDone = pos.done;
          return rc;
        }
      }
      uint64_t step = k + overrun;
      pos.offset += step;
      pos.done += std::min(step, remaining);
      stats_.sectorsDone = pos.done;

      uint64_t now = platform::TickMs();
      if (now - lastEtaMs >= 5000) {
        lastEtaMs = now;
        double elapsed = static_cast<double>(now - startMs) / 1000.0;
        double rate = elapsed > 0 ? static_cast<double>(bytesPerSector_) * pos.done / elapsed : 1.0;
        if (rate <= 0) rate = 1.0;
        double left = static_cast<double>(total > pos.done ? total - pos.done : 0) * bytesPerSector_ / rate;
        eta = left > 2.0e9 ? 2000000000 : static_cast<int32_t>(left);
      }
      if (progress_) {
        uint64_t found = GetItemCount() + pos.foundOffset;
        int32_t percent = static_cast<int32_t>(std::min<uint64_t>(pos.done, total) * 100 / total) + 10;
        int32_t answer = progress_(context_, percent, weight_, eta, pos.done, total, found, 0);
        if (answer != 0) return answer;
      }
    }
    if (!freeSpaceMode) break;
    uint64_t next = pos.extentStart + pos.extentLength, n = 0;
    if (fast_->NextFreeExtent(next, n) != 1 || n == 0 || next < pos.extentStart + pos.extentLength) {
      pos.extentStart = next;
      pos.extentLength = 0;
      pos.offset = 0;
      break;
    }
    pos.extentStart = next;
    pos.extentLength = n;
    pos.offset = 0;
  }
  return 0;
}

int32_t CProfessionalRecovery::DispatchBuffer(const uint8_t* buffer, uint64_t count, uint64_t first,
                                              const RetriedRead& unreadable, const SweepPosition& pos,
                                              uint64_t total, int32_t eta, uint64_t& overrun) {
  overrun = 0;
  const uint32_t bps = bytesPerSector_;
  const uint32_t recordSize = CProfessionalNtfsRecovery::SweepRecordSize(bps);
  const size_t bufferBytes = static_cast<size_t>(count) * bps;
  // Findings so far, as the carver's progress reports show them; the carver
  // adds one for every file it logs.
  uint64_t found = GetItemCount() + pos.foundOffset;
  uint64_t s = 0;
  while (s < count) {
    const uint8_t* sector = buffer + s * bps;
    const size_t left = bufferBytes - static_cast<size_t>(s) * bps;
    const uint64_t abs = first + s;
    uint64_t skip = 1;
    const uint64_t recordSectors = (recordSize + bps - 1) / bps;
    const bool unreadableSector = !unreadable.unreadable.empty() && unreadable.Touches(abs, 1);
    const auto kind = unreadableSector ? CProfessionalNtfsRecovery::SectorKind::kNone
                                       : CProfessionalNtfsRecovery::ClassifySector(sector, left, bps);
    if (unreadableSector) {
      // Nothing to hand over: the sector could not be read. The directory
      // search carries no long name across it.
      fatSearch_->PassUnreadable(abs, 1);
    } else if (kind != CProfessionalNtfsRecovery::SectorKind::kNone) {
      // Folder records reach the search only through its folder pass.
      if (kind == CProfessionalNtfsRecovery::SectorKind::kFileRecord) {
        if (left >= recordSize) {
          // A record half in an unreadable sector is not handed over.
          if (unreadable.Touches(abs, recordSectors)) {
            s += skip;
            continue;
          }
          // A candidate that turns out malformed costs only itself (counted
          // in the search's report).
          (void)ntfsSearch_->HandleCandidateRecord(sector, left, abs, CProfessionalNtfsRecovery::CandidateMode::kSweep,
                                                   0);
        } else {
          recordBuffer_.assign(kRecordReadBytes, 0);
          uint64_t readCount = kRecordReadBytes / bps, got = 0;
          if (abs + readCount > areaStart_ + sectorCount_) readCount = areaStart_ + sectorCount_ - abs;
          RetriedRead again = ReadSectorsRetrying(readCount, device_, recordBuffer_.data(), abs, bps, &report_);
          got = again.result == kErrInvalidParameter ? 0 : readCount;
          if (got * bps >= recordSize && !again.Touches(abs, recordSectors)) {
            (void)ntfsSearch_->HandleCandidateRecord(recordBuffer_.data(), got * bps, abs,
                                                     CProfessionalNtfsRecovery::CandidateMode::kSweep, 0);
          }
        }
      }
    } else if (MayBeDotPair(sector, left) && IsDotPair(sector, std::min<size_t>(left, bps))) {
      fatSearch_->HandleSubdirectoryStart(sector, bps, abs);
    } else if (CProfessionalExfatRecovery::MayHoldEntries(sector, bps) &&
               exfatSearch_->HandleSector(sector, left, abs)) {
      // exFAT entry sets or a boot sector: taken by the entry-set search.
    } else if (MayBeDirectorySector(sector, bps) && LooksLikeDirectorySector(sector, bps)) {
      fatSearch_->HandleEntrySector(sector, bps, abs);
    } else if (CProfessionalExt4Recovery::MayBeStructure(sector, left) &&
               ext4Search_->HandleSector(sector, left, abs)) {
      // An ext4 extent leaf or folder block: rebuilt from, never carved.
    } else {
      int32_t rc = carver_->CarveAt(bps, sector, bps, device_, abs, pos.done + s, total, eta, found, skip);
      if (rc == kCancelCode) {
        overrun = s;  // sectors of this buffer already handled
        return rc;
      }
      if (skip == 0) skip = 1;
    }
    s += skip;
  }
  overrun = s - count;
  return 0;
}

}  // namespace nuvarin
