// File and device handles: POSIX descriptors behind a small set of calls that
// return the shared result codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace nuvarin::platform {

using FileHandle = int;
constexpr FileHandle kInvalidHandle = -1;

// Sources (disks, partitions, images) are only ever opened read-only.
int32_t OpenReadOnly(const std::filesystem::path& path, FileHandle& out);
// Output files: read+write, created when missing, truncated only on request.
int32_t OpenReadWrite(const std::filesystem::path& path, FileHandle& out,
                      bool truncate = false);
void Close(FileHandle& handle);
// A disk or partition opened for reads that bypass the page cache (O_DIRECT),
// so that one bad sector costs only the reads that touch it and not the
// page around it; other sources, or a device that refuses, are opened as
// OpenReadOnly does. `direct` tells which. Direct reads need buffers,
// offsets and lengths aligned to the device's logical sector size.
int32_t OpenReadOnlyDirect(const std::filesystem::path& path, FileHandle& out, bool& direct);

// Size in bytes: BLKGETSIZE64 for block devices, st_size for files.
int32_t SizeOf(FileHandle handle, uint64_t& bytes);

// One positioned read of at most `length` bytes (a single pread call,
// EINTR retried). `got` is 0 at the end of the source.
int32_t ReadAt(FileHandle handle, void* buffer, size_t length, uint64_t offset, size_t& got);
// Positioned reads until `length` bytes, the end of the source or an error:
// `done` bytes arrived; the result is the failing read's (kOk at the end).
int32_t ReadFullAt(FileHandle handle, void* buffer, size_t length, uint64_t offset, size_t& done);
// Sequential calls that use the descriptor's own position.
int32_t Seek(FileHandle handle, uint64_t offset);
int32_t SeekEnd(FileHandle handle, uint64_t& newPosition);
int32_t Read(FileHandle handle, void* buffer, size_t length, size_t& got);
// Writes the whole buffer or fails (29 for a short write without errno).
int32_t WriteAll(FileHandle handle, const void* buffer, size_t length);
int32_t WriteAllAt(FileHandle handle, const void* buffer, size_t length, uint64_t offset);
int32_t Truncate(FileHandle handle, uint64_t length);
int32_t Sync(FileHandle handle);
// Replaces the file at `path` in one step: the bytes go to "<path>.tmp",
// which is synced and renamed over `path`, so that a crash leaves either the
// old file or the new one, never a mixture.
int32_t ReplaceFile(const std::filesystem::path& path, const void* data, size_t length);

// Test support: make reads of `handle` fail with EIO wherever they touch one
// of the byte ranges [first, first + count). An empty list removes the faults.
void SetReadFaults(FileHandle handle, std::vector<std::pair<uint64_t, uint64_t>> byteRanges);

}  // namespace nuvarin::platform
