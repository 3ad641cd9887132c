#pragma once

// Terminals of the fake server:
//   GET    /v1/terminal/targets   -> {"targets": [...]} (the sandbox, the
//          seed's machines with one offline, an ssh server)
//   GET    /v1/terminal/sessions  -> {"sessions": [...]}
//   POST   /v1/terminal/sessions  {"target", "cols", "rows"} -> {"id", "title", "ws"};
//          refusals on script (status and detail, in order)
//   DELETE /v1/terminal/sessions/<id>
// and the session WebSocket (its own port on 127.0.0.1, and the server's
// port when it takes WebSockets): bash under forkpty
// in a throwaway folder; binary frames are the terminal's bytes both ways,
// {"type":"resize"} sets the window size (TIOCSWINSZ), the shell's end sends
// {"type":"exit","code"} and closes; a "/terminal drop" line typed into it
// drops the link (the shell lives on and the next connection takes it up).
// Routes are thread-safe; the relay lives on the event loop of its thread.

#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_auth.h"

class QWebSocketServer;
class QWebSocket;

namespace vtest {

class FakeTerminal : public QObject {
  Q_OBJECT

 public:
  explicit FakeTerminal(FakeAuth& auth, QObject* parent = nullptr);
  ~FakeTerminal() override;

  // "ws://127.0.0.1:PORT" followed by a session's socket path.
  QUrl relayUrl(const QString& path) const;
  void setTargets(nlohmann::ordered_json targets);
  // When set, the "machine" targets are these (the account's machine list
  // as the server has it now) instead of the set ones. Each may carry
  // "prompt", the prompt of its shell, which is not sent.
  std::function<nlohmann::ordered_json()> machineTargets;
  // The next creations are refused with these, in order.
  void refuseNext(int status, const std::string& detail);
  std::vector<std::string> deleted() const;
  // The session ids the server holds.
  std::vector<std::string> sessions() const;
  // Close code of the next link end from this side: the session ends with it.
  void closeWith(const std::string& sessionId, int code);
  // A session as a creation makes it, for tests of the relay alone; its
  // socket path.
  std::string addSession(const std::string& title);
  // Drops every open link without a close frame (the shells live on); how
  // many there were.
  int dropLinks();

 private:
  struct Shell;
  void onConnection();
  void attach(QWebSocket* ws, const std::string& id);
  std::shared_ptr<Shell> shellOf(const std::string& id);

  FakeAuth& auth_;
  QWebSocketServer* relay_ = nullptr;
  mutable std::mutex mu_;
  nlohmann::ordered_json targets_;
  std::deque<std::pair<int, std::string>> refusals_;
  std::map<std::string, std::string> titles_;  // session id to title
  std::map<std::string, std::string> prompts_;  // session id to its shell's prompt
  nlohmann::ordered_json targetsNow() const;  // under mu_
  std::vector<std::string> deleted_;
  int next_ = 0;
  std::map<std::string, std::shared_ptr<Shell>> shells_;
};

// The "machine" targets of a machine list (records with "id", "name",
// "platform", "status" and "info"), each with the prompt of its shell.
nlohmann::ordered_json machineTargetsOf(const nlohmann::ordered_json& machines);
// The seed's targets.
nlohmann::ordered_json demoTerminalTargets();

}  // namespace vtest
