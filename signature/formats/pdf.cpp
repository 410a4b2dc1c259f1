// PDF documents. A PDF may hold several end-of-file comments: a linearised
// ("fast web view") file has one right after its first-page section, and
// every incremental update adds one. The file ends at the last "%%EOF" that is
// not followed by more of the document (objects, a cross-reference section,
// a trailer or a comment), with the line end that writers put after it; it
// also ends at the last one before a stop sector.
#include "signature/catalogue.h"
#include "signature/formats/formats.h"
#include "signature/size_rules_common.h"
#include "storage/byte_reader.h"

namespace nuvarin::formats {
namespace {

bool IsPdfSpace(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

enum class After { kMore, kEnd, kUnknown };

// What follows an end-of-file comment at `from` in [from, end): more of the
// document, something else, or nothing seen yet (white space to the end).
After WhatFollows(const uint8_t* data, size_t end, size_t from) {
  size_t i = from;
  while (i < end && IsPdfSpace(data[i])) ++i;
  if (i == end) return After::kUnknown;
  ByteReader r(data, end);
  if (data[i] == '%') return After::kMore;  // a comment, or the next "%%EOF"
  if (r.equals(i, "xref") || r.equals(i, "trailer") || r.equals(i, "startxref")) return After::kMore;
  // "<object number> <generation> obj"
  size_t j = i;
  while (j < end && IsDigit(data[j]) && j - i < 10) ++j;
  if (j == i || j >= end || !IsPdfSpace(data[j])) return j >= end ? After::kUnknown : After::kEnd;
  while (j < end && IsPdfSpace(data[j])) ++j;
  size_t k = j;
  while (k < end && IsDigit(data[k]) && k - j < 5) ++k;
  if (k == j || k >= end || !IsPdfSpace(data[k])) return k >= end ? After::kUnknown : After::kEnd;
  while (k < end && IsPdfSpace(data[k])) ++k;
  if (end - k < 3) return After::kUnknown;
  return r.equals(k, "obj") ? After::kMore : After::kEnd;
}

// The end of the marker at `at` with one CR LF, CR or LF after it.
size_t EndWithLineEnd(const uint8_t* data, size_t end, size_t at) {
  size_t e = at + 5;
  if (e < end && data[e] == '\r') {
    ++e;
    if (e < end && data[e] == '\n') ++e;
  } else if (e < end && data[e] == '\n') {
    ++e;
  }
  return e;
}

}  // namespace

uint32_t TestPdf(CarveState& st, const uint8_t* p, size_t n) {
  return (p && n >= 5 && ByteReader(p, n).equals(0, "%PDF-")) ? kKindPdf : kNoKind;
}

uint64_t SizePdf(CarveState& st, const uint8_t* p, size_t n, uint64_t cap) {
  bool haveCandidate = false;  // an end-of-file comment that more of the document followed
  uint64_t candidate = 0;
  bool waiting = false;  // the candidate's chunk ended before anything but white space
  bool ended = false;
  uint64_t length = ReadOn(st, cap, [&](const Chunk& c, uint64_t& out) {
    auto finish = [&](uint64_t value) {
      out = value;
      ended = true;
      return true;
    };
    if (waiting) {
      waiting = false;
      After next = WhatFollows(c.data, c.searchEnd, 0);
      if (next == After::kEnd || (next == After::kUnknown && c.stopped)) return finish(candidate);
      if (next == After::kUnknown) waiting = true;
    }
    bool sawEof = false;
    for (size_t at = FindBytes(c.data, c.searchEnd, 0, "%%EOF", 5); at != kNotFound;
         at = FindBytes(c.data, c.searchEnd, at + 1, "%%EOF", 5)) {
      sawEof = true;
      const size_t end = EndWithLineEnd(c.data, c.searchEnd, at);
      haveCandidate = true;
      candidate = c.before + end;
      switch (WhatFollows(c.data, c.searchEnd, end)) {
        case After::kEnd: return finish(candidate);
        case After::kMore: waiting = false; break;
        case After::kUnknown: waiting = true; break;
      }
    }
    if (haveCandidate) {
      // Behind a stop sector lies another file: the last end-of-file comment before it ends this one.
      if (c.stopped) return finish(candidate);
      return false;
    }
    if (sawEof) return false;
    size_t at = FindLastBytes(c.data, c.searchEnd, "trailer", 7);
    if (at == kNotFound) return false;
    return finish(c.before + at + 7);
  });
  if (!ended && haveCandidate && candidate < length) return candidate;
  return length;
}

}  // namespace nuvarin::formats
