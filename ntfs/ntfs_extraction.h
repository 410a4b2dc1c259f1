// Writing an NTFS finding's data out: to a recovered file or to a preview
// target. Both NTFS engines use this; they differ only in how they look up a
// record's resident value and data runs, which they pass in as NtfsDataLookup.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "ntfs/file_data.h"
#include "ntfs/run_list.h"
#include "storage/found_item.h"
#include "storage/recovery_engine.h"
#include "storage/sector_device.h"

namespace nuvarin {

constexpr size_t kExtractChunkBytes = 65536;

struct NtfsDataLookup {
  // The resident value of the record at `lba`: 0, -101 when not resident, or an error.
  std::function<int32_t(uint64_t lba, std::vector<uint8_t>& value)> residentData;
  // The runs of the record's data attribute: 0 or an error.
  std::function<int32_t(uint64_t lba, std::vector<DataRun>& runs)> dataRuns;
  // What the record's data is made of (compressed, encrypted, overlay
  // compressed, ...): 0 or an error. Optional: without it data is read as stored.
  std::function<int32_t(uint64_t lba, NtfsFileData& data)> fileData;
  // Encrypted files: write the stored (encrypted) bytes instead of failing.
  bool rawEncrypted = false;
};

// Where the copied bytes go.
class NtfsDataSink {
 public:
  virtual ~NtfsDataSink() = default;
  // Bytes wanted in total; the copy never hands over more.
  virtual uint64_t Target() const = 0;
  // A non-zero result stops the copy and is returned.
  virtual int32_t Put(const uint8_t* data, size_t length) = 0;
  virtual int32_t PutZeros(uint64_t length) = 0;
};

struct NtfsCopyResult {
  int32_t code = 0;
  bool fromSink = false;  // the sink stopped the copy (its own report is done)
  bool resident = false;
  // Why the data ended before the target when it did (the runs ran out): a
  // read fault, or kErrExtentsLost when part of the cluster map is gone.
  int32_t shortReason = 30;
};

// The bytes of a compressed (LZNT1) or overlay-compressed stream, decoded,
// into `sink` up to its target. Holes and bytes past the valid data length
// read as zeros. The code is 0, a read error, kErrCompressedDataDamaged,
// kErrUnsupportedCompression, or a sink's answer (fromSink).
NtfsCopyResult CopyCompressedData(const SectorDevice& device, uint32_t bytesPerSector, uint64_t volumeStart,
                                  uint64_t clusterSize, const NtfsFileData& data, NtfsDataSink& sink);
NtfsCopyResult CopyWofData(const SectorDevice& device, uint32_t bytesPerSector, uint64_t volumeStart,
                           uint64_t clusterSize, const NtfsFileData& data, NtfsDataSink& sink);
// Up to `want` bytes from the start of a compressed or overlay-compressed
// file, decoded (the content check judges these instead of the clusters).
int32_t ReadDecodedHead(const SectorDevice& device, uint32_t bytesPerSector, uint64_t volumeStart,
                        uint64_t clusterSize, const NtfsFileData& data, size_t want, std::vector<uint8_t>& out);
// The content check of a file whose stored bytes are not its bytes: 1 when
// its first decoded bytes (one compression unit at most) fit `extension` as
// `checker` judges them, or when they cannot be judged (encrypted, not
// decodable: the condition tells those); 0 when they do not fit.
using DecodedChecker = int32_t (*)(const uint8_t* bytes, size_t length, std::string_view extension,
                                   const SectorDevice& device, uint32_t sectorSize, uint64_t sector);
uint32_t CheckDecodedHead(const SectorDevice& device, uint32_t bytesPerSector, uint64_t volumeStart,
                          uint64_t clusterSize, const NtfsFileData& data, std::string_view extension,
                          DecodedChecker checker);

// The bytes a raw copy of an encrypted file holds: its size rounded up to the
// 512-byte blocks it is encrypted in, within its allocated clusters.
uint64_t RawEncryptedSize(const NtfsFileData& data, uint64_t size);

// Copies the data of `item` (its MFT record at entrySector, its size, cluster
// size and volume start) into `sink`: a resident value directly, else the
// clusters of its runs in 64 KiB reads, holes as zeros. Reading stops once
// the target is complete.
NtfsCopyResult CopyNtfsData(const FoundItem& item, const SectorDevice& device, uint32_t bytesPerSector,
                            const NtfsDataLookup& lookup, NtfsDataSink& sink);

// RecoverOne for a file: writes the item to `path`, reporting through the file callback.
int32_t RecoverNtfsFile(const FoundItem& item, const std::filesystem::path& path, const SectorDevice& device,
                        uint32_t bytesPerSector, const NtfsDataLookup& lookup, FileCallback callback,
                        void* context);

// RecoverItem of an NTFS engine: the shared folder walk with RecoverNtfsFile
// as the step for files; kErrInvalidHandle before the engine's area is open.
int32_t RecoverNtfsItem(IFileRecoveryParse& engine, const FoundItem* item, bool opened,
                        const std::filesystem::path& destination,
                        uint32_t baseDepth, const SectorDevice& device, uint32_t bytesPerSector,
                        const NtfsDataLookup& lookup, FileCallback callback, void* context);

// PreviewItem of an NTFS finding: documents to the scan-log folder under their
// own name, pictures to "tmp.jpg", audio and video to "tmp.avi", everything
// else into `buffer` (cut at its capacity). Nothing (`bufferSize` 0) before
// the engine's area is open.
int32_t PreviewNtfsItem(const FoundItem* item, bool opened, std::filesystem::path& outPath, uint8_t* buffer,
                        uint32_t& bufferSize, ShortCallback callback, void* context, const SectorDevice& device,
                        uint32_t bytesPerSector, const NtfsDataLookup& lookup);


}  // namespace nuvarin
