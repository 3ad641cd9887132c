#include "machines/device_bridge.h"

#include <QRegularExpression>

#include <csignal>
#include <stdexcept>

#include "core/failures.h"
#include "core/url_path.h"
#include "net/web_socket.h"
#include "platform/prefs.h"
#include "platform/secrets.h"

VELMORA_LOG_AREA("velmora.machines")

namespace machines {

using namespace std::chrono_literals;

namespace {

platform::Secrets& sessionSecrets(const std::shared_ptr<platform::Secrets>& secrets) {
  if (!secrets) qFatal("a device bridge needs the secrets of its session");
  return *secrets;
}

platform::Prefs& storeOf(platform::Prefs* given) {
  if (!given) throw std::invalid_argument("a device bridge needs the session's preference store");
  return *given;
}

}  // namespace

// One connection attempt's shared state.
struct DeviceBridge::Attempt {
  platform::Latch opened;
  platform::Latch ended;
  bool isOpen = false;
  bool timedOut = false;
  bool badFrame = false;
  bool failed = false;  // a WebSocket failure
  int status = 0;       // of a refused upgrade
  int closeCode = 0;
  std::shared_ptr<void> timer;
  std::shared_ptr<void> pingTimer;
  bool pongDue = false;
  bool welcomed = false;
};

DeviceBridge::DeviceBridge(QString server, QString userId, Options options, QObject* parent)
    : QObject(parent),
      _server(std::move(server)),
      _userId(std::move(userId)),
      _o(std::move(options)),
      _prefs(storeOf(_o.prefs)),
      _secrets(sessionSecrets(_o.secrets)) {
  if (!_o.clock) _o.clock = LinkClock::system();
}

DeviceBridge::~DeviceBridge() {
  _disposed = true;
  ++_generation;
  _wake();
  for (auto& [id, p] : _processes) {
    if (p) ::kill(-qint64(p->processId()), SIGKILL);
  }
  if (_socket) _socket->abort();
}

QString DeviceBridge::keyBase() const {
  return QStringLiteral("kavri.device.") + _server + QLatin1Char('.') + _userId;
}

QUrl DeviceBridge::socketUrl() const {
  QString s = _server;
  while (s.endsWith(QLatin1Char('/'))) s.chop(1);
  if (s.startsWith(QLatin1String("https://")))
    s.replace(0, 8, QStringLiteral("wss://"));
  else if (s.startsWith(QLatin1String("http://")))
    s.replace(0, 7, QStringLiteral("ws://"));
  return QUrl(s + QStringLiteral("/v1/devices/connect"));
}

void DeviceBridge::onChanged(QObject* context, std::function<void()> call) {
  connect(this, &DeviceBridge::changed, context, std::move(call));
}

void DeviceBridge::_notify() {
  if (!_disposed) Q_EMIT changed();
}

QCoro::Task<> DeviceBridge::start() {
  if (_disposed || _looping) co_return;
  if (_registering && !_registering->finished()) {
    auto r = _registering;
    co_await r->settle();
    co_return;
  }
  if (_starting && !_starting->finished()) {
    auto s = _starting;
    co_await s->wait();
    co_return;
  }
  _stopped = false;
  const quint64 g = ++_generation;
  auto s = platform::Completion::start(_load(g));
  _starting = s;
  co_await s->wait();
}

QCoro::Task<> DeviceBridge::_load(quint64 g) {
  QPointer<DeviceBridge> self(this);
  { auto wait = co_await _credentialSaves.lock(); }
  if (!self) co_return;
  auto token = co_await _secrets.read(keyBase() + QStringLiteral(".token"));
  if (!self) co_return;
  auto id = co_await _secrets.read(keyBase() + QStringLiteral(".id"));
  if (!self || !_active(g)) co_return;
  _deviceToken = token;
  _deviceId = id;
  if (auto text = _prefs.getString(keyBase() + QStringLiteral(".folders"))) {
    if (auto folders = decodeFolders(text->toUtf8())) _folders = std::move(*folders);
  }
  if (auto text = _prefs.getString(keyBase() + QStringLiteral(".roots"))) {
    try {
      _roots = RootBindings::decode(text->toUtf8());
    } catch (const std::exception&) {
      qCInfo(lcArea) << "stored root bindings damaged; new ids are made";
      _roots = RootBindings();
    }
  }
  _roots.sync(_folders);
  if (!_prefs.setString(keyBase() + QStringLiteral(".roots"), QString::fromUtf8(_roots.encode())))
    qCInfo(lcArea) << "root bindings not saved";
  if (!_active(g)) co_return;
  _notify();
  if (_deviceToken) platform::quietly(_loop(g));
}

QCoro::Task<> DeviceBridge::registerDevice(QString name) {
  if (_disposed) co_return;
  if (_registering && !_registering->finished()) {
    auto r = _registering;
    co_await r->wait();
    co_return;
  }
  auto stopping = platform::Completion::start(stop());
  _stopped = false;
  const quint64 g = _generation;
  auto r = platform::Completion::start(_register(std::move(name), g, stopping));
  _registering = r;
  co_await r->wait();
}

QCoro::Task<> DeviceBridge::_register(QString name, quint64 g, std::shared_ptr<platform::Completion> stopping) {
  QPointer<DeviceBridge> self(this);
  co_await stopping->settle();
  if (!self || !_active(g)) co_return;
  Json body{{"name", name.toStdString()}, {"platform", "linux"}};
  const Json answer = co_await _o.call(QStringLiteral("POST"), QStringLiteral("/v1/devices"), std::move(body));
  if (!self || !_active(g)) co_return;
  const auto token = answer.is_object() ? jsonString(answer, "token") : std::nullopt;
  const auto id = answer.is_object() ? jsonString(answer, "id") : std::nullopt;
  if (!token || !id) throw std::runtime_error("bad device registration answer");
  co_await _saveCredentials(token, id);
  if (!self || !_active(g)) co_return;
  _deviceToken = token;
  _deviceId = id;
  _notify();
  platform::quietly(_loop(g));
}

QCoro::Task<> DeviceBridge::forget() {
  QPointer<DeviceBridge> self(this);
  const auto id = _deviceId;
  auto stopping = platform::Completion::start(stop());
  _deviceToken.reset();
  _deviceId.reset();
  _notify();
  co_await _saveCredentials(std::nullopt, std::nullopt);
  co_await stopping->settle();
  if (!self || !id) co_return;
  try {
    co_await _o.call(QStringLiteral("DELETE"), QStringLiteral("/v1/devices/") + pathSegment(*id), std::nullopt);
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "device delete failed:" << e.what();
  }
}

QCoro::Task<> DeviceBridge::stop() {
  ++_generation;
  _stopped = true;
  _looping = false;
  _starting.reset();
  _registering.reset();
  QPointer<net::WebSocket> socket = _socket;
  _socket = nullptr;
  _connected = false;
  auto processes = std::move(_processes);
  _processes.clear();
  _requests.clear();
  _wake();
  _notify();
  std::vector<std::shared_ptr<platform::Completion>> all;
  if (socket) all.push_back(platform::Completion::start(_close(socket)));
  for (auto& [id, p] : processes) all.push_back(platform::Completion::start(_terminate(p)));
  for (auto& c : all) co_await c->settle();
}

void DeviceBridge::dispose() {
  if (_disposed) return;
  platform::quietly(stop());
  _disposed = true;
}

QCoro::Task<> DeviceBridge::_saveCredentials(std::optional<QString> token, std::optional<QString> id) {
  auto guard = co_await _credentialSaves.lock();
  co_await _secrets.write(keyBase() + QStringLiteral(".token"), token);
  co_await _secrets.write(keyBase() + QStringLiteral(".id"), id);
}

QCoro::Task<> DeviceBridge::_close(QPointer<net::WebSocket> socket) {
  if (!socket) co_return;
  socket->close();
  // The socket goes with its event loop turn; nobody waits on the close frame.
  socket->deleteLater();
}

void DeviceBridge::_wake() {
  _sleepTimer.reset();
  if (auto s = std::exchange(_sleeping, nullptr)) s->set();
  // An attempt in progress ends; its loop sees that it is no longer active.
  if (auto a = _attempt.lock()) {
    a->opened.set();
    a->ended.set();
  }
}

QCoro::Task<> DeviceBridge::_sleep(std::chrono::milliseconds delay) {
  auto latch = std::make_shared<platform::Latch>();
  _sleeping = latch;
  _sleepTimer = _o.clock->after(delay, [latch] { latch->set(); });
  co_await latch->wait();
}

QCoro::Task<> DeviceBridge::_loop(quint64 g) {
  if (!_active(g) || _looping) co_return;
  QPointer<DeviceBridge> self(this);
  _looping = true;
  auto delay = 1000ms;
  while (self && _active(g) && _deviceToken) {
    auto attempt = std::make_shared<Attempt>();
    co_await _connectOnce(g, attempt);
    if (!self) co_return;
    bool revoke = false;
    if (_active(g)) {
      if (attempt->isOpen && !attempt->failed && (attempt->closeCode == 4401 || attempt->closeCode == 4403))
        revoke = true;
      else if (attempt->failed && !attempt->isOpen && attempt->status == 403)
        revoke = true;
      else if (attempt->failed || attempt->timedOut || attempt->badFrame)
        _errorText = offlineText();
    }
    if (revoke) {
      _errorText = revokedText();
      _deviceToken.reset();
      try {
        co_await _saveCredentials(std::nullopt, _deviceId);
      } catch (const std::exception& e) {
        qCInfo(lcArea) << "revoked token not removed:" << e.what();
      }
      if (!self) co_return;
    }
    if (!_active(g)) break;
    _connected = false;
    _notify();
    if (!_deviceToken) break;
    if (attempt->welcomed) delay = 1000ms;
    co_await _sleep(delay);
    if (!self) co_return;
    delay = delay >= 30000ms ? 30000ms : delay * 2;
  }
  if (self && _generation == g) _looping = false;
}

QCoro::Task<> DeviceBridge::_connectOnce(quint64 g, std::shared_ptr<Attempt> a) {
  QPointer<DeviceBridge> self(this);
  _attempt = a;
  QPointer<net::WebSocket> ws = new net::WebSocket(this);
  connect(ws, &net::WebSocket::connected, this, [a] {
    a->isOpen = true;
    a->opened.set();
  });
  connect(ws, &net::WebSocket::errorOccurred, this, [a, ws] {
    if (!a->isOpen) {
      a->failed = true;
      a->status = ws ? upgradeStatus(ws->errorString()) : 0;
      a->opened.set();
    }
  });
  connect(ws, &net::WebSocket::disconnected, this, [a, ws] {
    if (!a->isOpen && !a->failed) {
      a->failed = true;
      a->status = ws ? upgradeStatus(ws->errorString()) : 0;
    }
    if (ws) a->closeCode = int(ws->closeCode());
    a->opened.set();
    a->ended.set();
  });
  a->timer = _o.clock->after(_o.connectTimeout, [a] {
    if (!a->isOpen) {
      a->timedOut = true;
      a->opened.set();
    }
  });
  ws->open(socketUrl(), {{"Authorization", "Bearer " + _deviceToken->toUtf8()}});
  co_await a->opened.wait();
  a->timer.reset();
  if (!self) co_return;
  if (!a->isOpen || !_active(g) || a->ended.isSet()) {
    co_await _close(ws);
    co_return;
  }
  _socket = ws;
  connect(ws, &net::WebSocket::textMessageReceived, this, [this, a, ws, g](const QString& text) {
    if (!_active(g) || _socket != ws) return;
    const Json m = jsonParseOrDiscarded(text);
    if (!m.is_object()) {
      a->badFrame = true;
      a->ended.set();
      return;
    }
    if (jsonText(m, "type") == QLatin1String("welcome")) {
      _connected = true;
      _errorText.reset();
      a->welcomed = true;
      _notify();
      return;
    }
    platform::quietly(_answer(ws, m, g));
  });
  connect(ws, &net::WebSocket::pong, this, [a] { a->pongDue = false; });
  // Protocol pings; one left unanswered until the next is due ends the link.
  std::weak_ptr<Attempt> weak = a;
  auto clock = _o.clock;
  auto every = _o.pingEvery;
  auto pingStep = std::make_shared<std::function<void()>>();
  *pingStep = [weak, ws, clock, every, pingStep] {
    auto at = weak.lock();
    if (!at || !ws || at->ended.isSet()) return;
    if (at->pongDue) {
      at->failed = true;
      at->ended.set();
      return;
    }
    at->pongDue = true;
    ws->ping();
    at->pingTimer = clock->after(every, [pingStep] { (*pingStep)(); });
  };
  a->pingTimer = clock->after(every, [pingStep] { (*pingStep)(); });
  Json hello{{"type", "hello"}, {"folders", folderDescriptors()}};
  ws->sendTextMessage(QString::fromStdString(hello.dump()));
  co_await a->ended.wait();
  a->pingTimer.reset();
  *pingStep = nullptr;
  if (!self) co_return;
  if (_socket == ws) _socket = nullptr;
  co_await _close(ws);
}

QCoro::Task<> DeviceBridge::_answer(QPointer<net::WebSocket> socket, Json m, quint64 g) {
  QPointer<DeviceBridge> self(this);
  auto active = [this, self, socket, g] { return self && _active(g) && socket && _socket == socket; };
  if (!active()) co_return;
  if (jsonText(m, "type") == QLatin1String("ping")) {
    socket->sendTextMessage(QStringLiteral("{\"type\":\"pong\"}"));
    co_return;
  }
  const auto id = jsonString(m, "id");
  if (!id) co_return;
  if (jsonText(m, "op") == QLatin1String("cancel")) {
    auto it = _requests.find(*id);
    if (it == _requests.end() || it->second->socket != socket || it->second->cancelled) co_return;
    it->second->cancelled = true;
    auto p = _processes.find(*id);
    if (p != _processes.end()) {
      QPointer<QProcess> process = p->second;
      co_await _terminate(process);
    }
    co_return;
  }
  auto send = [this, socket](const Json& answer) {
    if (!socket) return;
    const QString text = QString::fromStdString(answer.dump());
    if (socket->sendTextMessage(text) != text.toUtf8().size() && !socket->isOpen()) {
      if (_socket == socket) {
        _socket = nullptr;
        _connected = false;
        _notify();
      }
      socket->close();
    }
  };
  if (_requests.count(*id)) {
    send(Json{{"id", id->toStdString()}, {"ok", false}, {"error", "request already running"}});
    co_return;
  }
  auto request = std::make_shared<Request>(Request{socket, false});
  _requests[*id] = request;
  auto requestActive = [active, request] { return active() && !request->cancelled; };
  Json answer;
  try {
    const Json result = co_await handle(m, requestActive);
    answer = Json{{"id", id->toStdString()}, {"ok", true}};
    if (result.is_object()) {
      for (const auto& [k, v] : result.items()) answer[k] = v;
    }
  } catch (const std::exception& e) {
    answer = Json{{"id", id->toStdString()}, {"ok", false}, {"error", QString::fromUtf8(e.what()).left(500).toStdString()}};
  } catch (...) {
    logDropped(lcArea(), "request failure of an unknown kind");
    answer = Json{{"id", id->toStdString()}, {"ok", false}, {"error", "request failed"}};
  }
  if (!self) co_return;
  if (active() && !request->cancelled) send(answer);
  auto it = _requests.find(*id);
  if (it != _requests.end() && it->second == request) _requests.erase(it);
}

}  // namespace machines
