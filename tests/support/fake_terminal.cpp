#include "fake_terminal.h"

#include <QDir>
#include <QPointer>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <csignal>
#include <optional>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vtest {

using Json = nlohmann::ordered_json;

nlohmann::ordered_json demoTerminalTargets() {
  return Json::array({
      {{"kind", "sandbox"}, {"id", "general"}, {"title", "Песочница"}, {"subtitle", "Общая папка"}, {"online", true}},
      {{"kind", "machine"}, {"id", "m-laptop"}, {"title", "Ноутбук"}, {"subtitle", "Linux · этот компьютер"},
       {"online", true}},
      {{"kind", "machine"}, {"id", "m-office"}, {"title", "Рабочий компьютер"}, {"subtitle", "Windows"},
       {"online", false}},
      {{"kind", "ssh"}, {"id", "srv-1"}, {"title", "build.example.ru"}, {"subtitle", "deploy@build"}, {"online", true}},
  });
}

nlohmann::ordered_json machineTargetsOf(const nlohmann::ordered_json& machines) {
  Json out = Json::array();
  if (!machines.is_array()) return out;
  for (const auto& m : machines) {
    if (!m.is_object() || !m.contains("id") || !m["id"].is_string()) continue;
    const std::string platform = m.value("platform", "");
    const std::string system = platform == "linux" ? "Linux" : platform == "windows" ? "Windows"
                               : platform == "macos" ? "macOS" : "";
    const Json info = m.value("info", Json::object());
    std::string prompt = m.value("name", "");
    if (info.is_object() && info.contains("user") && info.contains("hostname") && info["user"].is_string() &&
        info["hostname"].is_string())
      prompt = info["user"].get<std::string>() + "@" + info["hostname"].get<std::string>();
    out.push_back({{"kind", "machine"}, {"id", m["id"]}, {"title", m.value("name", "")}, {"subtitle", system},
                   {"online", m.value("status", "") == "online"}, {"prompt", prompt}});
  }
  return out;
}

// A prompt from a machine's record, without what bash would expand or run.
std::string promptText(const std::string& text) {
  std::string out;
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != '$' && c != '`' && c != '\\') out += c;
  return out.empty() ? std::string("shell") : out.substr(0, 64);
}

// One shell under a pseudo terminal, with at most one link attached.
struct FakeTerminal::Shell {
  std::string id;
  QTemporaryDir folder;
  int master = -1;
  pid_t pid = -1;
  std::unique_ptr<QSocketNotifier> readable;
  QPointer<QWebSocket> link;
  std::string line;  // typed since the last line end
  int closeCode = 0;

