// The deep scan's findings as one whole: the folders and searches of its
// engines merged, each item operation routed to the engine that found the
// item, and the files that the fast phase and a search both found kept once.
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "deepscan/professional_recovery.h"
#include "ext4/ext4_record_search.h"
#include "exfat/exfat_entry_search.h"
#include "fat/fat_directory_search.h"
#include "ntfs/ntfs_extraction.h"
#include "ntfs/ntfs_record_search.h"
#include "platform/error_codes.h"
#include "platform/text.h"
#include "signature/file_type_recovery.h"
#include "storage/byte_reader.h"
#include "storage/carved_pieces.h"
#include "storage/file_type_groups.h"
#include "storage/scan_log_store.h"

namespace nuvarin {

FindingState CProfessionalRecovery::ConditionOf(const FoundItem& item) {
  // A carved file joined across a gap is a guess, whatever else holds.
  if (IsCarvedInPieces(item)) return FindingState{FindingCondition::kUncertain, 0};
  // The searches know no bitmap: their findings are looked up in the fast
  // engine's, over the stretch they are read back from.
  auto* allocation = dynamic_cast<IAllocationQuery*>(fast_.get());
  const uint64_t bps = bytesPerSector_;
  if (item.sourceKind == kSourceSignature && allocation) {
    return ConditionOfStretch(allocation, item, item.entrySector * bps, item.size);
  }
  if (item.sourceKind == kSourceFatDirectorySearch && allocation && !item.isFolder && item.objectId >= 2 &&
      item.clusterSize != 0 && item.clusterSize != kNoClusterSize && item.clusterSize % bps == 0) {
    // Read back as contiguous clusters from the first one.
    const uint64_t spc = item.clusterSize / bps;
    const uint64_t sector = item.volumeStartSector + item.dataStartSector + (uint64_t{item.objectId} - 2) * spc;
    const uint64_t length = (item.size + item.clusterSize - 1) / item.clusterSize * item.clusterSize;
    return ConditionOfStretch(allocation, item, sector * bps, length);
  }
  if (item.sourceKind == kSourceExfatDirectorySearch && allocation && !item.isFolder) {
    // The clusters its set leads to; a guess among them is said so.
    std::vector<SourceStretch> stretches;
    bool guessed = false;
    if (exfatSearch_->DataStretches(item, stretches, guessed)) {
      FindingState state = ConditionOfStretches(allocation, item, stretches);
      if (guessed && state.condition == FindingCondition::kGood) state.condition = FindingCondition::kUncertain;
      return state;
    }
  }
  // Encrypted files and forms not read back are named as such, whatever their clusters.
  if (FindingState form; item.sourceKind == kSourceNtfsRecordSearch && ntfsSearch_ && ntfsSearch_->FormCondition(item, form))
    return form;
  if (item.sourceKind == kSourceNtfsRecordSearch && allocation && !item.isFolder && item.clusterSize != 0 &&
      item.clusterSize != kNoClusterSize && ntfsSearch_->BytesPerSector() != 0) {
    // The runs of the record the search found, each a stretch of the source.
    NtfsDataLookup lookup = ntfsSearch_->DataLookup();
    std::vector<uint8_t> resident;
    std::vector<DataRun> runs;
    std::vector<SourceStretch> stretches;
    if (lookup.residentData(item.entrySector, resident) != kOk) {
      if (lookup.dataRuns(item.entrySector, runs) != kOk) return ConditionOfFinding(ntfsSearch_.get(), item);
      const uint64_t volumeStart = item.volumeStartSector * ntfsSearch_->BytesPerSector();
      int64_t lcn = 0;
      for (const DataRun& run : runs) {
        uint64_t offset = 0, length = 0;
        if (!CheckedAdd(lcn, run.lcnDelta, lcn) || lcn < 0) return ConditionOfFinding(ntfsSearch_.get(), item);
        if (run.sparse) continue;
        if (!CheckedMul<uint64_t>(static_cast<uint64_t>(lcn), item.clusterSize, offset) ||
            !CheckedAdd(offset, volumeStart, offset) ||
            !CheckedMul<uint64_t>(run.clusterCount, item.clusterSize, length))
          return ConditionOfFinding(ntfsSearch_.get(), item);
        stretches.push_back({offset, length});
      }
    }
    return ConditionOfStretches(allocation, item, stretches);
  }
  return ConditionOfFinding(EngineOfKind(item.sourceKind, true), item);
}

void CProfessionalRecovery::SetRecoverOptions(const RecoverOptions& options) {
  if (ntfsSearch_) ntfsSearch_->SetRecoverOptions(options);
  if (auto* fast = dynamic_cast<IRecoverOptions*>(fast_.get())) fast->SetRecoverOptions(options);
}

ScanReport CProfessionalRecovery::Report() const {
  ScanReport report = earlier_;
  report.Merge(report_);
  if (const auto* fast = dynamic_cast<const IScanReporting*>(fast_.get())) report.Merge(fast->Report());
  report.Merge(fatSearch_->Report());
  report.Merge(ntfsSearch_->Report());
  report.Merge(exfatSearch_->Report());
  report.Merge(carver_->Report());
  report.Merge(ext4Search_->Report());
  return report;
}

IFileRecoveryParse* CProfessionalRecovery::EngineOfKind(uint32_t sourceKind, bool includeCarver) {
  switch (sourceKind) {
    case kSourceFastNtfs:
    case kSourceFastFat:
    case kSourceFastExt4:
    case kSourceFastExfat: return fast_.get();
    case kSourceNtfsRecordSearch: return ntfsSearch_.get();
    case kSourceFatDirectorySearch: return fatSearch_.get();
    case kSourceExt4Search: return ext4Search_.get();
    case kSourceExfatDirectorySearch: return exfatSearch_.get();
    case kSourceSignature: return includeCarver ? carver_.get() : nullptr;
    default: return nullptr;
  }
}

int32_t CProfessionalRecovery::ReadFolder(const FoundItem* folder, uint32_t depth, std::vector<FoundItem>& out) {
  if (!folder && depth != 0) return kErrInvalidParameter;
  int32_t rc = 0;
  if (folder) {
    IFileRecoveryParse* engine = EngineOfKind(folder->sourceKind, false);
    if (engine) rc = engine->ReadFolder(folder, depth, out);
  } else {
    std::vector<IFileRecoveryParse*> engines = {fast_.get(), fatSearch_.get(), ntfsSearch_.get(), ext4Search_.get(),
                                                exfatSearch_.get(),
                                                carver_.get()};
    for (IFileRecoveryParse* engine : engines) {
      if (engine) engine->ReadFolder(nullptr, 0, out);
    }
  }
  HideSecondCopies(out);
  SortFolderListing(out);
  return rc;
}

void CProfessionalRecovery::HideSecondCopies(std::vector<FoundItem>& listing) {
  // Without a fast phase no file is met twice: the two searches read
  // different file systems.
  if (!fast_) return;
  FileIdentity id;
  const bool anyFile = std::any_of(listing.begin(), listing.end(),
                                   [&](const FoundItem& f) { return !f.isFolder && FileIdentityOf(f, id); });
  if (!anyFile) return;
  const uint64_t count = GetItemCount();
  if (!keptCopiesBuilt_ || keptCopiesCount_ != count) {
    const std::string pattern = PatternForGroups({FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo,
                                                  FileGroup::kDocument, FileGroup::kArchive, FileGroup::kOthers});
    std::vector<FoundItem> all;
    fast_->SearchItems(pattern, all);
    fatSearch_->SearchItems(pattern, all);
    ntfsSearch_->SearchItems(pattern, all);
    ext4Search_->SearchItems(pattern, all);
    exfatSearch_->SearchItems(pattern, all);
    keptCopies_.clear();
    DropFileSystemDuplicates(all, &keptCopies_);
    keptCopiesBuilt_ = true;
    keptCopiesCount_ = count;
  }
  if (keptCopies_.empty()) return;
  std::erase_if(listing, [&](const FoundItem& f) {
    if (f.isFolder || !FileIdentityOf(f, id)) return false;
    auto it = keptCopies_.find(id);
    if (it == keptCopies_.end()) return false;
    const FoundItem& kept = it->second;
    // Record fields are packed: compared through copies.
    const uint32_t keptKind = kept.sourceKind, kind = f.sourceKind;
    const uint32_t keptId = kept.itemId, itemId = f.itemId;
    return keptKind != kind || keptId != itemId;
  });
}

int32_t CProfessionalRecovery::CountFolderFiles(const FoundItem* folder, uint32_t depth, uint32_t& count) {
  count = 0;
  if (!folder && depth != 0) return kErrInvalidParameter;
  if (folder) {
    IFileRecoveryParse* engine = EngineOfKind(folder->sourceKind, false);
    return engine ? engine->CountFolderFiles(folder, depth, count) : 0;
  }
  for (IFileRecoveryParse* engine :
       std::vector<IFileRecoveryParse*>{fast_.get(), fatSearch_.get(), ntfsSearch_.get(), ext4Search_.get(),
                                        exfatSearch_.get(),
                                        carver_.get()}) {
    uint32_t c = 0;
    if (engine && engine->CountFolderFiles(nullptr, 0, c) == 0) count += c;
  }
  return 0;
}

uint64_t CProfessionalRecovery::GetItemCount() {
  uint64_t n = fatSearch_->GetItemCount() + ntfsSearch_->GetItemCount() + exfatSearch_->GetItemCount() +
               carver_->GetItemCount() + ext4Search_->GetItemCount();
  if (fast_) n += fast_->GetItemCount();
  return n;
}

int32_t CProfessionalRecovery::GetItemPath(const FoundItem* item, std::string& path) {
  path.clear();
  if (!item) return kErrInvalidParameter;
  IFileRecoveryParse* engine = EngineOfKind(item->sourceKind, false);
  return engine ? engine->GetItemPath(item, path) : 0;
}

int32_t CProfessionalRecovery::RecoverItem(const FoundItem* item, const std::filesystem::path& destination,
                                           uint32_t baseDepth) {
  if (!item) return kErrInvalidParameter;
  IFileRecoveryParse* engine = EngineOfKind(item->sourceKind, true);
  return engine ? engine->RecoverItem(item, destination, baseDepth) : 0;
}

int32_t CProfessionalRecovery::PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                           uint32_t& bufferSize, ShortCallback callback, void* context) {
  if (!item) return kErrInvalidParameter;
  IFileRecoveryParse* engine = EngineOfKind(item->sourceKind, true);
  return engine ? engine->PreviewItem(item, outPath, buffer, bufferSize, callback, context) : 0;
}

