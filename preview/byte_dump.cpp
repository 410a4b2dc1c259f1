/*
 * Turns raw bytes into display text. TextDump maps each byte to the UTF-16 character of the same
 * code, and HexDump builds fixed-width 16-byte lines.
 */
#include "preview/byte_dump.h"

namespace nuvarin::preview {

QString TextDump(const uint8_t* bytes, size_t size) {
  QString text;
  text.reserve(static_cast<qsizetype>(size + (size / kDumpLine + 1) * 2));
  for (size_t i = 0; i < size; ++i) {
    text += bytes[i] == 0 ? QChar(u'.') : QChar(static_cast<char16_t>(bytes[i]));
    if ((i + 1) % kDumpLine == 0) text += QStringLiteral("\r\n");
  }
  // A size that is zero, or an exact multiple of 1024, already ends on a break (or is empty) and
  // gets none here.
  if (size % kDumpLine != 0) text += QStringLiteral("\r\n");
  return text;
}

QString HexDump(const uint8_t* bytes, size_t size, uint64_t firstOffset) {
  static const char kHex[] = "0123456789ABCDEF";
  QString text;
  text.reserve(static_cast<qsizetype>((size / kHexLine + 1) * 80));
  for (size_t line = 0; line < size; line += kHexLine) {
    // The offset is 8 hex digits, zero-padded and uppercased: a first offset of 0x1F0 gives
    // "000001F0  ".
    text += QStringLiteral("%1  ").arg(static_cast<qulonglong>(firstOffset + line), 8, 16, QChar(u'0')).toUpper();
    for (size_t i = 0; i < kHexLine; ++i) {
      if (line + i < size) {
        uint8_t b = bytes[line + i];
        text += QChar(kHex[b >> 4]);
        text += QChar(kHex[b & 15]);
        text += QChar(u' ');
      } else {
        // Missing bytes on the last line become three spaces each, so the character column stays
        // aligned.
        text += QStringLiteral("   ");
      }
      if (i == 7) text += QChar(u' ');
    }
    text += QChar(u' ');
    for (size_t i = 0; i < kHexLine && line + i < size; ++i) {
      uint8_t b = bytes[line + i];
      text += b >= 0x20 && b < 0x7F ? QChar(b) : QChar(u'.');
    }
    text += QChar(u'\n');
  }
  return text;
}

}  // namespace nuvarin::preview
