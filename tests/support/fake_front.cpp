#include "fake_front.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocketServer>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tls_cert.h"

namespace vtest {
namespace {

constexpr qsizetype kHeadLimit = 64 * 1024;
constexpr qint64 kBuffer = 1 << 20;  // read ahead of a slow reader, per side

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool isUpgrade(const RecordedRequest& r) {
  if (r.method != "GET") return false;
  const std::string upgrade = lower(r.header("Upgrade"));
  const std::string connection = lower(r.header("Connection"));
  return upgrade.find("websocket") != std::string::npos && connection.find("upgrade") != std::string::npos;
}

const char* reasonOf(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    default: return status >= 500 ? "Server Error" : "Refused";
  }
}

}  // namespace

std::optional<RecordedRequest> parseRequestHead(const std::string& head) {
  const auto end = head.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  RecordedRequest r;
  std::size_t at = head.find("\r\n");
  const std::string line = head.substr(0, at);
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == 0 || sp2 == std::string::npos || line.compare(sp2 + 1, 7, "HTTP/1.") != 0) return std::nullopt;
  r.method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.empty() || target[0] != '/') return std::nullopt;
  const auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  while (at < end) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string field = head.substr(at + 2, next - at - 2);
    at = next;
    const auto colon = field.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    r.headers.emplace_back(field.substr(0, colon), trimmed(field.substr(colon + 1)));
  }
  return r;
}

struct FakeFront::Impl {
  struct Taken {
    std::string prefix;
    QWebSocketServer* sockets;
    FakeServer::Admit admit;
  };

  int backendPort = 0;
  std::optional<QSslConfiguration> tls;
  QThread thread;
  QObject* home = nullptr;      // lives on the thread
  QTcpServer* server = nullptr;  // on the thread
  int port = 0;

  std::mutex mu;
  std::vector<Taken> taken;
  std::function<void(const RecordedRequest&)> watcher;

  void accept(QTcpSocket* client);
  void decide(QTcpSocket* client);
  void pipe(QTcpSocket* client);
  void handOff(QTcpSocket* client, const RecordedRequest& head);
};

namespace {

// Moves what `from` holds to `to` while `to` has room.
void pump(QTcpSocket* from, QTcpSocket* to, bool all = false) {
  while (from->bytesAvailable() > 0 && (all || to->bytesToWrite() < kBuffer)) {
    to->write(from->read(256 * 1024));
  }
}

}  // namespace

void FakeFront::Impl::accept(QTcpSocket* client) {
  client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  QObject::connect(client, &QTcpSocket::readyRead, client, [this, client] { decide(client); });
  QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
  if (client->bytesAvailable() > 0) decide(client);
}

void FakeFront::Impl::decide(QTcpSocket* client) {
  const QByteArray seen = client->peek(kHeadLimit);
  const bool maybeGet = QByteArray("GET ").startsWith(seen.left(4));
  const qsizetype end = seen.indexOf("\r\n\r\n");
  if (maybeGet && end < 0 && seen.size() < kHeadLimit) return;  // the head is not in yet
  client->disconnect(client);
  std::optional<RecordedRequest> head;
  if (maybeGet && end >= 0) head = parseRequestHead(seen.left(end + 4).toStdString());
  if (head && isUpgrade(*head)) {
    // Not from inside the socket's own read notice: Qt still touches its
    // notifiers when this returns, and they must not have moved by then.
    QPointer<QTcpSocket> c(client);
    QMetaObject::invokeMethod(
        home,
        [this, c, head = *head] {
          if (c) handOff(c, head);
        },
        Qt::QueuedConnection);
  } else {
    pipe(client);
  }
}

void FakeFront::Impl::handOff(QTcpSocket* client, const RecordedRequest& head) {
  std::optional<Taken> to;
  std::function<void(const RecordedRequest&)> watch;
  {
    std::lock_guard lock(mu);
    for (const auto& t : taken)
      if (head.path.rfind(t.prefix, 0) == 0) to = t;
    watch = watcher;
  }
  if (!to) return pipe(client);  // the routes answer it
  RecordedRequest rec = head;
  rec.remoteAddr = client->peerAddress().toString().toStdString();
  if (watch) watch(rec);
  const int status = to->admit ? to->admit(rec) : 0;
  if (status != 0) {
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
                               "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                               "Connection: close\r\n\r\n{}";
    QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    client->write(answer.data(), qint64(answer.size()));
    client->disconnectFromHost();
    return;
  }
  // The head stays in the socket's buffer for the WebSocket server to read.
  QWebSocketServer* sockets = to->sockets;
  client->setParent(nullptr);
  client->moveToThread(sockets->thread());
  QMetaObject::invokeMethod(sockets, [sockets, client] { sockets->handleConnection(client); },
                            Qt::QueuedConnection);
}

