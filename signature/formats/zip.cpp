// ZIP archives and everything built on them (Office Open XML, OpenDocument,
// Java archives, e-books): the header test and the length rule.
//
// The length: the archive ends 22 bytes (plus its comment) after the last
// end-of-central-directory record of a chunk. On the way there a sector that
// starts one of the archive's own local headers, or lies inside the data of
// one of its entries, would look like a new file to the stop-sector test; the
// rule walks the local headers (each header's sizes, or its data descriptor,
// give the next one) and answers the stop-sector test's question for them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {
namespace {

constexpr uint8_t kLocal[] = {'P', 'K', 3, 4};
constexpr uint8_t kEnd[] = {'P', 'K', 5, 6};
constexpr uint8_t kDescriptor[] = {'P', 'K', 7, 8};
constexpr size_t kLocalHeaderBytes = 30;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr size_t kScanPiece = 65536;

// The walk over one archive's local headers, from its first byte on.
class ZipWalk {
 public:
  explicit ZipWalk(CarveState& st) : st_(st) {}

  // True when the sector at byte `offset` of the archive is the archive's
  // own: it starts a local header the walk reaches, or lies inside the data of
  // an entry the walk has read.
  bool Owns(uint64_t offset, const uint8_t* bytes, size_t length) {
    asked_ = offset;
    while (!ended_) {
      if (pending_) {
        // The entry's sizes follow its data: find its descriptor before this sector.
        uint64_t next = 0;
        if (!FindDescriptor(pendingDataStart_, pendingZip64_, next)) return false;
        pending_ = false;
        dataEnd_ = next;
        continue;
      }
      if (offset < dataEnd_) return offset >= entryStart_;
      if (offset == dataEnd_) {
        // The next header is expected exactly here: this sector must start it.
        if (!ByteReader(bytes, length).equals(0, kLocal, 4)) return End();
        return Step();
      }
      if (!Step()) return false;
    }
    return false;
  }

 private:
  // Reads the entry that starts at dataEnd_; false (and the walk ends) when
  // no local header is there or its length cannot be told.
  bool Step() {
    const uint64_t at = dataEnd_;
    uint8_t header[kLocalHeaderBytes];
    if (!Read(at, sizeof(header), header)) return End();
    ByteReader r(header, sizeof(header));
    if (!r.equals(0, kLocal, 4)) return End();  // the central directory, or damage
    const uint16_t flags = r.le16(6);
    uint64_t compressed = r.le32(18);
    const uint16_t nameLength = r.le16(26);
    const uint16_t extraLength = r.le16(28);
    const uint64_t dataStart = at + kLocalHeaderBytes + nameLength + extraLength;
    uint64_t zip64Compressed = 0;
    const bool zip64 = Zip64Size(at + kLocalHeaderBytes + nameLength, extraLength, zip64Compressed);
    if (compressed == 0xFFFFFFFFu) {
      if (!zip64) return End();
      compressed = zip64Compressed;
    }
    entryStart_ = at;
    if ((flags & kFlagDescriptor) == 0) return CheckedAdd(dataStart, compressed, dataEnd_) || End();
    // Sizes after the data: a data descriptor (signed or not, 32- or 64-bit sizes) follows it.
    uint64_t next = 0;
    if (compressed == 0) {
      pending_ = true;
      pendingDataStart_ = dataStart;
      pendingZip64_ = zip64;
      return true;
    } else {
      uint64_t descriptor;
      uint8_t sig[4];
      if (!CheckedAdd(dataStart, compressed, descriptor) || !Read(descriptor, 4, sig)) return End();
      const uint64_t sizes = zip64 ? 16 : 8;
      next = descriptor + 4 + sizes + (ByteReader(sig, 4).equals(0, kDescriptor, 4) ? 4 : 0);
    }
    dataEnd_ = next;
    return true;
  }

  // The compressed size from a zip64 extra field (original size, then
  // compressed size); false when the entry has no such field.
  bool Zip64Size(uint64_t extraAt, uint16_t extraLength, uint64_t& compressed) {
    if (extraLength == 0) return false;
    extra_.resize(extraLength);
    if (!Read(extraAt, extraLength, extra_.data())) return false;
    ByteReader r(extra_.data(), extra_.size());
    for (size_t pos = 0; r.has(pos, 4);) {
      const uint16_t id = r.le16(pos);
      const uint16_t size = r.le16(pos + 2);
      if (id == kZip64ExtraId) {
        compressed = size >= 16 ? r.le64(pos + 12) : 0;
        return true;
      }
      pos += 4 + size;
    }
    return false;
  }

