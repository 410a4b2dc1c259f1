// The sample tables of an ISO media movie (MP4, QuickTime, 3GP): where each
// sample of each track lies in the file (chunk offsets, samples per chunk,
// sample sizes), and what the first bytes of a sample of a track must look
// like (length-prefixed H.264/H.265 units, MPEG-4 and H.263 start codes,
// motion JPEG pictures). They tell whether a movie's media data lies where
// its tables say, and where it goes on when it does not.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace nuvarin::formats {

struct IsoTrack {
  char format[4] = {};   // the sample entry's type ("avc1", "mp4v", ...)
  uint8_t nalLength = 0; // bytes of each unit's length field (H.264/H.265)
  bool checkable = false; // its samples' first bytes can be told from other data
  bool hint = false;      // its samples' first bytes hint at their kind, no more (AAC sound)
};

struct IsoSample {
  uint64_t offset = 0;  // in the file
  uint32_t size = 0;
  uint32_t track = 0;   // index into IsoMovie::tracks
};

struct IsoMovie {
  std::vector<IsoTrack> tracks;
  std::vector<IsoSample> samples;  // by offset
};

// At most this many samples are taken from a movie's tables.
constexpr size_t kMaxIsoSamples = 4u << 20;

// Parses the bytes of a movie box (from its size field on). False when its
// tables do not read; a track whose tables do not read is left out.
bool ParseMovie(const uint8_t* box, size_t size, IsoMovie& movie);

// Reads `length` bytes at `offset` of the file as it is to be put together;
// false when they cannot be read.
using FileReader = std::function<bool(uint64_t offset, size_t length, uint8_t* out)>;

// Whether the sample reads as one of its track's: its first bytes, and for
// length-prefixed units the chain of unit lengths that fills it exactly.
// Samples of tracks that cannot be checked fit always.
bool SampleFits(const IsoMovie& movie, const IsoSample& sample, const FileReader& read);
// Whether a sample of a track whose first bytes only hint at their kind
// starts as one of its track's would (false for every other track).
bool SampleHints(const IsoMovie& movie, const IsoSample& sample, const FileReader& read);

}  // namespace nuvarin::formats
