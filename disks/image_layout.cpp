/*
 * Lists the volumes and gaps of a whole-disk image file. It first checks whether the image's first
 * bytes hold a file system. If they do, the image is one volume and no records are made. Otherwise
 * the partition table is read and its usable entries go to TableVolumes. Gap records are then
 * added, and the list is sorted by first sector and numbered.
 */
#include "disks/image_layout.h"

#include <algorithm>
#include <map>
#include <vector>

#include "disks/disk_map.h"
#include "disks/gpt_header.h"
#include "disks/partition_table.h"
#include "platform/disk_table.h"
#include "platform/error_codes.h"
#include "storage/sector_device.h"

namespace fs = std::filesystem;

namespace nuvarin {

// Matches on `letter`, because after numbering that field holds the record's position.
const PartitionRecord* ImageLayout::Record(uint32_t number) const {
  for (const auto& r : records) {
    if (r.letter == number) return &r;
  }
  return nullptr;
}

int32_t ReadImageLayout(const fs::path& image, ImageLayout& out, VolumeFreeSpaceReader freeSpace) {
  // Reset first, so a failed read leaves no fields from an earlier image.
  out = ImageLayout{};
  out.image = image;
  SectorDevice device;
  int32_t rc = OpenImageFile(image, device);
  if (rc != kOk) return rc;
  rc = GetImageFileSize(image, out.bytes);
  if (rc != kOk) return rc;
  out.sectors = device.sectorCount;

  const uint64_t probeSectors = kProbeBytes / 512;
  // An image shorter than the probe is not classified: startClass stays kOther and the table is
  // read.
  if (out.sectors >= probeSectors) {
    std::vector<uint8_t> probe(kProbeBytes);
    uint64_t got = 0;
    if (ReadSectors(probeSectors, device, probe.data(), 0, 512, got) == kOk)
      out.startClass = ClassifyArea(probe.data(), probe.size());
  }
  // Closed before the table is read, because ReadSourceTable opens the image by its path.
  device.Close();
  // A volume image: the file system starts at the first sector, whatever a
  // partition prober might make of its boot sector.
  if (out.startClass != AreaClass::kOther) return kOk;

  std::vector<platform::TableEntry> table;
  rc = ReadSourceTable(image, out.sectors * 512, out.tableType, table, out.notes);
  if (rc != kOk) return rc;

  std::vector<TableArea> areas;
  for (const auto& e : table) {
    if (e.extended) continue;  // the container of the logical partitions
    // The table's MBR type byte when it has one, else the GPT GUID mapped to a byte, else 0.
    uint8_t type = e.typeByte != 0 ? e.typeByte : (e.typeGuid.empty() ? 0 : GptTypeByte(e.typeGuid));
    areas.push_back({e.number, e.start, e.size, type, {}, 0});
  }
  TableSource source;
  source.path = image;
  source.bytes = out.sectors * 512;
  source.sectorSize = 512;
  // -1 marks an image; the same key is used for numbering below.
  source.diskNumber = -1;
  source.imagePath = image;
  source.freeSpace = freeSpace;
  std::vector<PartitionRecord> records = TableVolumes(source, areas, out.notes);
  if (records.empty()) return kOk;

  AddGapRecords(records, -1, out.sectors, 512);
  for (auto& r : records) r.imagePath = image.string();
  std::stable_sort(records.begin(), records.end(), [](const PartitionRecord& a, const PartitionRecord& b) {
    return a.firstSector < b.firstSector;
  });
  std::map<int32_t, std::vector<PartitionRecord>> numbered{{-1, std::move(records)}};
  NumberRecords(numbered);
  out.records = std::move(numbered[-1]);
  return kOk;
}

}  // namespace nuvarin
