/*
 * Asks, one device at a time, for permission on each disk that needs it, and turns a failed answer
 * into message text. Each request runs on a helper thread while a local QEventLoop keeps the
 * window's events flowing; the thread posts a queued quit to that loop, and join follows exec so
 * `code` is read only after the thread has ended.
 */
#include "ui/disk_permission.h"

#include <QEventLoop>
#include <QMetaObject>
#include <thread>

#include "language/language_table.h"
#include "language/message_format.h"
#include "platform/device_permission.h"
#include "platform/error_codes.h"

namespace nuvarin::ui {

DiskPermission EnsureDisksReadable(const std::vector<std::string>& devices) {
  DiskPermission answer;
  for (const std::string& device : devices) {
    if (!platform::DeviceNeedsPermission(device)) continue;
    // polkit's dialog may stay open a while: the window keeps running.
    int32_t code = kErrAccessDenied;
    QEventLoop loop;
    std::thread asker([&code, &loop, device] {
      code = platform::RequestDevicePermission(device);
      // The quit is queued, so it is handled once loop.exec() processes events, and a request that
      // returns before exec starts still ends the loop.
      QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    asker.join();
    // The first device not granted ends the walk with its code, path and problem; when every
    // device is granted or needs nothing, the default answer with code 0 is returned.
    if (code != kOk) {
      answer.code = code;
      answer.device = device;
      answer.problem = platform::PermissionProblem(device);
      return answer;
    }
  }
  return answer;
}

QString DiskPermissionText(const DiskPermission& answer) {
  app::TextMap& texts = app::LanguageTable::Instance().Section(QStringLiteral("MainWnd"));
  const QString device = QString::fromStdString(answer.device);
  // A refusal names only the device; any other code also gets the problem text.
  if (answer.code == kErrPermissionRefused)
    return app::FormatMessage(app::LanguageTable::Text(texts, QStringLiteral("DiskPermissionRefused")), {device});
  return app::FormatMessage(app::LanguageTable::Text(texts, QStringLiteral("DiskPermissionUnavailable")),
                            {device, QString::fromStdString(answer.problem)});
}

}  // namespace nuvarin::ui
