// Sector devices: a whole disk, an image file or bytes held in memory, opened
// read-only, read by absolute sector number in pieces of at most 64 KiB.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"

namespace nuvarin {

constexpr size_t kReadPieceBytes = 65536;

// The bytes of a source held in memory, and the sector ranges whose reads fail
// (first sector, count), as a bad sector of a real disk would.
struct MemorySource {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint64_t, uint64_t>> unreadable;
};

struct SectorDevice {
  platform::FileHandle handle = platform::kInvalidHandle;
  std::shared_ptr<MemorySource> memory;  // set instead of the handle for a source in memory
  uint64_t sectorCount = 0;  // addressable sectors of the whole source
  uint32_t bytesPerSector = 512;  // logical sector size of the source (512 for images)

  SectorDevice() = default;
  SectorDevice(const SectorDevice&) = delete;
  SectorDevice& operator=(const SectorDevice&) = delete;
  SectorDevice(SectorDevice&& other) noexcept { *this = std::move(other); }
  SectorDevice& operator=(SectorDevice&& other) noexcept;
  ~SectorDevice() { Close(); }

  bool IsOpen() const { return handle != platform::kInvalidHandle || memory != nullptr; }
  void Close();
};

// Areas inside image files (the partitions and gaps of a whole-disk image)
// open through the same disk-area path as the areas of a disk: the image gets
// a source number of its own, above every disk number, and OpenPhysicalDrive
// opens that number as the file. Numbers hold for the life of the process.
constexpr uint32_t kFirstImageSource = 0x10000;
constexpr uint32_t kMaxImageSources = 4096;
// The source number of `image` (the same file always gets the same number);
// UINT32_MAX when the table of numbers is full.
uint32_t ImageSourceNumber(const std::filesystem::path& image);
// The image file behind a source number; false for disk numbers and numbers
// never handed out.
bool ImageSourcePath(uint32_t number, std::filesystem::path& image);

// Opens disk `diskIndex` of the disk table (or the image file of an image
// source number). sectorCount = length / sector size.
int32_t OpenPhysicalDrive(uint32_t diskIndex, SectorDevice& device);
// Opens a block device by path (a partition or whole disk given by name).
int32_t OpenBlockDevice(const std::filesystem::path& path, SectorDevice& device);
// Opens an image file; sectorCount = size / 512, a shorter tail is not addressable.
int32_t OpenImageFile(const std::filesystem::path& path, SectorDevice& device);
// Opens bytes held in memory as a source of `bytesPerSector`-byte sectors (a
// power of two from 512 to 65,536); a shorter tail is not addressable. Tests and
// fuzzing use it instead of image files.
int32_t OpenMemoryImage(std::vector<uint8_t> bytes, uint32_t bytesPerSector, SectorDevice& device);
// Makes reads of a memory source fail wherever a read piece touches one of the
// sector ranges (first, count); an empty list removes the faults.
void SetMemoryReadFaults(SectorDevice& device, std::vector<std::pair<uint64_t, uint64_t>> sectorRanges);

// Reads `count` sectors from `startSector`. 87 (nothing read) when the run
// ends past sectorCount; 30 when a read fails or returns nothing, with the
// whole sectors that arrived counted in sectorsRead.
int32_t ReadSectors(uint64_t count, const SectorDevice& device, void* buffer, uint64_t startSector,
                    uint32_t bytesPerSector, uint64_t& sectorsRead);
// Reads `byteCount` bytes from the handle's position in 64 KiB pieces.
int32_t ReadBytes(uint64_t byteCount, platform::FileHandle handle, void* buffer, uint64_t& bytesRead);

// Flushes what the system caches for the partition of disk `diskIndex` that
// starts at `startSector`, so that raw reads see it. Failures are ignored.
void FlushVolume(uint32_t diskIndex, uint64_t startSector);

// One-shot device queries.
int32_t GetImageFileSize(const std::filesystem::path& path, uint64_t& bytes);
int32_t GetDiskLength(uint32_t diskIndex, uint64_t& bytes);
bool IsRemovableDisk(uint32_t diskIndex);
// Free bytes of the mounted partition of disk `diskIndex` at `startSector`;
// an unmounted volume gives 2.
int32_t GetFreeSpace(uint32_t diskIndex, uint64_t startSector, uint64_t& bytes);
// Free bytes of the file system that holds `path` (a destination folder).
int32_t GetFreeSpaceOfPath(const std::filesystem::path& path, uint64_t& bytes);
// File-system name ("NTFS", "FAT32", ...) of that partition.
int32_t GetFileSystemName(uint32_t diskIndex, uint64_t startSector, std::string& name);

}  // namespace nuvarin
