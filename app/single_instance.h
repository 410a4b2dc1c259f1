// One running program per user: a lock file held for the life of the
// process, and a local socket through which a second start hands over its
// image files and brings the first window forward.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;

namespace nuvarin::app {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The lock and the socket live in `folder`; by default $XDG_RUNTIME_DIR,
  // else a folder of the user's own in the temp folder. Their names carry
  // the user id, so that each user (root included) has one instance.
  explicit SingleInstance(const QString& folder = DefaultFolder(), QObject* parent = nullptr);
  ~SingleInstance() override;

  static QString DefaultFolder();

  // True when this process is now the one instance (a lock left behind by a
  // process that is gone is taken over). The caller then calls Listen().
  bool Acquire();
  // Starts answering later starts. False when the socket cannot be made.
  bool Listen();
  // From a second start: hands `images` to the running instance, which
  // comes forward. False when it could not be reached within `waitMs`.
  bool NotifyRunning(const QStringList& images, int waitMs = 3000) const;

  static QString BaseName();
  QString LockPath() const;
  QString SocketPath() const;

 signals:
  // A later start asked for the window, with the image files it was given.
  void activated(const QStringList& images);

 private:
  void ReadRequest();

  QString folder_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace nuvarin::app
