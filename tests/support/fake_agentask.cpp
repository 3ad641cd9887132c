#include "fake_agentask.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <atomic>
#include <memory>
#include <optional>

#include "fake_actions.h"
#include "fake_seed.h"
#include "fake_steps.h"

namespace vtest {

namespace {

using J = nlohmann::ordered_json;

Reply json(J body, int status = 200) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply detail(int status, const std::string& word) { return json(J{{"detail", word}}, status); }

J bodyOf(const RecordedRequest& req) {
  if (req.body.empty()) return J::object();
  return J::parse(req.body, nullptr, false);
}

void fillRect(QImage& img, int x, int y, int w, int h, QRgb colour) {
  const int x1 = std::min(img.width(), x + w), y1 = std::min(img.height(), y + h);
  for (int yy = std::max(0, y); yy < y1; ++yy) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(yy));
    for (int xx = std::max(0, x); xx < x1; ++xx) line[xx] = colour;
  }
}

}  // namespace

std::string fixturePageJpeg(int width, int height, int version, int quality) {
  width = std::clamp(width, 16, 4096);
  height = std::clamp(height, 16, 4096);
  QImage img(width, height, QImage::Format_RGB32);
  img.fill(qRgb(250, 250, 250));
  const auto X = [&](double f) { return int(f * width); };
  const auto Y = [&](double f) { return int(f * height); };
  fillRect(img, 0, 0, width, Y(0.09), qRgb(32, 80, 160));                          // header
  fillRect(img, X(0.3), Y(0.3), X(0.4), Y(0.07), qRgb(255, 255, 255));           // login field
  fillRect(img, X(0.3), Y(0.42), X(0.4), Y(0.07), qRgb(255, 255, 255));          // password field
  fillRect(img, X(0.3), Y(0.56), X(0.4), Y(0.08), qRgb(220, 110, 60));           // button
  for (int i = 0; i < std::min(version, 40); ++i)                                  // one mark per input
    fillRect(img, X(0.02) + i * X(0.02), Y(0.94), X(0.012), Y(0.03), qRgb(40, 160, 80));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "JPEG", quality);
  return bytes.toStdString();
}

FakeAgentAsk::FakeAgentAsk(FakeAuth& auth) {
  _toolbox = J{{"requests", J::array()}, {"packages", J::array()}};
  auth.protectedRoute("GET", "/v1/actions/*/request", [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    auto it = _actions.find(pathSegment(req, 2));
    return it == _actions.end() ? detail(404, "not_found") : json(it->second);
  });
  serve(auth, kVault, FakeAuth::UserHandler([this](const RecordedRequest& req, const std::string& user) {
    const J body = bodyOf(req);
    std::unique_lock lock(_mu);
    _vault.push_back(body);
    if (vaultStore) {
      lock.unlock();
      return vaultStore(req, user);
    }
    return json(J{{"id", "v-" + std::to_string(_next++)}, {"name", body.is_object() ? body.value("name", "") : ""}});
  }));
  serve(auth, kToolbox, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return json(_toolbox);
  });
  serve(auth, kToolDecision, [this](const RecordedRequest& req) {
    const std::string name = pathSegment(req, 3);
    const J body = bodyOf(req);
    const bool allow = body.is_object() && body.value("allow", false) == true;
    std::lock_guard lock(_mu);
    _toolDecisions.emplace_back(name, body);
    J request{{"name", name}, {"status", allow ? "approved" : "declined"}};
    if (_toolbox.is_object() && _toolbox["requests"].is_array())
      for (auto& r : _toolbox["requests"])
        if (r.is_object() && r.value("name", "") == name) r["status"] = request["status"];
    return json(request);
  });
  serve(auth, kAccess, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string chat = pathSegment(req, 2);
    auto it = _access.find(chat);
    if (it == _access.end())
      it = _access.emplace(chat, J{{"revision", 1}, {"mode", "ask"}, {"grants", J::array()}}).first;
    return json(it->second);
  });
  serve(auth, kAccessSave, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string chat = pathSegment(req, 2);
    J doc = bodyOf(req);
    if (!doc.is_object()) return detail(400, "bad_document");
    const J& old = _access[chat];
    const long long rev = old.is_object() && old.value("revision", J()).is_number_integer() ? old["revision"].get<long long>() : 0;
    doc["revision"] = rev + 1;
    ++_accessSaves;
    _access[chat] = doc;
    return json(doc);
  });
  serve(auth, kAccessRevoke, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string chat = pathSegment(req, 2);
    const J body = bodyOf(req);
    J& doc = _access[chat];
    const J rev = doc.is_object() ? doc.value("revision", J()) : J();
    if (!body.is_object() || body.value("expected_revision", J()) != rev) return detail(409, "revision_conflict");
    const long long next = rev.is_number_integer() ? rev.get<long long>() + 1 : 1;
    doc = J{{"revision", next}, {"mode", "ask"}, {"grants", J::array()}, {"revoked", true}};
    return json(doc);
  });
  serve(auth, kFrame, [this](const RecordedRequest& req) { return frame(pathSegment(req, 2)); });
  serve(auth, kInput, [this](const RecordedRequest& req) {
    const std::string chat = pathSegment(req, 2);
    std::unique_lock lock(_mu);
    if (auto refusal = handoffRefusal(chat)) return *refusal;
    Handoff& h = _handoffs[chat];
    const J input = bodyOf(req);
    h.browser.inputs.push_back(input);
    ++h.browser.version;
    lock.unlock();
    if (auto relayed = relayInput(input)) return *relayed;
    return json(J{{"ok", true}});
  });
  serve(auth, kHandback, [this](const RecordedRequest& req) {
    const std::string chat = pathSegment(req, 2);
    const J body = bodyOf(req);
    std::unique_lock lock(_mu);
    if (auto refusal = handoffRefusal(chat)) return *refusal;
    Handoff& h = _handoffs[chat];
    h.browser.handbacks.push_back(body);
    h.open = false;
    const auto hook = onHandback;
    lock.unlock();
    if (hook) hook(chat, body.is_object() && body.value("ok", J()) == true);
    return json(J{{"ok", true}});
  });
}

