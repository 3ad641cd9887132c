#pragma once

// A scripted WebSocket endpoint on 127.0.0.1 with a random port. It lives on
// the test's event loop: connections, messages and handlers all happen while
// the test spins it (vtest::runTask, vtest::spin, QSignalSpy::wait).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebSocketProtocol>

#include <functional>
#include <vector>

class QWebSocket;
class QWebSocketServer;

namespace vtest {

struct TlsOptions;

class FakeWsServer : public QObject {
  Q_OBJECT

 public:
  struct Connection {
    QUrl url;                                      // as requested, with the query
    QList<QPair<QByteArray, QByteArray>> headers;  // of the opening handshake
    QStringList texts;                             // received, in order
    QList<QByteArray> binaries;                    // received, in order
    bool open = true;
    // How the link ended, once it has. Close codes are plain ints: values
    // such as 4000 lie outside QWebSocketProtocol::CloseCode's enumerators.
    int closeCode = QWebSocketProtocol::CloseCodeNormal;
    QString closeReason;

    QString path() const { return url.path(); }
    // First value of a handshake header, case-insensitive name; empty when absent.
    QByteArray header(const QByteArray& name) const;
  };

  // What becomes of a new connection: kept, or closed at once with a code.
  struct Admission {
    bool accept = true;
    int code = QWebSocketProtocol::CloseCodeNormal;
    QString reason;
  };
  static Admission reject(int code, const QString& reason = {}) { return {false, code, reason}; }

  using ConnectionHandler = std::function<Admission(const Connection&)>;
  // Answers a text message with any number of texts.
  using TextHandler = std::function<QStringList(const QString& text)>;

  explicit FakeWsServer(QObject* parent = nullptr);
  // wss:// with a fresh certificate for tls.hostName; clients trust caPem().
  explicit FakeWsServer(const TlsOptions& tls, QObject* parent = nullptr);
  ~FakeWsServer() override;

  quint16 port() const;
  // "ws://127.0.0.1:PORT/path" (or wss://); `path` may carry a query.
  QUrl url(const QString& path = QStringLiteral("/")) const;
  QByteArray caPem() const;

  void setConnectionHandler(ConnectionHandler handler);  // default: accept all
  void setTextHandler(TextHandler handler);              // default: no answer

  // Every connection so far, in order; the reference stays valid until the
  // next one arrives.
  const std::vector<Connection>& connections() const;
  int openCount() const;
  QStringList receivedTexts() const;  // from all connections, in arrival order

  void sendText(const QString& text);  // to the latest connection
  void sendTextToAll(const QString& text);
  void sendBinary(const QByteArray& data);  // to the latest connection
  void closeAll(int code = QWebSocketProtocol::CloseCodeNormal, const QString& reason = {});

 Q_SIGNALS:
  void connected();  // an accepted connection is open
  void textReceived(const QString& text);
  void binaryReceived(const QByteArray& data);
  void disconnected();  // any connection ended, rejected ones too

 private:
  void listen();
  void onNewConnection();
  QWebSocket* latest() const;

  QWebSocketServer* server_ = nullptr;
  QByteArray caPem_;
  ConnectionHandler onConnection_;
  TextHandler onText_;
  std::vector<Connection> connections_;
  std::vector<QPointer<QWebSocket>> sockets_;  // parallel to connections_
  QStringList texts_;
};

}  // namespace vtest
