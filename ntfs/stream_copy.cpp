// Reading back compressed NTFS data: LZNT1 compression units, and files
// compressed by Windows' overlay compression (XPRESS or LZX chunks in the
// "WofCompressedData" stream, decoded by wimlib).
#include <wimlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "ntfs/lznt1.h"
#include "ntfs/ntfs_extraction.h"
#include "ntfs/run_reader.h"
#include "platform/error_codes.h"
#include "storage/byte_reader.h"

namespace nuvarin {

namespace {

// Largest compression unit decoded (Windows writes 64 KiB units).
constexpr uint64_t kMaxUnitBytes = 4u << 20;
// Largest chunk table of an overlay-compressed file kept in memory (a 16 GiB file of 4 KiB chunks).
constexpr uint64_t kMaxWofTableBytes = 32u << 20;

// Builds a result carrying only an error code, with fromSink left at its default.
NtfsCopyResult Fail(int32_t code) {
  NtfsCopyResult r;
  r.code = code;
  return r;
}
// Flags the code as the sink's own, setting it apart from read and decode failures.
NtfsCopyResult SinkStop(int32_t code) {
  NtfsCopyResult r;
  r.code = code;
  r.fromSink = true;
  return r;
}

// Bytes after the valid data length read as zeros.
uint64_t ValidLength(const StreamHeader& h) {
  // With dataSize 10000 and initializedSize 6000 this gives 6000. When the sizes are equal or no
  // header was found, it gives UINT64_MAX, so nothing is zeroed.
  return h.found && h.initializedSize < h.dataSize ? h.initializedSize : UINT64_MAX;
}

// Hands `length` bytes of `data` at stream offset `pos` to the sink, zeros past `valid`.
int32_t PutValid(NtfsDataSink& sink, uint8_t* data, size_t length, uint64_t pos, uint64_t valid) {
  if (pos + length > valid) {
    // keep is the part of the buffer before valid. With pos 4096, length 4096 and valid 6000, keep
    // is 1904 and the last 2192 bytes are zeroed in the caller's buffer.
    const size_t keep = pos >= valid ? 0 : static_cast<size_t>(valid - pos);
    std::memset(data + keep, 0, length - keep);
  }
  return sink.Put(data, length);
}

}  // namespace

// Walks the stream one compression unit at a time until the sink's target is reached. For each
// unit it gathers the stored clusters and counts holes, then emits zeros, raw data or
// LZNT1-decoded data.
NtfsCopyResult CopyCompressedData(const SectorDevice& device, uint32_t bps, uint64_t volumeStart,
                                  uint64_t clusterSize, const NtfsFileData& fd, NtfsDataSink& sink) {
  NtfsCopyResult result;
  // When the map runs out, result is returned as it stands, with this shortReason and no error
  // code of its own.
  result.shortReason = fd.incomplete ? fd.incomplete : kErrReadFault;
  const uint64_t target = sink.Target();
  if (target == 0) return result;
  RunReader reader(device, bps, volumeStart, clusterSize, fd.data.runs);
  if (!reader.Valid()) return Fail(kErrInvalidParameter);
  const uint64_t unitClusters = fd.UnitClusters();
  uint64_t unitBytes;
  // For example, 16 clusters of 4096 bytes make a 65536-byte unit. The 4 MiB cap bounds both unit
  // buffers.
  if (!CheckedMul(unitClusters, clusterSize, unitBytes) || unitBytes > kMaxUnitBytes)
    return Fail(kErrUnsupportedCompression);
  const uint64_t valid = ValidLength(fd.data.header);
  const std::vector<StreamExtent>& extents = reader.Extents();
  std::vector<uint8_t> stored(unitBytes), plain(unitBytes);
  size_t ei = 0;
  uint64_t pos = 0;
  for (uint64_t unit = 0; pos < target; ++unit) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(unitBytes, target - pos));
    // Past the valid length everything is zero, so the remainder goes out in one call with no
    // device reads.
    if (pos >= valid) {
      if (int32_t rc = sink.PutZeros(target - pos); rc != kOk) return SinkStop(rc);
      break;
    }
    // The unit's clusters: stored ones in stream order, holes, and clusters past the map.
    const uint64_t first = unit * unitClusters, end = first + unitClusters;
    uint64_t allocated = 0, holes = 0;
    int32_t rc = kOk;
    // ei only moves forward because units are visited in increasing vcn order, so the extents are
    // scanned once over the whole file.
    for (uint64_t v = first; v < end;) {
      while (ei < extents.size() && extents[ei].vcn + extents[ei].count <= v) ++ei;
      // A gap or the map's end stops the collection. Clusters already gathered for this unit are
      // still used.
      if (ei == extents.size() || extents[ei].vcn > v) break;  // the map ends (or skips) here
      const StreamExtent& e = extents[ei];
      const uint64_t take = std::min(end, e.vcn + e.count) - v;
      if (e.sparse) {
        holes += take;
      } else {
        // Stored clusters are packed back to back in stored, whatever holes lie between them,
        // forming one compressed input.
        rc = reader.ReadClusters(e.lcn + (v - e.vcn), take, stored.data() + allocated * clusterSize);
        if (rc != kOk) return Fail(rc);
        allocated += take;
      }
      v += take;
    }
    // Earlier units were already delivered, and the shortfall is reported through shortReason.
    if (allocated == 0 && holes == 0) return result;  // no map for this unit: the file ends short
    // A unit of holes only decodes to zeros.
    if (allocated == 0) {
      if ((rc = sink.PutZeros(n)) != kOk) return SinkStop(rc);
    } else if (allocated == unitClusters) {
      // A unit that did not compress is stored as it is.
      if ((rc = PutValid(sink, stored.data(), n, pos, valid)) != kOk) return SinkStop(rc);
    } else {
      // A partly stored unit holds compressed data. For example, 5 stored clusters and 11 holes
      // decode from 5*clusterSize bytes into at most unitBytes.
      Lznt1Result decoded = DecompressLznt1(stored.data(), allocated * clusterSize, plain.data(), unitBytes);
      if (decoded.status != Lznt1Status::kOk) {
        // What decoded before the damage is kept; the file is reported damaged.
        const size_t good = static_cast<size_t>(std::min<uint64_t>(decoded.produced, n));
        if (good > 0 && (rc = PutValid(sink, plain.data(), good, pos, valid)) != kOk) return SinkStop(rc);
        return Fail(kErrCompressedDataDamaged);
      }
      // On the last unit n can be below unitBytes, and decoded bytes beyond n are dropped.
      if ((rc = PutValid(sink, plain.data(), n, pos, valid)) != kOk) return SinkStop(rc);
    }
    pos += n;
  }
  return result;
}

