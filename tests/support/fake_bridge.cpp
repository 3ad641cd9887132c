#include "fake_bridge.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <stdexcept>
#include <vector>

#include "fake_server.h"

namespace vtest {

using Json = nlohmann::ordered_json;

struct FakeBridge::Link {
  QPointer<QWebSocket> ws;
  std::string device;
  std::string token;
  bool welcomed = false;
  long long order = 0;  // of its welcome
};

namespace {

std::string bearerOf(const std::string& authorization) {
  const std::string prefix = "Bearer ";
  return authorization.rfind(prefix, 0) == 0 ? authorization.substr(prefix.size()) : std::string();
}

// An answer as one line, long texts cut.
std::string shortened(const Json& j) {
  std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > 4000) text = text.substr(0, 4000) + "… (" + std::to_string(text.size()) + " bytes)";
  return text;
}
}  // namespace

FakeBridge::FakeBridge(FakeServer& server, QObject* parent) : QObject(parent), _server(server) {
  _ws = new QWebSocketServer(QStringLiteral("fake-bridge"), QWebSocketServer::NonSecureMode, this);
  connect(_ws, &QWebSocketServer::newConnection, this, &FakeBridge::onConnection);
  const bool taken = _server.takeWebSockets("/v1/devices/connect", _ws, [this](const RecordedRequest& r) {
    return r.path == "/v1/devices/connect" ? admit(r.header("Authorization")) : 404;
  });
  if (!taken) throw std::runtime_error("FakeBridge: the server takes no WebSockets");
  _pinger = new QTimer(this);
  connect(_pinger, &QTimer::timeout, this, [this] {
    for (auto& [ws, link] : _links)
      if (link->welcomed && link->ws) link->ws->sendTextMessage(QStringLiteral("{\"type\":\"ping\"}"));
  });
  _pinger->start(std::chrono::seconds(25));
}

FakeBridge::~FakeBridge() {
  _server.releaseWebSockets(_ws);
  for (auto& [ws, link] : _links)
    if (link->ws) {
      link->ws->disconnect(this);
      link->ws->abort();
    }
}

int FakeBridge::admit(const std::string& authorization) const {
  const std::string token = bearerOf(authorization);
  std::lock_guard lock(_mu);
  if (_revoked.count(token)) return 403;
  return _tokens.count(token) ? 0 : 401;
}

void FakeBridge::allow(const std::string& token, const std::string& deviceId) {
  std::lock_guard lock(_mu);
  _tokens[token] = deviceId;
}

void FakeBridge::revoke(const std::string& deviceId, int code) {
  {
    std::lock_guard lock(_mu);
    for (auto it = _tokens.begin(); it != _tokens.end();) {
      if (it->second == deviceId) {
        _revoked.insert(it->first);
        it = _tokens.erase(it);
      } else {
        ++it;
      }
    }
  }
  QMetaObject::invokeMethod(this, [this, deviceId, code] {
    // A close may end the link at once, which erases it from _links.
    std::vector<QPointer<QWebSocket>> closing;
    for (auto& [ws, link] : _links)
      if (link->device == deviceId && link->ws) closing.push_back(link->ws);
    for (const auto& ws : closing)
      if (ws) ws->close(QWebSocketProtocol::CloseCode(code));
  });
}

bool FakeBridge::revokeLinked(int code) {
  Link* link = current();
  if (!link) return false;
  revoke(link->device, code);
  return true;
}

FakeBridge::Link* FakeBridge::current() const {
  Link* best = nullptr;
  for (const auto& [ws, link] : _links)
    if (link->welcomed && link->ws && (!best || link->order > best->order)) best = link.get();
  return best;
}

bool FakeBridge::linked() const { return current() != nullptr; }

std::string FakeBridge::linkedDevice() const {
  Link* link = current();
  return link ? link->device : std::string();
}

Json FakeBridge::folders() const { return _folders; }

void FakeBridge::setPingEvery(std::chrono::milliseconds every) { _pinger->start(every); }

