// Executables, disk-backup images, databases, mail stores, Flash sources and
// TrueType fonts.
#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {

uint32_t TestExecutable(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kPe[] = {'P', 'E', 0, 0};
  ByteReader r(p, n);
  if (!p || n < 512 || !r.equals(0, "MZ")) return kNoKind;
  uint32_t header = r.le32(60);
  if (header > 488 || !r.equals(header, kPe, 4)) return kNoKind;
  uint16_t characteristics = r.le16(header + 22);
  if (!(characteristics & 0x0002)) return kNoKind;
  if (characteristics & 0x1000) return kKindSys;
  if (characteristics & 0x2000) return kKindDll;
  return kKindExe;
}

uint32_t TestGho(CarveState& st, const uint8_t* p, size_t n) {
  return (p && n >= 4 && ByteReader(p, n).le32(0) == 0x0000EFFEu) ? kKindGho : kNoKind;
}

uint32_t TestSqlite(CarveState& st, const uint8_t* p, size_t n) {
  static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                  'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  return (p && n >= 16 && ByteReader(p, n).equals(0, kMagic, 16)) ? kKindDb : kNoKind;
}

uint32_t TestDbx(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kMagic[] = {0xCF, 0xAD, 0x12, 0xFE};
  return (p && n >= 16 && ByteReader(p, n).equals(0, kMagic, 4)) ? kKindDbx : kNoKind;
}

uint32_t TestPst(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  return (p && n >= 16 && r.equals(0, "!BDN") && r.equals(8, "SM")) ? kKindPst : kNoKind;
}

uint32_t TestFla(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kMagic[] = {0xD0, 0xCF, 0x11, 0xE0};
  return (p && n >= 16 && ByteReader(p, n).equals(0, kMagic, 4)) ? kKindFla : kNoKind;
}

namespace {

// The page size of an SQLite header (1 stands for 65536), or 0 when it is none.
uint32_t SqlitePageSize(const ByteReader& r) {
  const uint32_t size = r.be16(16) == 1 ? 65536 : r.be16(16);
  return (size >= 512 && size <= 65536 && (size & (size - 1)) == 0) ? size : 0;
}

// A b-tree page header at `h` (its first 12 bytes) of a page of `pageSize`
// bytes, `headerAt` bytes into the page (100 on the first page): its kind,
// cell count, first free block and cell content area agree with the page.
bool IsBtreePage(const uint8_t* h, uint32_t pageSize, uint32_t headerAt) {
  const uint8_t type = h[0];
  if (type != 2 && type != 5 && type != 10 && type != 13) return false;
  const uint32_t headerSize = (type == 2 || type == 5) ? 12 : 8;
  const uint32_t freeBlock = static_cast<uint32_t>(h[1]) << 8 | h[2];
  const uint32_t cells = static_cast<uint32_t>(h[3]) << 8 | h[4];
  uint32_t content = static_cast<uint32_t>(h[5]) << 8 | h[6];
  if (content == 0) content = 65536;
  const uint32_t pointersEnd = headerAt + headerSize + 2 * cells;
  if (pointersEnd > pageSize || content > pageSize || (cells != 0 && content < pointersEnd)) return false;
  if (freeBlock != 0 && (freeBlock < pointersEnd || freeBlock + 4 > pageSize)) return false;
  return h[7] <= 60;  // fragmented free bytes
}

}  // namespace

uint64_t SizeSqlite(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  ByteReader r(p, n);
  const uint32_t pageSize = SqlitePageSize(r);
  // The payload fractions are fixed; a header without them is no database
  // whose layout can be trusted, and runs on to a stop sector.
  if (n < 100 || pageSize == 0 || r.u8(21) != 64 || r.u8(22) != 32 || r.u8(23) != 32) {
    return RunToStopSector(st, p, n, cap);
  }
  // The size in pages is valid when the number it was written with matches
  // the change counter.
  const uint64_t pages = r.be32(28);
  if (pages != 0 && r.be32(92) == r.be32(24) && pages * pageSize <= cap) return CheckedExtent(st, pages * pageSize);
  // Otherwise the pages are walked while they read as pages of this database:
  // the file ends with the last b-tree page met or the furthest page that an
  // interior page points to, whichever lies further.
  uint64_t lastPage = IsBtreePage(p + 100, pageSize, 100) ? 1 : 0;
  uint64_t furthest = lastPage;
  const uint64_t run = ReadOn(st, cap, [&](const Chunk& c, uint64_t&) {
    uint64_t first = (c.before + pageSize - 1) / pageSize;  // first page (from 0) that starts in the chunk
    for (uint64_t page = first; page * pageSize + 12 <= c.before + c.searchEnd; ++page) {
      const uint8_t* h = c.data + (page * pageSize - c.before);
      if (!IsBtreePage(h, pageSize, 0)) continue;
      lastPage = page + 1;
      if (h[0] == 2 || h[0] == 5) {
        const uint64_t right = static_cast<uint64_t>(h[8]) << 24 | uint64_t{h[9]} << 16 | uint64_t{h[10]} << 8 | h[11];
        if (right <= cap / pageSize) furthest = std::max(furthest, right);
      }
    }
    return false;
  });
  const uint64_t walked = std::max<uint64_t>(std::max(lastPage, furthest), 1) * pageSize;
  // The walk is the database's own word for its end, within what was read.
  st.endGuessed = false;
  return std::min(walked, run);
}