int32_t CProfessionalRecovery::SetSearchCallback(ShortCallback callback, void* context) {
  searchCallback_ = callback;
  searchContext_ = context;
  if (fast_) fast_->SetSearchCallback(callback, context);
  fatSearch_->SetSearchCallback(callback, context);
  ntfsSearch_->SetSearchCallback(callback, context);
  exfatSearch_->SetSearchCallback(callback, context);
  carver_->SetSearchCallback(callback, context);
  ext4Search_->SetSearchCallback(callback, context);
  return 0;
}

bool CProfessionalRecovery::FileSystemDataStart(const FoundItem& f, uint64_t& start) {
  start = 0;
  if (f.sourceKind == kSourceFastNtfs || f.sourceKind == kSourceNtfsRecordSearch)
    return ntfsSearch_->FirstDataSector(f, start);
  // ext4 findings keep their first data sector relative to the volume (none: inline or empty).
  if (f.sourceKind == kSourceFastExt4 || f.sourceKind == kSourceExt4Search) {
    start = f.volumeStartSector + f.dataStartSector;
    return f.dataStartSector != 0;
  }
  const bool exfat = f.sourceKind == kSourceFastExfat || f.sourceKind == kSourceExfatDirectorySearch;
  if (f.sourceKind != kSourceFastFat && f.sourceKind != kSourceFatDirectorySearch && !exfat) return false;
  const uint32_t spc = f.clusterSize / bytesPerSector_;
  // exFAT has no root area in front of cluster 2: a file without clusters has no start.
  if (exfat && f.objectId < 2) return false;
  if (f.objectId != 0) {
    start = f.volumeStartSector + static_cast<uint64_t>(spc) * (f.objectId - 2) + f.dataStartSector;
  } else {
    start = f.volumeStartSector + f.dataStartSector - 32;
  }
  return true;
}

