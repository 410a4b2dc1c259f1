/*
 * Finds a logged finding's entry set again on the source. FindEntrySetAgain reads the File entry's
 * sector plus room for the longest set, and goes on into the directory's next cluster when the
 * read stops at a cluster end. It tries each File or deleted-File entry that starts in that
 * sector, returning the first whose set SetMatchesItem accepts.
 */
#include "exfat/set_lookup.h"

#include <algorithm>
#include <vector>

#include "exfat/volume_io.h"
#include "platform/error_codes.h"

namespace nuvarin {

bool SetMatchesItem(const ExfatEntrySet& set, const FoundItem& item) {
  if (set.firstCluster != item.objectId) return false;
  if ((item.isFolder != 0) != set.IsDirectory()) return false;
  // Folders skip the length test; files must match it exactly.
  if (!item.isFolder && set.dataLength != item.size) return false;
  // The record holds the name cut to its field.
  FoundItem probe{};
  probe.SetName(set.NameUtf8());
  return probe.Name() == item.Name();
}

std::optional<ExfatEntrySet> FindEntrySetAgain(const SectorDevice& device, const ExfatGeometry& geometry,
                                               const FoundItem& item, const NextDirectoryCluster& next) {
  const uint32_t bps = device.bytesPerSector;
  if (!geometry.valid || bps == 0) return std::nullopt;
  uint64_t start = 0;
  if (!CheckedMul<uint64_t>(item.entrySector, bps, start)) return std::nullopt;
  const uint64_t heap = geometry.HeapByteOffset();
  const uint64_t source = SourceBytes(device);
  // The set must start inside the heap and inside the source.
  if (start < heap || start >= source) return std::nullopt;
  // The sector, and as much after it as the longest set can take.
  const size_t wanted = bps + kExfatMaxSetBytes;
  std::vector<uint8_t> bytes(wanted, 0);
  // Example: with the heap at byte 1048576, 32768-byte clusters and start at heap plus 70000, the
  // cluster is 2 + 2 = 4.
  const uint64_t cluster = (start - heap) / geometry.clusterBytes + kExfatFirstCluster;
  if (!geometry.IsHeapCluster(cluster)) return std::nullopt;
  const uint64_t clusterEnd = geometry.ClusterByteOffset(cluster + 1);
  const size_t head = static_cast<size_t>(std::min<uint64_t>({wanted, clusterEnd - start, source - start}));
  if (ReadSourceBytes(device, start, head, bytes.data(), nullptr).result != kOk) return std::nullopt;
  // Only a read cut short by the cluster's end continues; one cut by the source's end does not.
  if (head < wanted && start + head == clusterEnd) {
    // A set that runs over the end of its cluster goes on in the directory's
    // next cluster.
    uint64_t following = next ? next(static_cast<uint32_t>(cluster)) : 0;
    if (!geometry.IsHeapCluster(following)) following = cluster + 1;
    if (geometry.IsHeapCluster(following)) {
      const uint64_t at = geometry.ClusterByteOffset(following);
      const size_t tail = static_cast<size_t>(std::min<uint64_t>(wanted - head, at < source ? source - at : 0));
      // A failed tail read leaves zeros in the buffer, so a set that needs those bytes fails to
      // decode.
      if (tail > 0) (void)ReadSourceBytes(device, at, tail, bytes.data() + head, nullptr);
    }
  }
  const ByteReader all(bytes.data(), bytes.size());
  for (size_t at = 0; at < bps; at += kExfatEntrySize) {
    const uint8_t type = all.u8(at);
    if (type != kExfatTypeFile && type != kExfatDeletedFile) continue;
    ExfatEntrySet set;
    if (DecodeEntrySet(all.from(at), set) == SetDecode::kSet && SetMatchesItem(set, item)) return set;
  }
  return std::nullopt;
}

}  // namespace nuvarin