  ~Shell() {
    readable.reset();
    if (master >= 0) ::close(master);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  std::string prompt = "sandbox";

  bool start(int cols, int rows) {
    struct winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    const QByteArray dir = folder.path().toLocal8Bit();
    const std::string ps1 = "\\[\\e[32m\\]" + prompt + "\\[\\e[0m\\]:\\w$ ";  // made before the fork
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return false;
    if (pid == 0) {
      if (::chdir(dir.constData()) != 0) _exit(127);
      ::setenv("TERM", "xterm-256color", 1);
      ::setenv("HOME", dir.constData(), 1);
      ::setenv("PS1", ps1.c_str(), 1);
      ::execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
      _exit(127);
    }
    return true;
  }

  // The exit code once the shell has ended.
  std::optional<int> ended() {
    if (pid <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

FakeTerminal::FakeTerminal(FakeAuth& auth, QObject* parent) : QObject(parent), auth_(auth) {
  targets_ = demoTerminalTargets();
  relay_ = new QWebSocketServer(QStringLiteral("fake-terminal"), QWebSocketServer::NonSecureMode, this);
  relay_->listen(QHostAddress::LocalHost, 0);
  connect(relay_, &QWebSocketServer::newConnection, this, &FakeTerminal::onConnection);
  // Through the server's own port too when it takes WebSockets.
  auth.server().takeWebSockets("/v1/terminal/sessions/", relay_);

  auth.protectedRoute("GET", "/v1/terminal/targets", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    Json shown = Json::array();
    for (Json t : targetsNow()) {
      if (t.is_object()) t.erase("prompt");
      shown.push_back(std::move(t));
    }
    return Reply{.body = Json{{"targets", shown}}.dump()};
  });
  auth.protectedRoute("GET", "/v1/terminal/sessions", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    Json list = Json::array();
    for (const auto& [id, title] : titles_) list.push_back({{"id", id}, {"title", title}});
    return Reply{.body = Json{{"sessions", list}}.dump()};
  });
  auth.protectedRoute("POST", "/v1/terminal/sessions", [this](const RecordedRequest& r, const std::string&) {
    std::lock_guard lock(mu_);
    if (!refusals_.empty()) {
      auto [status, detail] = refusals_.front();
      refusals_.pop_front();
      return Reply{.status = status, .body = Json{{"detail", detail}}.dump()};
    }
    const Json body = Json::parse(r.body, nullptr, false);
    const Json target = body.is_object() ? body.value("target", Json::object()) : Json::object();
    std::string title = "Терминал";
    std::string prompt = "sandbox";
    for (const auto& t : targetsNow())
      if (target.is_object() && t.value("kind", "") == target.value("kind", "") && t.value("id", "") == target.value("id", "")) {
        title = t.value("title", title);
        // A machine's or server's shell says whose it is; only a sandbox's says "sandbox".
        if (t.value("kind", "") != "sandbox") prompt = promptText(t.value("prompt", t.value("subtitle", title)));
      }
    const std::string id = "term-" + std::to_string(++next_);
    titles_[id] = title;
    prompts_[id] = prompt;
    return Reply{.body = Json{{"id", id}, {"title", title}, {"ws", "/v1/terminal/sessions/" + id + "/ws"}}.dump()};
  });
  auth.protectedRoute("DELETE", "/v1/terminal/sessions/*", [this](const RecordedRequest& r, const std::string&) {
    std::lock_guard lock(mu_);
    deleted_.push_back(r.path);
    titles_.erase(r.path.substr(r.path.rfind('/') + 1));
    return Reply{.body = "{}"};
  });
}

FakeTerminal::~FakeTerminal() {
  auth_.server().releaseWebSockets(relay_);
  std::lock_guard lock(mu_);
  shells_.clear();
}

QUrl FakeTerminal::relayUrl(const QString& path) const {
  return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(relay_->serverPort()).arg(path));
}

nlohmann::ordered_json FakeTerminal::targetsNow() const {
  if (!machineTargets) return targets_;
  Json out = Json::array();
  bool placed = false;
  const Json machines = machineTargets();
  const auto addMachines = [&] {
    for (const auto& m : machines) out.push_back(m);
    placed = true;
  };
  for (const auto& t : targets_) {
    if (t.value("kind", "") == "machine") {
      if (!placed) addMachines();
      continue;
    }
    out.push_back(t);
  }
  if (!placed) addMachines();
  return out;
}

void FakeTerminal::setTargets(nlohmann::ordered_json targets) {
  std::lock_guard lock(mu_);
  targets_ = std::move(targets);
}

void FakeTerminal::refuseNext(int status, const std::string& detail) {
  std::lock_guard lock(mu_);
  refusals_.emplace_back(status, detail);
}

std::vector<std::string> FakeTerminal::deleted() const {
  std::lock_guard lock(mu_);
  return deleted_;
}

std::vector<std::string> FakeTerminal::sessions() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, title] : titles_) out.push_back(id);
  return out;
}

void FakeTerminal::closeWith(const std::string& sessionId, int code) {
  auto shell = shellOf(sessionId);
  if (shell && shell->link) shell->link->close(QWebSocketProtocol::CloseCode(code));
}

std::string FakeTerminal::addSession(const std::string& title) {
  std::lock_guard lock(mu_);
  const std::string id = "term-" + std::to_string(++next_);
  titles_[id] = title;
  return "/v1/terminal/sessions/" + id + "/ws";
}

int FakeTerminal::dropLinks() {
  std::vector<std::shared_ptr<Shell>> all;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, shell] : shells_) all.push_back(shell);
  }
  int dropped = 0;
  for (const auto& shell : all)
    if (shell->link) {
      shell->link->abort();
      ++dropped;
    }
  return dropped;
}

std::shared_ptr<FakeTerminal::Shell> FakeTerminal::shellOf(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = shells_.find(id);
  return it == shells_.end() ? nullptr : it->second;
}

