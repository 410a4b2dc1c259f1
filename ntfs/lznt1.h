// LZNT1, the compression of NTFS compressed files: a compression unit holds
// chunks of up to 4 KiB of output, each behind a 2-byte header that says
// whether the chunk is stored as is or as LZ77 tokens, and how many bytes it
// takes. Decoding is bounded by both buffers whatever the bytes say.
#pragma once
#include <cstddef>
#include <cstdint>

namespace nuvarin {

constexpr size_t kLznt1ChunkBytes = 4096;

enum class Lznt1Status : uint8_t {
  kOk,
  kTruncatedChunk,       // a chunk claims more bytes than the unit holds
  kBadChunkHeader,       // a header without the chunk signature
  kBackReferenceBefore,  // a copy from before the start of its chunk
  kChunkTooLong,         // a chunk that decodes to more than 4 KiB
};

struct Lznt1Result {
  Lznt1Status status = Lznt1Status::kOk;
  size_t produced = 0;  // bytes of output written (the rest of `out` is zeroed)
};

// Decodes the compressed unit `in` (the clusters the unit has on disk) into
// `out`, which receives the whole unit (`outLength` bytes, a multiple of
// 4 KiB in practice). Chunks that decode to less than 4 KiB leave zeros up to
// the next 4 KiB boundary, as does the end of the data (a zero header or the
// end of `in`). On an error the output up to the failing chunk is kept and
// the rest is zeroed.
Lznt1Result DecompressLznt1(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength);

// Text for a status ("a chunk refers back before its start", ...).
const char* Lznt1StatusText(Lznt1Status status);

}  // namespace nuvarin
