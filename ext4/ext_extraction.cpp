// Recovery and preview of ext4 findings: the data is read from the extents
// (or inline bytes) the scan kept for each finding.
#include <memory>
#include <new>

#include "ext4/fast_ext_recovery.h"
#include "ext4/file_data.h"
#include "platform/error_codes.h"
#include "storage/preview_output.h"

namespace nuvarin {
namespace {

// Recovery reads up to this many bytes per piece; PieceBytes rounds it to whole blocks.
constexpr size_t kRecoverPieceBytes = 1024 * 1024;
constexpr size_t kPreviewPieceBytes = 65536;

// Rounds `preferred` down to whole blocks, at least one: 4096-byte blocks give 256 blocks (1 MiB)
// for recovery and 16 for preview.
size_t PieceBytes(uint32_t blockSize, size_t preferred) {
  return std::max<size_t>(1, preferred / blockSize) * blockSize;
}

}  // namespace

// The writer is opened before any check, so each later failure ends through writer.Fail; an empty
// file finishes without building a reader.
int32_t CFastExtRecovery::RecoverOne(const FoundItem& item, const std::filesystem::path& path, RecoverQueue& queue) {
  if (item.isFolder) return RecoverFolderStep(item, path, queue);
  RecoveredFileWriter writer(fileCallback_, context_, path, item.size);
  int32_t rc = writer.Open();
  if (rc != kOk) return rc;
  if (!opened_) return writer.Fail(kErrInvalidHandle);
  const ext4::RunEntry* runs = RunsOf(item);
  if (!runs) return writer.Fail(kErrInvalidParameter);
  if (item.size == 0) return writer.Finish();
  ext4::FileDataReader reader(volume_, *runs, item.size);
  rc = FillRecoveredFile(writer, PieceBytes(volume_.BlockSize(), kRecoverPieceBytes),
                         [&](uint8_t* to, size_t n, size_t& got) { return reader.Next(to, n, got); });
  // An error from filling is returned as it is; only a clean fill reaches writer.Finish.
  return rc != kOk ? rc : writer.Finish(kErrReadFault);
}

// A null item only clears bufferSize. Otherwise every path after the writer opens ends in
// writer.Finish, which receives the result and outPath.
int32_t CFastExtRecovery::PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                      uint32_t& bufferSize, ShortCallback callback, void* context) {
  if (!item) {
    bufferSize = 0;
    return kErrInvalidParameter;
  }
  PreviewWriter writer(item->Name(), item->size, buffer, bufferSize, callback, context);
  int32_t result = writer.Open(outPath);
  if (result != kOk) return result;
  // Runs are looked up only on an opened volume, so a closed one reports kErrInvalidHandle, not
  // kErrInvalidParameter.
  const ext4::RunEntry* runs = opened_ ? RunsOf(*item) : nullptr;
  if (!opened_) result = kErrInvalidHandle;
  else if (!runs) result = kErrInvalidParameter;
  if (result == kOk && !writer.Complete()) {
    ext4::FileDataReader reader(volume_, *runs, item->size);
    result = FillPreview(writer, PieceBytes(volume_.BlockSize(), kPreviewPieceBytes),
                         [&](uint8_t* to, size_t n, size_t& got) { return reader.Next(to, n, got); });
  }
  return writer.Finish(result, outPath);
}

}  // namespace nuvarin
