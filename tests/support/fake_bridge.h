#pragma once

// The server's side of the app's own device link: "/v1/devices/connect" on
// the fake server's port (through its front). The opening carries
// "Authorization: Bearer <device token>"; a token the server never gave is
// refused with 401, a revoked one with 403. The app's hello (its shared
// folders) is answered with a welcome; the server pings in JSON every
// `pingEvery` and expects {"type":"pong"}; requests go to the device linked
// last and their answers are reported. Lives on the thread that makes it.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace vtest {

class FakeServer;

class FakeBridge : public QObject {
  Q_OBJECT

 public:
  // Throws when the server has no front.
  explicit FakeBridge(FakeServer& server, QObject* parent = nullptr);
  ~FakeBridge() override;

  // A device token the link takes (thread-safe).
  void allow(const std::string& token, const std::string& deviceId);
  // The device's token stops working: its open link closes with `code`, a
  // new opening is refused with 403 (thread-safe; the close happens on the
  // bridge's thread).
  void revoke(const std::string& deviceId, int code = 4403);
  // Revokes the device linked last; false when none is.
  bool revokeLinked(int code = 4403);

  // A request for the device linked last ("id" is given when missing); its
  // id, or empty when no device is linked.
  std::string send(nlohmann::ordered_json request);
  bool linked() const;
  std::string linkedDevice() const;
  // The "folders" of the last hello.
  nlohmann::ordered_json folders() const;
  int pongs() const { return _pongs; }
  void setPingEvery(std::chrono::milliseconds every);

  // One line per event: a hello, an answer, a link's end, a bad frame.
  std::function<void(const std::string&)> report;
  // A device linked (after its hello) or its link ended.
  std::function<void(const std::string& deviceId, bool linked)> onLink;

 private:
  struct Link;
  int admit(const std::string& authorization) const;
  void onConnection();
  void onText(Link* link, const QString& text);
  void tell(const std::string& line) const;
  Link* current() const;

  FakeServer& _server;
  QWebSocketServer* _ws = nullptr;
  QTimer* _pinger = nullptr;
  mutable std::mutex _mu;
  std::map<std::string, std::string> _tokens;  // token to device id
  std::set<std::string> _revoked;              // tokens
  std::map<QWebSocket*, std::unique_ptr<Link>> _links;
  nlohmann::ordered_json _folders = nlohmann::ordered_json::array();
  int _next = 0;
  long long _welcomes = 0;
  int _pongs = 0;
};

// A line of the local server's standard input: "/device" (the link's
// state), "/device revoke" (closes with 4403), "/device OP FOLDER [PATH]
// [JSON]" (a request; JSON adds keys). False for other lines.
bool deviceLine(FakeBridge& bridge, const std::string& line, const std::function<void(const std::string&)>& say);

}  // namespace vtest