namespace {

// Lets unique_ptr free the decompressor on every return path of CopyWofData.
struct DecompressorDeleter {
  void operator()(wimlib_decompressor* d) const { wimlib_free_decompressor(d); }
};

// Any value other than the four listed yields 0, which CopyWofData reports as unsupported
// compression.
uint32_t WofChunkBytes(WofAlgorithm algorithm) {
  switch (algorithm) {
    case WofAlgorithm::kXpress4K: return 4096;
    case WofAlgorithm::kXpress8K: return 8192;
    case WofAlgorithm::kXpress16K: return 16384;
    case WofAlgorithm::kLzx: return 32768;
  }
  return 0;
}

}  // namespace

// Reads a table of chunk end offsets from the start of the compressed stream, then decodes the
// chunks in order. Each chunk is read from its stored bytes, copied raw when stored at full size
// and otherwise decompressed, and sent to the sink until target bytes are delivered.
NtfsCopyResult CopyWofData(const SectorDevice& device, uint32_t bps, uint64_t volumeStart, uint64_t clusterSize,
                           const NtfsFileData& fd, NtfsDataSink& sink) {
  NtfsCopyResult result;
  const uint64_t target = sink.Target();
  if (!fd.haveWofStream) return Fail(kErrNoAttribute);
  // The file's size is the unnamed stream's; the compressed stream holds a
  // table of chunk ends, then the chunks.
  const uint64_t total = fd.data.header.found ? fd.data.header.dataSize : target;
  if (total == 0 || target == 0) return result;
  const uint32_t chunkBytes = WofChunkBytes(fd.wofAlgorithm);
  if (chunkBytes == 0) return Fail(kErrUnsupportedCompression);
  // For example, total 10000 with 4096-byte chunks gives 3 chunks. The table then holds 2 entries
  // of 4 bytes, 8 bytes in all, because chunk 0 starts at 0 and has no entry.
  const uint64_t chunks = (total + chunkBytes - 1) / chunkBytes;
  // Entries widen to 8 bytes only when the file is larger than 0xFFFFFFFF bytes.
  const uint64_t entryBytes = total > 0xFFFFFFFFull ? 8 : 4;
  const uint64_t tableBytes = (chunks - 1) * entryBytes;
  if (tableBytes > kMaxWofTableBytes) return Fail(kErrUnsupportedCompression);

  // The compressed stream, resident or not.
  std::unique_ptr<RunReader> reader;
  uint64_t streamBytes = 0;
  if (fd.wof.resident) {
    streamBytes = fd.wof.value.size();
  } else {
    reader = std::make_unique<RunReader>(device, bps, volumeStart, clusterSize, fd.wof.runs);
    if (!reader->Valid()) return Fail(kErrInvalidParameter);
    streamBytes = fd.wof.header.dataSize;
    uint64_t mapped;
    if (!CheckedMul(reader->MappedClusters(), clusterSize, mapped)) return Fail(kErrInvalidParameter);
    // When the header claims more bytes than the runs map, reads are limited to the mapped part
    // and the result is marked short.
    if (streamBytes > mapped) {
      result.shortReason = fd.incomplete ? fd.incomplete : kErrExtentsLost;
      streamBytes = mapped;
    }
  }
  auto readStream = [&](uint64_t offset, uint8_t* out, size_t length) -> int32_t {
    // Comparing length with the remaining bytes, rather than adding it to offset, keeps the range
    // check from overflowing.
    if (offset > streamBytes || length > streamBytes - offset) return kErrCompressedDataDamaged;
    if (!reader) {
      std::memcpy(out, fd.wof.value.data() + offset, length);
      return kOk;
    }
    return reader->Read(offset, out, length);
  };
  if (tableBytes > streamBytes) return Fail(kErrCompressedDataDamaged);
  std::vector<uint8_t> table(static_cast<size_t>(tableBytes));
  if (int32_t rc = readStream(0, table.data(), table.size()); rc != kOk) return Fail(rc);
  const ByteReader entries(table.data(), table.size());
  // Entry i-1 holds the end of chunk i-1, which is where chunk i starts. Offsets count from the
  // end of the table, hence tableBytes + start when reading.
  auto chunkStart = [&](uint64_t i) -> uint64_t {
    if (i == 0) return 0;
    return entryBytes == 8 ? entries.le64((i - 1) * 8) : entries.le32((i - 1) * 4);
  };

  const wimlib_compression_type type =
      fd.wofAlgorithm == WofAlgorithm::kLzx ? WIMLIB_COMPRESSION_TYPE_LZX : WIMLIB_COMPRESSION_TYPE_XPRESS;
  wimlib_decompressor* raw = nullptr;
  if (wimlib_create_decompressor(type, chunkBytes, &raw) != 0 || !raw) return Fail(kErrNotEnoughMemory);
  std::unique_ptr<wimlib_decompressor, DecompressorDeleter> decompressor(raw);

  const uint64_t dataBytes = streamBytes - tableBytes;
  std::vector<uint8_t> stored(chunkBytes), plain(chunkBytes);
  uint64_t pos = 0;
  for (uint64_t i = 0; i < chunks && pos < target; ++i) {
    const uint64_t start = chunkStart(i);
    const uint64_t end = i + 1 < chunks ? chunkStart(i + 1) : dataBytes;
    // Only the last chunk is shorter: with total 10000, chunk 2 holds 10000 - 8192 = 1808 bytes.
    const uint64_t plainBytes = std::min<uint64_t>(chunkBytes, total - i * chunkBytes);
    if (start > end || end > dataBytes) {
      // Chunks past a cut-off stream end the file short; a table that contradicts itself is damage.
      if (end > dataBytes && result.shortReason == kErrExtentsLost) return result;
      return Fail(kErrCompressedDataDamaged);
    }
    const uint64_t storedBytes = end - start;
    if (storedBytes > plainBytes) return Fail(kErrCompressedDataDamaged);
    int32_t rc = readStream(tableBytes + start, stored.data(), static_cast<size_t>(storedBytes));
    if (rc != kOk) return Fail(rc);
    const uint8_t* bytes = stored.data();
    // A chunk stored at its full plain size is raw and goes to the sink without decompression.
    if (storedBytes < plainBytes) {
      if (wimlib_decompress(stored.data(), static_cast<size_t>(storedBytes), plain.data(),
                            static_cast<size_t>(plainBytes), decompressor.get()) != 0)
        return Fail(kErrCompressedDataDamaged);
      bytes = plain.data();
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(plainBytes, target - pos));
    if ((rc = sink.Put(bytes, n)) != kOk) return SinkStop(rc);
    pos += n;
  }
  return result;
}

