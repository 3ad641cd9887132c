#include "fake_assistant_trust.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <utility>

#include "fake_reply.h"

namespace vtest {

namespace {

using J = nlohmann::ordered_json;

std::string textOf(const J& j, const char* key) {
  if (!j.is_object()) return {};
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An id as the client sends it back: a text, or a number's text form.
std::string idOf(const J& j) {
  if (!j.is_object() || !j.contains("id")) return {};
  const J& id = j["id"];
  return id.is_string() ? id.get<std::string>() : id.dump();
}

std::string isoAgo(qint64 minutes) {
  return QDateTime::currentDateTimeUtc().addSecs(-minutes * 60).toString(Qt::ISODate).toStdString();
}

Reply missing() { return jsonReply(404, {{"detail", "not_found"}}); }

// A record without its secret, as lists serve it.
J withoutSecret(J hook) {
  if (hook.is_object()) hook.erase("secret");
  return hook;
}

bool removeById(J& list, const std::string& id) {
  J kept = J::array();
  for (const J& item : list)
    if (idOf(item) != id) kept.push_back(item);
  const bool removed = kept.size() != list.size();
  list = std::move(kept);
  return removed;
}

}  // namespace

FakeAssistantTrust::FakeAssistantTrust(FakeAuth& auth) {
  serve(auth, kContacts, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"contacts", _contacts}});
  });
  serve(auth, kAddContact, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string name = textOf(J::parse(req.body, nullptr, false), "name");
    if (name.empty() || name.size() > 200) return jsonReply(422, {{"detail", "invalid_name"}});
    const std::string id = "ct-" + std::to_string(++_made);
    const std::string code = std::to_string(100000 + QRandomGenerator::global()->bounded(900000));
    _contacts.push_back({{"id", id}, {"name", name}, {"state", "pending"}, {"expired", false}});
    if (!_nextContact.is_null()) return jsonReply(200, {{"contact", std::exchange(_nextContact, J())}});
    return jsonReply(200, {{"contact",
                            {{"id", id},
                             {"name", name},
                             {"code", code},
                             {"link", "https://t.me/velmora_assistant_bot?start=" + code},
                             {"command", "/start"}}}});
  });
  serve(auth, kDeleteContact, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    if (!removeById(_contacts, pathSegment(req, 3))) return missing();
    return jsonReply(200, {{"ok", true}});
  });
  serve(auth, kRequests, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"requests", _requests}});
  });
  serve(auth, kDecide, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const J body = J::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("accept") || !body["accept"].is_boolean())
      return jsonReply(422, {{"detail", "invalid_accept"}});
    const std::string id = pathSegment(req, 3);
    for (J& r : _requests) {
      if (idOf(r) != id) continue;
      if (textOf(r, "state") != "pending") return jsonReply(409, {{"detail", "already_decided"}});
      r["state"] = body["accept"].get<bool>() ? "accepted" : "declined";
      return jsonReply(200, {{"ok", true}});
    }
    return missing();
  });
  serve(auth, kHooks, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    J list = J::array();
    for (const J& h : _hooks) list.push_back(withoutSecret(h));
    return jsonReply(200, {{"hooks", list}});
  });
  serve(auth, kAddHook, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const J body = J::parse(req.body, nullptr, false);
    const std::string name = textOf(body, "name"), preset = textOf(body, "preset"), mode = textOf(body, "mode");
    if (name.empty() || name.size() > 200) return jsonReply(422, {{"detail", "invalid_name"}});
    if (mode != "wake" && mode != "notify" && mode != "monitor") return jsonReply(422, {{"detail", "invalid_mode"}});
    const std::string id = "wh-" + std::to_string(++_made);
    // GitLab sends its token in a header; the others sign the body.
    const bool token = preset.rfind("gitlab", 0) == 0;
    J made = {{"id", id},         {"name", name},      {"preset", preset.empty() ? "generic" : preset},
              {"mode", mode},     {"enabled", true},   {"url", "https://hooks.velmora.local/in/" + id},
              {"secret", secret()}, {"sig_mode", token ? "token" : "hmac"}};
    _hooks.push_back(made);
    return jsonReply(200, {{"hook", made}});
  });
  serve(auth, kSetHook, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    J* h = hook(pathSegment(req, 3));
    if (!h) return missing();
    const J body = J::parse(req.body, nullptr, false);
    if (body.is_object() && body.contains("enabled") && body["enabled"].is_boolean())
      (*h)["enabled"] = body["enabled"];
    else if (body.is_object() && body.value("rotate_secret", false) == true)
      (*h)["secret"] = secret();
    else
      return jsonReply(422, {{"detail", "invalid_change"}});
    return jsonReply(200, {{"hook", *h}});
  });
  serve(auth, kDeleteHook, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string id = pathSegment(req, 3);
    if (!removeById(_hooks, id)) return missing();
    _events.erase(id);
    return jsonReply(200, {{"ok", true}});
  });
  serve(auth, kHookEvents, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string id = pathSegment(req, 3);
    if (!hook(id)) return missing();
    return jsonReply(200, {{"events", _events.value(id, J::array())}});
  });
}

