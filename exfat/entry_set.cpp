/*
 * Decodes exFAT directory entries from bytes that start at a File entry. DecodeEntrySet first
 * checks the whole chain: the same in-use bit on every entry, the Stream Extension first, and
 * enough name entries for the name length. Only then does it fill an ExfatEntrySet with
 * attributes, times, stream fields and the UTF-16 name. EntrySetChecksum and ExfatStampToFiletime
 * serve it; the checksum is only compared, so a set whose checksum fails still decodes. The
 * bitmap, up-case and label decoders each read one 32-byte root entry and give an empty result
 * when its type byte differs.
 */
#include "exfat/entry_set.h"

#include "platform/calendar.h"
#include "platform/text.h"

namespace nuvarin {
namespace {

// Bit 6 of a type byte: set on secondary entries, clear on primary ones such as a File entry
// (0x85).
constexpr uint8_t kSecondaryCategory = 0x40;

}  // namespace

std::string ExfatEntrySet::NameUtf8() const {
  // Names never hold control characters or "/": a name that does is made
  // safe here, before it reaches a listing or a path.
  std::u16string clean = name;
  for (char16_t& c : clean) {
    // Replaces any unit below 0x20 or equal to '/' with '_', so "a/b" becomes "a_b".
    if (c < 0x20 || c == u'/') c = u'_';
  }
  return platform::Utf16ToUtf8(clean);
}

uint64_t ExfatStampToFiletime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset) {
  // Layout from bit 0 upward: 5 bits of two-second steps, 6 of minutes, 5 of hours, 5 of day, 4 of
  // month, 7 of years from 1980. For example, a seconds field of 29 gives 58 s, and a year field
  // of 44 gives 2024.
  const int second = static_cast<int>(stamp & 0x1F) * 2;
  const int minute = static_cast<int>((stamp >> 5) & 0x3F);
  const int hour = static_cast<int>((stamp >> 11) & 0x1F);
  const int day = static_cast<int>((stamp >> 16) & 0x1F);
  const int month = static_cast<int>((stamp >> 21) & 0x0F);
  const int year = static_cast<int>(stamp >> 25) + 1980;
  const uint64_t whole = platform::FiletimeFromCivil({year, month, day, hour, minute, second});
  // An impossible date stays 0, and no offset is applied to it.
  if (whole == 0) return 0;
  // Values 0 to 199 add 0 to 1990 ms; any larger byte adds nothing.
  const uint32_t extraMs = tenMs <= 199 ? tenMs * 10u : 0u;
  int64_t secs = static_cast<int64_t>(whole / platform::kFiletimeTicksPerSecond);
  if (utcOffset & 0x80) {
    // Seven-bit signed count of quarter hours east of UTC.
    int offset = utcOffset & 0x7F;
    // Sign-extends bit 6: an offset byte of 0xFC leaves 0x7C, which becomes -4. Subtracting -4 ×
    // 900 s then adds an hour to reach UTC.
    if (offset & 0x40) offset -= 0x80;
    secs -= int64_t{offset} * 15 * 60;
    // A time that falls before the FILETIME epoch once moved to UTC gives 0, as an impossible date
    // does.
    if (secs < 0) return 0;
  }
  // Converts to 100 ns ticks: seconds × 10,000,000 plus milliseconds × 10,000.
  return static_cast<uint64_t>(secs) * 10000000ULL + uint64_t{extraMs} * 10000ULL;
}

uint16_t EntrySetChecksum(const ByteReader& bytes, size_t entries) {
  uint16_t sum = 0;
  const size_t length = entries * kExfatEntrySize;
  // The loop also stops at the end of the bytes given, so a short buffer sums only what is
  // present.
  for (size_t i = 0; i < length && bytes.has(i, 1); ++i) {
    if (i == 2 || i == 3) continue;
    uint8_t b = bytes.u8(i);
    // Type bytes count as in use: a deletion clears their bit after the
    // checksum was written.
    if (i % kExfatEntrySize == 0) b |= kExfatInUse;
    // Rotates the 16-bit sum right by one, then adds the byte. For example, sum 0x0003 and byte
    // 0x85 give 0x8000 + 0x0001 + 0x85 = 0x8086.
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
  }
  return sum;
}