namespace {

// The table directory of a font: a table count whose binary-search fields
// agree with it, printable four-letter tags, and tables that start behind
// the directory and end within a font's plausible size.
bool PlausibleTableDirectory(const ByteReader& r) {
  const uint32_t tables = r.be16(4);
  if (tables == 0 || tables > 64 || !r.has(12, 16 * static_cast<size_t>(tables))) return false;
  uint32_t power = 1, log2 = 0;
  while (power * 2 <= tables) {
    power *= 2;
    ++log2;
  }
  if (r.be16(6) != power * 16 || r.be16(8) != log2 || r.be16(10) != tables * 16 - power * 16) return false;
  constexpr uint64_t kLargestFont = 256ull << 20;
  const uint64_t directoryEnd = 12 + 16ull * tables;
  for (uint32_t i = 0; i < tables; ++i) {
    const size_t entry = 12 + 16 * static_cast<size_t>(i);
    for (size_t k = 0; k < 4; ++k) {
      const uint8_t c = r.u8(entry + k);
      if (c < 0x20 || c > 0x7E) return false;
    }
    const uint64_t offset = r.be32(entry + 8);
    const uint64_t length = r.be32(entry + 12);
    if (offset < directoryEnd || offset + length > kLargestFont) return false;
  }
  return true;
}

}  // namespace

uint32_t TestTrueType(CarveState& st, const uint8_t* p, size_t n) {
  static const uint8_t kVersion[] = {0x00, 0x01, 0x00, 0x00};
  ByteReader r(p, n);
  if (!p || n < 16 || !r.equals(0, kVersion, 4)) return kNoKind;
  if (PlausibleTableDirectory(r)) return kKindTtf;
  // Fonts whose first table is "head": its version follows the directory.
  const uint32_t tables = r.be16(4);
  if (tables == 0 || r.be16(6) == 0 || r.be16(8) == 0 || r.be16(10) == 0) return kNoKind;
  if (16 * static_cast<uint64_t>(tables) + 16 > n) return kNoKind;
  return r.equals(12 + 16 * static_cast<size_t>(tables), kVersion, 4) ? kKindTtf : kNoKind;
}

uint32_t TestOpenType(CarveState& st, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  return (p && n >= 16 && r.equals(0, "OTTO") && PlausibleTableDirectory(r)) ? kKindOtf : kNoKind;
}

uint64_t SizeTrueType(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  const uint32_t tables = ByteReader(p, n).be16(4);
  if (tables == 0) return 0;
  auto tablesEnd = [tables](ByteReader r) {
    uint64_t end = 0;
    for (uint32_t i = 0; i < tables; ++i) {
      size_t entry = 12 + 16 * static_cast<size_t>(i);
      end = std::max<uint64_t>(end, static_cast<uint64_t>(r.be32(entry + 8)) + r.be32(entry + 12));
    }
    // Tables are padded to four bytes and so is the font; sector sizes are
    // multiples of four, so the padding never reaches past the last sector.
    return (end + 3) & ~uint64_t{3};
  };
  if (n >= 16 * static_cast<uint64_t>(tables) + 12) return tablesEnd(ByteReader(p, n));
  const size_t want = static_cast<size_t>(std::min<uint64_t>(cap, st.WorkBufferSize()));
  if (!ReadFileBytes(st, 0, want, st.WorkBuffer())) return st.sectorSize;
  return tablesEnd(ByteReader(st.WorkBuffer(), want));
}

}  // namespace nuvarin::formats
