#include "terminal/terminal_session.h"

#include <QCoreApplication>
#include <QTimer>

#include "api/api_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "api/terminal_socket.h"

VELMORA_LOG_AREA("velmora.terminal")

namespace terminal {

std::optional<char> TermKeys::ctrl(const QString& character) {
  const QList<uint> cps = character.toUcs4();
  if (cps.size() != 1) return std::nullopt;
  const uint c = cps.front();
  if (c >= 'a' && c <= 'z') return char(c - 96);
  if (c >= 'A' && c <= 'Z') return char(c - 64);
  if (c >= '[' && c <= '_') return char(c - 64);
  if (c == ' ' || c == '@') return char(0);
  if (c == '?') return char(127);
  return std::nullopt;
}

namespace {
QCoro::Task<> closeKept(std::shared_ptr<TerminalSocket> socket) {
  try {
    auto closing = socket->close();
    co_await std::move(closing);
  } catch (...) {
    logDropped(lcArea(), "closing a terminal socket");
  }
}

// Keeps a socket alive until the event loop comes round again: it may be
// the sender of the signal being handled.
void releaseLater(std::shared_ptr<TerminalSocket> socket) {
  if (!socket) return;
  QTimer::singleShot(0, qApp, [socket] {});
}
}  // namespace

TerminalSession::TerminalSession(std::shared_ptr<TerminalApi> api_, TerminalTarget target_, TerminalInfo info_,
                                 std::shared_ptr<machines::LinkClock> clock)
    : api(std::move(api_)), target(std::move(target_)), info(std::move(info_)), _clock(std::move(clock)) {
  terminal.onOutput = [this](const QString& text) { _onOutput(text); };
  terminal.onResize = [this](int cols, int rows) { _sendResize(cols, rows); };
  terminal.onTitle = [this](const QString& t) {
    title = jsTrim(t).isEmpty() ? info.title : t;
    _notify();
  };
}

TerminalSession::~TerminalSession() { dispose(); }

void TerminalSession::_notify() {
  if (!disposed) Q_EMIT changed();
}

QCoro::Task<> TerminalSession::_open() {
  const quint64 gen = ++generation;
  QPointer<TerminalSession> self(this);
  std::shared_ptr<TerminalApi> client = api;
  const QString path = info.ws;
  std::shared_ptr<TerminalSocket> socket;
  std::exception_ptr failure;
  try {
    auto connecting = client->connect(path);
    socket = co_await std::move(connecting);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || disposed || generation != gen) {
    if (socket) platform::quietly(closeKept(socket));
    co_return;
  }
  if (failure || !socket) {
    _dropped(gen, failure);
    co_return;
  }
  _socket = socket;
  _decoder.emplace();
  lastCols = lastRows = 0;
  _listen(gen);
  if (socket->ended()) _dropped(gen, nullptr);
}

void TerminalSession::_listen(quint64 gen) {
  TerminalSocket* s = _socket.get();
  _subscription << connect(s, &TerminalSocket::binaryFrame, this,
                           [this, gen](const QByteArray& b) { _frameBinary(gen, b); });
  _subscription << connect(s, &TerminalSocket::textFrame, this,
                           [this, gen](const QString& t) { _frameText(gen, t); });
  _subscription << connect(s, &TerminalSocket::done, this, [this, gen](const QString&) { _dropped(gen, nullptr); });
}

void TerminalSession::_cancelSubscription() {
  for (const auto& c : std::exchange(_subscription, {})) disconnect(c);
}

void TerminalSession::_frameBinary(quint64 gen, const QByteArray& bytes) {
  if (gen != generation || disposed || !_decoder) return;
  const QByteArray text = _decoder->feed(bytes);
  if (!text.isEmpty()) terminal.writeUtf8(text);
}

void TerminalSession::_frameText(quint64 gen, const QString& text) {
  if (gen != generation || disposed) return;
  const Json m = jsonParseOrDiscarded(text);
  if (!m.is_object()) return;
  const QString type = jsonText(m, "type");
  if (type == QLatin1String("ready")) {
    state = LinkState::live;
    notice.reset();
    attempts = 0;
    const QString t = jsonMemberText(m, "title");
    if (!t.isEmpty() && title.isEmpty()) title = t;
    if (jsonTrue(m, "replay")) _clearScreen();
    _sendResize(terminal.cols(), terminal.rows());
    _notify();
  } else if (type == QLatin1String("exit")) {
    exitCode = jsonWhole(m, "code");
    state = LinkState::exited;
    _notify();
    platform::quietly(_closeSocket());
  } else if (type == QLatin1String("error")) {
    notice = jsonPresent(m, "message") ? jsonMemberText(m, "message") : QStringLiteral("Ошибка терминала");
    _notify();
  }
}

void TerminalSession::_clearScreen() {
  _decoder.emplace();
  terminal.write(QStringLiteral("\x1b[0m\x1b[?1049l\x1b[2J\x1b[3J\x1b[H"));
}

void TerminalSession::_dropped(quint64 gen, std::exception_ptr failure) {
  if (disposed || gen != generation) return;
  std::optional<int> code;
  if (_socket) code = _socket->closeCode();
  releaseLater(std::exchange(_socket, nullptr));
  _cancelSubscription();
  if (state == LinkState::exited || state == LinkState::closed) return;
  const std::optional<int> status = failure ? apiStatus(failure) : std::nullopt;
  if (code == 4409) {
    state = LinkState::replaced;
  } else if (code == 4401 || code == 4403) {
    state = LinkState::closed;
    notice = QStringLiteral("Нет доступа к сеансу");
  } else if (code == 4404 || status == 403 || status == 404) {
    state = LinkState::closed;
    notice = QStringLiteral("Сеанс закрыт на сервере");
  } else if (attempts < int(delays.size())) {
    state = LinkState::reconnecting;
    _notify();
    const int delay = delays[size_t(attempts)];
    ++attempts;
    QPointer<TerminalSession> self(this);
    _reconnectTimer = _clock->after(std::chrono::seconds(delay), [self, gen] {
      if (!self || self->disposed || self->generation != gen || self->state != LinkState::reconnecting) return;
      platform::quietly(self->_open());
    });
    return;
  } else {
    state = LinkState::lost;
  }
  _notify();
}

QCoro::Task<> TerminalSession::_closeSocket() {
  std::shared_ptr<TerminalSocket> socket = std::exchange(_socket, nullptr);
  ++generation;
  _cancelSubscription();
  if (socket) co_await closeKept(socket);
}

void TerminalSession::_sendResize(int cols, int rows) {
  if (cols <= 0 || rows <= 0 || !_socket || state != LinkState::live) return;
  if (cols == lastCols && rows == lastRows) return;
  lastCols = cols;
  lastRows = rows;
  const Json m{{"type", "resize"}, {"cols", cols}, {"rows", rows}};
  _socket->addText(QString::fromStdString(m.dump()));
}

void TerminalSession::setCtrlLatch(bool on) {
  if (ctrlLatch == on) return;
  ctrlLatch = on;
  _notify();
}

void TerminalSession::setAltLatch(bool on) {
  if (altLatch == on) return;
  altLatch = on;
  _notify();
}

void TerminalSession::_onOutput(const QString& text) {
  if (text.isEmpty()) return;
  QByteArray bytes = text.toUtf8();
  if (ctrlLatch || altLatch) {
    if (text.toUcs4().size() == 1) {
      if (ctrlLatch)
        if (auto b = TermKeys::ctrl(text)) bytes = QByteArray(1, *b);
      if (altLatch) bytes.prepend('\x1b');
    }
    ctrlLatch = altLatch = false;
    _notify();
  }
  sendBytes(bytes);
}

void TerminalSession::sendBytes(const QByteArray& bytes) {
  if (_socket && state == LinkState::live) _socket->addBinary(bytes);
}

void TerminalSession::retry() {
  if (state != LinkState::lost && state != LinkState::replaced) return;
  attempts = 0;
  state = LinkState::reconnecting;
  _notify();
  platform::quietly(_open());
}

QString TerminalSession::selectedText(const std::optional<TermRange>& range) const {
  return range ? terminal.text(*range) : QString();
}

QCoro::Task<> TerminalSession::shutdown() {
  QPointer<TerminalSession> self(this);
  state = LinkState::closed;
  std::shared_ptr<TerminalApi> client = api;
  const QString id = info.id;
  co_await _closeSocket();
  co_await client->close(id);
  if (self) dispose();
}

void TerminalSession::dispose() {
  if (disposed) return;
  disposed = true;
  ++generation;
  _cancelSubscription();
  _reconnectTimer.reset();
  if (auto s = std::exchange(_socket, nullptr)) platform::quietly(closeKept(s));
  ctrlLatch = altLatch = false;
  disconnect(this, &TerminalSession::changed, nullptr, nullptr);
}

}  // namespace terminal