FakeAgentAsk::~FakeAgentAsk() { releaseAll(); }

std::optional<Reply> FakeAgentAsk::handoffRefusal(const std::string& chat) const {
  auto it = _handoffs.find(chat);
  if (it == _handoffs.end() || !it->second.open) return detail(409, "no_handoff");
  if (it->second.readOnly) return detail(409, "read_only");
  return std::nullopt;
}

Reply FakeAgentAsk::frame(const std::string& chat) {
  std::unique_lock lock(_mu);
  if (auto refusal = handoffRefusal(chat)) return *refusal;
  Handoff& h = _handoffs[chat];
  ++h.browser.frames;
  if (h.answer) return json(*h.answer);
  if (agentBrowser) {
    lock.unlock();
    if (auto relayed = relayFrame()) return *relayed;
    lock.lock();
  }
  const int w = h.width.value_or(1280), hh = h.height.value_or(800);
  const int version = h.browser.version;
  const int picture = _pictureWidth > 0 ? _pictureWidth : std::max(16, w);
  lock.unlock();
  const int pictureHeight = std::max(16, int(double(picture) * std::max(1, hh) / std::max(1, w)));
  const std::string jpeg = fixturePageJpeg(picture, pictureHeight, version);
  J answer{{"image", QByteArray::fromStdString(jpeg).toBase64().toStdString()},
           {"url", "https://accounts.example.com/signin"},
           {"title", "Вход"}};
  if (h.width) answer["width"] = *h.width;
  if (h.height) answer["height"] = *h.height;
  return json(answer);
}

std::optional<Reply> FakeAgentAsk::relayFrame() {
  std::optional<J> got = agentBrowser(J{{"op", "browser"}, {"action", "view"}});
  if (!got) return detail(503, "agent_unavailable");
  if (!got->is_object() || got->value("ok", J()) != true)
    return detail(502, got->is_object() ? got->value("error", "agent_failed") : "agent_failed");
  J answer{{"image", got->value("image", "")}, {"url", got->value("url", "")}, {"title", got->value("title", "")}};
  for (const char* key : {"width", "height"})
    if (got->contains(key) && (*got)[key].is_number()) answer[key] = (*got)[key];
  return json(answer);
}