namespace {

// Appends everything it receives to out, while Target limits how much the copy routines produce.
class HeadSink final : public NtfsDataSink {
 public:
  HeadSink(std::vector<uint8_t>& out, uint64_t want) : out_(out), want_(want) {}
  uint64_t Target() const override { return want_; }
  int32_t Put(const uint8_t* data, size_t length) override {
    out_.insert(out_.end(), data, data + length);
    return kOk;
  }
  int32_t PutZeros(uint64_t length) override {
    out_.resize(out_.size() + static_cast<size_t>(length), 0);
    return kOk;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t want_;
};

}  // namespace

int32_t ReadDecodedHead(const SectorDevice& device, uint32_t bps, uint64_t volumeStart, uint64_t clusterSize,
                        const NtfsFileData& fd, size_t want, std::vector<uint8_t>& out) {
  out.clear();
  const uint64_t size = fd.data.header.found ? fd.data.header.dataSize : want;
  // The target is the smaller of want and the file size, so a short file yields all of its decoded
  // content.
  HeadSink sink(out, std::min<uint64_t>(want, size));
  NtfsCopyResult r = fd.form == NtfsDataForm::kWof
                         ? CopyWofData(device, bps, volumeStart, clusterSize, fd, sink)
                         : CopyCompressedData(device, bps, volumeStart, clusterSize, fd, sink);
  // Only the code is returned. shortReason is dropped, and out keeps whatever was decoded before
  // any stop.
  return r.code;
}

// Returns 1 when the check does not apply or cannot be made, and 0 when the decoded head is
// rejected.
uint32_t CheckDecodedHead(const SectorDevice& device, uint32_t bps, uint64_t volumeStart, uint64_t clusterSize,
                          const NtfsFileData& fd, std::string_view extension, DecodedChecker checker) {
  if (!checker || (fd.form != NtfsDataForm::kCompressed && fd.form != NtfsDataForm::kWof)) return 1;
  constexpr size_t kHeadBytes = 65536;
  std::vector<uint8_t> head;
  const int32_t rc = ReadDecodedHead(device, bps, volumeStart, clusterSize, fd, kHeadBytes, head);
  // Compressed data that does not decode is not what the file held.
  if (rc == kErrCompressedDataDamaged) return 0;
  // No decoded bytes after a clean read gives 0, while a read error gives 1.
  if (head.empty()) return rc == kOk ? 0 : 1;
  // Header tests that read past the first sector read the decoded bytes, not the disk.
  const uint32_t sectorSize = 512;
  const size_t length = head.size();
  // For example, 1000 bytes are padded to 1024 so the memory image holds whole sectors, while the
  // checker still receives the length 1000.
  head.resize((head.size() + sectorSize - 1) / sectorSize * sectorSize, 0);
  SectorDevice decoded;
  if (OpenMemoryImage(head, sectorSize, decoded) != kOk) return 1;
  return checker(head.data(), length, extension, decoded, sectorSize, 0) != 0 ? 1 : 0;
}

// Rounds size up to a multiple of 512: 1000 becomes 1024. The result is capped at allocatedSize
// when that covers size, and size is kept if the rounding would overflow.
uint64_t RawEncryptedSize(const NtfsFileData& fd, uint64_t size) {
  uint64_t rounded = size;
  if (size % 512 != 0 && !CheckedAdd<uint64_t>(size, 512 - size % 512, rounded)) rounded = size;
  if (fd.data.header.found && fd.data.header.allocatedSize >= size)
    rounded = std::min(rounded, fd.data.header.allocatedSize);
  return rounded;
}

}  // namespace nuvarin
