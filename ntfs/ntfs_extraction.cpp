/*
 * Copies a found NTFS file's data into a sink that either writes a recovered file or fills a
 * preview buffer. CopyNtfsData first asks the lookup for the data's form: compressed and overlay
 * forms go to their own copiers, encrypted data needs raw mode, and unsupported forms stop.
 * Otherwise a resident value is copied directly, or the runs are walked with holes and bytes past
 * the valid data length written as zeros. RecoverNtfsFile and PreviewNtfsItem wrap a writer in a
 * sink and turn the copy result into the writer's outcome, while RecoverNtfsItem walks folders and
 * files through the engine.
 */
#include "ntfs/ntfs_extraction.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "storage/byte_reader.h"
#include "storage/file_type_groups.h"
#include "storage/preview_output.h"
#include "storage/recovered_output.h"

namespace nuvarin {

NtfsCopyResult CopyNtfsData(const FoundItem& item, const SectorDevice& device, uint32_t bps,
                            const NtfsDataLookup& lookup, NtfsDataSink& sink) {
  NtfsCopyResult result;
  auto fail = [&](int32_t code) {
    result.code = code;
    return result;
  };
  // `fromSink` marks a code the sink itself returned, so RecoverNtfsFile passes it back instead of
  // reporting it through Fail.
  auto sinkStop = [&](int32_t code) {
    result.code = code;
    result.fromSink = true;
    return result;
  };
  const uint64_t target = sink.Target();
  const uint64_t clusterSize = item.clusterSize;
  // Runs become sector addresses by dividing by `bps`, so a cluster must be a whole number of
  // sectors; for example, 4096 on 512-byte sectors passes and 2000 does not.
  auto geometryUsable = [&] {
    return bps != 0 && clusterSize != 0 && clusterSize != kNoClusterSize && clusterSize % bps == 0;
  };

  // What the data is made of decides how it is read back.
  NtfsFileData described;
  // A lookup without `fileData`, or one that fails, falls through to the resident-value and
  // run-list path.
  const bool haveForm = lookup.fileData && lookup.fileData(item.entrySector, described) == kOk;
  if (haveForm) {
    switch (described.form) {
      case NtfsDataForm::kEncrypted:
        // With `rawEncrypted`, the stored bytes are copied like plain data.
        if (!lookup.rawEncrypted) return fail(kErrEncrypted);
        break;
      case NtfsDataForm::kUnsupported:
        return fail(kErrUnsupportedCompression);
      case NtfsDataForm::kWof:
      case NtfsDataForm::kCompressed: {
        if (!geometryUsable()) return fail(kErrInvalidParameter);
        NtfsCopyResult r = described.form == NtfsDataForm::kWof
                               ? CopyWofData(device, bps, item.volumeStartSector, clusterSize, described, sink)
                               : CopyCompressedData(device, bps, item.volumeStartSector, clusterSize, described, sink);
        return r;
      }
      default:
        break;
    }
  }

  std::vector<uint8_t> value;
  int32_t rc = lookup.residentData(item.entrySector, value);
  // A resident value is cut to the target but not padded when it is shorter.
  if (rc == kOk) {
    result.resident = true;
    size_t n = static_cast<size_t>(std::min<uint64_t>(target, value.size()));
    if (n > 0 && (rc = sink.Put(value.data(), n)) != kOk) return sinkStop(rc);
    return result;
  }
  // kErrNoResidentData is the only failure that moves on to the runs.
  if (rc != kErrNoResidentData) return fail(rc);

  std::vector<DataRun> runs;
  // Bytes past the valid data length read as zeros (a raw copy of an
  // encrypted file keeps what is stored).
  uint64_t valid = UINT64_MAX;
  if (haveForm) {
    runs = described.data.runs;
    // This is what the caller reports if the runs end before the target: the incomplete-map code
    // when there is one, otherwise a read fault.
    result.shortReason = described.incomplete ? described.incomplete : kErrReadFault;
    const StreamHeader& h = described.data.header;
    if (h.found && h.initializedSize < h.dataSize && described.form != NtfsDataForm::kEncrypted)
      valid = h.initializedSize;
  } else {
    rc = lookup.dataRuns(item.entrySector, runs);
    if (rc != kOk) return fail(rc);
  }
  // A zero target succeeds without reading anything, even when the geometry is unusable.
  if (target == 0) return result;
  if (!geometryUsable()) return fail(kErrInvalidParameter);

  std::vector<uint8_t> chunk(kExtractChunkBytes);
  uint64_t remaining = target;
  // Each delta is added to the previous run's start; for example, deltas 100 then -30 place the
  // runs at clusters 100 and 70.
  int64_t lcn = 0;
  for (const DataRun& run : runs) {
    if (remaining == 0) break;
    if (!CheckedAdd(lcn, run.lcnDelta, lcn)) return fail(kErrInvalidParameter);
    uint64_t runBytes;
    if (!CheckedMul(clusterSize, run.clusterCount, runBytes)) return fail(kErrInvalidParameter);
    if (runBytes == 0) continue;
    const uint64_t pos = target - remaining;
    // Once the position reaches `valid`, every remaining byte is zeroed in one step.
    if (run.sparse || pos >= valid) {
      // Holes, and everything after the valid data length, are zeros.
      uint64_t zeros = pos >= valid ? remaining : std::min(runBytes, remaining);
      if ((rc = sink.PutZeros(zeros)) != kOk) return sinkStop(rc);
      remaining -= zeros;
      continue;
    }
    uint64_t byteOffset, start;
    if (lcn < 0 || !CheckedMul(clusterSize, static_cast<uint64_t>(lcn), byteOffset) ||
        !CheckedAdd(item.volumeStartSector, byteOffset / bps, start))
      return fail(kErrInvalidParameter);
    uint64_t sectorsDone = 0;
    while (runBytes > 0 && remaining > 0) {
      const uint64_t at = target - remaining;
      if (at >= valid) break;
      // Reads at most one chunk buffer per pass, in whole sectors; `runBytes` is a multiple of
      // `bps` because the cluster size is.
      uint64_t sectors = std::min<uint64_t>(runBytes, kExtractChunkBytes) / bps;
      uint64_t got = 0;
      int32_t readRc = ReadSectors(sectors, device, chunk.data(), start + sectorsDone, bps, got);
      uint64_t bytes = got * bps;
      runBytes -= std::min(runBytes, bytes);
      sectorsDone += got;
      // Capping at `remaining` drops the slack of the last cluster.
      size_t put = static_cast<size_t>(std::min(bytes, remaining));
      // Example: with `valid` 5000, `at` 4096 and `put` 4096, the 3192 bytes from chunk offset 904
      // onward become zeros.
      if (at + put > valid) std::memset(chunk.data() + (valid - at), 0, static_cast<size_t>(at + put - valid));
      if (put > 0) {
        if ((rc = sink.Put(chunk.data(), put)) != kOk) return sinkStop(rc);
        remaining -= put;
      }
      // Bytes read before a failing read are still handed to the sink before the error returns.
      if (readRc != kOk) return fail(readRc);
      // A read that succeeds but returns no sectors ends the copy instead of looping forever.
      if (got == 0) return fail(kErrReadFault);
    }
    // When the valid length ends inside this run, the rest of the target is zeros and later runs
    // are never read.
    if (remaining > 0 && target - remaining >= valid) {
      if ((rc = sink.PutZeros(remaining)) != kOk) return sinkStop(rc);
      remaining = 0;
    }
  }
  // A copy that stops short of the target still returns code 0; RecoverNtfsFile hands
  // `shortReason` to Finish.
  return result;
}

namespace {

// Target is the size it was given, which can be the raw encrypted size rather than the item's
// size.
class RecoverSink final : public NtfsDataSink {
 public:
  explicit RecoverSink(RecoveredFileWriter& writer, uint64_t size) : writer_(writer), size_(size) {}
  uint64_t Target() const override { return size_; }
  int32_t Put(const uint8_t* data, size_t length) override { return writer_.Write(data, length); }
  int32_t PutZeros(uint64_t length) override { return writer_.WriteZeros(length); }

