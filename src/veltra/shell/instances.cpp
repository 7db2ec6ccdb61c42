/*
 * Lets running instances send each other a number through local sockets. Each instance listens on
 * a socket named after its process id in a folder derived from the user and the settings file. A
 * sender walks that folder, writes one line to each socket that answers, and the receiver turns
 * the line into a signal.
 */
#include "veltra/shell/instances.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include "veltra/settings/settings_store.h"

QString InstanceSocketFolder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) base = QDir::tempPath();
  // Instances that share a settings store talk to each other; others (a test run beside a
  // real session) never see them.
  const QByteArray key = QCryptographicHash::hash(QByteArray::fromStdString(SettingsFilePath()),
                                                  QCryptographicHash::Sha1);
  const QString folder = base + "/veltra-" + QString::number(getuid()) + "-" +
                         QString::fromLatin1(key.toHex().left(12));
  QDir().mkpath(folder);
  // Access for the owner alone keeps other users of the machine away from the sockets.
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return folder;
}

TInstanceChannel::TInstanceChannel(QObject* parent) : QObject(parent) {}

TInstanceChannel::~TInstanceChannel() {
  if (server_) server_->close();
}

bool TInstanceChannel::Listen() {
  socketPath_ = InstanceSocketFolder() + "/" + QString::number(QCoreApplication::applicationPid());
  // A socket file left by an ended process with the same id would make listen() fail.
  QLocalServer::removeServer(socketPath_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath_)) return false;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // The number may arrive before its line end; reading waits until the line is complete.
        if (!socket->canReadLine()) return;
        bool ok = false;
        const int code = socket->readLine().trimmed().toInt(&ok);
        socket->disconnectFromServer();
        if (ok) emit MessageReceived(code);
      });
    }
  });
  return true;
}

int CloseOtherInstances(int code, const QString& ownSocket) {
  QDir folder(InstanceSocketFolder());
  // Sockets are not regular files, and QDir lists them only with the System filter.
  QStringList names = folder.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
  names.sort();
  int reached = 0;
  for (const QString& name : names) {
    const QString path = folder.filePath(name);
    if (path == ownSocket) continue;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(500)) {
      // These two errors mean that nobody listens behind the file. A timeout may be a busy
      // instance, so its socket stays.
      if (socket.error() == QLocalSocket::ConnectionRefusedError ||
          socket.error() == QLocalSocket::ServerNotFoundError)
        QFile::remove(path);
      continue;
    }
    socket.write(QByteArray::number(code) + "\n");
    socket.waitForBytesWritten(500);
    socket.disconnectFromServer();
    ++reached;
  }
  return reached;
}
