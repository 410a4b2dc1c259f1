/*
 * Turns the arguments after index 0, the program's name, into absolute paths of image files and
 * one-line problems for the rest. Until a bare "--", every argument starting with '-' is refused
 * as an unknown option; after it, every argument is a file. A path or local file: URL is checked
 * for existence, then for being a folder, then for readability, and only the first failing check
 * is reported.
 */
#include "app/command_line.h"

#include <QFileInfo>
#include <QUrl>

namespace nuvarin::app {

StartRequest ParseArguments(const QStringList& arguments) {
  StartRequest request;
  bool options = true;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    QString argument = arguments[i];
    if (options && argument == QLatin1String("--")) {
      options = false;
      continue;
    }
    if (options && argument.startsWith(QLatin1Char('-'))) {
      request.problems << QStringLiteral("unknown option %1").arg(argument);
      continue;
    }
    if (argument.startsWith(QLatin1String("file:"))) {
      const QUrl url(argument);
      if (url.isLocalFile()) argument = url.toLocalFile();
    }
    const QFileInfo info(argument);
    if (!info.exists()) {
      request.problems << QStringLiteral("%1: no such file").arg(argument);
    } else if (info.isDir()) {
      request.problems << QStringLiteral("%1: is a folder, not an image file").arg(argument);
    } else if (!info.isReadable()) {
      request.problems << QStringLiteral("%1: cannot be read (permission denied)").arg(argument);
    } else {
      request.images << info.absoluteFilePath();
    }
  }
  return request;
}

QString Usage() {
  return QStringLiteral(
      "Usage: nuvarin-gui [IMAGE.img ...]\n"
      "Starts Nuvarin Data Recovery. Each image file given is added to the disk list,\n"
      "and the last one is selected. When the program runs already, its window comes\n"
      "forward and takes the image files.\n");
}

}  // namespace nuvarin::app