  // An entry whose sizes follow its data: the first signed data descriptor
  // whose compressed size equals its distance from the data start ends it.
  // `next` becomes the offset right behind that descriptor. Only the bytes
  // before the sector in question are searched: a descriptor behind it means
  // that sector lies inside the entry, or belongs to something else, and the
  // walk cannot tell which.
  bool FindDescriptor(uint64_t dataStart, bool zip64, uint64_t& next) {
    const uint64_t limit = std::min(LimitBytes(), asked_);
    for (uint64_t pos = dataStart; pos < limit;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kScanPiece + 24, limit - pos));
      if (want < 16) return false;
      piece_.resize(want);
      if (!Read(pos, want, piece_.data())) return false;
      ByteReader r(piece_.data(), want);
      for (size_t at = FindBytes(piece_.data(), want, 0, kDescriptor, 4); at != kNotFound && at < kScanPiece;
           at = FindBytes(piece_.data(), want, at + 1, kDescriptor, 4)) {
        const uint64_t distance = pos + at - dataStart;
        if (!zip64 && r.has(at, 16) && r.le32(at + 8) == distance) {
          next = pos + at + 16;
          return true;
        }
        if (zip64 && r.has(at, 24) && r.le64(at + 8) == distance) {
          next = pos + at + 24;
          return true;
        }
      }
      pos += kScanPiece;
    }
    return false;
  }

  // The walk reads no further than the rule itself may.
  uint64_t LimitBytes() const {
    const uint64_t sectors = st_.device ? st_.device->sectorCount : 0;
    return sectors > st_.fileStart ? (sectors - st_.fileStart) * st_.sectorSize : 0;
  }

  bool Read(uint64_t offset, size_t length, uint8_t* out) {
    if (length == 0) return true;
    const uint32_t ss = st_.sectorSize;
    uint64_t last;
    if (!CheckedAdd<uint64_t>(offset, length, last) || last > LimitBytes()) return false;
    const uint64_t first = offset / ss;
    const size_t skip = static_cast<size_t>(offset % ss);
    const uint64_t sectors = (skip + length + ss - 1) / ss;
    sectorBytes_.resize(static_cast<size_t>(sectors) * ss);
    if (!st_.ReadDeviceSectors(st_.fileStart + first, sectors, sectorBytes_.data())) return false;
    std::memcpy(out, sectorBytes_.data() + skip, length);
    return true;
  }

  bool End() {
    ended_ = true;
    return false;
  }

  CarveState& st_;
  uint64_t entryStart_ = 0;
  uint64_t dataEnd_ = 0;  // where the next local header is expected
  uint64_t asked_ = 0;    // the offset the stop-sector test asks about
  bool pending_ = false;  // the last entry read ends at a data descriptor not yet found
  uint64_t pendingDataStart_ = 0;
  bool pendingZip64_ = false;
  bool ended_ = false;
  std::vector<uint8_t> piece_;
  std::vector<uint8_t> extra_;
  std::vector<uint8_t> sectorBytes_;
};

bool OwnZipSector(CarveState& st, void* context, uint64_t sector, const uint8_t* bytes, size_t length) {
  if (sector <= st.fileStart) return false;
  return static_cast<ZipWalk*>(context)->Owns((sector - st.fileStart) * st.sectorSize, bytes, length);
}

}  // namespace

uint32_t TestZip(CarveState& st, const uint8_t* p, size_t n) {
  return (p && n >= 48 && ByteReader(p, n).equals(0, kLocal, 4)) ? kKindZip : kNoKind;
}

uint64_t SizeZipEnd(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  ZipWalk walk(st);
  OwnSectorScope own(st, OwnZipSector, &walk);
  return ReadOn(st, cap, [&](const Chunk& c, uint64_t& length) {
    size_t at = FindLastBytes(c.data, c.searchEnd, kEnd, 4);
    if (at == kNotFound) return false;
    // The archive comment follows the record, when the chunk holds all of it.
    uint64_t comment = ByteReader(c.data, c.searchEnd).le16(at + 20);
    if (at + 22 + comment > c.searchEnd) comment = 0;
    length = c.before + at + 22 + comment;
    return true;
  });
}

}  // namespace nuvarin::formats
