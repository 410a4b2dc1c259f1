// ISO media files: HEIF pictures (HEIC from phones, AVIF), told by the brands
// of their "ftyp" box, and MP4, 3GP and QuickTime movies. All are sized by
// walking their top-level boxes: the file ends where the boxes end, at the
// first box whose type is no printable top-level type.
#include <cstring>

#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/formats/iso_gap.h"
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

// Top-level box types of ISO media and QuickTime files; a second "ftyp"
// starts another file, and so does anything else.
bool IsTopLevelBox(const uint8_t* type) {
  static const char* const kTypes[] = {"moov", "mdat", "free", "skip", "wide", "uuid", "pdin", "moof",
                                       "mfra", "meta", "idat", "styp", "sidx", "ssix", "prft", "emsg",
                                       "meco", "pnot", "PICT", "junk", "udta"};
  for (size_t i = 0; i < 4; ++i) {
    if (type[i] < 0x20 || type[i] > 0x7E) return false;
  }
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
  ByteReader r(p, n);
  const uint32_t kind = st.sizingKind;
  const bool picture = kind == kKindHeic || kind == kKindAvif;
  // Without a file-type box to walk from (a QuickTime file that starts with
  // its movie box's type), the file runs on as its row always did.
  auto fallback = [&](uint64_t sure) {
    st.sureBytes = sure;
    return kind == kKindMp4 ? SizeMp4Producer(st, p, n, cap) : RunToStopSector(st, p, n, cap);
  };
  const uint32_t first = r.be32(0);
  if (!r.equals(4, "ftyp") || first < 8 || first > n) return fallback(0);
  const uint64_t ss = st.sectorSize;
  const uint64_t available = st.device && st.device->sectorCount > st.fileStart
                                 ? (st.device->sectorCount - st.fileStart) * ss
                                 : ss;
  const uint64_t limit = std::min(cap, available);
  uint64_t at = first;
  bool sawMovie = false, sawMeta = false, sawData = false;
  uint64_t moovAt = 0, moovSize = 0;
  for (int boxes = 0; boxes < 100000 && at + 8 <= limit; ++boxes) {
    uint8_t header[16];
    if (!ReadFileBytes(st, at, at + 16 <= limit ? 16 : 8, header)) break;
    if (!IsTopLevelBox(header + 4)) break;
    ByteReader h(header, sizeof(header));
    uint64_t size = h.be32(0);
    if (size == 1) {
      if (at + 16 > limit) break;
      size = h.be64(8);
      if (size < 16) break;
    } else if (size == 0) {
      // The last box runs to the end of a file whose end is not known here.
      return fallback(at + 8);
    } else if (size < 8) {
      break;
    }
    if (std::memcmp(header + 4, "moov", 4) == 0 && moovSize == 0) moovAt = at, moovSize = size;
    sawMovie = sawMovie || std::memcmp(header + 4, "moov", 4) == 0 || std::memcmp(header + 4, "moof", 4) == 0;
    sawMeta = sawMeta || std::memcmp(header + 4, "meta", 4) == 0;
    sawData = sawData || std::memcmp(header + 4, "mdat", 4) == 0;
    if (size > limit - at) {
      // Cut short by the end of the area (or the cap): a guess.
      st.endGuessed = true;
      st.sureBytes = at;
      return limit;
    }
    at += size;
  }
  if (picture) return sawMeta ? CheckedExtent(st, at, true) : fallback(at);
  // A movie whose media data does not lie where its tables say, or whose
  // movie box is not where the media data ends: in two pieces, when the
  // second is found behind a gap.
  MovieJoin join;
  const bool joined = sawMovie && sawData ? moovSize != 0 && FindMovieSplit(st, moovAt, moovSize, at, limit, join)
                                          : sawData && FindMovieBehindGap(st, at, limit, join);
  if (joined) {
    st.gapOffset = join.gapOffset;
    st.gapLength = join.gapLength;
    return join.length;
  }
  if (st.callbackResult != 0) return at;
  // A movie without its movie box: the walk did not reach it, the file goes
  // on elsewhere.
  return sawMovie && sawData ? CheckedExtent(st, at, true) : fallback(at);
}

}  // namespace nuvarin::formats
