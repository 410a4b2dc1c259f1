#include "ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

namespace nuvarin {

namespace {

constexpr uint16_t kChunkCompressed = 0x8000;
constexpr uint16_t kChunkSignatureMask = 0x7000;
constexpr uint16_t kChunkSignature = 0x3000;

// One compressed chunk: tokens from `in` into out[0, limit).
Lznt1Status DecodeChunk(const uint8_t* in, size_t inLength, uint8_t* out, size_t limit, size_t& produced) {
  size_t i = 0;
  size_t o = 0;
  while (i < inLength) {
    const uint8_t flags = in[i++];
    for (int bit = 0; bit < 8 && i < inLength; ++bit) {
      if ((flags & (1u << bit)) == 0) {
        if (o >= limit) return Lznt1Status::kChunkTooLong;
        out[o++] = in[i++];
        continue;
      }
      if (i + 2 > inLength) return Lznt1Status::kTruncatedChunk;
      const uint16_t token = static_cast<uint16_t>(in[i] | (in[i + 1] << 8));
      i += 2;
      if (o == 0) return Lznt1Status::kBackReferenceBefore;
      // The split between offset and length bits follows the position in the chunk.
      unsigned lengthBits = 12;
      for (size_t p = o - 1; p >= 0x10; p >>= 1) --lengthBits;
      const size_t offset = static_cast<size_t>(token >> lengthBits) + 1;
      const size_t length = static_cast<size_t>(token & ((1u << lengthBits) - 1)) + 3;
      if (offset > o) return Lznt1Status::kBackReferenceBefore;
      if (length > limit - o) return Lznt1Status::kChunkTooLong;
      // Byte by byte: the copy may overlap the bytes it produces.
      for (size_t k = 0; k < length; ++k, ++o) out[o] = out[o - offset];
    }
  }
  produced = o;
  return Lznt1Status::kOk;
}

}  // namespace

Lznt1Result DecompressLznt1(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) {
  Lznt1Result result;
  if (!out) return result;
  size_t pos = 0;
  size_t chunkStart = 0;  // output offset of the current chunk
  auto finish = [&](Lznt1Status status) {
    result.status = status;
    result.produced = std::min(chunkStart, outLength);
    std::memset(out + result.produced, 0, outLength - result.produced);
    return result;
  };
  if (!in) return finish(Lznt1Status::kOk);
  while (pos + 2 <= inLength) {
    const uint16_t header = static_cast<uint16_t>(in[pos] | (in[pos + 1] << 8));
    if (header == 0) break;  // the end of the unit's data
    if ((header & kChunkSignatureMask) != kChunkSignature) return finish(Lznt1Status::kBadChunkHeader);
    const size_t size = static_cast<size_t>(header & 0x0FFF) + 1;
    pos += 2;
    if (size > inLength - pos) return finish(Lznt1Status::kTruncatedChunk);
    // A full unit ends the data; what follows is the slack of its last cluster.
    if (chunkStart >= outLength) break;
    const size_t room = std::min(kLznt1ChunkBytes, outLength - chunkStart);
    uint8_t* chunk = out + chunkStart;
    size_t produced = 0;
    if (header & kChunkCompressed) {
      Lznt1Status status = DecodeChunk(in + pos, size, chunk, room, produced);
      if (status != Lznt1Status::kOk) return finish(status);
    } else {
      if (size > room) return finish(Lznt1Status::kChunkTooLong);
      std::memcpy(chunk, in + pos, size);
      produced = size;
    }
    // A short chunk reads as zeros up to the next 4 KiB boundary.
    std::memset(chunk + produced, 0, room - produced);
    chunkStart += room;
    pos += size;
  }
  return finish(Lznt1Status::kOk);
}

const char* Lznt1StatusText(Lznt1Status status) {
  switch (status) {
    case Lznt1Status::kOk: return "intact";
    case Lznt1Status::kTruncatedChunk: return "a compressed chunk runs past the end of its unit";
    case Lznt1Status::kBadChunkHeader: return "a compressed chunk has no valid header";
    case Lznt1Status::kBackReferenceBefore: return "a compressed chunk refers back before its start";
    case Lznt1Status::kChunkTooLong: return "a compressed chunk decodes to more than 4 KiB";
  }
  return "damaged";
}

}  // namespace nuvarin
