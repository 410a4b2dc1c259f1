// The sweep side of the FAT directory search: opening the area and the log,
// the boot layout, and the processing of directory sectors with their
// long-name tails (layouts inferred from them: fat_directory_search_layouts).
#include "fat/fat_directory_search.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "fat/boot_values.h"
#include "storage/fat_entry.h"
#include "fat/entry_names.h"
#include "fat/entry_walk.h"
#include "platform/error_codes.h"
#include "storage/boot_probes.h"
#include "storage/byte_reader.h"
#include "storage/retrying_read.h"
#include "storage/scan_log_index.h"

namespace nuvarin {
namespace {

constexpr size_t kBootReadBytes = 4096;
// The longest long-name chain a directory scan accepts is 19 parts; a tail
// longer than that is not a name.
constexpr size_t kMaxTailBytes = 20 * kFatEntrySize;
// Kept-aside sectors after a tail that are tried as its continuation.
constexpr size_t kTailLookahead = 64;

}  // namespace

CProfessionalFatRecovery::CProfessionalFatRecovery(std::filesystem::path logFolder)
    : CRecoveryEngineBase(std::move(logFolder), {.flushBeforePath = true, .folderFindingWithKey = true}) {
  weight_ = 0;
}

CProfessionalFatRecovery::~CProfessionalFatRecovery() {
  CloseStore();
}

// ---------------------------------------------------------------------------
// Area, callbacks, log

int32_t CProfessionalFatRecovery::SourceFailed(int32_t rc, uint64_t startSector, uint16_t driveLetter) {
  driveLetter_ = driveLetter;
  areaStart_ = startSector;
  areaCount_ = 0;
  sweepContext_.reset();
  return rc;
}

int32_t CProfessionalFatRecovery::OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                             uint16_t driveLetter) {
  if (device_.IsOpen()) return kOk;
  device_ = std::move(device);
  driveLetter_ = driveLetter;
  areaStart_ = startSector;
  sweepContext_.reset();
  bytesPerSector_ = device_.bytesPerSector != 0 ? device_.bytesPerSector : 512;
  // The area's own length bounds every read, clipped to what the disk holds.
  uint64_t available = device_.sectorCount > startSector ? device_.sectorCount - startSector : 0;
  areaCount_ = std::min(sectorCount, available);
  return kOk;
}

void CProfessionalFatRecovery::ResetSweepState() {
  anchors_.clear();
  layouts_.clear();
  votes_.clear();
  pending_.clear();
  tails_.clear();
  unplaced_.clear();
  folders_.clear();
  needed_.clear();
  parentCache_.clear();
  levelCache_.clear();
  sweepContext_.reset();
  pendingJoin_.reset();
  bootLayout_ = false;
  rootCluster_ = 2;
  rootAreaSectors_ = 0;
  bootVolumeEnd_ = 0;
  bootGeometry_ = FatGeometry();
  bootTable_.Release();
  bootTableAttached_ = false;
  unreadable_.clear();
  report_.Clear();
}

int32_t CProfessionalFatRecovery::OpenProLog(const char* name) {
  ResetSweepState();
  // A reopened log continues a stopped scan.
  return OpenSearchLog(name, "Pro_Fat_", areaStart_, writtenFolders_);
}

bool CProfessionalFatRecovery::InArea(uint64_t absoluteSector) const {
  return absoluteSector >= areaStart_ && absoluteSector - areaStart_ < areaCount_;
}

bool CProfessionalFatRecovery::ReadScanSector(uint64_t absoluteSector, uint8_t* buffer) const {
  if (!device_.IsOpen() || !InArea(absoluteSector)) return false;
  return ReadSectorsRetrying(1, device_, buffer, absoluteSector, bytesPerSector_, &report_).result == kOk;
}

void CProfessionalFatRecovery::PassUnreadable(uint64_t absoluteSector, uint64_t count) {
  if (count == 0) return;
  uint64_t end = absoluteSector + count;
  auto next = unreadable_.upper_bound(absoluteSector);
  if (next != unreadable_.begin()) {
    auto before = std::prev(next);
    if (before->second >= absoluteSector) {
      before->second = std::max(before->second, end);
      return;
    }
  }
  // Past the bound a failing disk's further stretches are not kept: no tail
  // waits that long in practice, and the sweep reports them all anyway.
  if (unreadable_.size() >= kMaxUnreadableRanges) unreadable_.erase(unreadable_.begin());
  unreadable_[absoluteSector] = end;
}

