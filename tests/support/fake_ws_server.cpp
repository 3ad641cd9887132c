#include "fake_ws_server.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QWebSocket>
#include <QWebSocketServer>

#include <stdexcept>

#include "fake_server.h"
#include "tls_cert.h"

namespace vtest {

QByteArray FakeWsServer::Connection::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

FakeWsServer::FakeWsServer(QObject* parent)
    : QObject(parent),
      server_(
          new QWebSocketServer(QStringLiteral("vtest"), QWebSocketServer::NonSecureMode, this)) {
  listen();
}

FakeWsServer::FakeWsServer(const TlsOptions& tls, QObject* parent)
    : QObject(parent),
      server_(new QWebSocketServer(QStringLiteral("vtest"), QWebSocketServer::SecureMode, this)) {
  const TlsIdentity id = makeTlsIdentity(tls.hostName);
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  conf.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(id.certPem), QSsl::Pem));
  conf.setPrivateKey(QSslKey(QByteArray::fromStdString(id.keyPem), QSsl::Ec, QSsl::Pem));
  conf.setPeerVerifyMode(QSslSocket::VerifyNone);
  server_->setSslConfiguration(conf);
  caPem_ = QByteArray::fromStdString(id.caPem);
  listen();
}

FakeWsServer::~FakeWsServer() {
  for (const auto& socket : sockets_) {
    if (!socket) continue;
    socket->disconnect(this);
    socket->abort();
  }
  server_->close();
}

void FakeWsServer::listen() {
  connect(server_, &QWebSocketServer::newConnection, this, &FakeWsServer::onNewConnection);
  if (!server_->listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("FakeWsServer: " + server_->errorString().toStdString());
  }
}

quint16 FakeWsServer::port() const { return server_->serverPort(); }

QUrl FakeWsServer::url(const QString& path) const {
  const QString scheme = server_->secureMode() == QWebSocketServer::SecureMode ? "wss" : "ws";
  const QString slash = path.startsWith('/') ? QString() : QStringLiteral("/");
  return QUrl(QStringLiteral("%1://127.0.0.1:%2%3%4").arg(scheme).arg(port()).arg(slash, path));
}

QByteArray FakeWsServer::caPem() const { return caPem_; }

void FakeWsServer::setConnectionHandler(ConnectionHandler handler) {
  onConnection_ = std::move(handler);
}

void FakeWsServer::setTextHandler(TextHandler handler) { onText_ = std::move(handler); }

const std::vector<FakeWsServer::Connection>& FakeWsServer::connections() const {
  return connections_;
}

int FakeWsServer::openCount() const {
  return int(std::count_if(connections_.begin(), connections_.end(),
                           [](const Connection& c) { return c.open; }));
}

QStringList FakeWsServer::receivedTexts() const { return texts_; }

QWebSocket* FakeWsServer::latest() const {
  if (connections_.empty() || !connections_.back().open) return nullptr;
  return sockets_.back();
}

void FakeWsServer::sendText(const QString& text) {
  if (QWebSocket* socket = latest()) socket->sendTextMessage(text);
}

void FakeWsServer::sendTextToAll(const QString& text) {
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    if (connections_[i].open && sockets_[i]) sockets_[i]->sendTextMessage(text);
  }
}

void FakeWsServer::sendBinary(const QByteArray& data) {
  if (QWebSocket* socket = latest()) socket->sendBinaryMessage(data);
}

void FakeWsServer::closeAll(int code, const QString& reason) {
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    if (connections_[i].open && sockets_[i]) {
      sockets_[i]->close(QWebSocketProtocol::CloseCode(code), reason);
    }
  }
}

void FakeWsServer::onNewConnection() {
  while (QWebSocket* socket = server_->nextPendingConnection()) {
    socket->setParent(this);
    Connection c;
    const QNetworkRequest request = socket->request();
    c.url = request.url();
    for (const QByteArray& name : request.rawHeaderList()) {
      c.headers.append({name, request.rawHeader(name)});
    }
    const std::size_t index = connections_.size();
    connections_.push_back(std::move(c));
    sockets_.emplace_back(socket);

    connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString& text) {
      connections_[index].texts.append(text);
      texts_.append(text);
      if (onText_) {
        for (const QString& answer : onText_(text)) {
          if (connections_[index].open && sockets_[index]) sockets_[index]->sendTextMessage(answer);
        }
      }
      Q_EMIT textReceived(text);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, index](const QByteArray& data) {
              connections_[index].binaries.append(data);
              Q_EMIT binaryReceived(data);
            });
    connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
      Connection& conn = connections_[index];
      conn.open = false;
      conn.closeCode = int(socket->closeCode());
      conn.closeReason = socket->closeReason();
      socket->deleteLater();
      Q_EMIT disconnected();
    });

    const Admission admission = onConnection_ ? onConnection_(connections_[index]) : Admission{};
    if (!admission.accept) {
      socket->close(QWebSocketProtocol::CloseCode(admission.code), admission.reason);
      continue;
    }
    Q_EMIT connected();
  }
}

}  // namespace vtest
