/*
 * Copies a disk area into an image file. A map file records, per block of bytes, whether it is
 * rescued, bad or still open, so a stopped copy can be resumed. Run opens the source, loads or
 * starts the map and opens the image at the area's size, in that order. Work then runs forward
 * copying with skips, a backward pass, a forward sweep, trimming, scraping and retries, unless
 * onePass or lastPhase cuts this short. Read, Store and Mark form each step; Report refreshes
 * progress, saves the map when due, and lets the callback stop the copy.
 */
#include "disks/rescue_copier.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "disks/image_checks.h"
#include "platform/block_device.h"
#include "platform/clock.h"
#include "platform/error_codes.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

// A larger map file is refused before it is read.
constexpr uint64_t kMaxMapFileBytes = 256ULL << 20;
// Rate and ETA are recomputed at most every 5 seconds.
constexpr uint64_t kEtaIntervalMs = 5000;
// Upper bound of the jump after a bad read; 1% of the area caps it too.
constexpr uint64_t kMaxSkipBytes = 1ULL << 30;
constexpr size_t kBufferAlignment = 4096;

// kBad: the medium reported an I/O error. kGone: any other failure, an empty read, or a source
// shorter than the area.
enum class ReadResult { kGood, kBad, kGone };

// Memory from aligned_alloc is released with free.
struct FreeAligned {
  void operator()(uint8_t* p) const { std::free(p); }
};

