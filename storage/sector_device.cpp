/*
 * Opens read-only sector sources and reads them by sector number. A SectorDevice holds either a
 * platform file handle or a shared MemorySource. ReadSectors reads through platform::ReadAt, or
 * copies from memory and fails on configured bad sectors. Image files get source numbers from a
 * process-wide, lock-guarded table starting at kFirstImageSource. OpenPhysicalDrive and
 * GetDiskLength send such numbers to the image file and lower numbers to the platform disk table.
 * The remaining functions are single queries passed through to the platform layer.
 */
#include "storage/sector_device.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/block_device.h"
#include "platform/disk_table.h"
#include "platform/error_codes.h"
#include "platform/volume.h"

namespace nuvarin {

// Releases what this device held before taking other's handle and memory. Other's handle is then
// set invalid and its sector count zeroed, so its own Close does not release what now belongs
// here. Other's bytesPerSector is left as it was.
SectorDevice& SectorDevice::operator=(SectorDevice&& other) noexcept {
  if (this != &other) {
    Close();
    handle = other.handle;
    memory = std::move(other.memory);
    sectorCount = other.sectorCount;
    bytesPerSector = other.bytesPerSector;
    other.handle = platform::kInvalidHandle;
    other.memory.reset();
    other.sectorCount = 0;
  }
  return *this;
}

void SectorDevice::Close() {
  platform::Close(handle);
  memory.reset();
  sectorCount = 0;
}

namespace {

// One positioned read of a memory source, failing like a disk when the piece
// touches an unreadable sector.
int32_t ReadMemoryAt(const MemorySource& source, uint32_t bytesPerSector, void* buffer, size_t length,
                     uint64_t offset, size_t& got) {
  got = 0;
  if (length == 0) return kOk;
  // These are the sector numbers of the piece's first and last byte: 1024 bytes at offset 1536
  // with 512-byte sectors cover sectors 3 to 4.
  const uint64_t first = offset / bytesPerSector;
  const uint64_t last = (offset + length - 1) / bytesPerSector;
  for (const auto& [start, count] : source.unreadable) {
    // A fault range [start, start+count) meets the piece when it begins at or before the last
    // sector and the first sector lies inside it or before it. Comparing first - start with count
    // avoids computing start + count. With range (10, 2), a piece over sectors 11 to 12 fails and
    // one over 12 to 13 does not; a range of count 0 never faults.
    if (count != 0 && start <= last && (first < start || first - start < count)) return kErrReadFault;
  }
  // Past the end of the bytes nothing is copied, yet the result is kOk; ReadSectors treats got ==
  // 0 as a read fault.
  if (offset >= source.bytes.size()) return kOk;
  got = static_cast<size_t>(std::min<uint64_t>(length, source.bytes.size() - offset));
  std::memcpy(buffer, source.bytes.data() + offset, got);
  return kOk;
}

}  // namespace

int32_t OpenMemoryImage(std::vector<uint8_t> bytes, uint32_t bytesPerSector, SectorDevice& device) {
  device.Close();
  // This is a power-of-two test: 4096 & 4095 is 0, while 1536 & 1535 is not. The device was closed
  // first, so a rejected size still leaves it closed.
  if (bytesPerSector < 512 || bytesPerSector > 65536 || (bytesPerSector & (bytesPerSector - 1)) != 0)
    return kErrInvalidParameter;
  auto source = std::shared_ptr<MemorySource>(new (std::nothrow) MemorySource);
  if (!source) return kErrNotEnoughMemory;
  source->bytes = std::move(bytes);
  // Only whole sectors count: 1,000 bytes at 512 per sector give 1 sector, and the last 488 bytes
  // cannot be reached through ReadSectors.
  device.sectorCount = source->bytes.size() / bytesPerSector;
  device.bytesPerSector = bytesPerSector;
  device.memory = std::move(source);
  return kOk;
}

void SetMemoryReadFaults(SectorDevice& device, std::vector<std::pair<uint64_t, uint64_t>> sectorRanges) {
  // A device opened from a handle has no memory source, so the call does nothing for it.
  if (device.memory) device.memory->unreadable = std::move(sectorRanges);
}

int32_t OpenBlockDevice(const std::filesystem::path& path, SectorDevice& device) {
  device.Close();
  platform::FileHandle h;
  int32_t rc = platform::OpenReadOnly(path, h);
  if (rc != kOk) return rc;
  device.handle = h;
  device.bytesPerSector = platform::SectorSizeOr512(h);
  uint64_t length = 0;
  // When the length cannot be got, sectorCount stays 0 from Close. The open still succeeds, but
  // every ReadSectors with a nonzero count is then refused as an invalid parameter.
  if (platform::SizeOf(h, length) == kOk) device.sectorCount = length / device.bytesPerSector;
  return kOk;
}

namespace {

// Image files handed out as sources, by number - kFirstImageSource. The desktop
// program asks from its user-interface thread and from job workers alike.
std::mutex gImageSourcesLock;
// Entries are only appended, never removed, so an index, and the source number built on it, stays
// valid for the life of the process.
std::vector<std::filesystem::path> gImageSources;

}  // namespace

uint32_t ImageSourceNumber(const std::filesystem::path& image) {
  std::error_code ec;
  // The key is the canonical path, or the absolute normalized path when that fails, so relative
  // and absolute spellings of one file get one number.
  std::filesystem::path key = std::filesystem::weakly_canonical(image, ec);
  if (ec || key.empty()) key = std::filesystem::absolute(image, ec).lexically_normal();
  std::lock_guard<std::mutex> lock(gImageSourcesLock);
  for (size_t i = 0; i < gImageSources.size(); ++i) {
    // A linear search under the lock; an existing entry keeps its number, and the third distinct
    // image gets 0x10002.
    if (gImageSources[i] == key) return kFirstImageSource + static_cast<uint32_t>(i);
  }
  // When the table is full, no number is given and the path is not stored.
  if (gImageSources.size() >= kMaxImageSources) return UINT32_MAX;
  gImageSources.push_back(std::move(key));
  return kFirstImageSource + static_cast<uint32_t>(gImageSources.size() - 1);
}

bool ImageSourcePath(uint32_t number, std::filesystem::path& image) {
  image.clear();
  // Disk numbers are rejected before the lock is taken.
  if (number < kFirstImageSource) return false;
  std::lock_guard<std::mutex> lock(gImageSourcesLock);
  const uint32_t slot = number - kFirstImageSource;
  if (slot >= gImageSources.size()) return false;
  image = gImageSources[slot];
  return true;
}

int32_t OpenPhysicalDrive(uint32_t diskIndex, SectorDevice& device) {
  device.Close();
  std::filesystem::path path;
  // Image source numbers are checked first, so they never reach the platform disk table.
  if (ImageSourcePath(diskIndex, path)) return OpenImageFile(path, device);
  int32_t rc = platform::DiskDevicePath(diskIndex, path);
  if (rc != kOk) return rc;
  return OpenBlockDevice(path, device);
}

int32_t OpenImageFile(const std::filesystem::path& path, SectorDevice& device) {
  device.Close();
  platform::FileHandle h;
  int32_t rc = platform::OpenReadOnly(path, h);
  if (rc != kOk) return rc;
  uint64_t size = 0;
  rc = platform::SizeOf(h, size);
  if (rc != kOk) {
    // The handle is closed here because the device does not hold it yet.
    platform::Close(h);
    return rc;
  }
  device.handle = h;
  // Image files are read as 512-byte sectors whatever sector size the source disk had.
  device.bytesPerSector = 512;
  device.sectorCount = size / 512;
  return kOk;
}

int32_t ReadSectors(uint64_t count, const SectorDevice& device, void* buffer, uint64_t startSector,
                    uint32_t bytesPerSector, uint64_t& sectorsRead) {
  sectorsRead = 0;
  uint64_t end;
  // The run must fit in the device: start 10 with count 5 needs sectorCount >= 15. The overflow
  // check stops a wrapping start + count from passing this test.
  if (__builtin_add_overflow(startSector, count, &end) || end > device.sectorCount)
    return kErrInvalidParameter;
  if (bytesPerSector == 0) return kErrInvalidParameter;
  uint64_t offset, total;
  // The byte offset and total use the caller's bytesPerSector, while sectorCount and the memory
  // fault check use the device's own. Start 3, count 2 and 512 bytes give offset 1536 and 1024
  // bytes, read in one piece.
  if (__builtin_mul_overflow(startSector, static_cast<uint64_t>(bytesPerSector), &offset) ||
      __builtin_mul_overflow(count, static_cast<uint64_t>(bytesPerSector), &total))
    return kErrInvalidParameter;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  size_t piece = kReadPieceBytes;
  int32_t result = kOk;
  // A short read advances by what arrived and the next piece starts there; only an error or a
  // zero-byte read stops the loop. A count of 0 skips the loop and returns kOk.
  while (done < total) {
    piece = static_cast<size_t>(std::min<uint64_t>(piece, total - done));
    size_t got = 0;
    int32_t rc = device.memory
                     ? ReadMemoryAt(*device.memory, device.bytesPerSector, out + done, piece, offset + done, got)
                     : platform::ReadAt(device.handle, out + done, piece, offset + done, got);
    if (rc != kOk || got == 0) {
      result = kErrReadFault;
      break;
    }
    done += got;
  }
  // Partial sectors are not counted: 700 bytes before a failure report 1 sector read.
  sectorsRead = done / bytesPerSector;
  return result;
}

int32_t ReadBytes(uint64_t byteCount, platform::FileHandle handle, void* buffer, uint64_t& bytesRead) {
  bytesRead = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t piece = kReadPieceBytes;
  // Reads go on from the handle's current position. Reaching the end of the file before byteCount
  // bytes counts as a read fault, with bytesRead holding what arrived.
  while (bytesRead < byteCount) {
    piece = static_cast<size_t>(std::min<uint64_t>(piece, byteCount - bytesRead));
    size_t got = 0;
    int32_t rc = platform::Read(handle, out + bytesRead, piece, got);
    if (rc != kOk || got == 0) return kErrReadFault;
    bytesRead += got;
  }
  return kOk;
}

void FlushVolume(uint32_t diskIndex, uint64_t startSector) {
  if (diskIndex >= kFirstImageSource) return;  // an image file: nothing cached apart from the file
  // The partition is found by disk and start sector; when none matches, nothing is flushed.
  auto part = platform::FindPartitionAt(diskIndex, startSector);
  if (!part) return;
  platform::FlushPartition(part->devicePath, part->devnum);
}

int32_t GetImageFileSize(const std::filesystem::path& path, uint64_t& bytes) {
  bytes = 0;
  platform::FileHandle h;
  int32_t rc = platform::OpenReadOnly(path, h);
  if (rc != kOk) return rc;
  rc = platform::SizeOf(h, bytes);
  platform::Close(h);
  return rc;
}

int32_t GetDiskLength(uint32_t diskIndex, uint64_t& bytes) {
  bytes = 0;
  std::filesystem::path path;
  // Image files and disk devices alike are measured by opening the path and asking for its size.
  if (ImageSourcePath(diskIndex, path)) return GetImageFileSize(path, bytes);
  int32_t rc = platform::DiskDevicePath(diskIndex, path);
  if (rc != kOk) return rc;
  return GetImageFileSize(path, bytes);
}

bool IsRemovableDisk(uint32_t diskIndex) {
  auto disks = platform::ListWholeDisks();
  // The index is a position in the platform's whole-disk list; an index past its end is reported
  // as not removable.
  if (diskIndex >= disks.size()) return false;
  return platform::IsRemovableDiskName(disks[diskIndex].name);
}

int32_t GetFreeSpace(uint32_t diskIndex, uint64_t startSector, uint64_t& bytes) {
  bytes = 0;
  auto part = platform::FindPartitionAt(diskIndex, startSector);
  // A missing partition and an unmounted one both return kErrFileNotFound, since free space is
  // read through the mount point.
  if (!part) return kErrFileNotFound;
  auto mount = platform::MountPointOf(part->devnum);
  if (mount.empty()) return kErrFileNotFound;
  return platform::FreeBytesAt(mount, bytes);
}

int32_t GetFreeSpaceOfPath(const std::filesystem::path& path, uint64_t& bytes) {
  return platform::FreeBytesAt(path, bytes);
}

int32_t GetFileSystemName(uint32_t diskIndex, uint64_t startSector, std::string& name) {
  name.clear();
  auto part = platform::FindPartitionAt(diskIndex, startSector);
  if (!part) return kErrFileNotFound;
  return platform::ProbeFileSystem(part->devicePath, name);
}

}  // namespace nuvarin