void FakeTerminal::onConnection() {
  while (QWebSocket* ws = relay_->nextPendingConnection()) {
    ws->setParent(this);
    const QString path = ws->requestUrl().path();
    const QStringList parts = path.split(u'/');
    // "/v1/terminal/sessions/<id>/ws"
    bool known = false;
    std::string id;
    if (parts.size() == 6 && parts[1] == "v1" && parts[2] == "terminal" && parts[3] == "sessions" && parts[5] == "ws") {
      id = parts[4].toStdString();
      std::lock_guard lock(mu_);
      known = titles_.count(id) > 0;
    }
    if (!known || ws->request().rawHeader("Authorization").isEmpty()) {
      ws->close(QWebSocketProtocol::CloseCode(known ? 4401 : 4404));
      ws->deleteLater();
      continue;
    }
    attach(ws, id);
  }
}

void FakeTerminal::attach(QWebSocket* ws, const std::string& id) {
  auto shell = shellOf(id);
  const bool fresh = !shell;
  if (fresh) {
    shell = std::make_shared<Shell>();
    shell->id = id;
    {
      std::lock_guard lock(mu_);
      if (auto it = prompts_.find(id); it != prompts_.end()) shell->prompt = it->second;
    }
    if (!shell->start(80, 24)) {
      ws->close(QWebSocketProtocol::CloseCodeProtocolError);
      return;
    }
    std::lock_guard lock(mu_);
    shells_[id] = shell;
  }
  if (shell->link) {
    // Opened elsewhere: the older link gives way.
    shell->link->close(QWebSocketProtocol::CloseCode(4409));
  }
  shell->link = ws;
  std::weak_ptr<Shell> weak = shell;
  QPointer<QWebSocket> link(ws);
  auto finish = [this, weak, id](int code) {
    auto s = weak.lock();
    if (!s) return;
    if (s->link) {
      s->link->sendTextMessage(QString::fromStdString(Json{{"type", "exit"}, {"code", code}}.dump()));
      s->link->close();
    }
    std::lock_guard lock(mu_);
    shells_.erase(id);
  };
  if (fresh) {
    shell->readable = std::make_unique<QSocketNotifier>(shell->master, QSocketNotifier::Read);
    connect(shell->readable.get(), &QSocketNotifier::activated, this, [weak, finish] {
      auto s = weak.lock();
      if (!s) return;
      char buf[16384];
      const ssize_t n = ::read(s->master, buf, sizeof buf);
      if (n > 0) {
        if (s->link) s->link->sendBinaryMessage(QByteArray(buf, n));
        return;
      }
      s->readable->setEnabled(false);
      int code = 0;
      for (int i = 0; i < 200; ++i) {
        if (auto c = s->ended()) {
          code = *c;
          break;
        }
        ::usleep(5000);
      }
      finish(code);
    });
  }
  connect(ws, &QWebSocket::binaryMessageReceived, this, [this, weak, link](const QByteArray& bytes) {
    auto s = weak.lock();
    if (!s || s->link != link) return;
    for (const char c : bytes) {
      if (c == '\r' || c == '\n') {
        if (s->line == "/terminal drop") {
          // Clear the typed line, then drop the link without a close frame.
          [[maybe_unused]] auto w = ::write(s->master, "\x15\r", 2);
          s->line.clear();
          link->abort();
          return;
        }
        s->line.clear();
      } else if (c == 0x7f || c == 0x08) {
        if (!s->line.empty()) s->line.pop_back();
      } else {
        s->line.push_back(c);
      }
    }
    [[maybe_unused]] auto w = ::write(s->master, bytes.constData(), size_t(bytes.size()));
  });
  connect(ws, &QWebSocket::textMessageReceived, this, [weak, link](const QString& text) {
    auto s = weak.lock();
    if (!s || s->link != link) return;
    const Json m = Json::parse(text.toStdString(), nullptr, false);
    if (!m.is_object() || m.value("type", "") != "resize") return;
    const int cols = m.value("cols", 0), rows = m.value("rows", 0);
    if (cols <= 0 || rows <= 0 || cols > 10000 || rows > 10000) return;
    struct winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(s->master, TIOCSWINSZ, &size);
  });
  connect(ws, &QWebSocket::disconnected, this, [weak, link] {
    auto s = weak.lock();
    if (s && s->link == link) s->link = nullptr;
    if (link) link->deleteLater();
  });
  std::string title;
  {
    std::lock_guard lock(mu_);
    title = titles_[id];
  }
  ws->sendTextMessage(QString::fromStdString(Json{{"type", "ready"}, {"title", title}, {"replay", false}}.dump()));
}

}  // namespace vtest