void FakeFront::Impl::pipe(QTcpSocket* client) {
  auto* backend = new QTcpSocket(client);
  backend->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  client->setReadBufferSize(kBuffer);
  backend->setReadBufferSize(kBuffer);
  QPointer<QTcpSocket> c(client), b(backend);
  auto forward = [c, b] {
    if (b && b->state() == QAbstractSocket::ConnectedState && c) pump(c, b);
  };
  auto back = [c, b] {
    if (b && c) pump(b, c);
  };
  QObject::connect(backend, &QTcpSocket::connected, client, forward);
  QObject::connect(client, &QTcpSocket::readyRead, client, forward);
  QObject::connect(backend, &QTcpSocket::bytesWritten, client, forward);
  QObject::connect(backend, &QTcpSocket::readyRead, client, back);
  QObject::connect(client, &QTcpSocket::bytesWritten, client, back);
  // Either side's end ends the other once what it sent has gone on.
  QObject::connect(backend, &QTcpSocket::disconnected, client, [c, b] {
    if (!c) return;
    if (b) pump(b, c, true);
    c->disconnectFromHost();
  });
  QObject::connect(backend, &QTcpSocket::errorOccurred, client, [c, b](QAbstractSocket::SocketError) {
    if (c && b && b->state() == QAbstractSocket::UnconnectedState) {
      pump(b, c, true);
      c->disconnectFromHost();
    }
  });
  QObject::connect(client, &QTcpSocket::disconnected, client, [c, b] {
    if (b && c) pump(c, b, true);
    if (b) b->disconnectFromHost();
    if (c) c->deleteLater();
  });
  backend->connectToHost(QHostAddress::LocalHost, quint16(backendPort));
}

FakeFront::FakeFront(int backendPort, const TlsIdentity* tls) : d(std::make_unique<Impl>()) {
  d->backendPort = backendPort;
  if (tls) {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(tls->certPem), QSsl::Pem));
    conf.setPrivateKey(QSslKey(QByteArray::fromStdString(tls->keyPem), QSsl::Ec, QSsl::Pem));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    d->tls = conf;
  }
  d->home = new QObject;
  d->home->moveToThread(&d->thread);
  d->thread.setObjectName(QStringLiteral("fake-front"));
  d->thread.start();
  QString error;
  QMetaObject::invokeMethod(
      d->home,
      [this, &error] {
        if (d->tls) {
          auto* ssl = new QSslServer(d->home);
          ssl->setSslConfiguration(*d->tls);
          d->server = ssl;
        } else {
          d->server = new QTcpServer(d->home);
        }
        QObject::connect(d->server, &QTcpServer::pendingConnectionAvailable, d->home, [impl = d.get()] {
          while (QTcpSocket* c = impl->server->nextPendingConnection()) impl->accept(c);
        });
        if (!d->server->listen(QHostAddress::LocalHost, 0)) error = d->server->errorString();
        d->port = d->server->serverPort();
      },
      Qt::BlockingQueuedConnection);
  if (!error.isEmpty()) {
    close();
    throw std::runtime_error("FakeFront: " + error.toStdString());
  }
}

FakeFront::~FakeFront() { close(); }

int FakeFront::port() const { return d->port; }

void FakeFront::take(const std::string& pathPrefix, QWebSocketServer* sockets, FakeServer::Admit admit) {
  std::lock_guard lock(d->mu);
  d->taken.push_back({pathPrefix, sockets, std::move(admit)});
}

void FakeFront::release(QWebSocketServer* sockets) {
  std::lock_guard lock(d->mu);
  std::erase_if(d->taken, [sockets](const Impl::Taken& t) { return t.sockets == sockets; });
}

void FakeFront::onUpgrade(std::function<void(const RecordedRequest&)> watcher) {
  std::lock_guard lock(d->mu);
  d->watcher = std::move(watcher);
}

void FakeFront::close() {
  if (!d->thread.isRunning()) return;
  // Everything on the thread goes with its home: the listener and every
  // connection it still pipes (sockets handed on have left it).
  QMetaObject::invokeMethod(
      d->home,
      [this] {
        for (QTcpSocket* s : d->home->findChildren<QTcpSocket*>()) s->abort();
        delete d->home;
        d->home = nullptr;
        d->server = nullptr;
      },
      Qt::BlockingQueuedConnection);
  d->thread.quit();
  d->thread.wait();
}

}  // namespace vtest
