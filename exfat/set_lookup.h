// Finding the entry set of a logged finding again on the source, when it is
// recovered, previewed or judged: the record keeps the sector of its File
// entry, its first cluster, size and name; the set adds what the record has
// no room for (whether it has a FAT chain, its valid data length, whether its
// checksum holds).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "exfat/boot_region.h"
#include "exfat/entry_set.h"
#include "storage/found_item.h"
#include "storage/sector_device.h"

namespace nuvarin {

// What a finding's data needs beyond its record.
struct ExfatSetFacts {
  bool noFatChain = false;
  bool deleted = true;
  bool checksumHolds = true;
  uint64_t validDataLength = 0;
};

inline ExfatSetFacts FactsOf(const ExfatEntrySet& set) {
  return ExfatSetFacts{set.NoFatChain(), set.deleted, set.checksumHolds, set.validDataLength};
}

// Whether `set` is the one `item` was written from.
bool SetMatchesItem(const ExfatEntrySet& set, const FoundItem& item);

// The directory's next cluster after `cluster` (where a set that runs over
// the cluster's end goes on); 0 when not known (the following cluster is
// taken then).
using NextDirectoryCluster = std::function<uint32_t(uint32_t cluster)>;

// Reads the sector `item.entrySector` of the source and what follows it in
// the directory, and decodes the set of `item` there. `geometry` places the
// clusters (a volume's, or a layout the deep scan inferred). Nothing when the
// set is not there any more.
std::optional<ExfatEntrySet> FindEntrySetAgain(const SectorDevice& device, const ExfatGeometry& geometry,
                                               const FoundItem& item, const NextDirectoryCluster& next);

}  // namespace nuvarin