SetDecode DecodeEntrySet(const ByteReader& bytes, ExfatEntrySet& out) {
  out = ExfatEntrySet();
  if (!bytes.has(0, kExfatEntrySize)) return SetDecode::kTruncated;
  const uint8_t type = bytes.u8(0);
  if (type != kExfatTypeFile && type != kExfatDeletedFile) return SetDecode::kNotASet;
  const uint8_t inUse = type & kExfatInUse;
  const size_t secondaries = bytes.u8(1);
  // The secondary count must lie in 2..18; the set then spans that many entries plus the File
  // entry.
  if (secondaries < kExfatMinSecondaries || secondaries > kExfatMaxSecondaries) return SetDecode::kNotASet;
  const size_t entries = secondaries + 1;

  // The entries present are checked before a cut-off set is reported as
  // such: a set whose entries already disagree is none.
  size_t nameEntries = 0;
  for (size_t i = 1; i < entries; ++i) {
    const size_t at = i * kExfatEntrySize;
    // kTruncated is reported only after every earlier entry passed, so a caller can read further
    // and decode again.
    if (!bytes.has(at, kExfatEntrySize)) return SetDecode::kTruncated;
    const uint8_t t = bytes.u8(at);
    if ((t & kExfatInUse) != inUse) return SetDecode::kNotASet;
    if (i == 1) {
      if (t != (kExfatDeletedStream | inUse)) return SetDecode::kNotASet;
      const size_t nameLength = bytes.u8(at + 3);
      if (nameLength == 0) return SetDecode::kNotASet;
      // Ceiling division: a 20-unit name needs 2 name entries. It is rejected with 2 secondaries
      // (stream plus one) and passes with 3 or more.
      nameEntries = (nameLength + kExfatNameUnitsPerEntry - 1) / kExfatNameUnitsPerEntry;
      if (nameEntries > secondaries - 1) return SetDecode::kNotASet;
    } else if (i <= 1 + nameEntries) {
      if (t != (kExfatDeletedName | inUse)) return SetDecode::kNotASet;
    } else if ((t & kSecondaryCategory) == 0) {
      // Vendor entries may follow the name; another primary entry may not.
      return SetDecode::kNotASet;
    }
  }

  ExfatEntrySet set;
  set.deleted = inUse == 0;
  set.entries = entries;
  set.checksumHolds = EntrySetChecksum(bytes, entries) == bytes.le16(2);
  set.attributes = bytes.le16(4);
  // Reads the stamps at bytes 8, 12 and 16, the 10 ms bytes at 20 and 21, and the offsets at 22 to
  // 24; the access time has no 10 ms byte.
  set.times.creation = ExfatStampToFiletime(bytes.le32(8), bytes.u8(20), bytes.u8(22));
  set.times.modification = ExfatStampToFiletime(bytes.le32(12), bytes.u8(21), bytes.u8(23));
  set.times.access = ExfatStampToFiletime(bytes.le32(16), 0, bytes.u8(24));
  const size_t s = kExfatEntrySize;
  set.streamFlags = bytes.u8(s + 1);
  set.nameLength = bytes.u8(s + 3);
  set.nameHash = bytes.le16(s + 4);
  set.validDataLength = bytes.le64(s + 8);
  set.firstCluster = bytes.le32(s + 20);
  set.dataLength = bytes.le64(s + 24);
  set.name.reserve(set.nameLength);
  // Unit n lies in entry 2 + n/15 at byte 2 + 2(n%15): unit 16 is at 3×32 + 2 + 2 = 100. The
  // name-entry check above keeps every read inside validated entries.
  for (size_t unit = 0; unit < set.nameLength; ++unit) {
    const size_t entry = 2 + unit / kExfatNameUnitsPerEntry;
    const size_t at = entry * kExfatEntrySize + 2 + (unit % kExfatNameUnitsPerEntry) * 2;
    set.name.push_back(static_cast<char16_t>(bytes.le16(at)));
  }
  // Because out was reset first, every return other than kSet leaves a default set.
  out = std::move(set);
  return SetDecode::kSet;
}

bool DecodeBitmapEntry(const ByteReader& entry, ExfatBitmapEntry& out) {
  out = ExfatBitmapEntry();
  if (!entry.has(0, kExfatEntrySize) || entry.u8(0) != kExfatTypeBitmap) return false;
  out.flags = entry.u8(1);
  out.firstCluster = entry.le32(20);
  out.dataLength = entry.le64(24);
  return true;
}

bool DecodeUpcaseEntry(const ByteReader& entry, ExfatUpcaseEntry& out) {
  out = ExfatUpcaseEntry();
  if (!entry.has(0, kExfatEntrySize) || entry.u8(0) != kExfatTypeUpcase) return false;
  out.tableChecksum = entry.le32(4);
  out.firstCluster = entry.le32(20);
  out.dataLength = entry.le64(24);
  return true;
}

std::string DecodeLabelEntry(const ByteReader& entry) {
  if (!entry.has(0, kExfatEntrySize) || entry.u8(0) != kExfatTypeLabel) return {};
  const size_t units = entry.u8(1);
  // A count of 0 or above 11 gives an empty string, the same as no label.
  if (units == 0 || units > 11) return {};
  return platform::Utf16LeBytesToUtf8(entry.data() + 2, units);
}

}  // namespace nuvarin