bool CProfessionalRecovery::FileIdentityOf(const FoundItem& f, FileIdentity& id) {
  // One file met twice: by the fast phase through the live file system and
  // by a search of the sweep (the same MFT record, or a FAT entry of a
  // deleted folder whose own entry the search never placed). An NTFS file is
  // its record's sector; a FAT file its first data sector and size, when it
  // has clusters (empty files share cluster 0 and are told by nothing).
  // Fields of the packed record are copied out first: a reference to one
  // (the tuple's constructor takes them so) may be misaligned.
  const uint64_t size = f.size;
  const uint64_t entrySector = f.entrySector;
  if (f.sourceKind == kSourceFastNtfs || f.sourceKind == kSourceNtfsRecordSearch) {
    id = FileIdentity{0, entrySector, size};
    return true;
  }
  // An ext4 file: its first data sector (the search's copy is as long as its
  // extents, the fast phase's as its inode says: the size cannot tell them).
  if ((f.sourceKind == kSourceFastExt4 || f.sourceKind == kSourceExt4Search) && f.dataStartSector != 0) {
    id = FileIdentity{2, f.volumeStartSector + f.dataStartSector, 0};
    return true;
  }
  if ((f.sourceKind == kSourceFastFat || f.sourceKind == kSourceFatDirectorySearch) && f.objectId >= 2) {
    uint64_t start = 0;
    FileSystemDataStart(f, start);
    id = FileIdentity{1, start, size};
    return true;
  }
  if ((f.sourceKind == kSourceFastExfat || f.sourceKind == kSourceExfatDirectorySearch) && f.objectId >= 2) {
    uint64_t start = 0;
    FileSystemDataStart(f, start);
    id = FileIdentity{2, start, size};
    return true;
  }
  return false;
}

