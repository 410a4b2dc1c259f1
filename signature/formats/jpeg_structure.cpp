/*
 * Follows a JPEG file's marker structure byte by byte and records what later checks need: frame
 * size and sampling, the restart interval, the restart markers in the coded data, where the first
 * scan's coded data begins and any multi-picture index. Feed steps through modes (start marker,
 * marker, length, segment body, coded data). OnMarker decides which markers may stand where, and
 * OnSegment reads the kept segment bodies. The walk ends at an accepted end marker, or breaks at
 * the first byte that does not fit and records its offset.
 */
#include "signature/formats/jpeg_structure.h"

#include <algorithm>
#include <cstring>

#include "storage/byte_reader.h"

namespace nuvarin::formats {
namespace {

// Limits for junk input: more segments or scans than these breaks the walk, and a multi-picture
// index with more entries is ignored.
constexpr uint32_t kMaxSegments = 65536;
constexpr uint32_t kMaxScans = 4096;
constexpr size_t kMaxMpImages = 64;

// C4, C8 and CC are not frames, so C4 and CC stay allowed as tables, while C8 is in neither list
// below and breaks the walk wherever it appears.
bool IsFrameMarker(uint8_t c) { return c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC; }
bool IsApp(uint8_t c) { return c >= 0xE0 && c <= 0xEF; }

// Markers that may follow a scan's coded data (before the end marker):
// tables, a restart interval, the next scan, the number of lines, comments
// and application data.
bool MayFollowScan(uint8_t c) {
  return c == 0xC4 || c == 0xCC || c == 0xDB || c == 0xDD || c == 0xDA || c == 0xDC || c == 0xFE || IsApp(c);
}

// Markers of the headers before the first scan.
bool MayStandInHeaders(uint8_t c) {
  return IsFrameMarker(c) || c == 0xC4 || c == 0xCC || c == 0xDB || c == 0xDD || c == 0xDA || c == 0xDE ||
         c == 0xDF || c == 0xFE || IsApp(c) || (c >= 0xF0 && c <= 0xFD);
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

}  // namespace

// Only the first break counts, and none after the end, so brokenAt_ keeps the earliest fault.
void JpegWalker::Break(uint64_t at) {
  if (state_ != State::kRunning) return;
  state_ = State::kBroken;
  brokenAt_ = at;
}

void JpegWalker::BreakAt(uint64_t offset) { Break(offset); }

// Counts the frame's units for the restart check. One component: 8x8 blocks, so 100x75 gives 13*10
// = 130. Several: 8*hmax by 8*vmax blocks, so 640x480 with 2x2 sampling gives 40*30 = 1200. Zero
// when the frame or a size is missing.
uint64_t JpegWalker::McuCount() const {
  if (!frame_ || components_.empty() || width_ == 0 || height_ == 0) return 0;
  if (components_.size() == 1) return CeilDiv(width_, 8) * CeilDiv(height_, 8);
  uint32_t hmax = 1, vmax = 1;
  for (const JpegComponent& c : components_) {
    hmax = std::max<uint32_t>(hmax, c.h);
    vmax = std::max<uint32_t>(vmax, c.v);
  }
  return CeilDiv(width_, 8ull * hmax) * CeilDiv(height_, 8ull * vmax);
}

// Only bodies that OnSegment reads are buffered; all others are skipped.
bool JpegWalker::KeepsBody(uint8_t code) const {
  return IsFrameMarker(code) || code == 0xDD || code == 0xDA || code == 0xE2;
}

void JpegWalker::OnMarker(uint8_t c, uint64_t at, uint64_t codeAt) {
  const bool fromScan = inEntropyData();
  // After any coded data, only the narrower MayFollowScan list applies.
  if (fromScan) afterScan_ = true;
  if (c == 0xD9) {
    if (scans_ == 0) return Break(at);
    // One interleaved scan with restart intervals: as many restart markers
    // as the intervals the frame's units fill, less one.
    const uint64_t units = McuCount();
    if (restartInterval_ != 0 && scans_ == 1 && units != 0 && !progressive_ &&
        scanComponents_ == components_.size() && restarts_ + 1 != CeilDiv(units, restartInterval_)) {
      return Break(at);
    }
    state_ = State::kEnded;
    // end_ is one past the D9 byte, the file's length.
    end_ = codeAt + 1;
    return;
  }
  const bool allowed = afterScan_ ? MayFollowScan(c) : MayStandInHeaders(c);
  if (!allowed || (IsFrameMarker(c) && frame_) || (c == 0xDA && !frame_) || ++segments_ > kMaxSegments) {
    return Break(at);
  }
  code_ = c;
  mode_ = Mode::kLengthHi;
}

void JpegWalker::OnSegment(uint8_t code, uint64_t start) {
  mode_ = Mode::kMarker;
  ByteReader r(body_.data(), body_.size());
  if (IsFrameMarker(code)) {
    const uint32_t count = r.u8(5);
    // Body: precision, height, width, count, then 3 bytes per component. A zero width breaks the
    // walk, but height is not checked.
    if (body_.size() != 6 + 3 * static_cast<size_t>(count) || count == 0 || count > 4 || r.be16(3) == 0) {
      return Break(markerAt_);
    }
    frame_ = true;
    progressive_ = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
    lossless_ = code == 0xC3 || code == 0xC7 || code == 0xCB || code == 0xCF;
    arithmetic_ = code >= 0xC9;
    height_ = r.be16(1);
    width_ = r.be16(3);
    components_.clear();
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t f = r.u8(7 + 3 * i);
      // The sampling factors are the nibbles, each 1 to 4: 0x21 gives h 2, v 1.
      JpegComponent comp{r.u8(6 + 3 * i), static_cast<uint8_t>(f >> 4), static_cast<uint8_t>(f & 15)};
      if (comp.h == 0 || comp.h > 4 || comp.v == 0 || comp.v > 4) return Break(markerAt_);
      components_.push_back(comp);
    }
    return;
  }
  if (code == 0xDD) {
    if (body_.size() != 2) return Break(markerAt_);
    restartInterval_ = r.be16(0);
    return;
  }
  if (code == 0xDA) {
    const uint32_t count = r.u8(0);
    // Count, 2 bytes per component and 3 more: one component needs 6 bytes.
    if (count == 0 || count > 4 || body_.size() != 4 + 2 * static_cast<size_t>(count) || ++scans_ > kMaxScans) {
      return Break(markerAt_);
    }
    scanComponents_ = count;
    nextRestart_ = 0;
    // The body's end is the first coded byte of the first scan.
    if (firstScanData_ == 0) firstScanData_ = start + body_.size();
    mode_ = Mode::kEntropy;
    return;
  }
  if (code == 0xE2 && r.equals(0, "MPF\0", 4) && mpHeader_ == 0) ParseMultiPicture(body_, start);
}

void JpegWalker::ParseMultiPicture(const std::vector<uint8_t>& body, uint64_t bodyStart) {
  // A TIFF header behind "MPF\0"; its first directory holds the MP entries
  // (tag B002, 16 bytes each: attributes, size, offset, two dependents).
  ByteReader t(body.data() + 4, body.size() - 4);
  // The byte-order mark picks big- or little-endian reads for every later field.
  const bool big = t.equals(0, "MM\0*", 4);
  if (!big && !t.equals(0, "II*\0", 4)) return;
  auto u16 = [&](size_t at) { return big ? t.be16(at) : t.le16(at); };
  auto u32 = [&](size_t at) { return big ? t.be32(at) : t.le32(at); };
  const size_t ifd = u32(4);
  const uint32_t entries = u16(ifd);
  if (!t.has(ifd + 2, 12 * static_cast<size_t>(entries))) return;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
    if (u16(e) != 0xB002) continue;
    // For this tag, the count field gives the index size in bytes and the value field gives where
    // the index starts.
    const uint32_t bytes = u32(e + 4);
    const size_t at = u32(e + 8);
    // 48 bytes give three pictures; a partial entry or an overlong index drops it.
    if (bytes % 16 != 0 || bytes / 16 > kMaxMpImages || !t.has(at, bytes)) return;
    std::vector<MpImage> images;
    for (size_t k = 0; k < bytes / 16; ++k) images.push_back({u32(at + 16 * k + 4), u32(at + 16 * k + 8)});
    // The file offset of the TIFF header, which the pictures' offsets count from.
    mpHeader_ = bodyStart + 4;
    mpImages_ = std::move(images);
    return;
  }
}