// True when a sector in (after, before) could not be read.
bool CProfessionalFatRecovery::UnreadableBetween(uint64_t after, uint64_t before) const {
  if (before <= after + 1 || unreadable_.empty()) return false;
  auto it = unreadable_.upper_bound(before - 1);
  if (it == unreadable_.begin()) return false;
  --it;
  return it->second > after + 1;
}

int32_t CProfessionalFatRecovery::ReadArea(uint64_t absoluteSector, uint64_t count, uint8_t* buffer,
                                           uint64_t& got) const {
  got = 0;
  if (count == 0) return kOk;
  if (!device_.IsOpen() || !InArea(absoluteSector)) return kErrInvalidParameter;
  uint64_t left = areaCount_ - (absoluteSector - areaStart_);
  return ReadSectors(std::min(count, left), device_, buffer, absoluteSector, bytesPerSector_, got);
}

// ---------------------------------------------------------------------------
// The boot layout

int32_t CProfessionalFatRecovery::PrepareSweep() {
  const uint64_t sectors = std::max<uint64_t>(1, kBootReadBytes / bytesPerSector_);
  std::vector<uint8_t> boot(sectors * bytesPerSector_);
  if (!device_.IsOpen() || areaCount_ == 0) return kErrInvalidParameter;
  const uint64_t count = std::min(sectors, areaCount_);
  RetriedRead read = ReadSectorsRetrying(count, device_, boot.data(), areaStart_, bytesPerSector_, &report_);
  if (read.result == kErrInvalidParameter) return read.result;
  if (read.Touches(areaStart_, 1)) return kErrReadFault;
  size_t bytes = static_cast<size_t>(count * bytesPerSector_);
  if (!ProbeFatBoot(boot.data(), bytes)) return kOk;
  FatGeometry g;
  if (!ParseFatGeometry(ByteReader(boot.data(), bytes), areaStart_, 0, g)) return kOk;
  // The boot sector counts in its own sector size; the sweep in the area's.
  if (g.bytesPerSector < bytesPerSector_ || g.bytesPerSector % bytesPerSector_ != 0) return kOk;
  const uint64_t scale = g.bytesPerSector / bytesPerSector_;
  uint64_t spc = static_cast<uint64_t>(g.sectorsPerCluster) * scale;
  uint64_t dataStart = g.firstDataSector * scale;
  if (spc == 0 || spc > UINT32_MAX || dataStart > UINT32_MAX) return kOk;
  votes_.insert(votes_.begin(), 0);
  layouts_.insert(layouts_.begin(),
                  FatLayout{static_cast<uint32_t>(spc), static_cast<uint32_t>(dataStart), areaStart_});
  rootCluster_ = g.isFat32 ? g.rootCluster : 0;
  layouts_.front().rootCluster = rootCluster_;
  bootVolumeEnd_ = areaStart_ + std::min<uint64_t>(g.totalSectors * scale, areaCount_);
  rootAreaSectors_ =
      g.isFat32 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(g.rootDirSectors * scale, dataStart));
  bootLayout_ = true;
  // The table is read in the volume's own sectors, which here are the area's.
  if (scale == 1) bootGeometry_ = g;
  return kOk;
}

// ---------------------------------------------------------------------------
// Sectors handed over by the sweep

void CProfessionalFatRecovery::HandleSubdirectoryStart(const uint8_t* sector, size_t length,
                                                       uint64_t absoluteSector) {
  if (sector == nullptr || length < 2 * kFatEntrySize) return;
  ByteReader dot(sector, kFatEntrySize);
  uint32_t cluster = EntryFirstCluster(dot, true);
  if (cluster < 2) {
    // "." names its own directory, which always lies in a data cluster: this
    // start is malformed. Its entries are still read as entries.
    report_.AddMalformedClusters();
    HandleEntrySector(sector, length, absoluteSector);
    return;
  }
  // Without a boot sector the root is taken to be cluster 2, as on FAT32. A
  // folder that starts there shows a FAT12/16 volume, whose root lies in the
  // fixed area in front of cluster 2.
  if (!bootLayout_ && layouts_.empty() && cluster == 2 && rootCluster_ == 2) rootCluster_ = 0;
  int layout = LayoutForClusterAt(cluster, absoluteSector);
  if (layout == kNoLayout) {
    size_t before = layouts_.size();
    AddAnchor(cluster, absoluteSector);
    layout = LayoutForClusterAt(cluster, absoluteSector);
    // Files met before this layout existed may fit it.
    if (layouts_.size() != before) PlacePendingFiles();
  } else if (cluster == 2 && layouts_[layout].rootCluster == 2 && !(bootLayout_ && layout == 0)) {
    // Met after its layout was inferred: the folders read so far are read again.
    layouts_[layout].rootCluster = 0;
    parentCache_.clear();
    levelCache_.clear();
  }
  if (layout != kNoLayout) ++votes_[layout];
  ProcessSector(sector, length, layout, absoluteSector, cluster);
}