std::string FakeBridge::send(Json request) {
  Link* link = current();
  if (!link) return {};
  if (!request.is_object()) return {};
  if (!request.contains("id")) request["id"] = "d" + std::to_string(++_next);
  link->ws->sendTextMessage(QString::fromStdString(request.dump()));
  return request["id"].is_string() ? request["id"].get<std::string>() : request["id"].dump();
}

void FakeBridge::tell(const std::string& line) const {
  if (report) report(line);
}

void FakeBridge::onConnection() {
  while (QWebSocket* ws = _ws->nextPendingConnection()) {
    ws->setParent(this);
    auto link = std::make_unique<Link>();
    link->ws = ws;
    link->token = bearerOf(ws->request().rawHeader("Authorization").toStdString());
    {
      std::lock_guard lock(_mu);
      auto it = _tokens.find(link->token);
      // Revoked between the opening and now.
      if (it == _tokens.end()) {
        ws->close(QWebSocketProtocol::CloseCode(4401));
        ws->deleteLater();
        continue;
      }
      link->device = it->second;
    }
    Link* raw = link.get();
    _links[ws] = std::move(link);
    connect(ws, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) { onText(raw, text); });
    connect(ws, &QWebSocket::disconnected, this, [this, ws] {
      auto it = _links.find(ws);
      if (it == _links.end()) return;
      const std::string device = it->second->device;
      const bool welcomed = it->second->welcomed;
      tell("device link of " + device + " ended (" + std::to_string(int(ws->closeCode())) + ")");
      _links.erase(it);
      ws->deleteLater();
      if (welcomed && onLink) onLink(device, false);
    });
  }
}

void FakeBridge::onText(Link* link, const QString& text) {
  const Json m = Json::parse(text.toStdString(), nullptr, false);
  if (!m.is_object()) {
    tell("device sent a frame that is not a JSON object");
    return;
  }
  const Json* type = m.contains("type") ? &m["type"] : nullptr;
  if (type && *type == "hello") {
    _folders = m.value("folders", Json::array());
    const bool first = !link->welcomed;
    link->welcomed = true;
    link->order = ++_welcomes;
    link->ws->sendTextMessage(QStringLiteral("{\"type\":\"welcome\"}"));
    tell("device hello from " + link->device + ": " + shortened(_folders));
    if (first && onLink) onLink(link->device, true);
    return;
  }
  if (type && *type == "pong") {
    ++_pongs;
    return;
  }
  tell("device answer: " + shortened(m));
}

}  // namespace vtest

namespace vtest {

bool deviceLine(FakeBridge& bridge, const std::string& line, const std::function<void(const std::string&)>& say) {
  if (line != "/device" && line.rfind("/device ", 0) != 0) return false;
  std::string rest = line.size() > 8 ? line.substr(8) : std::string();
  auto word = [&rest] {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string::npos || rest[start] == '{') return std::string();
    const auto end = rest.find(' ', start);
    std::string w = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    rest = end == std::string::npos ? std::string() : rest.substr(end);
    return w;
  };
  const std::string op = word();
  if (op.empty()) {
    say(bridge.linked() ? "device " + bridge.linkedDevice() + " linked, folders " + bridge.folders().dump()
                        : std::string("no device linked"));
    return true;
  }
  if (op == "revoke") {
    say(bridge.revokeLinked(4403) ? "device revoked (4403)" : "device: none linked");
    return true;
  }
  const std::string alias = word();
  if (alias.empty()) {
    say("device: /device OP FOLDER [PATH] [JSON], /device revoke");
    return true;
  }
  Json request{{"op", op}, {"folder", alias}};
  const std::string path = word();
  if (!path.empty()) request["path"] = path;
  const auto brace = rest.find('{');
  if (brace != std::string::npos) {
    const Json extra = Json::parse(rest.substr(brace), nullptr, false);
    if (!extra.is_object()) {
      say("device: the last part is a JSON object, like {\"pattern\":\"TODO\"}");
      return true;
    }
    for (const auto& [k, v] : extra.items()) request[k] = v;
  }
  const std::string id = bridge.send(request);
  say(id.empty() ? std::string("device: none linked") : "device request " + id + " sent: " + request.dump());
  return true;
}

}  // namespace vtest
