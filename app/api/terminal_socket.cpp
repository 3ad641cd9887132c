#include "api/terminal_socket.h"

#include <QUrl>

#include "api/api_error.h"
#include "net/entry_route.h"
#include "net/web_socket.h"
#include "platform/async.h"


IoTerminalSocket::IoTerminalSocket(net::WebSocket* socket, std::shared_ptr<platform::LinkClock> clock,
                                   std::chrono::milliseconds ping)
    : _ws(socket), _clock(std::move(clock)), _every(ping) {
  socket->setParent(this);
  connect(socket, &net::WebSocket::binaryMessageReceived, this, [this](const QByteArray& b) {
    if (!_ended) Q_EMIT binaryFrame(b);
  });
  connect(socket, &net::WebSocket::textMessageReceived, this, [this](const QString& t) {
    if (!_ended) Q_EMIT textFrame(t);
  });
  connect(socket, &net::WebSocket::pong, this, [this] { _pongDue = false; });
  connect(socket, &net::WebSocket::disconnected, this, [this] {
    if (_ws && _ws->closeCode() != net::WebSocket::kAbnormalClose)
      _closeCode = _ws->closeCode();
    _end({});
  });
  if (_every.count() > 0) _pingTimer = _clock->after(_every, [this] { _ping(); });
}

IoTerminalSocket::~IoTerminalSocket() {
  _pingTimer.reset();
  // The socket may be inside one of its own signals: it goes later.
  if (_ws) {
    _ws->disconnect(this);
    _ws->setParent(nullptr);
    _ws->abort();
    _ws->deleteLater();
  }
}

void IoTerminalSocket::_ping() {
  if (_ended || !_ws) return;
  if (_pongDue) {
    // No pong within one interval: the link is dead.
    _ws->abort();
    _end(QStringLiteral("ping timeout"));
    return;
  }
  _pongDue = true;
  _ws->ping();
  _pingTimer = _clock->after(_every, [this] { _ping(); });
}

void IoTerminalSocket::_end(const QString& error) {
  if (_ended) return;
  _ended = true;
  _pingTimer.reset();
  Q_EMIT done(error);
}

void IoTerminalSocket::addBinary(const QByteArray& bytes) {
  if (_ws && !_ended) _ws->sendBinaryMessage(bytes);
}

void IoTerminalSocket::addText(const QString& text) {
  if (_ws && !_ended) _ws->sendTextMessage(text);
}

QCoro::Task<> IoTerminalSocket::close() {
  QPointer<IoTerminalSocket> self(this);
  if (_ended || !_ws) co_return;
  auto closed = std::make_shared<platform::Latch>();
  auto link = connect(this, &TerminalSocket::done, this, [closed](const QString&) { closed->set(); });
  _ws->close();
  // A peer that never answers the close is cut off.
  QPointer<net::WebSocket> ws = _ws;
  auto limit = _clock->after(std::chrono::seconds(5), [ws] {
    if (ws) ws->abort();
  });
  co_await closed->wait();
  limit.reset();
  if (self) disconnect(link);
}

namespace {
struct Opening {
  platform::Latch settled;
  bool open = false;
  bool timedOut = false;
  QString error;
  int status = 0;
};
}  // namespace

QCoro::Task<std::shared_ptr<TerminalSocket>> connectTerminalSocket(QByteArray url, net::HttpHeaders headers,
                                                                   std::shared_ptr<platform::LinkClock> clock,
                                                                   SocketTimes times) {
  const QUrl parsed = QUrl::fromEncoded(url, QUrl::StrictMode);
  if (!parsed.isValid() || (parsed.scheme() != QLatin1String("ws") && parsed.scheme() != QLatin1String("wss")))
    throw net::HttpError(net::HttpErrorKind::Network, QStringLiteral("bad socket address"), parsed, true);
  co_await net::EntryRoute::instance().ensure(parsed);
  // QtWebSockets opens its own connection; the route check above has run.
  auto* ws = new net::WebSocket;
  auto o = std::make_shared<Opening>();
  QObject::connect(ws, &net::WebSocket::connected, ws, [o] {
    o->open = true;
    o->settled.set();
  });
  QObject::connect(ws, &net::WebSocket::errorOccurred, ws, [o, ws] {
    if (o->settled.isSet()) return;
    o->error = ws->errorString();
    o->status = net::upgradeStatus(o->error);
    o->settled.set();
  });
  QObject::connect(ws, &net::WebSocket::disconnected, ws, [o, ws] {
    if (o->settled.isSet()) return;
    o->error = ws->errorString();
    o->status = net::upgradeStatus(o->error);
    o->settled.set();
  });
  auto timer = clock->after(times.handshake, [o] {
    if (o->settled.isSet()) return;
    o->timedOut = true;
    o->settled.set();
  });
  ws->open(parsed, headers);
  co_await o->settled.wait();
  timer.reset();
  ws->disconnect(ws);
  if (!o->open) {
    ws->abort();
    ws->deleteLater();
    if (o->timedOut)
      throw net::HttpError(net::HttpErrorKind::ConnectTimeout, QStringLiteral("socket handshake timed out"), parsed,
                           true);
    if (o->status > 0) throw ApiError(o->status, QStringLiteral("upgrade refused"));
    throw net::HttpError(net::HttpErrorKind::Network, o->error, parsed, true);
  }
  co_return std::make_shared<IoTerminalSocket>(ws, clock, times.ping);
}

