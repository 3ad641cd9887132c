#include "fake_integrations.h"

#include <algorithm>

#include "fake_reply.h"

namespace vtest {

namespace {

const std::string kGoogle[] = {"gmail", "calendar", "docs"};

bool google(const std::string& id) { return std::find(std::begin(kGoogle), std::end(kGoogle), id) != std::end(kGoogle); }

Reply html(const std::string& title, const std::string& body) {
  Reply r;
  r.contentType = "text/html; charset=utf-8";
  r.body = "<!doctype html><html lang=ru><meta charset=utf-8><title>" + title +
           "</title><body style=\"font-family:sans-serif;max-width:28em;margin:4em auto\"><h1>" + title + "</h1>" +
           body + "</body></html>";
  return r;
}

std::string text(const FakeJson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The user's connected account of a service.
void connect(FakeJson& record, const std::string& id) {
  record["status"] = "connected";
  if (id == "apple_calendar") return;
  record["account"] = google(id) ? "anna@example.ru" : "Анна Смирнова";
}

}  // namespace

FakeIntegrations::FakeIntegrations(FakeServer& server, FakeAuth& auth) : _base(server.baseUrl()) {
  auth.protectedRoute("GET", "/v1/integrations", [this](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    FakeJson categories = FakeJson::array();
    for (const FakeJson& category : _categories) {
      FakeJson c = category;
      FakeJson items = FakeJson::array();
      for (const FakeJson& item : category.value("items", FakeJson::array())) {
        FakeJson i = item;
        const std::string id = text(item, "id");
        const std::string status = text(_of(user, id), "status");
        // Not connected and soon read as the catalogue says.
        if (!status.empty()) i["status"] = status;
        items.push_back(std::move(i));
      }
      c["items"] = std::move(items);
      categories.push_back(std::move(c));
    }
    return jsonReply(200, {{"configured", true}, {"categories", std::move(categories)}});
  });
  auth.protectedRoute("GET", "/v1/integrations/*", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    return jsonReply(200, _of(user, pathSegment(req, 2)));
  });
  auth.protectedRoute("GET", "/v1/integrations/*/events", [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    auto it = _events.find(pathSegment(req, 2));
    return jsonReply(200, it == _events.end() ? FakeJson::array() : it->second);
  });
  auth.protectedRoute("PATCH", "/v1/integrations/*", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"detail", "integration_unavailable"}});
    const FakeJson body = FakeJson::parse(req.body, nullptr, false);
    if (!body.is_object()) return jsonReply(422, {{"detail", "invalid_body"}});
    FakeJson& r = _of(user, pathSegment(req, 2));
    if (body.contains("daily_limit")) {
      const FakeJson& n = body["daily_limit"];
      if (!n.is_number_integer() || n.get<long long>() < 1 || n.get<long long>() > 500)
        return jsonReply(422, {{"detail", "daily_limit: От 1 до 500"}});
      r["daily_limit"] = n;
    }
    if (body.contains("enabled") && body["enabled"].is_boolean())
      r["status"] = body["enabled"].get<bool>() ? "connected" : "off";
    if (body.contains("read")) r["permissions"]["read"] = body["read"];
    for (const char* key : {"drafts", "labels", "mail_filter", "filter_label"})
      if (body.contains(key)) r[key] = body[key];
    return jsonReply(200, r);
  });
  auth.protectedRoute("DELETE", "/v1/integrations/*", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"detail", "integration_unavailable"}});
    FakeJson& r = _of(user, pathSegment(req, 2));
    r["status"] = "not_connected";
    for (const char* key : {"account", "apple_id", "drafts_granted", "labels_granted"}) r.erase(key);
    return jsonReply(200, {{"ok", true}});
  });
  auth.protectedRoute("POST", "/v1/integrations/*/connect", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"detail", "integration_unavailable"}});
    const std::string id = pathSegment(req, 2);
    if (id == "tinyfish") {
      FakeJson& r = _of(user, id);
      if (_hasKey && _hasKey(user, "tinyfish")) {
        connect(r, id);
        r.erase("hint");
      } else {
        r["status"] = "needs_key";
        r["hint"] = "Добавьте ключ tinyfish в «Ключи и пароли»: его выдают на tinyfish.example.";
      }
      return jsonReply(200, r);
    }
    const std::string status = text(_of(user, id), "status");
    if (status == "soon" || status == "unconfigured") return jsonReply(409, {{"detail", "soon"}});
    return jsonReply(200, {{"url", _base + "/fake/integrations/connect?id=" + id + "&user=" + user}});
  });
  server.route("GET", "/fake/integrations/connect", [](const RecordedRequest& req) {
    const std::string id = queryParam(req, "id");
    const std::string user = queryParam(req, "user");
    const std::string what = id == "gmail_drafts"   ? "писать черновики в вашей почте"
                             : id == "gmail_labels" ? "ставить ярлыки на ваши письма"
                                                    : "пользоваться сервисом «" + id + "» от вашего имени";
    return html("Вход в аккаунт", "<p>Velmora просит разрешение " + what + ".</p><form method=post action=\"" +
                                      "/fake/integrations/connect?id=" + id + "&user=" + user +
                                      "\"><button style=\"font-size:1.2em\">Разрешить</button></form>");
  });
  server.route("POST", "/fake/integrations/connect", [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string id = queryParam(req, "id");
    std::string user = queryParam(req, "user");
    if (user.empty()) user = "anna";
    if (id == "gmail_drafts")
      _of(user, "gmail")["drafts_granted"] = true;
    else if (id == "gmail_labels")
      _of(user, "gmail")["labels_granted"] = true;
    else
      connect(_of(user, id), id);
    return html("Готово", "<p>Доступ выдан. Можно вернуться в Velmora.</p>");
  });
  auth.protectedRoute("POST", "/v1/apple-calendar/connect", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    const FakeJson body = FakeJson::parse(req.body, nullptr, false);
    if (!body.is_object()) return jsonReply(422, {{"detail", "invalid_body"}});
    const std::string password = text(body, "password");
    // An app password reads as four groups of four letters.
    if (password.size() != 19 || password[4] != '-' || password[9] != '-' || password[14] != '-')
      return jsonReply(422, {{"detail", "password: Apple не принял пароль приложения"}});
    FakeJson& r = _of(user, "apple_calendar");
    connect(r, "apple_calendar");
    r["apple_id"] = text(body, "apple_id");
    r["account"] = text(body, "apple_id");
    return jsonReply(200, {{"ok", true}, {"calendars", r.value("calendars", FakeJson::array())}});
  });
  auth.protectedRoute("GET", "/v1/apple-calendar/calendars", [this](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    const FakeJson& r = _of(user, "apple_calendar");
    if (text(r, "status") != "connected" && text(r, "status") != "off")
      return jsonReply(409, {{"detail", "not_connected"}});
    return jsonReply(200, {{"calendars", r.value("calendars", FakeJson::array())}});
  });
}

