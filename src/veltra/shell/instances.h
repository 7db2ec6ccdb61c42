#pragma once
// Running instances find each other through one local socket each, kept in a private
// folder shared by the instances that use the same settings store.
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

// The instance message asking a running instance to close.
inline constexpr int kInstanceCloseRequest = 2;

// The folder holding the sockets of the instances that share this settings store.
QString InstanceSocketFolder();

class TInstanceChannel : public QObject {
  Q_OBJECT

 public:
  explicit TInstanceChannel(QObject* parent = nullptr);
  ~TInstanceChannel() override;
  // Starts listening; false when the socket could not be made.
  bool Listen();
  QString SocketPath() const { return socketPath_; }

 signals:
  void MessageReceived(int code);

 private:
  QLocalServer* server_ = nullptr;
  QString socketPath_;
};

// Sends code to every other running instance, in name order. Sockets left behind by
// instances that ended are removed. Returns the number of instances reached.
int CloseOtherInstances(int code, const QString& ownSocket = {});
