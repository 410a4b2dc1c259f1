/*
 * Reads an exFAT finding's data back from the source device for recovery to a file or for a
 * preview. ExfatDataReader walks the finding's cluster plan run by run up to the valid data
 * length, then hands out zeros up to the file length but no further than the plan's clusters
 * reach. RecoverExfatFileData and PreviewExfatData each build a reader and pull pieces sized in
 * whole clusters, pushing them into a recovered-file writer or a preview writer.
 */
#include "exfat/exfat_extraction.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "exfat/volume_io.h"
#include "platform/error_codes.h"
#include "storage/preview_output.h"
#include "storage/recovered_output.h"

namespace nuvarin {
namespace {

constexpr size_t kRecoverPieceBytes = 1024 * 1024;
constexpr size_t kPreviewPieceBytes = 65536;

// Rounds `preferred` down to whole clusters, but never below one cluster, so ReadNext's capacity
// check always passes: 4096-byte clusters and 1 MiB give 256 clusters (1048576 bytes); 4 MiB
// clusters and 64 KiB give 0, raised to 1 cluster (4 MiB).
size_t PieceCapacity(uint32_t clusterBytes, size_t preferred) {
  const size_t clusters = std::max<size_t>(1, preferred / clusterBytes);
  return clusters * clusterBytes;
}

}  // namespace

// The valid length is clamped to the size, so the cluster-reading phase never passes the end of
// the file.
ExfatDataReader::ExfatDataReader(const SectorDevice& device, const ExfatGeometry& geometry, const ClusterPlan& plan,
                                 uint64_t size, uint64_t validSize)
    : device_(device), geometry_(geometry), plan_(plan), size_(size), validSize_(std::min(validSize, size)) {}

int32_t ExfatDataReader::ReadNext(uint8_t* buffer, size_t capacity, size_t& got) {
  got = 0;
  // Setting `got` to 0 first makes every early return report no bytes.
  if (done_ >= size_) return kOk;
  const uint32_t cluster = geometry_.clusterBytes;
  // Data is read in whole clusters, so one cluster must fit in the buffer.
  if (cluster == 0 || capacity < cluster) return kErrInvalidParameter;
  if (done_ >= validSize_) {
    // Reserved but never written: zeros, without reading; but only as far as
    // the clusters the file has in the heap reach. A length that claims more
    // (a damaged or hostile entry) ends the file there instead of making
    // gigabytes of zeros out of nothing.
    const uint64_t allocated = plan_.clusters * cluster;
    // With 4096-byte clusters, a plan of 4 clusters, size 20000 and valid size 10000, zeros run
    // from 10000 to 16384; the next call returns here with `got` 0, leaving the file short.
    if (done_ >= allocated) return kOk;
    got = static_cast<size_t>(std::min<uint64_t>({capacity, size_ - done_, allocated - done_}));
    std::memset(buffer, 0, got);
    done_ += got;
    return kOk;
  }
  // Skips runs already used up, including any run with a count of 0.
  while (run_ < plan_.runs.size() && inRun_ >= plan_.runs[run_].count) {
    ++run_;
    inRun_ = 0;
  }
  // The plan has no clusters left before the valid length was reached, so `got` stays 0.
  if (run_ >= plan_.runs.size()) return kOk;
  const ClusterRun& r = plan_.runs[run_];
  // Clusters still needed, rounded up: valid size 10000, done 0 and 4096-byte clusters give 3.
  const uint64_t wanted = (validSize_ - done_ + cluster - 1) / cluster;
  const uint64_t clusters = std::min<uint64_t>({r.count - inRun_, capacity / cluster, wanted});
  const size_t bytes = static_cast<size_t>(clusters * cluster);
  const uint64_t offset = geometry_.ClusterByteOffset(uint64_t{r.first} + inRun_);
  ByteRead read = ReadSourceBytes(device_, offset, bytes, buffer, nullptr);
  // An invalid parameter passes through unchanged; every other failed read becomes a read fault.
  if (read.result == kErrInvalidParameter) return kErrInvalidParameter;
  if (read.result != kOk) return kErrReadFault;
  inRun_ += clusters;
  // The last cluster is read whole, but only the bytes below the valid length count: 3 clusters
  // give 12288 bytes, of which 10000 are returned.
  got = static_cast<size_t>(std::min<uint64_t>(bytes, validSize_ - done_));
  done_ += got;
  return kOk;
}

int32_t RecoverExfatFileData(const SectorDevice& device, const ExfatGeometry& geometry, const ClusterPlan& plan,
                             const FoundItem& item, uint64_t validSize, const std::filesystem::path& path,
                             FileCallback callback, void* context) {
  RecoveredFileWriter writer(callback, context, path, item.size);
  int32_t rc = writer.Open();
  if (rc != kOk) return rc;
  // An empty file needs no geometry or buffer.
  if (item.size == 0) return writer.Finish();
  if (!geometry.valid || geometry.clusterBytes == 0) return writer.Fail(kErrInvalidParameter);
  const size_t capacity = PieceCapacity(geometry.clusterBytes, kRecoverPieceBytes);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[capacity]);
  if (!buffer) return writer.Fail(kErrNotEnoughMemory);
  ExfatDataReader reader(device, geometry, plan, item.size, validSize);
  while (reader.Remaining() > 0) {
    size_t got = 0;
    rc = reader.ReadNext(buffer.get(), capacity, got);
    if (rc != kOk) return writer.Fail(rc);
    // The reader returns OK with `got` 0 when the plan runs out, so the loop stops here.
    if (got == 0) break;  // no cluster left to take the rest from
    rc = writer.Write(buffer.get(), got);
    if (rc != kOk) return rc;
  }
  // The loop can stop before item.size bytes are written; kErrReadFault is the code handed to
  // Finish.
  return writer.Finish(kErrReadFault);
}

int32_t PreviewExfatData(const SectorDevice& device, const ExfatGeometry& geometry, const ClusterPlan& plan,
                         const FoundItem& item, uint64_t validSize, std::filesystem::path& outPath, uint8_t* buffer,
                         uint32_t& bufferSize, ShortCallback callback, void* context) {
  PreviewWriter writer(item.Name(), item.size, buffer, bufferSize, callback, context);
  int32_t result = writer.Open(outPath);
  if (result != kOk) return result;
  // Geometry is checked only when the writer is not already complete after Open, because only then
  // must data be read.
  if (!writer.Complete() && (!geometry.valid || geometry.clusterBytes == 0)) result = kErrInvalidParameter;
  if (result == kOk && !writer.Complete()) {
    ExfatDataReader reader(device, geometry, plan, item.size, validSize);
    result = FillPreview(writer, PieceCapacity(geometry.clusterBytes, kPreviewPieceBytes),
                         [&](uint8_t* to, size_t n, size_t& got) { return reader.ReadNext(to, n, got); });
  }
  // Finish is called on every path after a successful Open, with whatever result was reached.
  return writer.Finish(result, outPath);
}

}  // namespace nuvarin