FakeAssistantTrust::~FakeAssistantTrust() { releaseAll(); }

J* FakeAssistantTrust::hook(const std::string& id) {
  for (J& h : _hooks)
    if (idOf(h) == id) return &h;
  return nullptr;
}

std::string FakeAssistantTrust::secret() {
  static const char* hex = "0123456789abcdef";
  std::string out = "whs_";
  for (int i = 0; i < 32; ++i) out += hex[QRandomGenerator::global()->bounded(16)];
  return out;
}

void FakeAssistantTrust::answerNextContact(J contact) {
  std::lock_guard lock(_mu);
  _nextContact = std::move(contact);
}

void FakeAssistantTrust::setContacts(J contacts) {
  std::lock_guard lock(_mu);
  _contacts = contacts.is_array() ? std::move(contacts) : J::array();
}

void FakeAssistantTrust::setRequests(J requests) {
  std::lock_guard lock(_mu);
  _requests = requests.is_array() ? std::move(requests) : J::array();
}

void FakeAssistantTrust::setHooks(J hooks) {
  std::lock_guard lock(_mu);
  _hooks = hooks.is_array() ? std::move(hooks) : J::array();
}

void FakeAssistantTrust::setEvents(const std::string& hookId, J events) {
  std::lock_guard lock(_mu);
  _events[hookId] = std::move(events);
}

J FakeAssistantTrust::contacts() const {
  std::lock_guard lock(_mu);
  return _contacts;
}

J FakeAssistantTrust::requests() const {
  std::lock_guard lock(_mu);
  return _requests;
}

J FakeAssistantTrust::hooks() const {
  std::lock_guard lock(_mu);
  return _hooks;
}

void FakeAssistantTrust::switchOff(const std::string& feature) {
  const std::vector<const char*> routes =
      feature == "contacts" ? std::vector<const char*>{kContacts, kAddContact, kDeleteContact, kRequests, kDecide}
      : feature == "hooks"  ? std::vector<const char*>{kHooks, kAddHook, kSetHook, kDeleteHook, kHookEvents}
                            : std::vector<const char*>{};
  for (const char* r : routes) failRoute(r, 404, "not_found");
}

void FakeAssistantTrust::seedDemo() {
  setContacts(J::array({
      {{"id", "ct-wife"}, {"name", "Жена"}, {"state", "linked"}, {"tg_name", "@marina_k"}, {"last_at", isoAgo(95)}},
      {{"id", "ct-pa"}, {"name", "Ассистент Олег"}, {"state", "linked"}, {"tg_name", "Олег Смирнов"}},
      {{"id", "ct-partner"}, {"name", "Партнёр по проекту"}, {"state", "pending"}, {"expired", true}},
  }));
  setRequests(J::array({
      {{"id", "rq-1"}, {"contact", "Жена"}, {"state", "pending"}, {"kind", "meeting"},
       {"title", "Ужин в пятницу в 19:30"}, {"conflict", true}},
      {{"id", "rq-2"}, {"contact", "Ассистент Олег"}, {"state", "pending"}, {"kind", "remind"}, {"title", ""},
       {"text", "Подписать договор с «Орбитой» до среды"}},
      {{"id", "rq-3"}, {"contact", "Жена"}, {"state", "accepted"}, {"kind", "ask"}, {"text", "Купить хлеб"}},
  }));
  setHooks(J::array({
      {{"id", "wh-ci"}, {"name", "GitLab CI: velmora/app"}, {"preset", "gitlab_ci_failed"}, {"mode", "wake"},
       {"enabled", true}, {"last_at", isoAgo(40)}, {"sig_mode", "token"}, {"secret", "whs_seeded_ci"}},
      {{"id", "wh-home"}, {"name", "Home Assistant: датчик протечки"}, {"preset", "homeassistant"},
       {"mode", "notify"}, {"enabled", true}, {"last_at", isoAgo(60 * 26)}, {"sig_mode", "hmac"},
       {"secret", "whs_seeded_home"}},
      {{"id", "wh-shop"}, {"name", "Интернет-магазин: заказы"}, {"preset", "generic"}, {"mode", "monitor"},
       {"enabled", false}, {"sig_mode", "hmac"}, {"secret", "whs_seeded_shop"}},
  }));
  setEvents("wh-ci", J::array({
                         {{"id", "ev-3"}, {"at", isoAgo(40)}, {"outcome", "разбужен"},
                          {"summary", "Pipeline #4821 упал на этапе test"}},
                         {{"id", "ev-2"}, {"at", isoAgo(60 * 5)}, {"outcome", "пропущено"}, {"summary", ""}},
                         {{"id", "ev-1"}, {"at", isoAgo(60 * 30)}, {"outcome", "разбужен"},
                          {"summary", "Pipeline #4790 упал на этапе build"}},
                     }));
  setEvents("wh-home", J::array({{{"id", "ev-h1"}, {"at", isoAgo(60 * 26)}, {"outcome", "уведомление"},
                                  {"summary", "Протечка: ванная, датчик 2"}}}));
}

}  // namespace vtest
