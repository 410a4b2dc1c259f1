#include "app/single_instance.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace nuvarin::app {

namespace {

const char kName[] = "Nuvarin_Data_Recovery_2015_For_Windows";
// The request: this line, then one image path per line, then an empty line.
const char kHello[] = "activate";
// Bounds for what a stranger on the socket can make the program read.
constexpr qint64 kMaxRequest = 1 << 20;

}  // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent), folder_(folder) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::DefaultFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime;
  // The shared temp folder: a folder of this user's own inside it.
  const QString own = QDir::tempPath() + QStringLiteral("/nuvarin-%1").arg(::getuid());
  QDir().mkpath(own);
  QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return own;
}

QString SingleInstance::BaseName() {
  // One instance per user: a program started with "sudo -E" (to read disks)
  // is not handed over to the same user's instance without those rights.
  return QLatin1String(kName) + QStringLiteral("-%1").arg(::getuid());
}

QString SingleInstance::LockPath() const {
  return folder_ + QLatin1Char('/') + BaseName() + QStringLiteral(".lock");
}

QString SingleInstance::SocketPath() const {
  return folder_ + QLatin1Char('/') + BaseName() + QStringLiteral(".socket");
}

bool SingleInstance::Acquire() {
  lock_ = std::make_unique<QLockFile>(LockPath());
  // Never stale by age: only a lock whose process is gone is taken over,
  // which QLockFile checks by the process id it recorded.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) return true;
  lock_.reset();
  return false;
}

bool SingleInstance::Listen() {
  if (!server_) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::ReadRequest);
  }
  // We hold the lock, so a socket file left there belongs to a process that
  // is gone.
  QLocalServer::removeServer(SocketPath());
  return server_->listen(SocketPath());
}

void SingleInstance::ReadRequest() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
      buffer->append(socket->readAll());
      if (buffer->size() > kMaxRequest) {
        socket->abort();
        return;
      }
      // Complete once the terminating empty line has come.
      if (!buffer->endsWith("\n\n")) return;
      QStringList lines = QString::fromUtf8(*buffer).split(QLatin1Char('\n'));
      buffer->clear();
      if (lines.isEmpty() || lines.first() != QLatin1String(kHello)) {
        socket->abort();
        return;
      }
      lines.removeFirst();
      lines.removeAll(QString());
      socket->write("ok\n");
      socket->flush();
      emit activated(lines);
    });
  }
}

bool SingleInstance::NotifyRunning(const QStringList& images, int waitMs) const {
  QDeadlineTimer deadline(waitMs);
  // The first instance may hold the lock a moment before it listens.
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      QByteArray request = QByteArray(kHello) + '\n';
      for (const QString& image : images) request += image.toUtf8() + '\n';
      request += '\n';
      socket.write(request);
      socket.flush();
      QByteArray answer;
      while (!answer.contains('\n') && !deadline.hasExpired() &&
             socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
        answer += socket.readAll();
      }
      return answer.startsWith("ok");
    }
    if (deadline.hasExpired()) return false;
    QThread::msleep(100);
  }
}

}  // namespace nuvarin::app
