// The command line of nuvarin-gui: image files to open, as a file manager
// hands them over ("nuvarin-gui IMAGE.img ...").
#pragma once

#include <QString>
#include <QStringList>

namespace nuvarin::app {

struct StartRequest {
  QStringList images;    // absolute paths of readable files, in order
  QStringList problems;  // one line per argument that was not taken
};

// Reads the arguments after the program's name (Qt's own options are gone
// already). Files are taken by path or file:// address; "--" ends the options.
StartRequest ParseArguments(const QStringList& arguments);

// The usage text for --help.
QString Usage();

}  // namespace nuvarin::app
