#include "net/web_socket.h"

#include <QRegularExpression>
#include <QTimer>

#include "core/module_entry.h"
#include "net/entry_route.h"
#include "net/web_socket_entry.h"

namespace net {

namespace {
core::ModuleEntry& socketsLibrary() {
  static core::ModuleEntry entry(QStringLiteral("velmora-sockets"), VELMORA_SOCKETS_ENTRY_SYMBOL);
  return entry;
}
}  // namespace

WebSocket::WebSocket(QObject* parent) : QObject(parent) {
  QString why;
  if (auto make = socketsLibrary().get<VelmoraSocketsEntry>(QString(), &why)) _backend.reset(make());
  if (!_backend) {
    _missing = QStringLiteral("WebSocket library missing: ") + why;
    return;
  }
  auto& e = _backend->events;
  e.connected = [this] { Q_EMIT connected(); };
  e.disconnected = [this] { Q_EMIT disconnected(); };
  e.error = [this] { Q_EMIT errorOccurred(); };
  e.text = [this](const QString& t) { Q_EMIT textMessageReceived(t); };
  e.binary = [this](const QByteArray& b) { Q_EMIT binaryMessageReceived(b); };
  e.pong = [this] { Q_EMIT pong(); };
}

WebSocket::~WebSocket() = default;

void WebSocket::open(const QUrl& url, const HttpHeaders& headers) {
  if (_backend) {
    _backend->open(url, headers, EntryRoute::instance().settings().trustedCertificates);
    return;
  }
  // As a socket that cannot reach its peer: the failure comes from the event loop.
  QTimer::singleShot(0, this, [this] {
    Q_EMIT errorOccurred();
    Q_EMIT disconnected();
  });
}

qint64 WebSocket::sendTextMessage(const QString& text) { return _backend ? _backend->sendText(text) : 0; }

qint64 WebSocket::sendBinaryMessage(const QByteArray& bytes) { return _backend ? _backend->sendBinary(bytes) : 0; }

void WebSocket::ping() {
  if (_backend) _backend->ping();
}

void WebSocket::close() {
  if (_backend) _backend->close();
}

void WebSocket::abort() {
  if (_backend) _backend->abort();
}

bool WebSocket::isOpen() const { return _backend && _backend->isOpen(); }

int WebSocket::closeCode() const { return _backend ? _backend->closeCode() : kAbnormalClose; }

QString WebSocket::errorString() const { return _backend ? _backend->errorString() : _missing; }

int upgradeStatus(const QString& errorText) {
  // Qt's handshake failure reads "... Unhandled http status code: 403 (Forbidden).".
  static const QRegularExpression re(QStringLiteral("status code: (\\d{3})\\b"));
  const auto m = re.match(errorText);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

}  // namespace net
