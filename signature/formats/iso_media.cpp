// HEIF pictures (HEIC from phones, AVIF): ISO media files told by the brands
// of their "ftyp" box, sized by walking their top-level boxes.
#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {
namespace {

bool IsHeicBrand(const ByteReader& r, size_t at) {
  static const char* const kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs"};
  for (const char* b : kBrands) {
    if (r.equals(at, b, 4)) return true;
  }
  return false;
}
bool IsAvifBrand(const ByteReader& r, size_t at) { return r.equals(at, "avif", 4) || r.equals(at, "avis", 4); }

// Top-level box types of an ISO media file; a second "ftyp" starts another file.
bool IsTopLevelBox(const uint8_t* type) {
  static const char* const kTypes[] = {"meta", "mdat", "moov", "free", "skip", "uuid", "pdin", "moof",
                                       "mfra", "idat", "wide", "styp", "sidx", "prft", "emsg", "meco"};
  for (const char* t : kTypes) {
    if (std::memcmp(type, t, 4) == 0) return true;
  }
  return false;
}

}  // namespace

uint32_t TestHeif(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  if (!p || n < 32 || !r.equals(4, "ftyp")) return kNoKind;
  const uint32_t boxSize = r.be32(0);
  if (boxSize < 16 || boxSize > n || boxSize % 4 != 0) return kNoKind;
  if (IsHeicBrand(r, 8)) return kKindHeic;
  if (IsAvifBrand(r, 8)) return kKindAvif;
  if (!r.equals(8, "mif1") && !r.equals(8, "msf1")) return kNoKind;
  // The generic image brands: the compatible brands say which codec.
  for (size_t at = 16; at + 4 <= boxSize; at += 4) {
    if (IsAvifBrand(r, at)) return kKindAvif;
  }
  for (size_t at = 16; at + 4 <= boxSize; at += 4) {
    if (IsHeicBrand(r, at)) return kKindHeic;
  }
  return kKindHeic;
}

uint64_t SizeIsoBoxes(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  const uint64_t ss = st.sectorSize;
  const uint64_t available = st.device && st.device->sectorCount > st.fileStart
                                 ? (st.device->sectorCount - st.fileStart) * ss
                                 : ss;
  const uint64_t limit = std::min(cap, available);
  uint64_t at = ByteReader(p, n).be32(0);  // behind the "ftyp" box
  for (int boxes = 0; boxes < 100000 && at + 8 <= limit; ++boxes) {
    uint8_t header[16];
    if (!ReadFileBytes(st, at, at + 16 <= limit ? 16 : 8, header)) break;
    ByteReader h(header, sizeof(header));
    if (!IsTopLevelBox(header + 4)) break;
    uint64_t size = h.be32(0);
    if (size == 1) {
      if (at + 16 > limit) break;
      size = h.be64(8);
      if (size < 16) break;
    } else if (size == 0) {
      return limit;  // the last box runs to the end of the file: as far as it can go
    } else if (size < 8) {
      break;
    }
    if (size > limit - at) return limit;
    at += size;
  }
  return std::min(at, limit);
}

}  // namespace nuvarin::formats