std::string TimeText(const platform::LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

// Index into `bytes_`; its five entries follow this order.
size_t StatusIndex(BlockStatus s) {
  switch (s) {
    case BlockStatus::kNonTried: return 0;
    case BlockStatus::kNonTrimmed: return 1;
    case BlockStatus::kNonScraped: return 2;
    case BlockStatus::kBadSector: return 3;
    case BlockStatus::kFinished: return 4;
  }
  return 0;
}

// Still to be worked on: not yet rescued and not yet known bad.
bool IsOpen(BlockStatus s) {
  return s == BlockStatus::kNonTried || s == BlockStatus::kNonTrimmed || s == BlockStatus::kNonScraped;
}

class Rescue {
 public:
  explicit Rescue(RescueCopier& c) : c_(c) {}
  ~Rescue() {
    platform::Close(source_);
    platform::Close(image_);
  }
  int32_t Run(const fs::path& sourcePath, uint64_t firstSector, uint64_t sectorCount, const fs::path& imagePath,
              const fs::path& mapPath);

 private:
  // The sentence goes to `problem` for the caller to show; the code is always
  // kErrInvalidParameter.
  int32_t Refuse(std::string why) {
    c_.problem = std::move(why);
    return kErrInvalidParameter;
  }
  int32_t OpenSource(const fs::path& sourcePath, uint64_t firstSector, uint64_t sectorCount);
  int32_t LoadMap();
  int32_t OpenImage(const fs::path& sourcePath);
  int32_t Work();

  int32_t CopyForward(int pass, uint64_t from, bool skipping);
  int32_t CopyBackward(int pass, uint64_t from);
  int32_t Trim();
  int32_t Scrape();
  int32_t Retry(int pass, bool forward);
  int32_t OnePass();
  // Reads sectors one by one over [begin, end) (forwards or backwards) of
  // blocks in `status`: good ones are stored, bad ones marked bad. Stops at
  // the first bad sector when `stopAtBad`; `next` is where it stopped.
  int32_t Sectors(uint64_t begin, uint64_t end, bool forward, BlockStatus status, bool stopAtBad, bool& hitBad,
                  uint64_t& next);

  ReadResult Read(uint64_t pos, size_t length, size_t& good);
  int32_t Store(uint64_t pos, size_t length, const uint8_t* data);
  void Mark(uint64_t pos, uint64_t length, BlockStatus from, BlockStatus to);
  // Updates the figures; saves the map when it is due.
  int32_t Update(uint64_t pos);
  // Updates and asks the callback whether to go on.
  int32_t Report(uint64_t pos);
  int32_t SaveMap();
  void Enter(RescuePhase phase, int pass, bool forward, uint64_t pos);
  uint64_t Now() const { return c_.clockMs ? c_.clockMs() : platform::TickMs(); }
  // Records where and why the source failed; the copy ends with kErrReadFault.
  int32_t Gone(uint64_t pos, int32_t code) {
    c_.errorPos = pos;
    c_.readError = code;
    c_.sourceVanished = true;
    return kErrReadFault;
  }

  RescueCopier& c_;
  RescueMap map_;
  fs::path imagePath_, mapPath_;
  platform::FileHandle source_ = platform::kInvalidHandle;
  platform::FileHandle image_ = platform::kInvalidHandle;
  std::unique_ptr<uint8_t, FreeAligned> buffer_;
  uint64_t sector_ = 512;
  uint64_t base_ = 0;  // the area's first byte on the source
  uint64_t area_ = 0;  // the area's length
  uint64_t rangeBegin_ = 0, rangeEnd_ = 0;
  // Totals over the whole area, unlike openInRange_, which counts only the range being worked on.
  uint64_t bytes_[5] = {};  // per status, the whole map
  uint64_t openInRange_ = 0;
  // Grows by bytes that leave an open status; it drives the ETA.
  uint64_t settled_ = 0;  // bytes of the range rescued or found bad in this run
  uint64_t start_ = 0, lastEta_ = 0, lastSave_ = 0;
  std::string startText_;
  RescueProgress p_;
};

int32_t Rescue::OpenSource(const fs::path& sourcePath, uint64_t firstSector, uint64_t sectorCount) {
  int32_t rc = platform::OpenReadOnlyDirect(sourcePath, source_, c_.directReads);
  if (rc != kOk) return rc;
  if (c_.onSourceOpened) c_.onSourceOpened(source_, c_.context);
  c_.sectorSize = platform::SectorSizeOr512(source_);
  sector_ = c_.sectorSize;
  // The sector must divide the cluster, so that cluster-aligned chunks are always whole sectors.
  if (sector_ == 0 || sector_ > kRescueClusterBytes || kRescueClusterBytes % sector_ != 0)
    return Refuse("the source reports a sector size of " + std::to_string(sector_) + " bytes");
  uint64_t length = 0;
  rc = platform::SizeOf(source_, length);
  if (rc != kOk) return rc;
  const uint64_t sectors = length / sector_;
  // Checked before count 0 is widened to "the rest of the source".
  if (firstSector > sectors || sectorCount > sectors - firstSector)
    return Refuse("the area lies outside the source (" + std::to_string(sectors) + " sectors)");
  if (sectorCount == 0) sectorCount = sectors - firstSector;
  base_ = firstSector * sector_;
  area_ = sectorCount * sector_;

  const RescueOptions& o = c_.options;
  // The range is in bytes of the area; rangeSize 0 means up to the area's end.
  if (o.rangeStart % sector_ != 0 || o.rangeSize % sector_ != 0)
    return Refuse("the range must be whole sectors of " + std::to_string(sector_) + " bytes");
  if (o.rangeStart > area_ || o.rangeSize > area_ - o.rangeStart)
    return Refuse("the range lies outside the area (" + std::to_string(area_) + " bytes)");
  rangeBegin_ = o.rangeStart;
  rangeEnd_ = o.rangeSize == 0 ? area_ : o.rangeStart + o.rangeSize;

  buffer_.reset(static_cast<uint8_t*>(std::aligned_alloc(kBufferAlignment, kRescueClusterBytes)));
  if (!buffer_) return kErrNotEnoughMemory;
  return kOk;
}

int32_t Rescue::LoadMap() {
  std::error_code ec;
  // A missing or empty map parses as empty and is reset to the area's length; only a map with
  // blocks makes this run a resume.
  const bool exists = fs::exists(mapPath_, ec);
  if (exists && !fs::is_regular_file(mapPath_, ec)) return Refuse(mapPath_.string() + " is not a plain file");
  const uint64_t size = exists ? fs::file_size(mapPath_, ec) : 0;
  if (ec) return Refuse("cannot read " + mapPath_.string() + ": " + ec.message());
  if (size > kMaxMapFileBytes) return Refuse(mapPath_.string() + " is too large to be a map");
  std::string text;
  if (size > 0) {
    platform::FileHandle h = platform::kInvalidHandle;
    int32_t rc = platform::OpenReadOnly(mapPath_, h);
    if (rc != kOk) return rc;
    text.resize(size);
    size_t done = 0;
    // A read that returns nothing ends the loop; the text is cut to what was read.
    while (done < text.size()) {
      size_t got = 0;
      rc = platform::ReadAt(h, text.data() + done, text.size() - done, done, got);
      if (rc != kOk || got == 0) break;
      done += got;
    }
    platform::Close(h);
    if (rc != kOk) return rc;
    text.resize(done);
  }
  std::string error;
  if (!map_.Parse(text, error)) return Refuse(mapPath_.string() + ", " + error);
  if (map_.Empty()) {
    map_.Reset(area_);
    return kOk;
  }
  c_.resumed = true;
  // A map reaching past the area cannot belong to it.
  if (map_.Extent() > area_)
    return Refuse(mapPath_.string() + " describes " + std::to_string(map_.Extent()) + " bytes, but the area has " +
                  std::to_string(area_) + ": is it the map of another disk?");
  for (const MapBlock& b : map_.Blocks()) {
    if (b.pos % sector_ != 0 || b.size % sector_ != 0)
      return Refuse(mapPath_.string() + " has a block at byte " + std::to_string(b.pos) +
                    " that is not whole sectors of " + std::to_string(sector_) + " bytes");
  }
  // A map that ends early (or starts late) describes the rest as non-tried.
  map_.Cover(area_);
  return kOk;
}

int32_t Rescue::OpenImage(const fs::path& sourcePath) {
  std::error_code ec;
  if (!IsPlainFileOrMissing(imagePath_)) return Refuse(imagePath_.string() + " is not a plain file");
  if (fs::equivalent(sourcePath, imagePath_, ec) || fs::equivalent(sourcePath, mapPath_, ec))
    return Refuse("the image and the map must not be the source");
  if (imagePath_ == mapPath_ || fs::equivalent(imagePath_, mapPath_, ec))
    return Refuse("the image and the map must be two files");
  const bool exists = fs::exists(imagePath_, ec);
  const uint64_t rescued = map_.Total(BlockStatus::kFinished, 0, area_).bytes;
  // The map would claim rescued bytes that exist nowhere, so it is refused rather than trusted.
  if (c_.resumed && !exists && rescued > 0)
    return Refuse(mapPath_.string() + " lists " + std::to_string(rescued) + " bytes copied into " +
                  imagePath_.string() + ", which is missing; give a new map to start again");
  int32_t rc = platform::OpenReadWrite(imagePath_, image_, false);
  if (rc != kOk) return rc;
  if (platform::IsBlockDevice(image_)) return Refuse(imagePath_.string() + " is a device, not a file");
  uint64_t length = 0;
  rc = platform::SizeOf(image_, length);
  if (rc != kOk) return rc;
  // On a resume the image is kept as it is, but it may not be longer than the area.
  if (c_.resumed && length > area_)
    return Refuse(imagePath_.string() + " is larger than the area (" + std::to_string(length) + " bytes, " +
                  std::to_string(area_) + " expected): is it the image of this map?");
  if (!c_.resumed && length > 0) {
    // A new copy: nothing of an older file may stay behind.
    rc = platform::Truncate(image_, 0);
    if (rc != kOk) return rc;
    length = 0;
  }
  // The image has the area's size from the start; what is not rescued reads
  // as zeros (a sparse file where the file system allows).
  if (length < area_) rc = platform::Truncate(image_, area_);
  return rc;
}

// Retries short reads until `length` bytes are in the buffer. On failure, `good` is rounded down
// to whole sectors: 4300 bytes read with 512-byte sectors counts 4096 good.
ReadResult Rescue::Read(uint64_t pos, size_t length, size_t& good) {
  good = 0;
  while (good < length) {
    size_t got = 0;
    int32_t rc = platform::ReadAt(source_, buffer_.get() + good, length - good, base_ + pos + good, got);
    if (rc == kOk && got > 0) {
      good += got;
      continue;
    }
    good -= good % sector_;
    ++p_.readErrors;
    uint64_t size = 0;
    // A read error on a source that became shorter than the area counts as the source going away.
    const bool shrunk = platform::SizeOf(source_, size) != kOk || size < base_ + area_;
    // Only an error the medium reports for the sectors read is a bad
    // sector; a source that ended or went away ends the copy.
    if (rc == kOk || shrunk || rc != kErrIoDevice) {
      Gone(pos + good, rc);
      return ReadResult::kGone;
    }
    return ReadResult::kBad;
  }
  return ReadResult::kGood;
}

int32_t Rescue::Store(uint64_t pos, size_t length, const uint8_t* data) {
  if (length == 0) return kOk;
  int32_t rc = platform::WriteAllAt(image_, data, length, pos);
  if (rc != kOk) return rc;
  // Counts only this run's bytes; it feeds bytesPerSecond.
  p_.rescuedThisRun += length;
  return kOk;
}

void Rescue::Mark(uint64_t pos, uint64_t length, BlockStatus from, BlockStatus to) {
  if (length == 0) return;
  map_.Set(pos, length, to);
  // The minimum keeps a counter from wrapping below zero.
  bytes_[StatusIndex(from)] -= std::min(bytes_[StatusIndex(from)], length);
  bytes_[StatusIndex(to)] += length;
  // Open to rescued or bad moves the bytes from open to settled; a retry from bad to bad changes
  // neither.
  if (IsOpen(from) && !IsOpen(to)) {
    openInRange_ -= std::min(openInRange_, length);
    settled_ += length;
  }
}

// The phase, pass and position go into the map so that a saved map tells where to resume.
void Rescue::Enter(RescuePhase phase, int pass, bool forward, uint64_t pos) {
  map_.currentPhase = phase;
  map_.currentPass = pass;
  map_.currentPos = pos;
  p_.phase = phase;
  p_.pass = pass;
  p_.forward = forward;
  p_.badAreas = map_.Total(BlockStatus::kBadSector, 0, area_).areas;
}

int32_t Rescue::SaveMap() {
  // The image first: the map must never claim bytes the image does not hold.
  int32_t rc = platform::Sync(image_);
  if (rc != kOk) return rc;
  std::vector<std::string> heading = {"Mapfile. Created by Nuvarin Data Recovery"};
  if (!c_.options.commandLine.empty()) heading.push_back("Command line: " + c_.options.commandLine);
  heading.push_back("Start time:   " + startText_);
  heading.push_back("Current time: " + TimeText(platform::LocalTimeNow()));
  std::string doing = RescuePhaseText(map_.currentPhase);
  if (map_.currentPhase == RescuePhase::kCopying || map_.currentPhase == RescuePhase::kRetrying)
    doing += "... Pass " + std::to_string(map_.currentPass) + (p_.forward ? " (forwards)" : " (backwards)");
  else if (map_.currentPhase != RescuePhase::kFinished)
    doing += "...";
  heading.push_back(doing);
  const std::string text = map_.Format(heading);
  lastSave_ = Now();
  // The save time is noted before writing, so a failed save still waits for the next interval.
  return platform::ReplaceFile(mapPath_, text.data(), text.size());
}

int32_t Rescue::Report(uint64_t pos) {
  int32_t rc = Update(pos);
  if (rc != kOk) return rc;
  return c_.callback ? c_.callback(c_.context, p_) : kOk;
}

// Percent of the range no longer open: range 1,000,000 with 250,000 open gives 75. The 128-bit
// product cannot overflow.
int32_t Rescue::Update(uint64_t pos) {
  map_.currentPos = pos;
  const uint64_t now = Now();
  p_.position = pos;
  p_.elapsedMs = now - start_;
  p_.rescuedBytes = bytes_[StatusIndex(BlockStatus::kFinished)];
  p_.nonTriedBytes = bytes_[StatusIndex(BlockStatus::kNonTried)];
  p_.nonTrimmedBytes = bytes_[StatusIndex(BlockStatus::kNonTrimmed)];
  p_.nonScrapedBytes = bytes_[StatusIndex(BlockStatus::kNonScraped)];
  p_.badBytes = bytes_[StatusIndex(BlockStatus::kBadSector)];
  const uint64_t range = rangeEnd_ - rangeBegin_;
  p_.percent = range == 0 ? 100
                          : static_cast<int32_t>(static_cast<unsigned __int128>(range - openInRange_) * 100 / range);
  if (now - lastEta_ >= kEtaIntervalMs) {
    lastEta_ = now;
    const uint64_t seconds = std::max<uint64_t>(1, (now - start_) / 1000);
    // Rescued bytes per second; the ETA instead uses settled bytes. Example: 600 MB settled in 60
    // s and 300 MB open gives 30 s. With nothing settled yet the ETA is -1.
    p_.bytesPerSecond = p_.rescuedThisRun / seconds;
    const uint64_t settledRate = settled_ / seconds;
    p_.etaSeconds =
        settledRate == 0 ? -1 : static_cast<int32_t>(std::min<uint64_t>(openInRange_ / settledRate, INT32_MAX));
    p_.badAreas = map_.Total(BlockStatus::kBadSector, 0, area_).areas;
  }
  c_.progress = p_;
  // Each progress step may save the map, so a crash loses at most one interval.
  if (now - lastSave_ >= c_.options.mapSaveIntervalMs) return SaveMap();
  return kOk;
}

// Reads non-tried blocks up to the next cluster boundary each time. Example with 65536-byte
// clusters: pos 69632 reads to 131072. The good part becomes rescued, the rest non-trimmed. While
// skipping, each bad read doubles the jump (1, 2, 4 clusters...) up to maxSkip; a good read resets
// it.
int32_t Rescue::CopyForward(int pass, uint64_t from, bool skipping) {
  Enter(RescuePhase::kCopying, pass, true, from);
  // At least one cluster; at most 1 GiB or 1% of the area, rounded down to whole clusters.
  const uint64_t maxSkip = std::max(kRescueClusterBytes,
                                    std::min(kMaxSkipBytes, area_ / 100) / kRescueClusterBytes * kRescueClusterBytes);
  uint64_t skip = 0;
  uint64_t pos = from, begin = 0, end = 0;
  while (map_.FindForward(BlockStatus::kNonTried, pos, rangeEnd_, begin, end)) {
    pos = begin;
    const uint64_t chunkEnd = std::min(end, (pos / kRescueClusterBytes + 1) * kRescueClusterBytes);
    const size_t length = static_cast<size_t>(chunkEnd - pos);
    size_t good = 0;
    ReadResult r = Read(pos, length, good);
    if (r == ReadResult::kGone) return kErrReadFault;
    int32_t rc = Store(pos, good, buffer_.get());
    if (rc != kOk) return rc;
    Mark(pos, good, BlockStatus::kNonTried, BlockStatus::kFinished);
    if (r == ReadResult::kBad) {
      Mark(pos + good, length - good, BlockStatus::kNonTried, BlockStatus::kNonTrimmed);
      if (skipping) skip = skip == 0 ? kRescueClusterBytes : std::min(skip * 2, maxSkip);
    } else {
      skip = 0;
    }
    pos = chunkEnd;
    // Jumped-over bytes stay non-tried for the later passes.
    if (r == ReadResult::kBad && skipping) pos = std::min(rangeEnd_, pos + skip);
    rc = Report(pos);
    if (rc != kOk) return rc;
  }
  return kOk;
}

// The mirror of CopyForward from the range end downwards; it always skips after a bad read.
int32_t Rescue::CopyBackward(int pass, uint64_t from) {
  Enter(RescuePhase::kCopying, pass, false, from);
  const uint64_t maxSkip = std::max(kRescueClusterBytes,
                                    std::min(kMaxSkipBytes, area_ / 100) / kRescueClusterBytes * kRescueClusterBytes);
  uint64_t skip = 0;
  uint64_t pos = from, begin = 0, end = 0;
  while (map_.FindBackward(BlockStatus::kNonTried, pos, rangeBegin_, begin, end)) {
    pos = end;
    // The chunk starts at the cluster boundary below pos: pos 131072 gives 65536, pos 135168 gives
    // 131072.
    const uint64_t chunkBegin = std::max(begin, (pos - 1) / kRescueClusterBytes * kRescueClusterBytes);
    const size_t length = static_cast<size_t>(pos - chunkBegin);
    size_t good = 0;
    ReadResult r = Read(chunkBegin, length, good);
    if (r == ReadResult::kGone) return kErrReadFault;
    int32_t rc = Store(chunkBegin, good, buffer_.get());
    if (rc != kOk) return rc;
    Mark(chunkBegin, good, BlockStatus::kNonTried, BlockStatus::kFinished);
    if (r == ReadResult::kBad) {
      Mark(chunkBegin + good, length - good, BlockStatus::kNonTried, BlockStatus::kNonTrimmed);
      skip = skip == 0 ? kRescueClusterBytes : std::min(skip * 2, maxSkip);
    } else {
      skip = 0;
    }
    pos = chunkBegin;
    // Clamped to rangeBegin_ so that the subtraction cannot go below the range.
    if (r == ReadResult::kBad) pos = pos - rangeBegin_ > skip ? pos - skip : rangeBegin_;
    rc = Report(pos);
    if (rc != kOk) return rc;
  }
  return kOk;
}

// One sector per read, with a report after each, so a cancel is never held up by more than one
// failing sector. Backwards, the sector read is the one just below `next`.
int32_t Rescue::Sectors(uint64_t begin, uint64_t end, bool forward, BlockStatus status, bool stopAtBad,
                        bool& hitBad, uint64_t& next) {
  hitBad = false;
  next = forward ? begin : end;
  while (forward ? next < end : next > begin) {
    const uint64_t pos = forward ? next : next - sector_;
    size_t good = 0;
    ReadResult r = Read(pos, static_cast<size_t>(sector_), good);
    if (r == ReadResult::kGone) return kErrReadFault;
    if (r == ReadResult::kGood) {
      int32_t rc = Store(pos, static_cast<size_t>(sector_), buffer_.get());
      if (rc != kOk) return rc;
      Mark(pos, sector_, status, BlockStatus::kFinished);
    } else {
      Mark(pos, sector_, status, BlockStatus::kBadSector);
      hitBad = true;
    }
    next = forward ? pos + sector_ : pos;
    int32_t rc = Report(next);
    if (rc != kOk) return rc;
    if (hitBad && stopAtBad) break;
  }
  return kOk;
}

// Reads each non-trimmed block sector by sector from its front until the first bad sector. It then
// reads from its back until the first bad sector, and marks the middle non-scraped. Example with 8
// sectors: 0-1 good and 2 bad gives lead 3; 7 good and 6 bad gives trail 6; sectors 3-5 become
// non-scraped.
int32_t Rescue::Trim() {
  Enter(RescuePhase::kTrimming, 1, true, rangeBegin_);
  uint64_t pos = rangeBegin_, begin = 0, end = 0;
  while (map_.FindForward(BlockStatus::kNonTrimmed, pos, rangeEnd_, begin, end)) {
    // An edge next to a bad sector is trimmed already.
    uint64_t lead = begin, trail = end;
    bool hitBad = false;
    int32_t rc = kOk;
    if (begin == 0 || map_.StatusAt(begin - 1) != BlockStatus::kBadSector) {
      rc = Sectors(begin, end, true, BlockStatus::kNonTrimmed, true, hitBad, lead);
      if (rc != kOk) return rc;
    }
    // Skipped when the forward read got through the whole block, or when the block's end touches a
    // bad sector.
    if (lead < end && (end >= area_ || map_.StatusAt(end) != BlockStatus::kBadSector)) {
      rc = Sectors(lead, end, false, BlockStatus::kNonTrimmed, true, hitBad, trail);
      if (rc != kOk) return rc;
    }
    if (lead < trail) Mark(lead, trail - lead, BlockStatus::kNonTrimmed, BlockStatus::kNonScraped);
    pos = end;
  }
  return kOk;
}

int32_t Rescue::Scrape() {
  Enter(RescuePhase::kScraping, 1, true, rangeBegin_);
  uint64_t pos = rangeBegin_, begin = 0, end = 0;
  while (map_.FindForward(BlockStatus::kNonScraped, pos, rangeEnd_, begin, end)) {
    bool hitBad = false;
    // Every sector of the block is read; `pos` comes back at the block's end.
    int32_t rc = Sectors(begin, end, true, BlockStatus::kNonScraped, false, hitBad, pos);
    if (rc != kOk) return rc;
  }
  return kOk;
}

int32_t Rescue::Retry(int pass, bool forward) {
  Enter(RescuePhase::kRetrying, pass, forward, forward ? rangeBegin_ : rangeEnd_);
  uint64_t pos = forward ? rangeBegin_ : rangeEnd_, begin = 0, end = 0;
  // Blocks are searched in the chosen direction. Backwards, `pos` returns at the block's start, so
  // the search continues below it.
  while (forward ? map_.FindForward(BlockStatus::kBadSector, pos, rangeEnd_, begin, end)
                 : map_.FindBackward(BlockStatus::kBadSector, pos, rangeBegin_, begin, end)) {
    bool hitBad = false;
    // A sector that reads now becomes rescued; one that fails again stays bad.
    int32_t rc = Sectors(begin, end, forward, BlockStatus::kBadSector, false, hitBad, pos);
    if (rc != kOk) return rc;
  }
  return kOk;
}

// A single sweep over every open block, whatever its status. A failed chunk is read again sector
// by sector, so that only the failing sectors are marked bad.
int32_t Rescue::OnePass() {
  Enter(RescuePhase::kCopying, 1, true, rangeBegin_);
  // Everything still open in the range is read once, front to back.
  uint64_t pos = rangeBegin_;
  MapBlock block;
  while (map_.NextBlock(pos, rangeEnd_, block)) {
    const BlockStatus status = block.status;
    const uint64_t end = block.pos + block.size;
    if (!IsOpen(status)) {
      pos = end;
      continue;
    }
    pos = block.pos;
    const uint64_t chunkEnd = std::min(end, (pos / kRescueClusterBytes + 1) * kRescueClusterBytes);
    const size_t length = static_cast<size_t>(chunkEnd - pos);
    size_t good = 0;
    ReadResult r = Read(pos, length, good);
    if (r == ReadResult::kGone) return kErrReadFault;
    int32_t rc = Store(pos, good, buffer_.get());
    if (rc != kOk) return rc;
    Mark(pos, good, status, BlockStatus::kFinished);
    if (r == ReadResult::kBad) {
      // Only the sectors that really fail are lost.
      bool hitBad = false;
      uint64_t next = 0;
      rc = Sectors(pos + good, chunkEnd, true, status, false, hitBad, next);
      if (rc != kOk) return rc;
    }
    pos = chunkEnd;
    rc = Report(pos);
    if (rc != kOk) return rc;
  }
  return kOk;
}

int32_t Rescue::Work() {
  if (c_.options.onePass) return OnePass();
  int startPass = 1;
  uint64_t startPos = 0;
  // Only a map saved during copying, at a position inside the range, sets where to resume. Any
  // other map starts at pass 1, where the passes end at once if nothing non-tried is left.
  if (c_.resumed && map_.currentPhase == RescuePhase::kCopying && map_.currentPos >= rangeBegin_ &&
      map_.currentPos <= rangeEnd_) {
    startPass = std::clamp(map_.currentPass, 1, 3);
    startPos = map_.currentPos;
  }
  int32_t rc = kOk;
  // Resuming in pass 3 skips passes 1 and 2; pass 3 always starts from the range's beginning.
  if (startPass <= 1) rc = CopyForward(1, startPass == 1 ? std::max(startPos, rangeBegin_) : rangeBegin_, true);
  if (rc == kOk && startPass <= 2) rc = CopyBackward(2, startPass == 2 ? startPos : rangeEnd_);
  // The sweep reads whatever the first two passes jumped over.
  if (rc == kOk) rc = CopyForward(3, rangeBegin_, false);
  const RescuePhase last = c_.options.lastPhase;
  if (rc != kOk || last == RescuePhase::kCopying) return rc;
  rc = Trim();
  if (rc != kOk || last == RescuePhase::kTrimming) return rc;
  rc = Scrape();
  if (rc != kOk || last == RescuePhase::kScraping) return rc;
  // With retries 0 the bad sectors are not read again.
  for (uint32_t pass = 1; rc == kOk && pass <= c_.options.retries; ++pass)
    rc = Retry(static_cast<int>(pass), !c_.options.reverse);
  return rc;
}

int32_t Rescue::Run(const fs::path& sourcePath, uint64_t firstSector, uint64_t sectorCount,
                    const fs::path& imagePath, const fs::path& mapPath) {
  imagePath_ = imagePath;
  mapPath_ = mapPath;
  // The timers start before the source is opened, so elapsed time includes opening the source and
  // loading the map.
  start_ = lastEta_ = lastSave_ = Now();
  startText_ = TimeText(platform::LocalTimeNow());
  int32_t rc = OpenSource(sourcePath, firstSector, sectorCount);
  if (rc == kOk) rc = LoadMap();
  if (rc == kOk) rc = OpenImage(sourcePath);
  if (rc != kOk) return rc;

  // The counters are built from the loaded map; after this only Mark changes them.
  for (const MapBlock& b : map_.Blocks()) bytes_[StatusIndex(b.status)] += b.size;
  for (BlockStatus s : {BlockStatus::kNonTried, BlockStatus::kNonTrimmed, BlockStatus::kNonScraped})
    openInRange_ += map_.Total(s, rangeBegin_, rangeEnd_).bytes;
  p_.areaBytes = area_;
  p_.rangeBytes = rangeEnd_ - rangeBegin_;
  // Saved before any read, so the run has a current map file from the start.
  rc = SaveMap();
  if (rc != kOk) return rc;

  rc = Work();
  if (rc == kOk) {
    map_.currentPhase = RescuePhase::kFinished;
    p_.phase = RescuePhase::kFinished;
  }
  // Saved whether the copy finished, failed or was stopped, so the next run can resume from it.
  const int32_t saveRc = SaveMap();
  if (rc == kOk) rc = saveRc;
  Update(map_.currentPos);
  // The final figures: the rate over the whole run, nothing left.
  p_.bytesPerSecond = p_.rescuedThisRun * 1000 / std::max<uint64_t>(1, p_.elapsedMs);
  if (rc == kOk) p_.etaSeconds = 0;
  p_.badAreas = map_.Total(BlockStatus::kBadSector, 0, area_).areas;
  c_.progress = p_;
  // A finished copy makes its last report; a stopped one has said why already.
  if (rc == kOk && c_.callback) c_.callback(c_.context, p_);
  return rc;
}

}  // namespace

int32_t RescueImage(RescueCopier& copier, const fs::path& sourcePath, uint64_t firstSector, uint64_t sectorCount,
                    const fs::path& imagePath, const fs::path& mapPath) {
  // The result fields are cleared before each run, so a failure reports only this run's problem.
  copier.progress = RescueProgress{};
  copier.resumed = false;
  copier.directReads = false;
  copier.problem.clear();
  copier.errorPos = 0;
  copier.readError = 0;
  copier.sourceVanished = false;
  Rescue rescue(copier);
  return rescue.Run(sourcePath, firstSector, sectorCount, imagePath, mapPath);
}

}  // namespace nuvarin
