// The primary GPT of a source that ends before the disk the table describes:
// an image copied only in part, or a disk image restored onto a smaller disk.
// libblkid refuses such a table (its last usable sector lies past the end)
// and sees only the protective MBR; the header and entries themselves are
// intact and checked by their CRC-32s.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/disk_table.h"

namespace nuvarin {

// Reads the GPT header at sector 1 and its entry array from `source` (512-
// byte sectors, `sourceSectors` of them). True when both are sound; then
// `entries` holds the used entries (numbers from 1 in array order, 512-byte
// units) and `describedSectors` the disk length the header describes (its
// backup header's sector + 1).
bool ReadGptBeyondEnd(const std::filesystem::path& source, uint64_t sourceSectors,
                      std::vector<platform::TableEntry>& entries, uint64_t& describedSectors);

// The partition table of a disk or image: libblkid's reading, and where it
// finds no entries, a sound primary GPT read as above (with a note when the
// source is shorter than the disk the table describes).
int32_t ReadSourceTable(const std::filesystem::path& source, uint64_t sourceBytes, std::string& tableType,
                        std::vector<platform::TableEntry>& entries, std::vector<std::string>& notes);

}  // namespace nuvarin