FakeJson& FakeIntegrations::_of(const std::string& user, const std::string& id) {
  FakeJson& r = _records[{user, id}];
  if (r.is_object()) return r;
  r = FakeJson::object();
  for (const FakeJson& category : _categories)
    for (const FakeJson& item : category.value("items", FakeJson::array()))
      if (text(item, "id") == id) r["status"] = item.value("status", "not_connected");
  if (!r.contains("status")) r["status"] = "not_connected";
  return r;
}

void FakeIntegrations::setCatalogue(FakeJson categories) {
  std::lock_guard lock(_mu);
  _categories = std::move(categories);
}

void FakeIntegrations::setRecord(const std::string& user, const std::string& id, FakeJson record) {
  std::lock_guard lock(_mu);
  _records[{user, id}] = std::move(record);
}

FakeJson FakeIntegrations::record(const std::string& user, const std::string& id) const {
  std::lock_guard lock(_mu);
  auto it = _records.find({user, id});
  return it == _records.end() ? FakeJson() : it->second;
}

void FakeIntegrations::setEvents(const std::string& id, FakeJson events) {
  std::lock_guard lock(_mu);
  _events[id] = std::move(events);
}

void FakeIntegrations::setKeyCheck(std::function<bool(const std::string&, const std::string&)> check) {
  std::lock_guard lock(_mu);
  _hasKey = std::move(check);
}

void FakeIntegrations::failWrites(int status) {
  std::lock_guard lock(_mu);
  _fail = status;
}

