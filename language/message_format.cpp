/*
 * Expands a language file's message text in one pass: plain characters are copied, "%%" becomes
 * "%", and each placeholder that PlaceholderLength recognises takes the next argument as given.
 */
#include "language/message_format.h"

namespace nuvarin::app {

namespace {

// Length of the placeholder starting at format[at] ('%'), 0 when none.
qsizetype PlaceholderLength(const QString& format, qsizetype at) {
  static const char* const kShapes[] = {"%I64d", "%I64u", "%lld", "%llu", "%ld", "%lu",
                                        "%s",    "%c",    "%d",   "%u"};
  for (const char* shape : kShapes) {
    const QLatin1String s(shape);
    if (QStringView(format).mid(at).startsWith(s)) return s.size();
  }
  return 0;
}

}  // namespace

QString FormatMessage(const QString& format, const QStringList& args) {
  QString out;
  out.reserve(format.size() + 32);
  qsizetype next = 0;
  for (qsizetype i = 0; i < format.size();) {
    if (format[i] != QLatin1Char('%')) {
      out += format[i++];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      i += 2;
      continue;
    }
    const qsizetype length = PlaceholderLength(format, i);
    if (length > 0 && next < args.size()) {
      out += args[next++];
      i += length;
      continue;
    }
    // A "%" that starts no known shape, or a placeholder met after the arguments ran out, is
    // copied and the scan moves one character on: "%d of %s" with only "3" gives "3 of %s".
    out += format[i++];
  }
  return out;
}

}  // namespace nuvarin::app