std::optional<Reply> FakeAgentAsk::relayInput(const J& input) {
  if (!agentBrowser || !input.is_object()) return std::nullopt;
  // The app's inputs as the agent's owner actions.
  const std::string type = input.value("type", "");
  J request{{"op", "browser"}};
  if (type == "tap") {
    request["action"] = "tap";
    request["x"] = input.value("x", J());
    request["y"] = input.value("y", J());
  } else if (type == "key") {
    request["action"] = "key";
    request["key"] = input.value("key", J());
  } else if (type == "scroll") {
    request["action"] = "scroll";
    request["dy"] = input.value("dy", J());
  } else if (type == "type") {
    request["action"] = "insert";
    request["text"] = input.value("text", J());
  } else if (type == "nav") {
    request["action"] = "nav";
    request["url"] = input.value("url", J());
  } else if (type == "back") {
    request["action"] = "owner_back";
  } else {
    return detail(400, "unknown_input");
  }
  std::optional<J> got = agentBrowser(std::move(request));
  if (!got) return detail(503, "agent_unavailable");
  if (!got->is_object() || got->value("ok", J()) != true)
    return detail(409, got->is_object() ? got->value("error", "agent_failed") : "agent_failed");
  return json(J{{"ok", true}});
}

void FakeAgentAsk::putAction(J action) {
  const std::string id = action.is_object() ? action.value("id", "") : "";
  std::lock_guard lock(_mu);
  _actions[id] = std::move(action);
}

void FakeAgentAsk::setToolbox(J body) {
  std::lock_guard lock(_mu);
  _toolbox = std::move(body);
}

FakeAgentAsk::J FakeAgentAsk::toolbox() const {
  std::lock_guard lock(_mu);
  return _toolbox;
}

void FakeAgentAsk::setAccess(const std::string& chat, J document) {
  std::lock_guard lock(_mu);
  _access[chat] = std::move(document);
}

FakeAgentAsk::J FakeAgentAsk::access(const std::string& chat) const {
  std::lock_guard lock(_mu);
  auto it = _access.find(chat);
  return it == _access.end() ? J() : it->second;
}

void FakeAgentAsk::openHandoff(const std::string& chat, std::optional<int> width, std::optional<int> height) {
  std::lock_guard lock(_mu);
  Handoff& h = _handoffs[chat];
  h.open = true;
  h.readOnly = false;
  h.width = width;
  h.height = height;
}

void FakeAgentAsk::endHandoff(const std::string& chat) {
  std::lock_guard lock(_mu);
  _handoffs[chat].open = false;
}

void FakeAgentAsk::readOnly(const std::string& chat) {
  std::lock_guard lock(_mu);
  _handoffs[chat].readOnly = true;
}

void FakeAgentAsk::setFrameAnswer(const std::string& chat, std::optional<J> answer) {
  std::lock_guard lock(_mu);
  _handoffs[chat].answer = std::move(answer);
}

void FakeAgentAsk::setPictureWidth(int width) {
  std::lock_guard lock(_mu);
  _pictureWidth = width;
}

FakeAgentAsk::Browser FakeAgentAsk::browser(const std::string& chat) const {
  std::lock_guard lock(_mu);
  auto it = _handoffs.find(chat);
  return it == _handoffs.end() ? Browser{} : it->second.browser;
}

std::vector<FakeAgentAsk::J> FakeAgentAsk::vaultSaves() const {
  std::lock_guard lock(_mu);
  return _vault;
}

std::vector<std::pair<std::string, FakeAgentAsk::J>> FakeAgentAsk::toolDecisions() const {
  std::lock_guard lock(_mu);
  return _toolDecisions;
}

int FakeAgentAsk::accessSaves() const {
  std::lock_guard lock(_mu);
  return _accessSaves;
}