void CProfessionalFatRecovery::HandleEntrySector(const uint8_t* sector, size_t length,
                                                 uint64_t absoluteSector) {
  if (sector == nullptr || length < kFatEntrySize) return;
  if (TryJoinTail(sector, length, absoluteSector)) return;
  if (sweepContext_ && sweepContext_->layout != kNoLayout && absoluteSector > sweepContext_->sector &&
      absoluteSector - sweepContext_->sector <= layouts_[sweepContext_->layout].sectorsPerCluster) {
    ProcessSector(sector, length, sweepContext_->layout, absoluteSector, sweepContext_->cluster);
    return;
  }
  uint32_t cluster = 0;
  int layout = LayoutStartingClusterAt(absoluteSector, cluster);
  // A sector that would start a directory other than the root, but has no
  // "." entry, starts no such directory: it is a later cluster of one, or the
  // root of a volume whose layout is not known yet. While there is room it
  // waits for the end of the sweep, when every layout is known.
  if (layout != kNoLayout && (IsRoot(layout, cluster) || unplaced_.size() >= kMaxUnplacedSectors)) {
    ProcessSector(sector, length, layout, absoluteSector, cluster);
    return;
  }
  KeepUnplaced(sector, length, absoluteSector);
}

void CProfessionalFatRecovery::KeepUnplaced(const uint8_t* data, size_t length, uint64_t sector) {
  if (unplaced_.size() >= kMaxUnplacedSectors && unplaced_.find(sector) == unplaced_.end()) return;
  unplaced_[sector].assign(data, data + length);
}

bool CProfessionalFatRecovery::ContinuesTail(const OpenTail& tail, const uint8_t* data, size_t length,
                                             uint64_t sector) const {
  if (length < kFatEntrySize || sector <= tail.lastSector) return false;
  // The parts that lay in an unreadable sector are lost: what follows it
  // belongs to another entry, whatever its first byte says.
  if (UnreadableBetween(tail.lastSector, sector)) return false;
  ByteReader e(data, kFatEntrySize);
  if (e.u8(11) == kFatAttrLongName) return e.u8(13) == tail.checksum;
  if (e.u8(0) == kFatDeletedMark) {
    uint64_t reach = tail.layout != kNoLayout ? layouts_[tail.layout].sectorsPerCluster : 1;
    return sector - tail.lastSector <= reach;
  }
  return ShortNameChecksum(e) == tail.checksum;
}

bool CProfessionalFatRecovery::TryJoinTail(const uint8_t* data, size_t length, uint64_t sector) {
  // The tail that ends nearest before this sector.
  auto it = tails_.lower_bound(sector);
  if (it == tails_.begin()) return false;
  --it;
  if (!ContinuesTail(it->second, data, length, sector)) return false;
  OpenTail tail = std::move(it->second);
  tails_.erase(it);
  JoinAndProcess(std::move(tail), data, length, sector);
  return true;
}

void CProfessionalFatRecovery::JoinAndProcess(OpenTail tail, const uint8_t* data, size_t length,
                                              uint64_t sector) {
  JoinOnce(std::move(tail), data, length, sector);
  DrainJoins();
}

void CProfessionalFatRecovery::DrainJoins() {
  while (pendingJoin_) {
    PendingJoin next = std::move(*pendingJoin_);
    pendingJoin_.reset();
    JoinOnce(std::move(next.tail), next.data.data(), next.data.size(), next.sector);
  }
}

void CProfessionalFatRecovery::JoinOnce(OpenTail tail, const uint8_t* data, size_t length, uint64_t sector) {
  std::vector<uint8_t> joined = std::move(tail.bytes);
  const size_t headBytes = joined.size();
  joined.insert(joined.end(), data, data + length);
  Placement where{headBytes, tail.sector, tail.offset, sector};
  ProcessBuffer(joined.data(), joined.size(), tail.layout, where, tail.directory);
}

