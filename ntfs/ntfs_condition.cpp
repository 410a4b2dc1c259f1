// How intact an NTFS finding is: the clusters its record's data runs name,
// looked up in the volume's allocation bitmap as it is now.
#include <algorithm>
#include <vector>

#include "ntfs/fast_ntfs_recovery.h"
#include "platform/error_codes.h"
#include "storage/byte_reader.h"
#include "storage/cluster_bitmap.h"

namespace nuvarin {

bool CFastNtfsRecovery::HaveBitmap() {
  // Loaded once on first use; a volume whose $Bitmap cannot be read is not
  // asked again for every finding.
  if (bitmapBytes_ == 0 && !bitmapTried_) {
    bitmapTried_ = true;
    // A bitmap that cannot be read leaves bitmapBytes_ at 0: answered below.
    (void)LoadAllocationBitmap();
  }
  return bitmapBytes_ != 0;
}

bool CFastNtfsRecovery::ClustersInUse(uint64_t offset, uint64_t length, uint64_t& inUse, uint64_t& total) {
  inUse = total = 0;
  const uint32_t bps = geometry_.bytesPerSector;
  const uint32_t spc = geometry_.sectorsPerCluster;
  if (!opened_ || length == 0 || bps == 0 || spc == 0) return false;
  if (!HaveBitmap()) return false;
  const uint64_t firstSector = offset / bps;
  uint64_t lastByte = 0;
  if (!CheckedAdd<uint64_t>(offset, length - 1, lastByte)) return false;
  const uint64_t lastSector = lastByte / bps;
  if (lastSector < geometry_.volumeStart) return false;
  const uint64_t bits = bitmapBytes_ * 8;
  const uint64_t first = (std::max(firstSector, geometry_.volumeStart) - geometry_.volumeStart) / spc;
  const uint64_t end = std::min(bits, (lastSector - geometry_.volumeStart) / spc + 1);
  if (first >= end) return false;
  total = end - first;
  inUse = CountSetBits(bitmap_.data(), first, end);
  return true;
}

FindingState CFastNtfsRecovery::ConditionOf(const FoundItem& item) {
  FindingState state;
  if (item.isFolder) return state;
  const bool contentAgrees = item.contentCheck != 0;
  const FindingCondition byContent = contentAgrees ? FindingCondition::kGood : FindingCondition::kDamaged;
  if (!opened_) {
    if (!contentAgrees) state.condition = FindingCondition::kDamaged;
    return state;
  }
  const NtfsDataLookup lookup = DataLookup();
  std::vector<uint8_t> resident;
  if (lookup.residentData(item.entrySector, resident) == kOk) {
    // The data lives in the record itself: no cluster to lose.
    state.condition = byContent;
    return state;
  }
  // The form of the data: encrypted files and forms not read back are
  // named as such; a file compressed by the overlay keeps its clusters in
  // its compressed stream; a cluster map lost with reused records is damage.
  NtfsFileData described;
  const bool haveForm = lookup.fileData(item.entrySector, described) == kOk;
  if (haveForm && described.form == NtfsDataForm::kEncrypted) {
    state.condition = FindingCondition::kEncrypted;
    return state;
  }
  if (haveForm && described.form == NtfsDataForm::kUnsupported) {
    state.condition = FindingCondition::kUnsupported;
    return state;
  }
  std::vector<DataRun> runs;
  if (haveForm && described.form == NtfsDataForm::kWof) {
    if (!described.haveWofStream || described.wof.resident) {
      state.condition = described.haveWofStream ? byContent : FindingCondition::kDamaged;
      return state;
    }
    runs = described.wof.runs;
  } else if (haveForm && described.incomplete != 0) {
    state.condition = FindingCondition::kDamaged;
    return state;
  }
  if (item.size == 0 || (runs.empty() && lookup.dataRuns(item.entrySector, runs) != kOk)) {
    state.condition = item.size == 0 ? byContent : (contentAgrees ? FindingCondition::kUnknown : byContent);
    return state;
  }
  if (!HaveBitmap()) {
    if (!contentAgrees) state.condition = FindingCondition::kDamaged;
    return state;
  }
  const uint64_t bits = bitmapBytes_ * 8;
  uint64_t total = 0;
  uint64_t inUse = 0;
  int64_t lcn = 0;
  for (const DataRun& run : runs) {
    if (!CheckedAdd(lcn, run.lcnDelta, lcn)) break;
    if (run.sparse) continue;
    total += run.clusterCount;
    if (lcn < 0) continue;
    // Clusters past the bitmap's end cannot belong to a live file.
    const uint64_t first = static_cast<uint64_t>(lcn);
    if (first >= bits) continue;
    inUse += CountSetBits(bitmap_.data(), first, std::min<uint64_t>(bits, first + run.clusterCount));
  }
  if (inUse > 0) {
    state.condition = FindingCondition::kOverwritten;
    state.overwrittenPercent = std::max<uint32_t>(1, SharePercent(inUse, total));
  } else {
    state.condition = total == 0 && contentAgrees ? FindingCondition::kUnknown : byContent;
  }
  return state;
}

}  // namespace nuvarin
