/*
 * Opens an exFAT volume by reading its boot region, binding the FAT table to it and scanning the
 * first clusters of the root directory for the allocation bitmap, up-case table and label entries.
 * Open must run before the other members; Close resets everything, and Open calls it first. The
 * bitmap and the up-case table are loaded lazily, each behind a tried flag, so that a failing load
 * is attempted once only. ReadExfatSpace opens a temporary volume without a report and counts the
 * bitmap's in-use clusters to give total and free bytes.
 */
#include "exfat/exfat_volume.h"

#include <algorithm>
#include <vector>

#include "exfat/directory_walk.h"
#include "exfat/volume_io.h"
#include "platform/error_codes.h"

namespace nuvarin {

bool ExfatVolume::Open(const SectorDevice* device, uint64_t volumeOffset, uint64_t areaBytes, ScanReport* report) {
  Close();
  if (device == nullptr) return false;
  device_ = device;
  report_ = report;
  // A failed boot region leaves the geometry invalid, so IsOpen reports false.
  if (!ReadExfatBootRegion(*device, volumeOffset, areaBytes, geometry_, report)) {
    geometry_ = ExfatGeometry();
    return false;
  }
  table_.SetReport(report);
  table_.Attach(device, geometry_);
  // Root entries are read after Attach because the root's cluster chain is followed through the
  // FAT.
  ReadRootEntries();
  return true;
}

void ExfatVolume::Close() {
  table_.Release();
  geometry_ = ExfatGeometry();
  bitmapEntry_.reset();
  upcaseEntry_.reset();
  label_.clear();
  bitmap_.Clear();
  bitmapTried_ = false;
  upcase_ = UpcaseTable();
  upcaseTried_ = false;
}

uint64_t ExfatVolume::MaxDirectoryClusters() const {
  if (!geometry_.valid) return 0;
  // 256 MiB over 32 KiB clusters gives 8192 clusters, capped by the heap's cluster count and never
  // below 1.
  return std::max<uint64_t>(1, std::min<uint64_t>(kMaxDirectoryBytes / geometry_.clusterBytes, geometry_.clusterCount));
}

ClusterPlan ExfatVolume::PlanRoot() { return PlanChain(geometry_, table_, geometry_.rootCluster, MaxDirectoryClusters()); }

ClusterPlan ExfatVolume::PlanObject(uint32_t first, uint64_t bytes, bool noFatChain, bool deleted) {
  // The bitmap is used, and so loaded, only for deleted objects.
  return PlanObjectClusters(geometry_, &table_, deleted ? Bitmap() : nullptr, first, bytes, noFatChain, deleted);
}

void ExfatVolume::ReadRootEntries() {
  ClusterPlan root = PlanChain(geometry_, table_, geometry_.rootCluster,
                               std::min<uint64_t>(kRootEntryClusters, MaxDirectoryClusters()));
  std::vector<uint8_t> buffer(geometry_.clusterBytes);
  DirectoryWalk walk;
  for (const ClusterRun& run : root.runs) {
    // Clusters are fed one at a time until the walk reports its end.
    for (uint32_t k = 0; k < run.count && !walk.Ended(); ++k) {
      const uint64_t offset = geometry_.ClusterByteOffset(uint64_t{run.first} + k);
      ByteRead read = ReadSourceBytes(*device_, offset, buffer.size(), buffer.data(), report_);
      // Only an invalid parameter stops the scan; other read results are still fed to the walk.
      if (read.result == kErrInvalidParameter) return;
      walk.Feed(buffer.data(), buffer.size(), offset);
      for (WalkedEntry e; walk.Next(e);) {
        const ByteReader raw(e.raw, sizeof(e.raw));
        // Only the first entry of each kind is kept.
        if (e.kind == WalkedEntry::Kind::kBitmap && !bitmapEntry_) {
          // The first bitmap belongs to the first FAT; TexFAT's second one is not used.
          ExfatBitmapEntry entry;
          if (DecodeBitmapEntry(raw, entry) && (entry.flags & 1) == 0) bitmapEntry_ = entry;
        } else if (e.kind == WalkedEntry::Kind::kUpcase && !upcaseEntry_) {
          ExfatUpcaseEntry entry;
          if (DecodeUpcaseEntry(raw, entry)) upcaseEntry_ = entry;
        } else if (e.kind == WalkedEntry::Kind::kLabel && label_.empty()) {
          label_ = DecodeLabelEntry(raw);
        }
      }
      // Once the bitmap and up-case entries are both found the scan stops, so a label lying after
      // them is not seen.
      if (bitmapEntry_ && upcaseEntry_) return;
    }
  }
}

const ExfatBitmap* ExfatVolume::Bitmap() {
  if (!bitmapTried_) {
    // The flag is set before loading, so a failed load is not retried; later calls return nullptr.
    bitmapTried_ = true;
    if (geometry_.valid && bitmapEntry_) (void)bitmap_.Load(*device_, table_, *bitmapEntry_, report_);
  }
  return bitmap_.Loaded() ? &bitmap_ : nullptr;
}

const UpcaseTable& ExfatVolume::Upcase() {
  if (upcaseTried_ || !geometry_.valid || !upcaseEntry_) return upcase_;
  upcaseTried_ = true;
  // A data length of 0 leaves the fallback table in place.
  const uint64_t length = std::min<uint64_t>(upcaseEntry_->dataLength, UpcaseTable::kMaxTableBytes);
  if (length == 0) return upcase_;
  ClusterPlan plan = PlanObjectClusters(geometry_, &table_, nullptr, upcaseEntry_->firstCluster, length, false, false);
  // The buffer holds whole clusters, and the runs are read into it back to back.
  std::vector<uint8_t> data(static_cast<size_t>(plan.clusters * geometry_.clusterBytes));
  size_t done = 0;
  for (const ClusterRun& r : plan.runs) {
    const size_t bytes = static_cast<size_t>(uint64_t{r.count} * geometry_.clusterBytes);
    ByteRead read = ReadSourceBytes(*device_, geometry_.ClusterByteOffset(r.first), bytes, data.data() + done, report_);
    if (read.result != kOk) return upcase_;
    done += bytes;
  }
  // The checksum covers only the table's length, not the cluster padding: a 5836-byte table in two
  // 4096-byte clusters is checked over 5836 bytes.
  const size_t used = static_cast<size_t>(std::min<uint64_t>(length, done));
  // A table whose checksum fails is not the volume's: the fallback stays.
  if (UpcaseTable::Checksum(data.data(), used) == upcaseEntry_->tableChecksum) upcase_.Load(data.data(), used);
  return upcase_;
}

int32_t ReadExfatSpace(const SectorDevice& device, uint64_t volumeOffset, uint64_t areaBytes, uint64_t& totalBytes,
                       uint64_t& freeBytes) {
  totalBytes = freeBytes = 0;
  ExfatVolume volume;
  if (!volume.Open(&device, volumeOffset, areaBytes, nullptr)) return kErrInvalidParameter;
  const ExfatBitmap* bitmap = volume.Bitmap();
  if (bitmap == nullptr) return kErrInvalidParameter;
  const ExfatGeometry& g = volume.Geometry();
  const uint64_t clusters = g.clusterCount;
  // Counts the heap's clusters, from the first heap cluster number up to, but not including, that
  // number plus the cluster count.
  const uint64_t used = bitmap->CountInUse(kExfatFirstCluster, clusters + kExfatFirstCluster);
  totalBytes = clusters * g.clusterBytes;
  // For example, 1000 clusters of 4096 bytes with 250 in use give 4096000 bytes in total and
  // 3072000 free.
  freeBytes = (clusters - used) * g.clusterBytes;
  return kOk;
}

}  // namespace nuvarin