void CProfessionalRecovery::DropFileSystemDuplicates(std::vector<FoundItem>& files,
                                                     std::map<FileIdentity, FoundItem>* kept) {
  std::map<FileIdentity, size_t> seen;
  std::vector<FileIdentity> twice;
  std::vector<bool> drop(files.size(), false);
  // Lost folders in the path say less than the folders' real names; at a
  // tie the fast phase, which read the live tree, is kept.
  auto rank = [&](const FoundItem& f) {
    std::string path;
    IFileRecoveryParse* engine = EngineOfKind(f.sourceKind, false);
    if (engine) engine->GetItemPath(&f, path);
    size_t lost = 0;
    for (size_t at = path.find("LostFolder"); at != std::string::npos; at = path.find("LostFolder", at + 1)) ++lost;
    const bool fromSearch = f.sourceKind == kSourceNtfsRecordSearch || f.sourceKind == kSourceFatDirectorySearch ||
                            f.sourceKind == kSourceExt4Search || f.sourceKind == kSourceExfatDirectorySearch;
    return std::make_pair(lost, fromSearch);
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const FoundItem& f = files[i];
    FileIdentity id;
    if (f.isFolder || !FileIdentityOf(f, id)) continue;
    auto [it, fresh] = seen.emplace(id, i);
    if (fresh) continue;
    twice.push_back(id);
    const size_t keptAt = it->second;
    if (rank(f) < rank(files[keptAt])) {
      drop[keptAt] = true;
      it->second = i;
    } else {
      drop[i] = true;
    }
  }
  if (kept) {
    for (const FileIdentity& id : twice) (*kept)[id] = files[seen[id]];
  }
  size_t w = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!drop[i]) files[w++] = files[i];
  }
  files.resize(w);
}

int32_t CProfessionalRecovery::SearchItems(const std::string& pattern, std::vector<FoundItem>& out) {
  std::vector<FoundItem> fileSystemFound;
  if (fast_) fast_->SearchItems(pattern, fileSystemFound);
  fatSearch_->SearchItems(pattern, fileSystemFound);
  ntfsSearch_->SearchItems(pattern, fileSystemFound);
  ext4Search_->SearchItems(pattern, fileSystemFound);
  exfatSearch_->SearchItems(pattern, fileSystemFound);
  std::vector<FoundItem> carved;
  carver_->SearchItems(pattern, carved);

  // Data starts of the files the file-system searches found, with their
  // extensions; a later file with the same start replaces an earlier one.
  std::unordered_map<uint64_t, std::string> starts;
  starts.reserve(fileSystemFound.size());
  for (const FoundItem& f : fileSystemFound) {
    if (f.isFolder) continue;
    uint64_t start = 0;
    if (FileSystemDataStart(f, start)) starts[start] = platform::AsciiLower(NameExtension(f.Name()));
  }
  DropFileSystemDuplicates(fileSystemFound);
  out.insert(out.end(), fileSystemFound.begin(), fileSystemFound.end());
  for (const FoundItem& c : carved) {
    const uint64_t first = c.entrySector;  // a copy: record fields are packed
    auto it = starts.find(first);
    if (it != starts.end()) {
      std::string ext = platform::AsciiLower(NameExtension(c.Name()));
      if (ext == it->second || (it->second == "thm" && ext == "jpg")) continue;
    }
    out.push_back(c);
  }
  SortFolderListing(out);
  return 0;
}

}  // namespace nuvarin
