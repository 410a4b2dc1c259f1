// The sweep side of the exFAT entry-set search: opening the area and the log,
// the volumes of the boot sectors met, and the sets of each sector handed
// over (their folders: exfat_entry_search_folders.cpp).
#include "exfat/exfat_entry_search.h"

#include <algorithm>
#include <cstring>

#include "exfat/upcase_table.h"
#include "exfat/volume_io.h"
#include "platform/error_codes.h"
#include "signature/catalogue.h"
#include "storage/boot_probes.h"
#include "storage/byte_reader.h"
#include "storage/scan_log_index.h"

namespace nuvarin {

// weight_ is zeroed, and the base gets flags to flush before path and search work and to find
// folders by key.
CProfessionalExfatRecovery::CProfessionalExfatRecovery(std::filesystem::path logFolder)
    : CRecoveryEngineBase(std::move(logFolder),
                          {.flushBeforePath = true, .flushBeforeSearch = true, .folderFindingWithKey = true}) {
  weight_ = 0;
}

CProfessionalExfatRecovery::~CProfessionalExfatRecovery() {
  CloseStore();
  // CloseStore runs before the volumes go, since the volumes reference device_ and report_.
  volumes_.clear();
}

// On a source failure, the drive and area start are kept for the log, and areaCount_ is set to 0
// so that no sector lies in the area.
int32_t CProfessionalExfatRecovery::SourceFailed(int32_t rc, uint64_t startSector, uint16_t driveLetter) {
  driveLetter_ = driveLetter;
  areaStart_ = startSector;
  areaCount_ = 0;
  return rc;
}

int32_t CProfessionalExfatRecovery::OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                               uint16_t driveLetter) {
  // An engine that already has a device keeps it and reports success; the device passed in is not
  // taken.
  if (device_.IsOpen()) return kOk;
  device_ = std::move(device);
  driveLetter_ = driveLetter;
  areaStart_ = startSector;
  // A device that reports a sector size of 0 is treated as having 512-byte sectors.
  bytesPerSector_ = device_.bytesPerSector != 0 ? device_.bytesPerSector : 512;
  const uint64_t available = device_.sectorCount > startSector ? device_.sectorCount - startSector : 0;
  // Clamps the area to the device. A 1000-sector device with start 900 and count 500 gives
  // areaCount_ 100; a start past the end gives 0.
  areaCount_ = std::min(sectorCount, available);
  return kOk;
}

void CProfessionalExfatRecovery::ResetSweepState() {
  volumes_.clear();
  folders_.clear();
  placed_.clear();
  knownElsewhere_.clear();
  pending_.clear();
  owners_.clear();
  droppedFolders_ = 0;
  report_.Clear();
}

int32_t CProfessionalExfatRecovery::OpenProLog(const char* name) {
  // Per-sweep lists are cleared, but writtenFolders_ is left for OpenSearchLog to fill.
  ResetSweepState();
  // A reopened log continues a stopped scan.
  return OpenSearchLog(name, "Pro_Exfat_", areaStart_, writtenFolders_);
}

bool CProfessionalExfatRecovery::InArea(uint64_t absoluteSector) const {
  // Half-open test [areaStart_, areaStart_ + areaCount_), written as a difference so no end sum is
  // formed.
  return absoluteSector >= areaStart_ && absoluteSector - areaStart_ < areaCount_;
}

// ---------------------------------------------------------------------------
// Volumes

int32_t CProfessionalExfatRecovery::PrepareSweep() {
  // PrepareSweep fails only when no device is open or the area is empty.
  if (!device_.IsOpen() || areaCount_ == 0) return kErrInvalidParameter;
  (void)AddVolume(areaStart_ * bytesPerSector_);
  return kOk;
}

int CProfessionalExfatRecovery::AddVolume(uint64_t volumeOffset) {
  for (size_t i = 0; i < volumes_.size(); ++i) {
    // An offset already known returns its existing index, so a boot sector met twice adds one
    // volume.
    if (volumes_[i]->Geometry().volumeOffset == volumeOffset) return static_cast<int>(i);
  }
  if (volumes_.size() >= kMaxVolumes) return -1;
  const uint64_t areaEnd = (areaStart_ + areaCount_) * bytesPerSector_;
  // The volume must start inside the area; Open is then limited to the bytes up to the area end.
  if (volumeOffset < areaStart_ * bytesPerSector_ || volumeOffset >= areaEnd) return -1;
  auto volume = std::make_unique<ExfatVolume>();
  if (!volume->Open(&device_, volumeOffset, areaEnd - volumeOffset, &report_)) return -1;
  const ExfatGeometry& g = volume->Geometry();
  // Clusters that do not fall on whole sectors of the source cannot be
  // placed by the sector numbers of the records.
  if (g.clusterBytes % bytesPerSector_ != 0 || g.HeapByteOffset() % bytesPerSector_ != 0) return -1;
  volumes_.push_back(std::move(volume));
  return static_cast<int>(volumes_.size() - 1);
}

