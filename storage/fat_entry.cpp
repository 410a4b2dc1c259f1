/*
 * Judges whether raw bytes look like FAT directory entries, and converts their packed date and
 * time words to FILETIME values. IsPlausibleEntry tests one 32-byte entry field by field and
 * accepts a '.'/'..' pair at once. LooksLikeDirectorySector applies it to each entry of a buffer
 * and adds sector-level tests: no fill pattern, long-name checksums that match the entries that
 * follow, well-formed short names, and an all-zero tail after the end mark. EntryTimes feeds
 * FatDateTimeToFiletime, whose 1990–2050 bounds make an impossible or implausible time reject an
 * entry.
 */
#include "storage/fat_entry.h"

#include "platform/calendar.h"
#include "storage/byte_reader.h"

namespace nuvarin {
namespace {

// 1990-01-01 and 2050-01-01, the range of believable times of a live file.
const uint64_t kEarliestTime = FatDateTimeToFiletime((10 << 9) | (1 << 5) | 1, 0);
// Date word bits: day in 0–4, month in 5–8, years since 1980 from bit 9, so 10<<9 is 1990 and
// 70<<9 is 2050, both on January 1.
const uint64_t kLatestTime = FatDateTimeToFiletime((70 << 9) | (1 << 5) | 1, 0);

// Bounds are inclusive; a 0 from an impossible date or time lies below the earliest and fails.
bool InTimeRange(uint64_t t) { return t >= kEarliestTime && t <= kLatestTime; }

// Short names are stored upper case without a dot, so lower-case letters, control bytes and the
// listed punctuation reject an entry; 0xE5, the deletion mark, and other high bytes pass.
bool ForbiddenNameByte(uint8_t b) {
  if (b < 0x20 || (b >= 'a' && b <= 'z')) return true;
  switch (b) {
    case '"': case '*': case '.': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

// A directory entry, '.' and '..' included, carries size 0 in bytes 28–31.
bool IsDirectoryWithoutSize(const ByteReader& e) {
  return (e.u8(11) & kFatAttrDirectory) != 0 && e.le32(28) == 0;
}

}  // namespace

// Time word: seconds in 2-second steps in bits 0–4, minutes in 5–10, hours from bit 11, so 0x6000
// is 12:00:00. A milliseconds value of 1990 adds 1 second and keeps 990.
uint64_t FatDateTimeToFiletime(uint16_t date, uint16_t time, uint32_t milliseconds) {
  int day = date & 0x1F;
  int month = (date >> 5) & 0x0F;
  int year = (date >> 9) + 1980;
  int second = (time & 0x1F) * 2;
  int minute = (time >> 5) & 0x3F;
  int hour = time >> 11;
  // Seconds may carry one or two from the hundredths byte of a creation time.
  second += static_cast<int>(milliseconds / 1000);
  milliseconds %= 1000;
  const uint64_t whole = platform::FiletimeFromCivil({year, month, day, hour, minute, second});
  // Keeps the conversion's 0 for an impossible date as 0 instead of adding milliseconds to it.
  if (whole == 0) return 0;
  return whole + static_cast<uint64_t>(milliseconds) * 10000ULL;
}

// Byte 13 holds the creation time's extra hundredths; a byte of 150 gives 1 extra second and 50,
// so ms is 1000 + 50 = 1050. Offsets: creation time 14 and date 16, access date 18 (no time),
// write time 22 and date 24.
EntryTimeValues EntryTimes(const ByteReader& entry) {
  EntryTimeValues t;
  uint32_t hundredths = entry.u8(13);
  uint32_t extraSeconds = 0;
  if (hundredths > 100) {
    extraSeconds = hundredths / 100;
    hundredths %= 100;
  }
  uint32_t ms = extraSeconds * 1000 + (hundredths / 10) * 10;
  t.creation = FatDateTimeToFiletime(entry.le16(16), entry.le16(14), ms);
  t.access = FatDateTimeToFiletime(entry.le16(18), 0);
  t.modification = FatDateTimeToFiletime(entry.le16(24), entry.le16(22));
  return t;
}

// Needs 64 readable bytes; both entries must be size-0 directories, and their three times must be
// equal.
bool IsDotPair(const uint8_t* entry, size_t available) {
  if (entry == nullptr || available < 2 * kFatEntrySize) return false;
  ByteReader e(entry, kFatEntrySize);
  ByteReader f(entry + kFatEntrySize, kFatEntrySize);
  if (e.u8(0) != '.' || !IsDirectoryWithoutSize(e)) return false;
  if (!f.equals(0, "..") || !IsDirectoryWithoutSize(f)) return false;
  return EntryTimes(e) == EntryTimes(f);
}

// A sequence of rejections, cheapest first; a dot pair is accepted before them, since its dot
// would fail the name test.
bool IsPlausibleEntry(const uint8_t* entry, size_t available) {
  if (entry == nullptr || available < kFatEntrySize) return false;
  if (IsDotPair(entry, available)) return true;
  ByteReader e(entry, kFatEntrySize);
  const uint8_t attr = e.u8(11);
  const uint32_t size = e.le32(28);
  const uint16_t high = e.le16(20);
  const uint16_t low = e.le16(26);
  const bool isDir = (attr & kFatAttrDirectory) != 0;
  const bool isLong = attr == kFatAttrLongName;
  const bool isLabel = attr == kFatAttrVolumeLabel;
  const bool deleted = e.u8(0) == kFatDeletedMark;

  // A non-directory with size 0 owns no cluster, so a cluster number (high word at 20, low word at
  // 26) marks it implausible.
  if (!isDir && size == 0 && (high != 0 || low != 0)) return false;
  if (isLabel && (size != 0 || high != 0 || low != 0)) return false;
  // The label bit is allowed only in a pure label (0x08) or in the long-name value 0x0F.
  if ((attr & kFatAttrVolumeLabel) && !isLabel && !isLong) return false;
  if ((attr & (kFatAttrDirectory | kFatAttrReadOnly)) == (kFatAttrDirectory | kFatAttrReadOnly)) return false;
  if (attr & 0xC0) return false;
  // Clearing bit 0x40, the last-part flag, leaves the sequence number: 0x43 gives 3 and passes,
  // 0x53 gives 19 and fails.
  if (isLong && !deleted && (e.u8(0) & ~0x40) > 18) return false;
  if (!isLong && !isLabel) {
    for (size_t i = 0; i < 11; ++i) {
      if (ForbiddenNameByte(e.u8(i))) return false;
    }
  }
  // The times last: their conversion costs more than the byte tests above.
  if (!isLong && !deleted && !isDir) {
    // Only live short file entries are dated: long parts hold name characters in these bytes, and
    // directories and deleted entries are exempt.
    EntryTimeValues t = EntryTimes(e);
    if (!InTimeRange(t.creation) || !InTimeRange(t.access) || !InTimeRange(t.modification)) return false;
  }
  if (isDir && !deleted && size != 0) return false;
  if (isLong && low != 0) return false;
  if (attr > 0x3F) return false;
  if (isLabel || isLong) return true;
  // A plain file or folder must have the directory or archive bit, so attribute 0x00 or 0x01 alone
  // is rejected.
  return (attr & (kFatAttrDirectory | kFatAttrArchive)) != 0;
}

// Rotates the 8-bit sum right by one before adding each name byte, wrapping at 256.
uint8_t ShortNameChecksum(const ByteReader& e) {
  uint8_t sum = 0;
  for (size_t i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + e.u8(i));
  return sum;
}

namespace {

// A sector filled with one repeated 4-byte pattern has the same words in the
// time and cluster fields of every "entry".
bool LooksLikeFillPattern(const ByteReader& e) {
  // Offsets 13, 17, 21 and 25 lie 4 apart, and 29–30 lie 16 after 13–14, so a repeated 4-byte
  // pattern makes all of them equal.
  uint32_t word = e.le32(13);
  return e.le32(17) == word && e.le32(21) == word && e.le32(25) == word && e.u8(29) == e.u8(13) &&
         e.u8(30) == e.u8(14);
}

// The long-name checksum of entry `index` must be carried by the entries that follow it.
bool LongNameChainHolds(const ByteReader& buffer, size_t index, size_t count) {
  // Walks at most 18 following entries and stops at the end of the buffer; running out without
  // reaching a short entry passes, as the chain can go on in the next sector.
  const uint8_t checksum = buffer.u8(index * kFatEntrySize + 13);
  for (size_t j = index + 1, seen = 0; j < count && seen < 18; ++j, ++seen) {
    size_t off = j * kFatEntrySize;
    if (!IsPlausibleEntry(buffer.data() + off, buffer.size() - off)) return false;
    ByteReader f = buffer.from(off);
    if (f.u8(11) == kFatAttrLongName) {
      if (f.u8(13) != checksum) return false;
      continue;
    }
    // A deleted short entry has 0xE5 in name byte 0, which the checksum covers, so its sum cannot
    // be compared.
    if (f.u8(0) == kFatDeletedMark) return true;
    return ShortNameChecksum(f) == checksum;
  }
  return true;
}

bool ShortEntryNameHolds(const ByteReader& e) {
  const uint8_t attr = e.u8(11);
  // A creation time of 0 means the date or time was impossible; labels are exempt.
  if (attr != kFatAttrVolumeLabel && EntryTimes(e).creation == 0) return false;
  for (size_t i = 0; i < 11; ++i) {
    uint8_t b = e.u8(i);
    // The '.' test makes a sector with '.' or '..' entries fail here, even though IsPlausibleEntry
    // accepts the pair.
    if (b < 0x20 || b == '.') return false;
  }
  // Padding spaces only at the end of the base and of the extension.
  auto paddedOnlyAtEnd = [&](size_t from, size_t to) {
    bool space = false;
    for (size_t i = from; i < to; ++i) {
      if (e.u8(i) == ' ') {
        space = true;
      } else if (space) {
        return false;
      }
    }
    return true;
  };
  if (!paddedOnlyAtEnd(0, 8) || !paddedOnlyAtEnd(8, 11)) return false;
  // Double-byte characters come in pairs of high-bit bytes.
  size_t i = e.u8(0) == kFatDeletedMark ? 1 : 0;
  while (i <= 9) {
    if (e.u8(i) & 0x80) {
      if (!(e.u8(i + 1) & 0x80)) return false;
      i += 2;
    } else {
      ++i;
    }
  }
  return true;
}

}  // namespace

bool LooksLikeDirectorySector(const uint8_t* buffer, size_t length) {
  // Under 32 bytes there is no whole entry, so the buffer passes, even before the null test.
  if (length < kFatEntrySize) return true;
  if (buffer == nullptr) return false;
  ByteReader all(buffer, length);
  // Bytes after the last whole entry are checked only once an end mark is met.
  const size_t count = length / kFatEntrySize;
  for (size_t i = 0; i < count; ++i) {
    const size_t off = i * kFatEntrySize;
    ByteReader e = all.from(off);
    // A byte 0 of 0 ends the directory: as the first entry it rejects the sector; later, every
    // remaining byte, tail included, must be 0.
    if (e.u8(0) == 0) {
      if (i == 0) return false;
      for (size_t k = off; k < length; ++k) {
        if (buffer[k] != 0) return false;
      }
      return true;
    }
    if (!IsPlausibleEntry(buffer + off, length - off)) return false;
    if (LooksLikeFillPattern(e)) return false;
    if (e.u8(11) == kFatAttrLongName) {
      if (!LongNameChainHolds(all, i, count)) return false;
    } else if (!ShortEntryNameHolds(e)) {
      return false;
    }
  }
  return true;
}

}  // namespace nuvarin