 private:
  RecoveredFileWriter& writer_;
  uint64_t size_;
};

// Target is the preview writer's total.
class PreviewSink final : public NtfsDataSink {
 public:
  explicit PreviewSink(PreviewWriter& writer) : writer_(writer) {}
  uint64_t Target() const override { return writer_.Total(); }
  int32_t Put(const uint8_t* data, size_t length) override { return writer_.Write(data, length); }
  int32_t PutZeros(uint64_t length) override { return writer_.WriteZeros(length); }

 private:
  PreviewWriter& writer_;
};

}  // namespace

int32_t RecoverNtfsFile(const FoundItem& item, const std::filesystem::path& path, const SectorDevice& device,
                        uint32_t bytesPerSector, const NtfsDataLookup& lookup, FileCallback callback,
                        void* context) {
  // A raw copy of an encrypted file keeps the whole blocks it is encrypted in.
  uint64_t size = item.size;
  NtfsFileData described;
  const bool haveForm = lookup.fileData && lookup.fileData(item.entrySector, described) == kOk;
  // The form is looked up here as well so that the writer is created with the raw encrypted size.
  if (haveForm && described.form == NtfsDataForm::kEncrypted && lookup.rawEncrypted)
    size = RawEncryptedSize(described, item.size);
  RecoveredFileWriter writer(callback, context, path, size);
  // Nothing is written for a file that cannot be read back at all.
  if (haveForm && described.form == NtfsDataForm::kEncrypted && !lookup.rawEncrypted)
    return writer.Fail(kErrEncrypted);
  if (haveForm && described.form == NtfsDataForm::kUnsupported) return writer.Fail(kErrUnsupportedCompression);
  // An Open failure returns before any copy.
  int32_t rc = writer.Open();
  if (rc != kOk) return rc;
  RecoverSink sink(writer, size);
  NtfsCopyResult copy = CopyNtfsData(item, device, bytesPerSector, lookup, sink);
  // Sink codes pass back unchanged, without Fail.
  if (copy.fromSink) return copy.code;
  // Positive codes are failures reported through the writer.
  if (copy.code > 0) return writer.Fail(copy.code);
  // Data that cannot be read back as the file (compressed data that does
  // not decode, an encrypted file, a form not supported) is reported with
  // its reason; the other engine codes only say that the record had none.
  if (copy.code <= kErrCompressedDataDamaged && copy.code >= kErrExtentsLost) return writer.Fail(copy.code);
  // Other negative codes return unchanged, without Finish.
  if (copy.code < 0) return copy.code;
  // Runs that end before the size leave the file short: a read fault, or
  // the cluster map that was lost with reused records.
  return writer.Finish(copy.shortReason);
}

int32_t RecoverNtfsItem(IFileRecoveryParse& engine, const FoundItem* item, bool opened,
                        const std::filesystem::path& destination, uint32_t baseDepth, const SectorDevice& device,
                        uint32_t bytesPerSector, const NtfsDataLookup& lookup, FileCallback callback,
                        void* context) {
  if (!item) return kErrInvalidParameter;
  if (!opened) return kErrInvalidHandle;
  // Folders only queue their children; files are written through RecoverNtfsFile.
  auto recoverOne = [&](const FoundItem& one, const std::filesystem::path& path, RecoverQueue& queue) -> int32_t {
    if (one.isFolder) return RecoverFolderStep(one, path, queue);
    return RecoverNtfsFile(one, path, device, bytesPerSector, lookup, callback, context);
  };
  return RunRecoveryWalk(engine, item, destination, baseDepth, recoverOne);
}

int32_t PreviewNtfsItem(const FoundItem* item, bool opened, std::filesystem::path& outPath, uint8_t* buffer,
                        uint32_t& bufferSize, ShortCallback callback, void* context, const SectorDevice& device,
                        uint32_t bytesPerSector, const NtfsDataLookup& lookup) {
  // A missing item gives invalid parameter and an engine that is not opened gives invalid handle;
  // `bufferSize` is 0 either way.
  if (!item || !opened) {
    bufferSize = 0;
    return item ? kErrInvalidHandle : kErrInvalidParameter;
  }
  PreviewWriter writer(item->Name(), item->size, buffer, bufferSize, callback, context);
  int32_t rc = writer.Open(outPath);
  if (rc != kOk) return rc;
  PreviewSink sink(writer);
  // The copy's code goes to Finish whether it came from the sink or from reading.
  return writer.Finish(CopyNtfsData(*item, device, bytesPerSector, lookup, sink).code, outPath);
}

}  // namespace nuvarin