// offset_ is the file offset of data[0], and the mode carries over between calls, so a marker, a
// length or a body may be split between chunks.
JpegWalker::State JpegWalker::Feed(const uint8_t* data, size_t size) {
  size_t i = 0;
  while (i < size && state_ == State::kRunning) {
    const uint64_t at = offset_ + i;
    const uint8_t b = data[i];
    switch (mode_) {
      case Mode::kSoi0:
        if (b != 0xFF) Break(at);
        mode_ = Mode::kSoi1;
        ++i;
        break;
      case Mode::kSoi1:
        // The break goes at the preceding FF, the file's first byte.
        if (b != 0xD8) Break(at - 1);
        mode_ = Mode::kMarker;
        ++i;
        break;
      case Mode::kMarker:
        if (b != 0xFF) {
          Break(at);
          break;
        }
        markerAt_ = at;
        mode_ = Mode::kMarkerCode;
        ++i;
        break;
      case Mode::kMarkerCode:
        ++i;
        if (b == 0xFF) break;  // fill bytes before a marker
        if (b == 0x00) {
          Break(markerAt_);
          break;
        }
        OnMarker(b, markerAt_, at);
        break;
      case Mode::kLengthHi:
        length_ = static_cast<uint32_t>(b) << 8;
        mode_ = Mode::kLengthLo;
        ++i;
        break;
      case Mode::kLengthLo:
        length_ |= b;
        ++i;
        if (length_ < 2) {
          Break(markerAt_);
          break;
        }
        // The length counts its own two bytes: 0x0004 leaves a 2-byte body.
        remaining_ = length_ - 2;
        bodyStart_ = at + 1;
        keep_ = KeepsBody(code_);
        body_.clear();
        mode_ = Mode::kBody;
        // A length of 2 finishes the segment here, since no body byte will follow.
        if (remaining_ == 0) OnSegment(code_, bodyStart_);
        break;
      case Mode::kBody: {
        const size_t take = std::min<size_t>(remaining_, size - i);
        if (keep_) body_.insert(body_.end(), data + i, data + i + take);
        i += take;
        remaining_ -= static_cast<uint32_t>(take);
        if (remaining_ == 0) OnSegment(code_, bodyStart_);
        break;
      }
      case Mode::kEntropy: {
        // markerAt_ keeps the FF's file offset for whatever marker it starts.
        const void* ff = std::memchr(data + i, 0xFF, size - i);
        if (ff == nullptr) {
          i = size;
          break;
        }
        const size_t pos = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data);
        markerAt_ = offset_ + pos;
        mode_ = Mode::kEntropyFF;
        i = pos + 1;
        break;
      }
      case Mode::kEntropyFF:
        ++i;
        if (b == 0x00) {
          mode_ = Mode::kEntropy;
        } else if (b == 0xFF) {
          // fill bytes
        } else if (b >= 0xD0 && b <= 0xD7) {
          // Restart markers must run D0 to D7 and wrap to D0, and only when an interval was set.
          if (restartInterval_ == 0 || b != 0xD0 + nextRestart_) {
            Break(markerAt_);
            break;
          }
          nextRestart_ = static_cast<uint8_t>((nextRestart_ + 1) & 7);
          ++restarts_;
          // offset_ + i is just past the marker. restarts_ counts every marker, but only the first
          // kMaxRestartsKept ends are stored.
          if (restartEnds_.size() < kMaxRestartsKept) restartEnds_.push_back(offset_ + i);
          mode_ = Mode::kEntropy;
        } else {
          OnMarker(b, markerAt_, at);
        }
        break;
    }
  }
  offset_ += size;
  return state_;
}

}  // namespace nuvarin::formats
