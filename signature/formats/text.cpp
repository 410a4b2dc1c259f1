// Plain text: UTF-8 (ASCII included) or UTF-16 with its byte-order mark, and
// the common text formats recognised by how they begin (HTML, XML, JSON,
// CSV, logs, shell and Python scripts). Text has no signature: a text file
// starts at a sector of text that follows a sector that is not all text (or
// the start of the device), and ends at its first byte that is not text, so a
// text file followed by zeros comes back byte-exact. Its rows stand last in
// the table, and text never counts as a stop sector, so it never splits a
// file that another rule is sizing.
#include <algorithm>
#include <array>
#include <cstring>

#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/formats/text_lead.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {
namespace {

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kBareUtf16Le };

Encoding EncodingOf(const uint8_t* p, size_t n) {
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Encoding::kUtf16Le;
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return Encoding::kUtf16Be;
  if (LooksLikeBareUtf16(p, n)) return Encoding::kBareUtf16Le;
  return Encoding::kUtf8;
}

// Units of a UTF-16 run whose high byte is zero (Latin letters and controls).
size_t LatinUnits(const uint8_t* p, size_t n) {
  size_t latin = 0;
  for (size_t i = 1; i < n; i += 2) latin += p[i] == 0 ? 1 : 0;
  return latin;
}

// Offset of the first byte of `p` that is not UTF-8 text; `n` when all are.
// A sequence cut by the end of the buffer counts as text.
size_t Utf8TextRun(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    if (c < 0x80) {
      if (!IsTextAscii(c)) return i;
      ++i;
      continue;
    }
    size_t more;
    if (c >= 0xC2 && c <= 0xDF) more = 1;
    else if (c >= 0xE0 && c <= 0xEF) more = 2;
    else if (c >= 0xF0 && c <= 0xF4) more = 3;
    else return i;
    for (size_t k = 1; k <= more; ++k) {
      if (i + k >= n) return n;
      if ((p[i + k] & 0xC0) != 0x80) return i;
    }
    i += more + 1;
  }
  return n;
}

// The same for UTF-16 units; the run ends at an even offset. Not text: the
// C0 and C1 controls (but tab, line feed, form feed and carriage return),
// surrogates out of pairs, the private-use area and the non-characters
// FFFE and FFFF, so that binary data seldom passes for UTF-16.
size_t Utf16TextRun(const uint8_t* p, size_t n, bool bigEndian) {
  auto unit = [&](size_t i) {
    return bigEndian ? static_cast<uint16_t>(p[i] << 8 | p[i + 1]) : static_cast<uint16_t>(p[i] | p[i + 1] << 8);
  };
  size_t i = 0;
  while (i + 1 < n) {
    const uint16_t u = unit(i);
    if (u < 0x80) {
      if (!IsTextAscii(static_cast<uint8_t>(u))) return i;
    } else if (u < 0xA0 || (u >= 0xE000 && u <= 0xF8FF) || u >= 0xFFFE || (u >= 0xDC00 && u <= 0xDFFF)) {
      return i;
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= n) return n & ~size_t{1};  // a pair cut by the buffer's end counts as text
      const uint16_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return i;
      i += 2;
    }
    i += 2;
  }
  return i;
}

size_t TextRun(Encoding e, const uint8_t* p, size_t n) {
  switch (e) {
    case Encoding::kUtf16Le:
    case Encoding::kBareUtf16Le: return Utf16TextRun(p, n, false);
    case Encoding::kUtf16Be: return Utf16TextRun(p, n, true);
    default: return Utf8TextRun(p, n);
  }
}

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t c) { return c == 0; });
}