void seedDemoIntegrations(FakeIntegrations& s) {
  auto item = [](const char* id, const char* title, const char* subtitle, const char* icon, const char* status) {
    return FakeJson{{"id", id}, {"title", title}, {"subtitle", subtitle}, {"icon", icon}, {"status", status}};
  };
  s.setCatalogue(FakeJson::array({
      {{"title", "Почта и календари"},
       {"items", FakeJson::array({
                     item("gmail", "Gmail", "Читать письма, писать черновики", "building-2", "not_connected"),
                     item("calendar", "Google Календарь", "События и встречи", "calendar", "reauth"),
                     item("apple_calendar", "Календарь iCloud", "Через Apple ID и пароль приложения", "calendar",
                          "not_connected"),
                     item("outlook", "Outlook", "Почта Microsoft 365", "mail", "unconfigured"),
                 })}},
      {{"title", "Документы и заметки"},
       {"items", FakeJson::array({
                     item("docs", "Google Документы", "Файлы, которые вы выберете", "file-text", "connected"),
                     item("notion", "Notion", "Страницы и базы", "notebook", "off"),
                     item("dropbox", "Dropbox", "Файлы в облаке", "cloud", "soon"),
                 })}},
      {{"title", "Связь"},
       {"items", FakeJson::array({
                     item("telegram", "Telegram", "Напоминания и ответы в боте", "send", "waiting"),
                     item("phone", "Телефон", "Звонки через SIP", "phone", "not_connected"),
                 })}},
      {{"title", "Браузер и код"},
       {"items", FakeJson::array({
                     item("tinyfish", "Облачный браузер", "Сайты без вашего компьютера", "globe", "needs_key"),
                     item("github", "GitHub", "Статусы PR и запусков", "github", "connected"),
                     item("gitlab", "GitLab", "MR и конвейеры", "git-compare", "not_connected"),
                 })}},
  }));
  s.setRecord("anna", "calendar",
              {{"status", "reauth"},
               {"account", "anna@example.ru"},
               {"permissions", {{"read", "always"}}},
               {"features", FakeJson::array({{{"text", "Смотреть события"}, {"granted", true}},
                                             {{"text", "Создавать события"}, {"granted", false}}})}});
  s.setRecord("anna", "notion",
              {{"status", "off"},
               {"account", "Анна Смирнова"},
               {"permissions", {{"read", "ask"}}},
               {"write_note", "Новые страницы — с вашим подтверждением"}});
  s.setRecord("anna", "gmail",
              {{"status", "not_connected"},
               {"daily_limit", 20},
               {"sent_today", 3},
               {"drafts", false},
               {"drafts_granted", false},
               {"labels", false},
               {"labels_granted", false},
               {"mail_filter", "all"},
               {"features", FakeJson::array({{{"text", "Читать письма и вложения"}, {"granted", true}},
                                             {{"text", "Писать черновики"}, {"granted", false}},
                                             {{"text", "Отправлять письма после вашего ОК"}, {"granted", true}}})}});
  s.setRecord("anna", "apple_calendar",
              {{"status", "not_connected"},
               {"calendars", FakeJson::array({{{"id", "home"}, {"name", "Дом"}},
                                              {{"id", "work"}, {"name", "Работа"}},
                                              {{"id", "family"}, {"name", "Семья"}}})}});
  FakeJson mail = FakeJson::array();
  const char* tools[] = {"gmail.search", "gmail.read", "gmail.draft", "gmail.send"};
  for (int i = 0; i < 30; ++i) {
    const int day = 28 - i / 3, hour = 9 + i % 9;
    char at[32];
    std::snprintf(at, sizeof at, "2026-12-%02dT%02d:%02d:00Z", std::max(day, 1), hour, (i * 7) % 60);
    FakeJson e{{"tool", tools[i % 4]}, {"at", at}, {"ok", i % 7 != 3}};
    if (i % 7 == 3) e["error_code"] = i % 2 ? "rate_limited" : "needs_confirm";
    mail.push_back(std::move(e));
  }
  s.setEvents("gmail", std::move(mail));
  s.setEvents("calendar", FakeJson::array({{{"tool", "calendar.list"}, {"at", "2026-12-20T08:15:00Z"}, {"ok", true}},
                                           {{"tool", "calendar.create"}, {"at", "2026-12-19T17:40:00Z"}, {"ok", false}}}));
}

}  // namespace vtest