void CProfessionalExfatRecovery::AddBootSector(const uint8_t* sector, uint64_t absoluteSector) {
  // The sector starts a volume's boot region, or is the backup twelve of the
  // volume's sectors later. The root directory tells: under the right reading
  // its first cluster holds the bitmap entry.
  ExfatGeometry asMain;
  const uint64_t here = absoluteSector * bytesPerSector_;
  if (!ParseExfatBootSector(ByteReader(sector, 512), here, asMain)) return;
  // The span of a boot region in the volume's own sector size. If this sector is the backup, the
  // main one lies that many bytes earlier.
  const uint64_t backupSpan = uint64_t{kExfatBootRegionSectors} * asMain.bytesPerSector;
  std::vector<uint64_t> candidates = {here};
  // The earlier reading is tried only when it stays inside the area.
  if (here >= backupSpan && here - backupSpan >= areaStart_ * bytesPerSector_) candidates.push_back(here - backupSpan);
  for (uint64_t v : candidates) {
    for (const auto& known : volumes_) {
      // If either reading names a known volume, the sector adds nothing.
      if (known->Geometry().volumeOffset == v) return;
    }
  }
  // Falls back to reading the sector as a main boot sector when no root shows a bitmap entry.
  uint64_t chosen = here;
  for (uint64_t v : candidates) {
    ExfatGeometry g;
    if (!ParseExfatBootSector(ByteReader(sector, 512), v, g)) continue;
    const uint64_t root = g.ClusterByteOffset(g.rootCluster);
    std::vector<uint8_t> head(512, 0);
    // A root that would lie past the source end rules that reading out.
    if (root + head.size() > SourceBytes(device_)) continue;
    if (ReadSourceBytes(device_, root, head.size(), head.data(), &report_).result != kOk) continue;
    bool bitmapEntry = false;
    // Looks for the bitmap type byte in the 16 entry slots of the root's first 512 bytes.
    for (size_t at = 0; at < head.size() && !bitmapEntry; at += kExfatEntrySize) bitmapEntry = head[at] == kExfatTypeBitmap;
    if (bitmapEntry) {
      chosen = v;
      break;
    }
  }
  (void)AddVolume(chosen);
}

int CProfessionalExfatRecovery::VolumeHolding(uint64_t byteOffset) const {
  int best = -1;
  uint64_t bestStart = 0;
  for (size_t i = 0; i < volumes_.size(); ++i) {
    const ExfatGeometry& g = volumes_[i]->Geometry();
    const uint64_t heap = g.HeapByteOffset();
    const uint64_t end = heap + uint64_t{g.clusterCount} * g.clusterBytes;
    if (byteOffset < heap || byteOffset >= end) continue;
    // Nested volumes resolve to the innermost one. With heaps at 1 MiB and 2 GiB both covering
    // offset 3 GiB, the 2 GiB heap wins.
    if (best < 0 || heap > bestStart) {
      best = static_cast<int>(i);
      bestStart = heap;
    }
  }
  return best;
}

uint64_t CProfessionalExfatRecovery::VolumeKey(int volume) const {
  const ExfatGeometry& g = volumes_[volume]->Geometry();
  // The absolute sector of the volume's cluster heap. It is used as a log key that does not depend
  // on the order in which volumes were found.
  return g.volumeOffset / bytesPerSector_ + (g.HeapByteOffset() - g.volumeOffset) / bytesPerSector_;
}

// ---------------------------------------------------------------------------
// Sectors handed over by the sweep

