// How far a TIFF's structure reaches: its image directories (chained from the
// header, and the ones their entries point at), the values they keep out of
// line, the strips or tiles and the thumbnail they point at. That is where a
// TIFF ends; one whose structure does not read runs on to a stop sector.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "signature/formats/formats.h"
#include "signature/size_rules_common.h"

namespace nuvarin::formats {
namespace {

constexpr uint32_t kMaxDirectories = 16;
constexpr uint32_t kMaxEntries = 1024;
constexpr uint32_t kMaxPieces = 65536;  // strips or tiles of one image

struct TiffReader {
  bool big = false;
  uint16_t U16(const uint8_t* b) const {
    return big ? static_cast<uint16_t>(b[0] << 8 | b[1]) : static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  uint32_t U32(const uint8_t* b) const {
    return big ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
               : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
  }
};

uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// The values of a SHORT, LONG or IFD array entry (inline when they fit in 4 bytes).
bool ReadValues(CarveState& st, const TiffReader& t, const uint8_t* entry, uint64_t cap,
                std::vector<uint32_t>& out) {
  const uint16_t type = t.U16(entry + 2);
  const uint32_t count = t.U32(entry + 4);
  if ((type != 3 && type != 4 && type != 13) || count == 0 || count > kMaxPieces) return false;
  const size_t size = type == 3 ? 2 : 4;
  const size_t bytes = size * count;
  std::vector<uint8_t> raw(bytes);
  if (bytes <= 4) {
    std::copy(entry + 8, entry + 8 + bytes, raw.begin());
  } else {
    const uint64_t at = t.U32(entry + 8);
    if (at + bytes > cap || !ReadFileBytes(st, at, bytes, raw.data())) return false;
  }
  out.resize(count);
  for (uint32_t i = 0; i < count; ++i) out[i] = size == 2 ? t.U16(&raw[i * 2]) : t.U32(&raw[i * 4]);
  return true;
}

}  // namespace

uint64_t TiffStructureEnd(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  if (p == nullptr || n < 8) return 0;
  TiffReader t;
  t.big = p[0] == 'M';
  uint64_t end = 8;
  // The chain of image directories from the header, and the directories
  // that their entries point at (sub-images, EXIF, GPS, interoperability).
  std::vector<uint64_t> pending = {t.U32(p + 4)};
  std::vector<uint64_t> visited;
  for (uint32_t k = 0; k < kMaxDirectories && !pending.empty(); ++k) {
    const uint64_t directory = pending.back();
    pending.pop_back();
    if (directory == 0 || std::find(visited.begin(), visited.end(), directory) != visited.end()) continue;
    visited.push_back(directory);
    uint8_t head[2];
    if (directory < 8 || directory + 2 > cap || !ReadFileBytes(st, directory, 2, head)) return 0;
    const uint32_t count = t.U16(head);
    if (count == 0 || count > kMaxEntries) return 0;
    std::vector<uint8_t> entries(count * 12 + 4);
    if (!ReadFileBytes(st, directory + 2, entries.size(), entries.data())) return 0;
    end = std::max(end, directory + 2 + entries.size());
    const uint8_t* offsets = nullptr;
    const uint8_t* sizes = nullptr;
    const uint8_t* thumbnail = nullptr;
    const uint8_t* thumbnailLength = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = &entries[i * 12];
      const uint16_t tag = t.U16(e);
      const uint64_t bytes = uint64_t{TypeSize(t.U16(e + 2))} * t.U32(e + 4);
      if (bytes > 4) {
        const uint64_t at = t.U32(e + 8);
        if (at + bytes > cap) return 0;
        end = std::max(end, at + bytes);
      }
      if (tag == 273 || tag == 324) offsets = e;  // strip or tile offsets
      if (tag == 279 || tag == 325) sizes = e;    // their byte counts
      if (tag == 513) thumbnail = e;              // a JPEG thumbnail and its length
      if (tag == 514) thumbnailLength = e;
      if (tag == 330 || tag == 34665 || tag == 34853 || tag == 40965) {
        std::vector<uint32_t> more;
        if (ReadValues(st, t, e, cap, more)) pending.insert(pending.end(), more.begin(), more.end());
      }
    }
    if (offsets != nullptr && sizes != nullptr) {
      std::vector<uint32_t> at, length;
      if (!ReadValues(st, t, offsets, cap, at) || !ReadValues(st, t, sizes, cap, length) || at.size() != length.size())
        return 0;
      for (size_t i = 0; i < at.size(); ++i) end = std::max(end, uint64_t{at[i]} + length[i]);
    }
    if (thumbnail != nullptr && thumbnailLength != nullptr) {
      std::vector<uint32_t> at, length;
      if (ReadValues(st, t, thumbnail, cap, at) && ReadValues(st, t, thumbnailLength, cap, length) && at.size() == 1 &&
          length.size() == 1) {
        end = std::max(end, uint64_t{at[0]} + length[0]);
      }
    }
    if (pending.size() < kMaxDirectories) pending.push_back(t.U32(&entries[count * 12]));
  }
  return end <= cap ? end : 0;
}

uint64_t SizeTiff(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  // A TIFF ends with the last of its directories, values and strips, when
  // they read and lie within what the source holds.
  const uint64_t end = TiffStructureEnd(st, p, n, cap);
  const uint64_t available =
      st.device && st.device->sectorCount > st.fileStart ? (st.device->sectorCount - st.fileStart) * st.sectorSize : 0;
  if (end != 0 && end <= available) return CheckedExtent(st, end);
  st.sureBytes = end;
  return RunToStopSector(st, p, n, cap);
}

}  // namespace nuvarin::formats
