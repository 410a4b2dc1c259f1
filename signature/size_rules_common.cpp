/*
 * Helpers shared by the size rules: byte searches, the end-marker zero-padding rule, and the
 * stop-sector test that the rules' forward reads run over each sector. FindStopSector advances
 * cursorSector and asks IsStopSector, which runs the catalogue's header tests in probe mode and
 * then the file-system sector test. A sector judged a stop can still be kept by the own-sector
 * callback a rule installs. CheckedExtent and RunToStopSector drive this test over chunks read
 * into the work buffer.
 */
#include "signature/size_rules_common.h"

#include "storage/fat_entry.h"
#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "storage/byte_reader.h"

namespace nuvarin {

size_t FindBytes(const uint8_t* data, size_t size, size_t from, const void* pattern, size_t length) {
  // Checking size - from < length first keeps the subtraction for the last start from wrapping
  // below zero.
  if (data == nullptr || length == 0 || from >= size || size - from < length) return kNotFound;
  const auto* pat = static_cast<const uint8_t*>(pattern);
  const uint8_t* p = data + from;
  const uint8_t* last = data + size - length;  // last possible start
  while (p <= last) {
    // memchr jumps to the next byte equal to the pattern's first byte and memcmp confirms the
    // rest; the span ends at the last start, so a match never runs past size.
    const void* hit = std::memchr(p, pat[0], static_cast<size_t>(last - p) + 1);
    if (hit == nullptr) return kNotFound;
    p = static_cast<const uint8_t*>(hit);
    if (std::memcmp(p, pat, length) == 0) return static_cast<size_t>(p - data);
    ++p;
  }
  return kNotFound;
}

size_t FindLastBytes(const uint8_t* data, size_t size, const void* pattern, size_t length) {
  if (data == nullptr || length == 0 || size < length) return kNotFound;
  const auto* pat = static_cast<const uint8_t*>(pattern);
  // The post-decrement test lets the unsigned index reach 0: for size 10 and length 4, i runs 6
  // down to 0.
  for (size_t i = size - length + 1; i-- > 0;) {
    if (data[i] == pat[0] && std::memcmp(data + i, pat, length) == 0) return i;
  }
  return kNotFound;
}

bool IsValidEndMarker(const uint8_t* data, size_t size, size_t endOffset, uint32_t sectorSize) {
  if (sectorSize == 0 || endOffset > size) return false;
  if (endOffset % sectorSize == 0) return true;
  // Example: sectorSize 512 and endOffset 700 give sectorEnd 1024 (capped at size), so bytes 700
  // to 1023 must all be zero.
  size_t sectorEnd = std::min(size, (endOffset / sectorSize + 1) * static_cast<size_t>(sectorSize));
  for (size_t i = endOffset; i < sectorEnd; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

size_t FindValidEndMarker(const uint8_t* data, size_t size, const uint8_t* marker, size_t markerLength,
                          uint32_t sectorSize) {
  for (size_t at = FindBytes(data, size, 0, marker, markerLength); at != kNotFound;
       at = FindBytes(data, size, at + 1, marker, markerLength)) {
    // An earlier occurrence followed by non-zero bytes in its sector is skipped, and the search
    // goes on from the next byte.
    if (IsValidEndMarker(data, size, at + markerLength, sectorSize)) return at + markerLength;
  }
  return kNotFound;
}

bool IsFileSystemSector(const uint8_t* sector, size_t length) {
  if (sector == nullptr || length < 32) return false;
  ByteReader r(sector, length);
  if (r.equals(0, "FILE") || r.equals(0, "INDX")) return true;
  if (r.equals(0, "RSTR")) {
    static const uint8_t kNtfsUtf16[] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
    if (FindBytes(sector, length, 0, kNtfsUtf16, sizeof(kNtfsUtf16)) != kNotFound) return true;
  }
  static const uint8_t kAttrDef[] = {0x24, 0, 'S', 0, 'T', 0, 'A', 0};
  if (r.equals(0, kAttrDef, sizeof(kAttrDef))) return true;
  if (sector[0] == 0xEB && sector[2] == 0x90) {
    static const char* const kOemNames[] = {"MSDOS5.0", "MSWIN4.0", "MSWIN4.1", "NTFS    ", "EXFAT   "};
    for (const char* oem : kOemNames) {
      if (r.equals(3, oem, 8)) return true;
    }
  }
  return LooksLikeDirectorySector(sector, length);
}

bool IsStopSector(CarveState& st, const uint8_t* sector, size_t length) {
  // The previous probeOnly value is restored afterwards, so a caller already in probe mode keeps
  // it.
  bool savedProbe = st.probeOnly;
  st.probeOnly = true;
  size_t row = 0;
  uint32_t kind = RunHeaderTests(st, sector, length, &row);
  st.probeOnly = savedProbe;
  // A stream's own packs and frames do not end it: while an MPEG file is
  // sized an MPEG header is no stop, nor an MPEG audio frame while an MP3 is.
  const bool ownMpeg = st.sizingKind == kKindMpeg && kind == kKindMpeg;
  // Only an MP3 match starting with 0xFF counts as the stream's own frame.
  const bool ownFrame = st.sizingKind == kKindMp3 && kind == kKindMp3 && sector[0] == 0xFF;
  if (kind != kNoKind && !ownMpeg && !ownFrame) return true;
  return IsFileSystemSector(sector, length);
}

size_t FindStopSector(CarveState& st, const uint8_t* chunk, size_t sectors) {
  const size_t ss = st.sectorSize;
  for (size_t i = 0; i < sectors; ++i) {
    // Incremented before the test, so the callback receives the device sector of this very sector;
    // callers set cursorSector one before the chunk.
    ++st.cursorSector;
    const uint8_t* sector = chunk + i * ss;
    if (!IsStopSector(st, sector, ss)) continue;
    // The rule's own-sector callback is asked only about sectors already judged stops.
    if (st.ownSector != nullptr && st.ownSector(st, st.ownSectorContext, st.cursorSector, sector, ss)) continue;
    return i;
  }
  return kNotFound;
}

bool ReadFileBytes(CarveState& st, uint64_t offset, size_t length, uint8_t* out) {
  const uint32_t ss = st.sectorSize;
  if (length == 0) return true;
  uint64_t firstSector = offset / ss;
  uint64_t skip = offset % ss;
  // Example: ss 512, offset 1000, length 100 give firstSector 1, skip 488 and sectors
  // (488+100+511)/512 = 2.
  uint64_t sectors = (skip + length + ss - 1) / ss;
  uint64_t start;
  if (!CheckedAdd(st.fileStart, firstSector, start)) return false;
  uint8_t* scratch = st.Scratch(static_cast<size_t>(sectors) * ss);
  if (!st.ReadDeviceSectors(start, sectors, scratch)) return false;
  std::memcpy(out, scratch + skip, length);
  return true;
}

uint64_t CheckedExtent(CarveState& st, uint64_t length, bool textIsForeign) {
  const uint32_t ss = st.sectorSize;
  const uint64_t sectors = (length + ss - 1) / ss;
  const uint64_t perChunk = std::max<uint64_t>(1, st.WorkBufferSize() / ss);
  uint8_t* buffer = st.WorkBuffer();
  // The file's first sector holds the header already tested, so checking starts behind it.
  uint64_t next = st.fileStart + 1;
  const uint64_t end = st.fileStart + sectors;
  while (next < end && st.device != nullptr && next < st.device->sectorCount) {
    const uint64_t n = std::min({perChunk, end - next, st.device->sectorCount - next});
    if (!st.ReadDeviceSectors(next, n, buffer)) break;
    if (st.ReportProgress(next + n - st.fileStart - 1) != 0) break;
    st.cursorSector = next - 1;
    size_t stop = FindStopSector(st, buffer, static_cast<size_t>(n));
    if (textIsForeign) {
      // A run of whole-text sectors is foreign when the sector after it ends its text, or when the
      // run reaches the chunk's end and that chunk ends at the claimed end.
      for (size_t i = 0; i < std::min<size_t>(stop, n); ++i) {
        size_t k = i;
        while (k < n && formats::SectorTextShape(buffer + k * ss, ss) == formats::TextShape::kWhole) ++k;
        const bool ends = k < n ? formats::SectorTextShape(buffer + k * ss, ss) == formats::TextShape::kEnding
                                : k > i && next + n == end;  // text up to the file's claimed end
        if (ends) {
          stop = i;
          break;
        }
        i = k;
      }
    }
    if (stop != kNotFound) {
      st.endGuessed = true;
      // Example: next = fileStart+1, stop 3, ss 512 give sureBytes (1+3)*512 = 2048.
      st.sureBytes = (next + stop - st.fileStart) * ss;
      break;
    }
    next += n;
  }
  // The claimed length is returned unchanged; a stop only sets endGuessed and sureBytes.
  return length;
}

uint64_t RunToStopSector(CarveState& st, const uint8_t* sector, size_t length, uint64_t cap) {
  // The search never ends the rule, so ReadOn runs to the first stop sector, the cap or the
  // device's end and marks the end as guessed.
  return ReadOn(st, cap, [](const Chunk&, uint64_t&) { return false; });
}

}  // namespace nuvarin