namespace {

// One waiting action of the agent's turn, in the chat and in the lists.
void placeAction(FakeChats& chats, FakeActions& actions, FakeAgentAsk& ask, J a, int seq,
                 const std::string& startedAt) {
  const std::string chat = DemoStepsChat::id;
  chats.changeChat(chat, [&](FakeChat& c) {
    a["turn_id"] = DemoStepsChat::turn;
    a["seq"] = seq;
    if (!a.contains("status")) a["status"] = "waiting";
    a["started_at"] = startedAt;
    c.actions.push_back(a);
  });
  a["thread_id"] = chat;
  a["thread_title"] = DemoStepsChat::title;
  if (a.value("status", "waiting") == "waiting") actions.add(a);
  ask.putAction(a);
}

constexpr int kFirstSeq = 20;
constexpr int kSmsSeq = kFirstSeq + 5;

}  // namespace

void endHandoffsOnHandback(FakeChats& chats, FakeAgentAsk& ask) {
  ask.onHandback = [&chats, &ask](const std::string& chat, bool ok) {
    const char* status = ok ? "done" : "declined";
    chats.changeChat(chat, [&](FakeChat& c) {
      for (J& a : c.actions) {
        if (!a.is_object() || a.value("tool", "") != "browser_handoff" || a.value("status", "") != "waiting") continue;
        a["status"] = status;
        J record = a;
        record["thread_id"] = chat;
        ask.putAction(std::move(record));
      }
    });
  };
}

void seedAgentAsk(FakeChats& chats, FakeActions& actions, FakeAgentAsk& ask) {
  const std::string chat = DemoStepsChat::id;
  const std::string now = isoUtc(std::chrono::system_clock::now() - std::chrono::minutes(2));
  std::vector<J> waiting = {
      J{{"id", chat + "-w1"}, {"tool", "run"}, {"summary", "npm publish"},
        {"secrets_used", J::array({"NPM_TOKEN"})}},
      J{{"id", chat + "-w2"}, {"tool", "device_run"}, {"summary", "rm -rf build"},
        {"secrets_used", J::array({"dev:Домашний ПК/work:all:rw"})}},
      J{{"id", chat + "-w3"}, {"tool", "vault_request"},
        {"summary", "Токен для публикации пакета\nимя: npm_token · вид: token"}},
      J{{"id", chat + "-w5"}, {"tool", "browser_handoff"}, {"summary", "Войдите в аккаунт на accounts.example.com"},
        {"thread_id", chat}},
      J{{"id", chat + "-w6"}, {"tool", "tool_request"}, {"status", "done"},
        {"summary", "Нужен для отчётов в PDF — пакет: wkhtmltopdf"}},
  };
  int seq = kFirstSeq;
  for (const J& a : waiting) placeAction(chats, actions, ask, a, seq++, now);
  ask.openHandoff(chat);
  endHandoffsOnHandback(chats, ask);
  ask.setToolbox(J{{"requests", J::array({{{"name", "wkhtmltopdf"}, {"status", "pending"}}})},
                   {"packages", J::array({{{"name", "pandoc"}}})}});
}

void askSmsCodeOnOpen(FakeServer& server, FakeChats& chats, FakeActions& actions, FakeAgentAsk& ask,
                      FakeNotices& notices) {
  const std::string chat = DemoStepsChat::id;
  const std::string read = "/v1/threads/" + chat + "/read";
  auto asked = std::make_shared<std::atomic<bool>>(false);
  server.addGate([&chats, &actions, &ask, &notices, asked, read, chat](const RecordedRequest& req)
                     -> std::optional<Reply> {
    if (req.method != "POST" || req.path != read || asked->exchange(true)) return std::nullopt;
    // Its deadline is a moment, as the server gives it: a restart of the app counts on from it.
    const auto at = std::chrono::system_clock::now();
    placeAction(chats, actions, ask,
                J{{"id", chat + "-w4"}, {"tool", "ask_user_input"}, {"summary", "Код из SMS для входа"},
                  {"input_request", {{"kind", "sms"}, {"prompt", "Введите код из SMS, пришедший на +7 ••• 12-34"},
                                     {"timeout_s", 900},
                                     {"expires_at", isoUtc(at + std::chrono::minutes(15))}}}},
                kSmsSeq, isoUtc(at));
    notices.push({{"kind", "card"}, {"thread_id", chat}, {"title", DemoStepsChat::title},
                  {"body", "Агент ждёт код из SMS"}});
    return std::nullopt;
  });
}

}  // namespace vtest
