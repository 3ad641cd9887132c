// velmora-sockets: WebSocketBackend through Qt WebSockets.

#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebSocket>

#include "net/web_socket_entry.h"

namespace {

class QtWebSocket final : public net::WebSocketBackend {
 public:
  QtWebSocket() {
    // The socket is the receivers' context: destroyed with it, it calls nothing.
    QObject::connect(&_ws, &QWebSocket::connected, &_ws, [this] { fire(events.connected); });
    QObject::connect(&_ws, &QWebSocket::disconnected, &_ws, [this] { fire(events.disconnected); });
    QObject::connect(&_ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &_ws,
                     [this](QAbstractSocket::SocketError) { fire(events.error); });
    QObject::connect(&_ws, &QWebSocket::textMessageReceived, &_ws, [this](const QString& t) {
      if (auto f = events.text) f(t);
    });
    QObject::connect(&_ws, &QWebSocket::binaryMessageReceived, &_ws, [this](const QByteArray& b) {
      if (auto f = events.binary) f(b);
    });
    QObject::connect(&_ws, &QWebSocket::pong, &_ws, [this](quint64, const QByteArray&) { fire(events.pong); });
  }
  ~QtWebSocket() override {
    QObject::disconnect(&_ws, nullptr, nullptr, nullptr);
    _ws.abort();
  }

  void open(const QUrl& url, const std::vector<std::pair<QByteArray, QByteArray>>& headers,
            const QByteArray& trustedPem) override {
    if (!trustedPem.isEmpty()) {
      QSslConfiguration tls = _ws.sslConfiguration();
      tls.setCaCertificates(QSslCertificate::fromData(trustedPem, QSsl::Pem));
      _ws.setSslConfiguration(tls);
    }
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    _ws.open(request);
  }
  qint64 sendText(const QString& text) override { return _ws.sendTextMessage(text); }
  qint64 sendBinary(const QByteArray& bytes) override { return _ws.sendBinaryMessage(bytes); }
  void ping() override { _ws.ping(); }
  void close() override { _ws.close(); }
  void abort() override { _ws.abort(); }
  bool isOpen() const override { return _ws.state() == QAbstractSocket::ConnectedState; }
  int closeCode() const override { return int(_ws.closeCode()); }
  QString errorString() const override { return _ws.errorString(); }

 private:
  // A copy: the receiver may replace the callbacks while one runs.
  static void fire(const std::function<void()>& f) {
    if (auto copy = f) copy();
  }

  QWebSocket _ws{QString(), QWebSocketProtocol::VersionLatest};
};

}  // namespace

extern "C" Q_DECL_EXPORT net::WebSocketBackend* velmora_sockets_open() { return new QtWebSocket; }
