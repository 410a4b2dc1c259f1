// Fills the placeholders of a message text from a language file.
#pragma once

#include <QString>
#include <QStringList>

namespace nuvarin::app {

// Replaces the printf-style placeholders of `format` in order with `args`:
// "%s", "%c", "%d", "%u", "%ld", "%lu", "%lld", "%llu", "%I64d", "%I64u" (any
// of them) take the next argument as it is given; "%%" gives "%". A
// placeholder without an argument left, or one of another shape, stays as
// written, so that a faulty language file shows its own mistake instead of
// reading past the arguments.
QString FormatMessage(const QString& format, const QStringList& args);

}  // namespace nuvarin::app
