// The partitions and unallocated gaps inside a whole-disk image file, listed
// as the disk list lists a disk's, so that each can be scanned on its own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disks/partition_record.h"
#include "disks/partition_table.h"
#include "storage/boot_probes.h"

namespace nuvarin {

struct ImageLayout {
  std::filesystem::path image;
  uint64_t bytes = 0;
  uint64_t sectors = 0;                   // whole 512-byte sectors of the file
  AreaClass startClass = AreaClass::kOther;  // what the first 16 KiB hold
  std::string tableType;                  // "dos", "gpt", ... ; empty without a table
  // Volumes and gaps by first sector, numbered 1, 2, ... in that order (the
  // number is the record's letter). Empty when the image is no partitioned
  // disk: a file system on the whole image, or no table with entries.
  std::vector<PartitionRecord> records;
  std::vector<std::string> notes;         // table entries left out, in words

  bool HasPartitions() const { return !records.empty(); }
  // The record numbered `number`, or null.
  const PartitionRecord* Record(uint32_t number) const;
};

// Reads the image's size, its start and its partition table. An image that
// starts with an NTFS, FAT or ext boot area holds that file system itself and
// lists no partitions. Reads stay inside the file whatever the table says.
// Returns 0, or the error of opening the image. With `freeSpace`, the used
// and free space of each volume is read.
int32_t ReadImageLayout(const std::filesystem::path& image, ImageLayout& out,
                        VolumeFreeSpaceReader freeSpace = nullptr);

}  // namespace nuvarin
