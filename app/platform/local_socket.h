#pragma once

// Unix domain stream sockets on the event loop, without Qt Network: the link
// between the main window's process and its chat windows' processes.
//
//   platform::LocalServer server;
//   if (!server.listen(path)) ... server.errorString();
//   connect(&server, &LocalServer::newConnection, ...);  // nextPendingConnection()
//
//   auto* socket = new platform::LocalSocket(this);
//   connect(socket, &LocalSocket::readyRead, ...);      // readAll()
//   socket->connectToServer(path);                        // connected() or errorOccurred()

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>

class QSocketNotifier;

namespace platform {

class LocalSocket final : public QObject {
  Q_OBJECT

 public:
  explicit LocalSocket(QObject* parent = nullptr);
  ~LocalSocket() override;

  // Connects from the event loop: connected() or errorOccurred() follows.
  void connectToServer(const QString& path);
  bool isConnected() const { return _fd >= 0 && _connected; }
  // Queues the bytes, which go out as the peer takes them; nothing on a
  // closed socket. The bytes queued.
  qint64 write(const QByteArray& bytes);
  QByteArray readAll();
  qint64 bytesAvailable() const { return _in.size(); }
  // Blocks until the queue is out, the link is gone or `ms` passed.
  bool waitForBytesWritten(int ms);
  // Closes at once, dropping what is queued; no signal follows.
  void abort();
  int descriptor() const { return _fd; }
  QString errorString() const { return _error; }

 Q_SIGNALS:
  void connected();
  void readyRead();
  // The peer closed, or the link failed once connected.
  void disconnected();
  // The connection could not be made, or the link failed.
  void errorOccurred();

 private:
  friend class LocalServer;
  void _adopt(int fd);
  void _watch();
  void _readable();
  bool _flush();
  void _fail(int error);
  void _drop();

  int _fd = -1;
  bool _connected = false;
  QSocketNotifier* _read = nullptr;
  QSocketNotifier* _write = nullptr;
  QByteArray _in;
  QByteArray _out;
  qsizetype _outSent = 0;
  QString _error;
};

class LocalServer final : public QObject {
  Q_OBJECT

 public:
  explicit LocalServer(QObject* parent = nullptr);
  ~LocalServer() override;

  // Listens at `path`, which only this user may connect to; false, with the
  // reason in errorString(), when it cannot.
  bool listen(const QString& path);
  QString path() const { return _path; }
  QString errorString() const { return _error; }
  // The next accepted connection, a child of the server; null when none waits.
  LocalSocket* nextPendingConnection();
  // Stops listening and removes the socket's file.
  void close();

 Q_SIGNALS:
  void newConnection();

 private:
  void _accept();

  int _fd = -1;
  QString _path;
  QString _error;
  QSocketNotifier* _notifier = nullptr;
  std::deque<LocalSocket*> _pending;
};

}  // namespace platform
