// The marker structure of a JPEG file, followed byte by byte as the file is
// read: the segments by their lengths (so that an EXIF thumbnail inside an
// application segment, with its own start and end markers, is passed over
// whole), the entropy-coded data of each scan up to the marker that ends it,
// the restart markers in their cyclic order, and the end marker after the
// last scan. The walker tells where the file ends, or the first byte that
// cannot belong to it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuvarin::formats {

// One frame component and its sampling factors.
struct JpegComponent {
  uint8_t id = 0;
  uint8_t h = 1;
  uint8_t v = 1;
};

class JpegWalker {
 public:
  enum class State : uint8_t { kRunning, kEnded, kBroken };

  // Feeds the next `size` bytes of the file (the first call starts at offset
  // 0, each later one where the previous stopped). Returns the state after
  // them; once ended or broken, further bytes are ignored.
  State Feed(const uint8_t* data, size_t size);
  // Marks the file as broken at `offset` (a sector that cannot be part of
  // it: another file's header, text), unless it has ended or broken before.
  void BreakAt(uint64_t offset);

  State state() const { return state_; }
  // Offset just past the end marker of the last scan (kEnded).
  uint64_t end() const { return end_; }
  // Offset of the first byte that does not fit (kBroken).
  uint64_t brokenAt() const { return brokenAt_; }
  // Bytes fed so far.
  uint64_t fed() const { return offset_; }
  // True while the walker is inside a scan's entropy-coded data.
  bool inEntropyData() const { return mode_ == Mode::kEntropy || mode_ == Mode::kEntropyFF; }

  // What the headers told.
  bool sawFrame() const { return frame_; }
  bool progressive() const { return progressive_; }
  bool baseline() const { return frame_ && !progressive_ && !lossless_ && !arithmetic_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  const std::vector<JpegComponent>& components() const { return components_; }
  uint32_t restartInterval() const { return restartInterval_; }
  uint32_t scans() const { return scans_; }
  // Restart markers met in the scans, and where each one ended (the first
  // kMaxRestartsKept of them).
  uint64_t restartsSeen() const { return restarts_; }
  static constexpr size_t kMaxRestartsKept = 1 << 20;
  const std::vector<uint64_t>& restartEnds() const { return restartEnds_; }
  // Where the entropy-coded data of the first scan starts (0 before a scan).
  uint64_t firstScanData() const { return firstScanData_; }
  // Minimum coded units of the frame (0 when the frame is unknown).
  uint64_t McuCount() const;

  // The multi-picture index of an APP2 "MPF" segment: where its header
  // starts in the file and the images it lists (offsets from that header;
  // the first image, at offset 0, is this one).
  struct MpImage {
    uint64_t size = 0;
    uint64_t offset = 0;
  };
  bool hasMultiPicture() const { return mpHeader_ != 0; }
  uint64_t mpHeader() const { return mpHeader_; }
  const std::vector<MpImage>& mpImages() const { return mpImages_; }

 private:
  enum class Mode : uint8_t {
    kSoi0, kSoi1,       // the start marker FF D8
    kMarker,            // expecting FF
    kMarkerCode,        // after FF (more FF are fill bytes)
    kLengthHi, kLengthLo,
    kBody,              // a segment's bytes, kept when it is parsed
    kEntropy,           // a scan's coded data
    kEntropyFF,         // an FF inside it
  };

  void Break(uint64_t at);
  // A marker whose first FF is at `at` and whose code byte is at `codeAt`.
  void OnMarker(uint8_t code, uint64_t at, uint64_t codeAt);
  void OnSegment(uint8_t code, uint64_t start);
  bool KeepsBody(uint8_t code) const;
  void ParseMultiPicture(const std::vector<uint8_t>& body, uint64_t bodyStart);

  State state_ = State::kRunning;
  Mode mode_ = Mode::kSoi0;
  uint64_t offset_ = 0;
  uint64_t end_ = 0;
  uint64_t brokenAt_ = 0;
  uint64_t markerAt_ = 0;  // offset of the FF of the marker being read
  uint8_t code_ = 0;
  uint32_t length_ = 0;
  uint32_t remaining_ = 0;
  uint64_t bodyStart_ = 0;
  bool keep_ = false;
  std::vector<uint8_t> body_;
  uint32_t segments_ = 0;

  bool frame_ = false;
  bool progressive_ = false;
  bool lossless_ = false;
  bool arithmetic_ = false;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<JpegComponent> components_;
  uint32_t restartInterval_ = 0;
  uint32_t scans_ = 0;
  uint32_t scanComponents_ = 0;
  bool afterScan_ = false;
  uint8_t nextRestart_ = 0;
  uint64_t restarts_ = 0;
  std::vector<uint64_t> restartEnds_;
  uint64_t firstScanData_ = 0;

  uint64_t mpHeader_ = 0;
  std::vector<MpImage> mpImages_;
};

}  // namespace nuvarin::formats