void CProfessionalFatRecovery::KeepTail(OpenTail tail) {
  // A sector that was kept aside may be the continuation: the next sector, or
  // one that starts with a part or the short entry of this chain.
  auto next = unplaced_.find(tail.lastSector + 1);
  if (next == unplaced_.end()) {
    size_t looked = 0;
    for (auto it = unplaced_.upper_bound(tail.lastSector); it != unplaced_.end() && looked < kTailLookahead;
         ++it, ++looked) {
      ByteReader e(it->second.data(), it->second.size());
      bool carries =
          e.u8(11) == kFatAttrLongName ? e.u8(13) == tail.checksum : ShortNameChecksum(e) == tail.checksum;
      if (carries && e.u8(0) != 0) {
        next = it;
        break;
      }
    }
  }
  if (next != unplaced_.end() && ContinuesTail(tail, next->second.data(), next->second.size(), next->first)) {
    auto node = unplaced_.extract(next);
    pendingJoin_ = PendingJoin{std::move(tail), std::move(node.mapped()), node.key()};
    return;
  }
  if (tails_.size() >= kMaxOpenTails) tails_.erase(tails_.begin());
  uint64_t key = tail.lastSector;
  tails_[key] = std::move(tail);
}

void CProfessionalFatRecovery::ProcessSector(const uint8_t* data, size_t length, int layout, uint64_t sector,
                                             uint32_t directory) {
  ProcessBuffer(data, length, layout, Placement{0, sector, 0, sector}, directory);
  DrainJoins();
}

void CProfessionalFatRecovery::ProcessBuffer(const uint8_t* data, size_t length, int layout,
                                             const Placement& where, uint32_t directory) {
  const bool searchHighWords = layout != kNoLayout && RootOf(layout) != 0;
  auto sectorOf = [&](size_t offset) {
    if (offset < where.headBytes) return where.headSector + (where.headOffset + offset) / bytesPerSector_;
    return where.bodySector + (offset - where.headBytes) / bytesPerSector_;
  };

  uint32_t dir = directory;
  EntryWalk walk(data, length, true);
  for (WalkedEntry w; walk.Next(w);) {
    const ByteReader& e = w.entry;
    const uint64_t entrySector = sectorOf(w.offset);
    uint32_t first = w.firstCluster;
    switch (w.kind) {
      case WalkedEntry::Kind::kDot:
        dir = first;
        if (layout == kNoLayout) sweepContext_.reset();
        break;
      case WalkedEntry::Kind::kDotDot: break;
      case WalkedEntry::Kind::kFolder: {
        if (w.deleted && e.le16(20) == 0 && searchHighWords) first = SearchFolderHighWord(layout, first);
        if (first == 0 || first == dir) break;
        FolderEntry f;
        f.name = std::move(w.name);
        EntryTimeValues t = EntryTimes(e);
        f.creation = t.creation;
        f.access = t.access;
        f.modification = t.modification;
        f.entrySector = entrySector;
        f.parent = dir;
        f.deleted = w.deleted;
        f.layout = layout;
        NoteFolder(first, std::move(f));
        break;
      }
      case WalkedEntry::Kind::kFile: {
        if (w.deleted && e.le16(20) == 0 && searchHighWords && e.le32(28) != 0)
          first = SearchFileHighWord(layout, w.name, first);
        FoundItem record;
        std::memset(&record, 0, sizeof(record));
        record.driveLetter = driveLetter_;
        record.sourceKind = kSourceFatDirectorySearch;
        record.objectId = first;
        EntryTimeValues t = EntryTimes(e);
        record.creationTime = t.creation;
        record.accessTime = t.access;
        record.modificationTime = t.modification;
        record.size = e.le32(28);
        record.entrySector = entrySector;
        record.SetName(w.name);
        record.SetNotes(w.possibleName, false);
        if (layout != kNoLayout) {
          WriteFile(record, layout, dir);
        } else if (pending_.size() < kMaxPendingFiles) {
          pending_.push_back(PendingFile{record, dir, false});
        }
        break;
      }
    }
  }

  const uint64_t lastSector = length ? sectorOf(length - 1) : where.bodySector;
  if (layout != kNoLayout) sweepContext_ = Context{layout, dir, lastSector};

  const std::optional<OpenChain> chain = walk.OpenChainAtEnd();
  if (chain && length - chain->offset <= kMaxTailBytes) {
    const size_t chainStart = chain->offset;
    OpenTail tail;
    tail.checksum = chain->checksum;
    tail.layout = layout;
    tail.directory = dir;
    tail.sector = sectorOf(chainStart);
    tail.offset = chainStart < where.headBytes ? (where.headOffset + chainStart) % bytesPerSector_
                                               : (chainStart - where.headBytes) % bytesPerSector_;
    tail.lastSector = lastSector;
    tail.bytes.assign(data + chainStart, data + length);
    KeepTail(std::move(tail));
  }
}

}  // namespace nuvarin