bool CProfessionalExfatRecovery::MayHoldEntries(const uint8_t* sector, size_t bytesPerSector) {
  if (sector == nullptr || bytesPerSector < 512) return false;
  // The OEM name field at byte 3 of an exFAT boot sector.
  if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0) return true;
  const size_t slots = bytesPerSector / kExfatEntrySize;
  for (size_t i = 0; i < slots; ++i) {
    const uint8_t* e = sector + i * kExfatEntrySize;
    // Scans each 32-byte slot for a File entry, live or deleted, with a secondary count of 2..18.
    if (e[0] != kExfatTypeFile && e[0] != kExfatDeletedFile) continue;
    if (e[1] < kExfatMinSecondaries || e[1] > kExfatMaxSecondaries) continue;
    // The stream entry follows with the same in-use bit; past the sector's
    // end that is left to the full test.
    if (i + 1 == slots || e[kExfatEntrySize] == (kExfatDeletedStream | (e[0] & kExfatInUse))) return true;
  }
  return false;
}

bool CProfessionalExfatRecovery::Acceptable(const ExfatEntrySet& set, int volume) {
  // A set with data but a first cluster below kExfatFirstCluster names no heap cluster.
  if (set.dataLength != 0 && set.firstCluster < kExfatFirstCluster) return false;
  if (set.validDataLength > set.dataLength) return false;
  // A matching checksum is enough, live or deleted.
  if (set.checksumHolds) return true;
  // A deleted set whose checksum no longer holds (a tool that rewrote part of
  // it) counts when its name still matches the hash it carries.
  if (!set.deleted) return false;
  for (char16_t c : set.name) {
    // A control character in the name rejects the set before any hash is computed.
    if (c < 0x20) return false;
  }
  // Uses the up-case table of the volume holding the set, or the fallback table when no volume
  // holds it.
  const UpcaseTable& table = volume >= 0 ? volumes_[volume]->Upcase() : fallbackUpcase_;
  return ExfatNameHash(set.name, table) == set.nameHash;
}

bool CProfessionalExfatRecovery::HandleSector(const uint8_t* sector, size_t available, uint64_t absoluteSector) {
  const uint32_t bps = bytesPerSector_;
  // Needs a full sector of the sweep's buffer and an open log store.
  if (sector == nullptr || available < bps || !store_) return false;
  if (ProbeExfatBoot(sector, bps)) {
    AddBootSector(sector, absoluteSector);
    return true;
  }
  bool any = false;
  std::vector<uint8_t> ahead;
  const uint64_t base = absoluteSector * bps;
  // Starts sets only in this sector's slots, but a set may extend into the bytes that follow in
  // the buffer.
  for (size_t at = 0; at < bps; at += kExfatEntrySize) {
    const uint8_t type = sector[at];
    if (type != kExfatTypeFile && type != kExfatDeletedFile) continue;
    ExfatEntrySet set;
    SetDecode decoded = DecodeEntrySet(ByteReader(sector + at, available - at), set);
    if (decoded == SetDecode::kTruncated) {
      // The set runs past the sweep's buffer: the rest is read here.
      const uint64_t areaEnd = (areaStart_ + areaCount_) * bps;
      const uint64_t from = base + at;
      // Reads at most one maximal set, and never past the area end.
      const size_t length = static_cast<size_t>(std::min<uint64_t>(kExfatMaxSetBytes, areaEnd - from));
      ahead.assign(length, 0);
      // A failed read skips this slot; later slots are still tried.
      if (ReadSourceBytes(device_, from, length, ahead.data(), &report_).result != kOk) continue;
      decoded = DecodeEntrySet(ByteReader(ahead.data(), ahead.size()), set);
    }
    if (decoded != SetDecode::kSet) continue;
    const uint64_t position = base + at;
    // The holding volume may be -1. Acceptable then uses the fallback up-case table.
    if (!Acceptable(set, VolumeHolding(position))) continue;
    TakeSet(set, position);
    any = true;
    // Skips the set's secondaries: with 3 entries at slot 0, this adds 64 and the loop adds 32, so
    // scanning resumes at slot 3. A set running past this sector ends the loop.
    at += (set.entries - 1) * kExfatEntrySize;
  }
  return any;
}