bool StartsNoCase(const uint8_t* p, size_t n, const char* text) {
  size_t i = 0;
  for (; text[i] != 0; ++i) {
    if (i >= n) return false;
    uint8_t c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    if (c != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

size_t CountIn(const uint8_t* p, size_t n, uint8_t c) { return static_cast<size_t>(std::count(p, p + n, c)); }

// Which text format an ASCII-compatible text begins with.
uint32_t TextKindOf(const uint8_t* p, size_t n) {
  size_t i = 0;
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;  // UTF-8 byte-order mark
  while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
  const uint8_t* s = p + i;
  const size_t left = n - i;
  if (StartsNoCase(s, left, "<!doctype html") || StartsNoCase(s, left, "<html")) return kKindHtml;
  if (StartsNoCase(s, left, "<?xml")) {
    // XHTML pages begin with an XML declaration too.
    for (size_t k = 0; k + 5 <= left; ++k) {
      if (StartsNoCase(s + k, left - k, "<html")) return kKindHtml;
    }
    return kKindXml;
  }
  if (left >= 2 && s[0] == '#' && s[1] == '!') {
    const uint8_t* eol = std::find(s, s + left, '\n');
    for (const uint8_t* q = s; q + 6 <= eol; ++q) {
      if (StartsNoCase(q, static_cast<size_t>(eol - q), "python")) return kKindPy;
    }
    return kKindSh;
  }
  if (left >= 2 && (s[0] == '{' || s[0] == '[')) {
    size_t k = 1;
    while (k < left && (s[k] == ' ' || s[k] == '\t' || s[k] == '\r' || s[k] == '\n')) ++k;
    if (k < left && (s[k] == '"' || s[k] == '{' || s[k] == '[' || s[k] == '}' || s[k] == ']' || IsDigit(s[k])))
      return kKindJson;
  }
  // A log line begins with its time: "2024-05-01", "2024/05/01" or a syslog "May  1 10:00:00".
  if (left >= 10 && IsDigit(s[0]) && IsDigit(s[1]) && IsDigit(s[2]) && IsDigit(s[3]) && (s[4] == '-' || s[4] == '/') &&
      IsDigit(s[5]) && IsDigit(s[6]) && s[7] == s[4] && IsDigit(s[8]) && IsDigit(s[9]))
    return kKindLog;
  if (left >= 15 && s[3] == ' ' && s[6] == ' ' && s[9] == ':' && s[12] == ':' && s[0] >= 'A' && s[0] <= 'Z')
    return kKindLog;
  // CSV: the first two lines hold the same number of commas, at least two.
  const uint8_t* eol1 = std::find(s, s + left, '\n');
  if (eol1 != s + left) {
    const uint8_t* eol2 = std::find(eol1 + 1, s + left, '\n');
    if (eol2 != s + left) {
      const size_t a = CountIn(s, static_cast<size_t>(eol1 - s), ',');
      const size_t b = CountIn(eol1 + 1, static_cast<size_t>(eol2 - eol1 - 1), ',');
      if (a >= 2 && a == b) return kKindCsv;
    }
  }
  return kKindTxt;
}

// True when the whole sector is text: UTF-8, or UTF-16 (little-endian, as
// written with a byte-order mark FF FE) of mostly Latin letters, whose high
// bytes are zero. Binary bytes read as UTF-16 pass the unit test alone.
bool SectorIsAllText(const uint8_t* p, size_t n) {
  if (Utf8TextRun(p, n) == n) return true;
  if (Utf16TextRun(p, n, false) != n) return false;
  return LatinUnits(p, n) * 4 >= n;  // at least half of the units
}

}  // namespace

TextShape SectorTextShape(const uint8_t* p, size_t n) {
  if (p == nullptr || n < kLeastText || std::memchr(p, 0xFF, n) != nullptr || HasNeverTextByte(p)) return TextShape::kNone;
  // Text to the sector's end, or the last sector of a text: text, then zeros.
  const size_t run = Utf8TextRun(p, n);
  if (run != n && (run < 64 || !AllZero(p + run, n - run))) return TextShape::kNone;
  // Prose, markup and tables use many letters and some white space; a stretch
  // of one repeated pattern (coded data of a flat picture area) does not.
  std::array<bool, 256> seen{};
  size_t distinct = 0, space = 0;
  for (size_t i = 0; i < run; ++i) {
    distinct += seen[p[i]] ? 0 : 1;
    seen[p[i]] = true;
    space += (p[i] == ' ' || p[i] == '\n' || p[i] == '\t') ? 1 : 0;
  }
  if (distinct < 12 || space == 0) return TextShape::kNone;
  return run == n ? TextShape::kWhole : TextShape::kEnding;
}

bool SectorLooksLikeText(const uint8_t* p, size_t n) { return SectorTextShape(p, n) != TextShape::kNone; }

uint32_t TestText(CarveState& st, const uint8_t* p, size_t n) {
  // Text ends nothing: no stop sector, and no other file is split by it.
  if (TextCannotStart(st, p, n)) return kNoKind;
  const Encoding e = EncodingOf(p, n);
  const size_t from = (e == Encoding::kUtf8 || e == Encoding::kBareUtf16Le) ? 0 : 2;
  const size_t run = from + TextRun(e, p + from, n - from);
  if (st.extensionCheck) {
    // A deleted file's first sector: its text may be followed by old bytes.
    return run > from ? (e == Encoding::kUtf8 ? TextKindOf(p, run) : kKindTxt) : kNoKind;
  }
  if (run < kLeastText) return kNoKind;
  // Without a byte-order mark only text of mostly Latin letters counts: three
  // of four units with a zero high byte.
  if (e == Encoding::kBareUtf16Le && LatinUnits(p, run) * 8 < run * 3) return kNoKind;
  // The file may end inside its first sector, followed by zeros only.
  if (run < n && !AllZero(p + run, n - run)) return kNoKind;
  // A start: the sector before is not all text (else this continues a text).
  if (st.cursorSector > 0) {
    uint8_t* before = st.Scratch(st.sectorSize);
    if (st.ReadDeviceSectors(st.cursorSector - 1, 1, before) && SectorIsAllText(before, st.sectorSize))
      return kNoKind;
  }
  return e == Encoding::kUtf8 ? TextKindOf(p, run) : kKindTxt;
}

uint64_t SizeText(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  const Encoding e = EncodingOf(p, n);
  const size_t from = (e == Encoding::kUtf8 || e == Encoding::kBareUtf16Le) ? 0 : 2;
  const size_t run = from + TextRun(e, p + from, n - from);
  if (run < n) return run;
  return ReadOn(st, cap, [&](const Chunk& c, uint64_t& length) {
    const size_t end = TextRun(e, c.data, c.searchEnd);
    if (end < c.searchEnd) {
      length = c.before + end;
      return true;
    }
    return false;
  });
}

}  // namespace nuvarin::formats
