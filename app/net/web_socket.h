#pragma once

// A WebSocket client connection with Qt's signals, over the library
// velmora-sockets (loaded at the first socket made). Without that library a
// socket fails as it opens, with the reason in errorString().
//
//   auto* ws = new net::WebSocket(this);
//   connect(ws, &net::WebSocket::textMessageReceived, this, ...);
//   ws->open(url, {{"Authorization", "Bearer ..."}});

#include <QObject>
#include <QUrl>
#include <memory>

#include "net/http_client.h"

namespace net {

class WebSocketBackend;

class WebSocket final : public QObject {
  Q_OBJECT

 public:
  // A link that dropped without a close frame.
  static constexpr int kAbnormalClose = 1006;

  explicit WebSocket(QObject* parent = nullptr);
  ~WebSocket() override;

  // Opens along the entry route's trusted authorities (their PEM, when set,
  // is the only one a wss peer may be signed by).
  void open(const QUrl& url, const HttpHeaders& headers = {});
  qint64 sendTextMessage(const QString& text);
  qint64 sendBinaryMessage(const QByteArray& bytes);
  void ping();
  void close();
  void abort();
  bool isOpen() const;
  int closeCode() const;
  QString errorString() const;

 Q_SIGNALS:
  void connected();
  void disconnected();
  void errorOccurred();
  void textMessageReceived(const QString& text);
  void binaryMessageReceived(const QByteArray& bytes);
  void pong();

 private:
  std::unique_ptr<WebSocketBackend> _backend;
  QString _missing;  // why there is no backend
};

// The HTTP status of a refused WebSocket upgrade, from the client's error
// text; 0 when it names none.
int upgradeStatus(const QString& errorText);

}  // namespace net