void CProfessionalExfatRecovery::TakeSet(const ExfatEntrySet& set, uint64_t position) {
  const int volume = VolumeHolding(position);
  if (set.IsDirectory()) {
    // A folder is placed by its volume only: without one nothing tells which
    // clusters its first cluster names.
    if (volume < 0 || !volumes_[volume]->Geometry().IsHeapCluster(set.firstCluster)) return;
    const ExfatGeometry& g = volumes_[volume]->Geometry();
    const auto key = std::make_pair(volume, set.firstCluster);
    auto it = folders_.find(key);
    // A live folder keeps its entry over a deleted one that named the same
    // cluster before it was reused.
    if (it != folders_.end() && (!it->second.deleted || set.deleted)) return;
    // Past kMaxFolders, only sets that would create a new key are counted and dropped;
    // replacements still fit.
    if (it == folders_.end() && folders_.size() >= kMaxFolders) {
      ++droppedFolders_;
      return;
    }
    FolderEntry& f = folders_[key];
    f.name = set.NameUtf8();
    f.times = set.times;
    f.entrySector = position / bytesPerSector_;
    // The directory cluster that holds the set. An offset of 65536 into the heap with 32768-byte
    // clusters gives kExfatFirstCluster + 2.
    f.dirCluster = static_cast<uint32_t>((position - g.HeapByteOffset()) / g.clusterBytes + kExfatFirstCluster);
    f.dataLength = set.dataLength;
    f.noFatChain = set.NoFatChain();
    f.deleted = set.deleted;
    return;
  }
  FoundItem record{};
  record.driveLetter = driveLetter_;
  record.sourceKind = kSourceExfatDirectorySearch;
  record.isFolder = 0;
  record.isDeleted = set.deleted ? 1 : 0;
  // Defaults to 1; WriteFile may lower it after a content check.
  record.contentCheck = 1;
  // objectId carries the file's first data cluster.
  record.objectId = set.firstCluster;
  record.creationTime = set.times.creation;
  record.accessTime = set.times.access;
  record.modificationTime = set.times.modification;
  record.size = set.dataLength;
  record.entrySector = position / bytesPerSector_;
  record.SetName(set.NameUtf8());
  if (volume < 0) {
    // Files with no volume yet wait for FinishFolders. Past kMaxPendingFiles they are dropped.
    if (pending_.size() < kMaxPendingFiles) pending_.push_back({record, position});
    return;
  }
  WriteFile(record, position, volume);
}

void CProfessionalExfatRecovery::WriteFile(FoundItem record, uint64_t position, int volume) {
  const ExfatGeometry& g = volumes_[volume]->Geometry();
  const std::string name(record.Name());
  record.clusterSize = g.clusterBytes;
  // Sector numbers of the heap, relative to the volume, and of the volume itself. GeometryOf
  // matches on these later.
  record.dataStartSector = (g.HeapByteOffset() - g.volumeOffset) / bytesPerSector_;
  record.volumeStartSector = g.volumeOffset / bytesPerSector_;
  // Empty files keep contentCheck 1 without a read.
  if (record.size != 0) record.contentCheck = ContentCheck(name, volume, record.objectId);
  uint32_t itemId = 0;
  FoundItem* slot = store_->AppendItem(itemId);
  // A full or failing store drops the file without any relation.
  if (slot == nullptr) return;
  record.itemId = itemId;
  *slot = record;
  // The directory cluster that holds the set, found the same way as for a folder; the folder pass
  // uses it to find the owner.
  const uint32_t cluster = static_cast<uint32_t>((position - g.HeapByteOffset()) / g.clusterBytes + kExfatFirstCluster);
  if (placed_.size() < kMaxPlacedFiles) {
    placed_.push_back({itemId, cluster, volume, record.objectId, record.size});
  } else {
    // Past the bound a file goes to the root: listed, without its folder.
    store_->AddRelation(MakeRelationKey(0, 0), itemId, record.objectId, nullptr);
  }
}

uint32_t CProfessionalExfatRecovery::ContentCheck(const std::string& name, int volume, uint32_t cluster) {
  const std::string_view ext = NameExtension(name);
  const ExfatGeometry& g = volumes_[volume]->Geometry();
  // 1 means "not checked": no extension, or a first cluster outside the heap.
  if (ext.empty() || !g.IsHeapCluster(cluster)) return 1;
  const uint32_t bps = bytesPerSector_;
  const uint64_t offset = g.ClusterByteOffset(cluster);
  // A first sector that would end past the area is not read.
  if (offset + bps > (areaStart_ + areaCount_) * bps) return 1;
  std::vector<uint8_t> sector(bps);
  if (ReadSourceBytes(device_, offset, bps, sector.data(), &report_).result != kOk) return 1;
  // 0 only when the data's first sector fails the extension's signature test.
  return MatchesExtension(sector.data(), sector.size(), ext, device_, bps, offset / bps) ? 1 : 0;
}

}  // namespace nuvarin
