/*
 * Rebuilds removed ext4 files during a deep sweep from extent-tree leaves found in raw sectors.
 * HandleSector keeps each leaf, with the checksum seed solved from its tail, in leaves_, and
 * collects names from folder first-blocks in names_. After the sweep, FinishFolders groups the
 * leaves by block size and seed. It matches seeds to removed regular inodes of the still-readable
 * volume, logs one found item per group under one folder, and saves each item's extents to a side
 * file keyed by item id. RecoverOne and PreviewItem load that file on first use and stream data
 * through FileDataReader over ReadBlocks. OpenDevice must come first, and OpenProLog before
 * FinishFolders.
 */
#include "ext4/ext4_record_search.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ext4/content_kind.h"
#include "ext4/directory_block.h"
#include "ext4/file_data.h"
#include "ext4/inode.h"
#include "platform/error_codes.h"
#include "storage/preview_output.h"
#include "storage/retrying_read.h"
#include "storage/scan_log_index.h"

namespace nuvarin {
namespace {

constexpr const char* kFolderName = "Found by extents";
// Bytes read from a file's start to guess or check its extension.
constexpr size_t kContentBytes = 16384;
constexpr uint64_t kMaxInodeTableBytes = uint64_t{256} << 20;  // read to name the leaves
// The only block sizes this search tries.
constexpr uint32_t kBlockSizes[] = {1024, 2048, 4096, 65536};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The block size whose node room `max` entries fill; 0 for none.
uint32_t BlockSizeOfRoom(uint16_t max) {
  for (uint32_t bs : kBlockSizes) {
    if ((bs - 12) / 12 == max) return bs;
  }
  return 0;
}

}  // namespace

CProfessionalExt4Recovery::CProfessionalExt4Recovery(std::filesystem::path logFolder)
    : CRecoveryEngineBase(std::move(logFolder)) {}

CProfessionalExt4Recovery::~CProfessionalExt4Recovery() = default;

int32_t CProfessionalExt4Recovery::OpenDevice(SectorDevice device, uint64_t startSector, uint64_t sectorCount,
                                              uint16_t driveLetter) {
  // Never past the end of the source, whatever the caller's count says.
  if (startSector > device.sectorCount) return kErrInvalidParameter;
  // A start of 900 with a count of 500 on a 1,000-sector source leaves 100 sectors; a start equal
  // to the source's size leaves 0.
  sectorCount = std::min(sectorCount, device.sectorCount - startSector);
  device_ = std::move(device);
  start_ = startSector;
  sectorCount_ = sectorCount;
  driveLetter_ = driveLetter;
  report_.Clear();
  leaves_.clear();
  names_.clear();
  // The area's volume, where there still is one, names what the leaves held.
  volumeOpen_ = volume_.Open(&device_, start_, sectorCount_, nullptr) == kOk;
  return kOk;
}

int32_t CProfessionalExt4Recovery::OpenProLog(const char* logName) {
  NewLogStore();
  runs_.Clear();
  const std::filesystem::path folder = LogFolder();
  const std::string name = logName ? std::string(logName) : MakeLogName("Pro_Ext4_", start_);
  runsPath_ = folder / (name + ext4::kRunsSuffix);
  // A new log has nothing saved yet, so no load is needed. A reopened one loads its runs file on
  // the first recovery or preview.
  runsLoaded_ = logName == nullptr;
  const int32_t rc = store_->Open(folder, name);
  // If the store reports success but is not open, the write fault is returned instead.
  if (!store_->IsOpen()) return rc != kOk ? rc : kErrWriteFault;
  return kOk;
}

// Rounds up to whole sectors, so 4096 bytes at 512 per sector reads 8. The read must lie in the
// area, and any unreadable sector fails it. Read problems go to report_.
bool CProfessionalExt4Recovery::ReadAt(uint64_t sector, size_t bytes, std::vector<uint8_t>& out) {
  const uint32_t bps = device_.bytesPerSector ? device_.bytesPerSector : 512;
  const uint64_t count = (bytes + bps - 1) / bps;
  if (sector < start_ || sector - start_ + count > sectorCount_) return false;
  out.assign(count * bps, 0);
  RetriedRead read = ReadSectorsRetrying(count, device_, out.data(), sector, bps, &report_);
  if (read.result == kErrInvalidParameter || read.unreadableSectors) return false;
  out.resize(bytes);
  return true;
}

// `first` counts blocks from the area's start, and a block need not be sector-aligned, so the
// covering sectors are read and the block is copied out. Unreadable sectors do not fail the call,
// and no report is passed, so recovery reads leave the scan report untouched.
bool CProfessionalExt4Recovery::ReadBlocks(uint32_t blockSize, uint64_t first, uint64_t count, uint8_t* out) const {
  const uint64_t bps = device_.bytesPerSector ? device_.bytesPerSector : 512;
  const uint64_t byte = start_ * bps + first * blockSize, bytes = count * blockSize;
  const uint64_t sector = byte / bps, end = (byte + bytes + bps - 1) / bps;
  if (end > start_ + sectorCount_ || first > (UINT64_MAX / blockSize)) return false;
  std::vector<uint8_t> tmp((end - sector) * bps);
  RetriedRead read = ReadSectorsRetrying(end - sector, device_, tmp.data(), sector, static_cast<uint32_t>(bps), nullptr);
  if (read.result == kErrInvalidParameter) return false;
  std::memcpy(out, tmp.data() + (byte - sector * bps), bytes);
  return true;
}

const ext4::Crc32cSeedSolver& CProfessionalExt4Recovery::Solver(size_t length) {
  // One solver per tail length, built on first use and cached for the rest of the sweep.
  auto& s = solvers_[length];
  if (!s) s = std::make_unique<ext4::Crc32cSeedSolver>(length);
  return *s;
}

bool CProfessionalExt4Recovery::MayBeStructure(const uint8_t* p, size_t length) {
  if (length < 24) return false;
  if (p[0] == 0x0A && p[1] == 0xF3) return true;  // extent node
  // "." then ".." as a folder's first block begins.
  return Le16(p + 4) == 12 && p[6] == 1 && p[8] == '.' && p[18] == 2 && p[20] == '.' && p[21] == '.';
}

bool CProfessionalExt4Recovery::HandleSector(const uint8_t* bytes, size_t left, uint64_t sector) {
  if (!MayBeStructure(bytes, left)) return false;
  std::vector<uint8_t> own;
  // Uses the sweep buffer when it holds the whole block; otherwise it reads the block from the
  // device into `own`.
  auto block = [&](uint32_t bs) -> const uint8_t* {
    if (left >= bs) return bytes;
    return ReadAt(sector, bs, own) ? own.data() : nullptr;
  };
  if (bytes[0] == 0x0A && bytes[1] == 0xF3) {
    const uint16_t max = Le16(bytes + 4);
    const uint32_t bs = BlockSizeOfRoom(max);
    // With the volume open, a leaf whose room fits another block size is refused.
    if (bs == 0 || (volumeOpen_ && bs != volume_.BlockSize())) return false;
    const uint8_t* node = block(bs);
    if (!node) return false;
    ByteReader r(node, bs);
    ext4::ExtentHeader h;
    if (!ext4::DecodeExtentHeader(r, h) || h.entries == 0) return false;
    // Returning true still claims the sector, so the other searches skip it.
    if (h.depth != 0) return true;  // an inner node: taken, nothing to rebuild from it alone
    Leaf leaf;
    leaf.sector = sector;
    leaf.blockSize = bs;
    uint64_t nextLogical = 0;
    for (uint32_t i = 0; i < h.entries; ++i) {
      ext4::Extent e = ext4::LeafExtent(r, i);
      // Extents of one leaf follow each other in the file and lie in the volume.
      if (e.length == 0 || e.logical < nextLogical || e.physical == 0) return false;
      // Written as a subtraction so that physical + length cannot overflow.
      if (volumeOpen_ && (e.physical >= volume_.Super().blocksCount ||
                          e.length > volume_.Super().blocksCount - e.physical))
        return false;
      nextLogical = uint64_t{e.logical} + e.length;
      leaf.extents.push_back(e);
    }
    const size_t tail = ext4::ExtentTailOffset(h);
    if (tail + 4 <= bs) {
      leaf.haveSeed = true;
      // The seed comes from this one node's bytes before the tail together with its stored
      // checksum. Leaves of one file share it.
      leaf.seed = Solver(tail).Solve(node, r.le32(tail));
    }
    // Past kMaxLeaves the leaf is dropped, but the sector still counts as taken.
    if (leaves_.size() < kMaxLeaves) leaves_.push_back(std::move(leaf));
    return true;
  }
  // A folder's first block: its entries may name the inodes the leaves belong to.
  for (uint32_t bs : kBlockSizes) {
    if (volumeOpen_ && bs != volume_.BlockSize()) continue;
    const uint8_t* data = block(bs);
    if (!data) continue;
    ext4::DirBlock d;
    if (!ext4::ParseDirectoryBlock(ByteReader(data, bs), true, d) || !d.linear || d.entries.size() < 2) continue;
    // MayBeStructure made "." the first record, so this is the folder's own inode.
    const uint32_t owner = d.entries[0].inode;
    for (const ext4::DirEntry& e : d.entries) {
      if (e.name == "." || e.name == ".." || e.inode == 0 || names_.size() >= kMaxEntries) continue;
      // Hidden entries count too, and the first name seen for an inode wins.
      names_.try_emplace(e.inode, NameEntry{owner, e.name});
    }
    return true;
  }
  return false;
}

int32_t CProfessionalExt4Recovery::FinishFolders() {
  // Without an open log there is nowhere to write, so this succeeds doing nothing.
  if (!store_ || leaves_.empty()) return kOk;
  // Files: leaves grouped by the start value of their checksums.
  std::map<std::pair<uint32_t, uint32_t>, std::vector<size_t>> files;  // (block size, seed) -> leaves
  std::vector<std::vector<size_t>> single;
  for (size_t i = 0; i < leaves_.size(); ++i) {
    // Leaves with no seed cannot be matched with others, so each one becomes a file of its own.
    if (leaves_[i].haveSeed) files[{leaves_[i].blockSize, leaves_[i].seed}].push_back(i);
    else single.push_back({i});
  }
  // The removed inodes of the area's volume whose generation gives a seed.
  struct Owner {
    uint32_t inode = 0;
    ext4::Inode meta;
  };
  std::unordered_map<uint32_t, Owner> owners;
  // Only checksum volumes have seeds to match, so without them every file stays unnamed.
  if (volumeOpen_ && volume_.Super().HasMetadataCsum() && !files.empty()) {
    const ext4::Superblock& sb = volume_.Super();
    const uint32_t perBlock = sb.blockSize / sb.inodeSize;
    // A cap in blocks over all groups: 256 MiB at 4096 bytes is 65536 blocks.
    uint64_t budget = kMaxInodeTableBytes / sb.blockSize;
    std::vector<uint8_t> table;
    for (uint32_t g = 0; g < volume_.Groups().size() && budget > 0; ++g) {
      const ext4::GroupDescriptor& d = volume_.Groups()[g];
      if ((d.flags & ext4::kGroupInodeUninit) || d.inodeTable == 0) continue;
      // Only the used part of each table is read: 8192 inodes with 8000 unused leaves 192, which
      // is 12 blocks at 16 inodes per block.
      const uint64_t used = sb.inodesPerGroup - std::min(d.itableUnused, sb.inodesPerGroup);
      const uint64_t blocks = std::min<uint64_t>((used + perBlock - 1) / perBlock, budget);
      budget -= blocks;
      table.resize(blocks * sb.blockSize);
      if (blocks == 0 || !volume_.ReadBlocks(d.inodeTable, blocks, table.data())) continue;
      for (uint64_t k = 0; k < blocks * perBlock; ++k) {
        ext4::Inode in;
        ByteReader raw(table.data() + k * sb.inodeSize, sb.inodeSize);
        // The candidates are removed regular files whose inode still decodes and keeps its mode.
        if (!ext4::DecodeInode(raw, in) || in.mode == 0 || in.InUse() || !in.IsRegular()) continue;
        // Inode numbers start at 1, so k = 0 of group 0 is inode 1.
        const uint32_t ino = static_cast<uint32_t>(uint64_t{g} * sb.inodesPerGroup + k + 1);
        const uint32_t seed = ext4::InodeChecksumSeed(sb.checksumSeed, ino, in.generation);
        // Only seeds that some group has are kept. A later inode with the same seed replaces an
        // earlier one.
        if (files.count({sb.blockSize, seed})) owners[seed] = Owner{ino, in};
      }
    }
  }
  // The folder of everything rebuilt.
  const uint32_t bps = device_.bytesPerSector ? device_.bytesPerSector : 512;
  uint32_t folderId = 0;
  // The folder is made on the first file written, so a sweep with nothing to write leaves none. If
  // AppendItem fails, folderId stays 0 and the next file tries again.
  auto ensureFolder = [&]() {
    if (folderId) return;
    FoundItem* slot = store_->AppendItem(folderId);
    if (!slot) return;
    FoundItem f{};
    f.driveLetter = driveLetter_;
    f.sourceKind = kSourceExt4Search;
    f.isFolder = 1;
    f.contentCheck = 1;
    f.itemId = folderId;
    f.objectId = kLostFilesId;
    f.clusterSize = kNoClusterSize;
    f.volumeStartSector = start_;
    f.SetName(kFolderName);
    *slot = f;
    store_->AddRelation(MakeRelationKey(0, ext4::kRootInode), folderId, kLostFilesId, f.name);
  };
  auto write = [&](const std::vector<size_t>& group, const Owner* owner) {
    std::vector<ext4::Extent> extents;
    for (size_t i : group) extents.insert(extents.end(), leaves_[i].extents.begin(), leaves_[i].extents.end());
    std::sort(extents.begin(), extents.end(),
              [](const ext4::Extent& a, const ext4::Extent& b) { return a.logical < b.logical; });
    // A file's map from its first block on, without overlaps.
    if (extents.empty() || extents.front().logical != 0) return;
    uint64_t covered = 0;
    std::vector<ext4::Extent> kept;
    for (const ext4::Extent& e : extents) {
      // The first extent in sort order wins an overlap: (0,8), (4,8), (8,4) keeps (0,8) and (8,4),
      // with 12 blocks covered. Equal starts are ordered arbitrarily, since std::sort is not
      // stable.
      if (e.logical < covered) continue;
      kept.push_back(e);
      covered = uint64_t{e.logical} + e.length;
    }
    const Leaf& first = leaves_[group.front()];
    const uint32_t bs = first.blockSize;
    ext4::RunEntry runs;
    runs.flags = ext4::kRunDoubt;
    runs.extents = kept;
    // Gaps count toward the size: 12 blocks of 4096 gives 49,152 bytes.
    const uint64_t size = covered * bs;
    ext4::FileDataReader reader([this, bs](uint64_t b, uint64_t n, uint8_t* out) { return ReadBlocks(bs, b, n, out); },
                                bs, runs, size);
    const std::vector<uint8_t> head = ext4::ReadFirstBytes(reader, bs, kContentBytes);
    FoundItem f{};
    f.driveLetter = driveLetter_;
    f.sourceKind = kSourceExt4Search;
    f.contentCheck = 1;
    f.clusterSize = bs;
    f.size = size;
    f.entrySector = first.sector;
    f.volumeStartSector = start_;
    for (const ext4::Extent& e : kept) {
      // Converts the volume block to a sector offset from the volume's start; an unwritten first
      // extent leaves the field unset.
      if (e.logical == 0 && !e.uninitialized) f.dataStartSector = e.physical * bs / bps;
    }
    std::string name;
    if (owner) {
      f.objectId = owner->inode;
      f.creationTime = owner->meta.creationTime;
      f.accessTime = owner->meta.accessTime;
      f.modificationTime = owner->meta.modificationTime;
      auto named = names_.find(owner->inode);
      if (named != names_.end()) name = named->second.name;
      if (name.empty()) name = "inode_" + std::to_string(owner->inode);
    } else {
      name = "extents_" + std::to_string(first.sector);
    }
    // A name without an extension gets one from its content. Otherwise the content is checked
    // against the extension it has.
    if (NameExtension(name).empty()) {
      const std::string ext = ext4::ExtensionOfContent(head);
      if (!ext.empty()) name += "." + ext;
    } else {
      f.contentCheck = ext4::ContentAgrees(head, NameExtension(name));
    }
    f.SetName(name);
    ensureFolder();
    uint32_t id = 0;
    FoundItem* slot = store_->AppendItem(id);
    if (!slot) return;
    f.itemId = id;
    *slot = f;
    store_->AddRelation(MakeRelationKey(1, kLostFilesId), id, f.objectId, nullptr);
    // Recovery and preview find the extents again by this item id.
    runs_.Put(id, std::move(runs));
  };
  for (const auto& [key, group] : files) {
    auto owner = owners.find(key.second);
    write(group, owner != owners.end() ? &owner->second : nullptr);
  }
  for (const auto& group : single) write(group, nullptr);
  const int32_t flush = store_->Flush();
  const int32_t saved = runs_.Save(runsPath_);
  // A flush error is reported ahead of a save error.
  return flush != kOk ? flush : saved;
}

FindingState CProfessionalExt4Recovery::ConditionOf(const FoundItem& item) {
  FindingState state;
  // The length is that of the extents: the file may end anywhere in its last block.
  if (!item.isFolder) state.condition = FindingCondition::kUncertain;
  return state;
}

int32_t CProfessionalExt4Recovery::RecoverOne(const FoundItem& item, const std::filesystem::path& path,
                                              RecoverQueue& queue) {
  if (item.isFolder) return RecoverFolderStep(item, path, queue);
  RecoveredFileWriter writer(fileCallback_, context_, path, item.size);
  int32_t rc = writer.Open();
  if (rc != kOk) return rc;
  // Loaded once, on the first use after a reopened log.
  if (!runsLoaded_) {
    runsLoaded_ = true;
    runs_.Load(runsPath_);
  }
  const ext4::RunEntry* runs = runs_.Find(item.itemId);
  const uint32_t bs = item.clusterSize;
  // Items without saved runs or a usable block size fail through the writer, so the output is
  // closed.
  if (!runs || bs == 0 || bs == kNoClusterSize || !device_.IsOpen()) return writer.Fail(kErrInvalidParameter);
  ext4::FileDataReader reader([this, bs](uint64_t b, uint64_t n, uint8_t* out) { return ReadBlocks(bs, b, n, out); },
                              bs, *runs, item.size);
  // Chunks of about 1 MiB in whole blocks: 256 blocks at 4096, 16 at 65536, and at least one
  // block.
  rc = FillRecoveredFile(writer, std::max<size_t>(1, (1u << 20) / bs) * bs,
                         [&](uint8_t* to, size_t n, size_t& got) { return reader.Next(to, n, got); });
  return rc != kOk ? rc : writer.Finish(kErrReadFault);
}

int32_t CProfessionalExt4Recovery::PreviewItem(const FoundItem* item, std::filesystem::path& outPath, uint8_t* buffer,
                                               uint32_t& bufferSize, ShortCallback callback, void* context) {
  // Nothing is written for a null item, so the reported buffer size is zeroed.
  if (!item) {
    bufferSize = 0;
    return kErrInvalidParameter;
  }
  PreviewWriter writer(item->Name(), item->size, buffer, bufferSize, callback, context);
  int32_t result = writer.Open(outPath);
  if (result != kOk) return result;
  if (!runsLoaded_) {
    runsLoaded_ = true;
    runs_.Load(runsPath_);
  }
  const ext4::RunEntry* runs = runs_.Find(item->itemId);
  const uint32_t bs = item->clusterSize;
  if (!runs || bs == 0 || bs == kNoClusterSize || !device_.IsOpen()) result = kErrInvalidParameter;
  // The data is read only when the writer is not already complete after Open.
  if (result == kOk && !writer.Complete()) {
    ext4::FileDataReader reader([this, bs](uint64_t b, uint64_t n, uint8_t* out) { return ReadBlocks(bs, b, n, out); },
                                bs, *runs, item->size);
    // Preview reads 64 KiB chunks in whole blocks, at least one.
    result = FillPreview(writer, std::max<size_t>(1, 65536 / bs) * bs,
                         [&](uint8_t* to, size_t n, size_t& got) { return reader.Next(to, n, got); });
  }
  return writer.Finish(result, outPath);
}

}  // namespace nuvarin
