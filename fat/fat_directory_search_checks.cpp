// What the FAT directory search reads of a file's or folder's first cluster:
// the high word of a deleted FAT32 entry's first cluster (cleared on
// deletion, searched for), and the content check of a file's first sector
// against its extension.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fat/entry_walk.h"
#include "fat/fat_directory_search.h"
#include "platform/text.h"
#include "signature/catalogue.h"
#include "storage/byte_reader.h"

namespace nuvarin {
namespace {

constexpr uint32_t kMaxHighWord = 256;

// Whether the signature catalogue has a test for the extension; for any other
// the content check agrees without reading the file's first sector.
bool HasSignatureTest(std::string_view ext) {
  static const std::set<std::string, std::less<>> known = [] {
    std::set<std::string, std::less<>> names;
    for (const CatalogueRow& row : CatalogueRows()) {
      if (row.extension != nullptr) names.insert(platform::AsciiLower(row.extension));
    }
    return names;
  }();
  return known.find(platform::AsciiLower(ext)) != known.end();
}

}  // namespace

// The first of the clusters low, 0x10000 | low, 0x20000 | low, ... (up to
// kMaxHighWord high words, inside the area) whose first sector `fits`; `low`
// when none does.
template <class Fits>
uint32_t CProfessionalFatRecovery::SearchHighWord(int layout, uint32_t low, Fits&& fits) const {
  std::vector<uint8_t> sector(bytesPerSector_);
  for (uint32_t high = 0; high <= kMaxHighWord; ++high) {
    const uint32_t cluster = (high << 16) | low;
    uint64_t start;
    if (!ClusterStart(layout, cluster, start) || !InArea(start)) break;
    if (!ReadScanSector(start, sector.data())) break;
    if (fits(sector.data(), start)) return cluster;
  }
  return low;
}

uint32_t CProfessionalFatRecovery::SearchFolderHighWord(int layout, uint32_t low) const {
  return SearchHighWord(layout, low, [this](const uint8_t* sector, uint64_t) {
    return StartsWithDotPair(sector, bytesPerSector_);
  });
}

uint32_t CProfessionalFatRecovery::SearchFileHighWord(int layout, const std::string& name,
                                                      uint32_t low) const {
  std::string_view ext = NameExtension(name);
  if (ext.empty() || !HasSignatureTest(ext)) return low;
  return SearchHighWord(layout, low, [&](const uint8_t* sector, uint64_t start) {
    return MatchesExtension(sector, bytesPerSector_, ext, device_, bytesPerSector_, start) == 1;
  });
}

uint32_t CProfessionalFatRecovery::ContentCheck(const FoundItem& record) const {
  std::string_view ext = NameExtension(record.Name());
  if (ext.empty() || !HasSignatureTest(ext) || record.objectId < 2 || record.clusterSize == 0) return 1;
  uint64_t spc = record.clusterSize / bytesPerSector_;
  uint64_t offset, sector;
  if (!CheckedMul<uint64_t>(record.objectId - 2, spc, offset) ||
      !CheckedAdd<uint64_t>(record.volumeStartSector + record.dataStartSector, offset, sector))
    return 1;
  std::vector<uint8_t> buffer(bytesPerSector_);
  if (!ReadScanSector(sector, buffer.data())) return 1;
  return MatchesExtension(buffer.data(), buffer.size(), ext, device_, bytesPerSector_, sector) == 0 ? 0 : 1;
}

}  // namespace nuvarin
