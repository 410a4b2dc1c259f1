// The quick half of the text test: most sectors that are no text show it
// within their first bytes (a control character that never stands in text).
// Inline, so that the header dispatch turns such a sector away without
// calling the text test at all; the test itself starts with the same check.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "signature/carve_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nuvarin::formats {

constexpr size_t kLeastText = 16;  // text bytes a first sector must hold

constexpr bool IsTextAscii(uint8_t c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// 1 for the bytes that never stand in UTF-8 text (the other ASCII controls
// and DEL).
inline constexpr std::array<uint8_t, 256> kNeverText = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x80; ++c) t[c] = IsTextAscii(static_cast<uint8_t>(c)) ? 0 : 1;
  return t;
}();

// Whether one of the 16 bytes at `p` is a never-text byte: the C0 controls
// but tab, line feed, form feed and carriage return, and DEL.
inline bool HasNeverTextByte(const uint8_t* p) {
  static_assert(kLeastText == 16, "one 16-byte vector");
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed bytes: 0..1F are those above -1 and below 20.
  const __m128i control = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-1)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  const __m128i spacing = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\f')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
  const __m128i never = _mm_or_si128(_mm_andnot_si128(spacing, control), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
  return _mm_movemask_epi8(never) != 0;
#else
  for (size_t i = 0; i < kLeastText; ++i) {
    if (kNeverText[p[i]] != 0) return true;
  }
  return false;
#endif
}

// UTF-16 little-endian text without a byte-order mark, as far as its first 8
// units show: Latin letters, every high byte zero. (UTF-8 text holds no zero
// byte, so no UTF-8 text looks like this.)
inline bool LooksLikeBareUtf16(const uint8_t* p, size_t n) {
  if (n < kLeastText) return false;
  for (size_t i = 0; i < kLeastText; i += 2) {
    if (p[i + 1] != 0 || p[i] >= 0x80 || kNeverText[p[i]] != 0) return false;
  }
  return true;
}

// True when the text test is sure to answer "no kind" for this sector: a
// probe for stop sectors (text is none), too few bytes, or a sector that is
// no UTF-16 (with a byte-order mark, or bare Latin) and holds a never-text
// byte among its first 16 bytes (a sweep only; an extension check lets a
// short deleted text end early).
inline bool TextCannotStart(const CarveState& st, const uint8_t* p, size_t n) {
  if (st.probeOnly || p == nullptr || n < kLeastText) return true;
  if (st.extensionCheck) return false;
  if ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF)) return false;
  return HasNeverTextByte(p) && !(p[1] == 0 && LooksLikeBareUtf16(p, n));
}

}  // namespace nuvarin::formats
