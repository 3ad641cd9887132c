#include "fake_machines_admin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "fake_auth.h"
#include "fake_releases.h"

namespace vtest {

namespace {

Reply jsonReply(const FakeJson& body, int status = 200) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply rawReply(const std::pair<std::string, int>& body) {
  Reply r;
  r.status = body.second;
  r.body = body.first;
  return r;
}

std::string percentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const std::string hex = s.substr(i + 1, 2);
      char* end = nullptr;
      const long v = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out.push_back(char(v));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string randomHex(std::size_t bytes) {
  std::random_device rd;
  std::string out;
  char buf[3];
  for (std::size_t i = 0; i < bytes; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", unsigned(rd() & 0xff));
    out += buf;
  }
  return out;
}

// "/v1/devices/<id>/<rest>": the id and the rest.
std::pair<std::string, std::string> deviceOf(const std::string& path) {
  const std::string prefix = "/v1/devices/";
  const std::string tail = path.substr(prefix.size());
  const auto slash = tail.find('/');
  if (slash == std::string::npos) return {percentDecoded(tail), ""};
  return {percentDecoded(tail.substr(0, slash)), tail.substr(slash + 1)};
}

}  // namespace

FakeJson demoGrantCatalog() {
  return FakeJson::array({
      {{"name", "files"}, {"title", "Файлы"}, {"detail", "Чтение и правка файлов в общих папках"},
       {"how", "auto"}, {"platforms", {"macos", "windows", "linux"}}},
      {{"name", "screen"}, {"title", "Экран"}, {"detail", "Снимки экрана для агента"},
       {"how", "settings"}, {"platforms", {"macos", "linux"}}},
      {{"name", "accessibility"}, {"title", "Управление компьютером"},
       {"detail", "Нажатия и ввод от имени пользователя"}, {"how", "prompt"},
       {"platforms", {"macos", "linux"}}},
      {{"name", "admin"}, {"title", "Права администратора"}, {"detail", ""}, {"how", "password"},
       {"platforms", {"macos", "linux"}}},
      {{"name", "uac"}, {"title", "Запуск от администратора"}, {"how", "uac"},
       {"platforms", {"windows"}}},
  });
}

FakeMachinesAdmin::FakeMachinesAdmin(FakeServer& server, FakeAuth& auth, FakeChats& chats)
    : _chats(chats) {
  (void)server;
  auth.protectedRoute("GET", "/v1/machine-agent/grants",
                      [this](const RecordedRequest& req, const std::string&) {
                        std::lock_guard lock(_mu);
                        const std::string q = req.query;
                        _catalogAsked.push_back(q.rfind("platform=", 0) == 0 ? q.substr(9) : "");
                        if (_catalogBody) return rawReply(*_catalogBody);
                        const std::string platform = _catalogAsked.back();
                        if (!_byPlatform || platform.empty()) return jsonReply({{"grants", _catalog}});
                        FakeJson mine = FakeJson::array();
                        for (const auto& g : _catalog) {
                          const FakeJson on = g.is_object() ? g.value("platforms", FakeJson::array()) : FakeJson();
                          if (on.is_array() && std::find(on.begin(), on.end(), platform) != on.end()) mine.push_back(g);
                        }
                        return jsonReply({{"grants", mine}});
                      });
  auth.protectedRoute("GET", "/v1/machine-agent/manifest",
                      [this](const RecordedRequest&, const std::string&) {
                        std::lock_guard lock(_mu);
                        if (_manifestBody) return rawReply(*_manifestBody);
                        if (_manifest.is_null()) return jsonReply({{"detail", "not_found"}}, 404);
                        return jsonReply(_manifest);
                      });
  auth.protectedRoute("GET", "/v1/machine-agent/files/*",
                      [this](const RecordedRequest& req, const std::string&) {
                        std::lock_guard lock(_mu);
                        const std::string name =
                            percentDecoded(req.path.substr(std::string("/v1/machine-agent/files/").size()));
                        auto it = _files.find(name);
                        if (it == _files.end()) return jsonReply({{"detail", "not_found"}}, 404);
                        Reply r;
                        r.contentType = "application/octet-stream";
                        r.body = _tampered ? *_tampered : it->second;
                        r.ranged = true;
                        return r;
                      });
  auth.protectedRoute("POST", "/v1/machines/local", [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    const FakeJson body = FakeJson::parse(req.body, nullptr, false);
    _registrations.push_back(body);
    std::string id = body.is_object() && body.contains("device") && body["device"].is_string()
                         ? body["device"].get<std::string>()
                         : "m-local-" + std::to_string(_nextId++);
    FakeJson* row = nullptr;
    for (auto& m : _machines)
      if (m.value("id", "") == id) row = &m;
    const bool fresh = !row;
    if (fresh) {
      _machines.push_back({{"id", id}});
      row = &_machines.back();
    }
    (*row)["name"] = body.value("name", "машина");
    (*row)["platform"] = body.value("platform", "linux");
    (*row)["grants"] = body.value("grants", FakeJson::array());
    // A new machine is online once its agent links (without a device link to
    // link to: at once); one registered again keeps its state.
    if (fresh || _agentServer.empty()) (*row)["status"] = _agentServer.empty() ? "online" : "offline";
    publish();
    const std::string token = "kv_local_" + id + "_" + randomHex(8);
    if (onRegistered) onRegistered(id, token);
    return jsonReply({{"token", token},
                      {"server", _agentServer.empty() ? "wss://127.0.0.1/agent" : _agentServer},
                      {"device", id}});
  });
  auto device = [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    const auto [id, rest] = deviceOf(req.path);
    const FakeJson body = FakeJson::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    _actions.emplace_back(req.path, body);
    if (_failNext) {
      const int status = *std::exchange(_failNext, std::nullopt);
      return jsonReply({{"detail", "server_error"}}, status);
    }
    FakeJson* row = nullptr;
    for (auto& m : _machines)
      if (m.value("id", "") == id) row = &m;
    if (rest == "grants" && req.method == "PUT") {
      if (row && body.is_object()) (*row)["grants"] = body.value("grants", FakeJson::array());
      publish();
      if (row && body.is_object() && onGrants) {
        std::vector<std::string> names;
        for (const auto& g : body.value("grants", FakeJson::array()))
          if (g.is_string()) names.push_back(g.get<std::string>());
        const auto ask = body.find("ask");
        onGrants(id, names, ask != body.end() && ask->is_boolean() && ask->get<bool>());
      }
      return jsonReply({{"delivered", _delivered}});
    }
    if (rest == "wizard" && req.method == "POST") {
      if (!_delivered) return jsonReply({{"delivered", false}});
      if (body.is_object() && onWizard) {
        std::vector<std::string> names;
        const auto list = body.find("names");
        if (list != body.end() && list->is_array())
          for (const auto& n : *list)
            if (n.is_string()) names.push_back(n.get<std::string>());
        onWizard(id, body.value("action", std::string()), names);
      }
      return jsonReply({{"delivered", true}, {"via", "ws"}});
    }
    if (rest == "agent/update" && req.method == "POST") return jsonReply({{"started", true}});
    return jsonReply({{"detail", "not_found"}}, 404);
  };
  auth.protectedRoute("PUT", "/v1/devices/*/grants", device);
  auto own = [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    const auto [id, rest] = deviceOf(req.path);
    const FakeJson body = FakeJson::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    _actions.emplace_back(req.method + " " + req.path, body);
    if (_failNext) {
      const int status = *std::exchange(_failNext, std::nullopt);
      return jsonReply({{"detail", "server_error"}}, status);
    }
    for (auto it = _machines.begin(); it != _machines.end(); ++it) {
      if (it->value("id", "") != id) continue;
      if (req.method == "DELETE") {
        _machines.erase(it);
        if (onDeleted) onDeleted(id);
      } else if (body.is_object()) {
        for (auto& [k, v] : body.items()) (*it)[k] = v;
      }
      publish();
      return jsonReply({{"ok", true}});
    }
    return jsonReply({{"detail", "not_found"}}, 404);
  };
  auth.protectedRoute("PATCH", "/v1/devices/*", own);
  auto chatOf = [](const std::string& path) {
    const std::string prefix = "/v1/threads/";
    const std::string tail = path.substr(prefix.size());
    return percentDecoded(tail.substr(0, tail.find('/')));
  };
  // Under the lock: the chat's document, made from the default on first use.
  auto docOf = [this](const std::string& chat) -> FakeJson* {
    auto it = _permissions.find(chat);
    if (it == _permissions.end()) {
      if (_defaultPermissions.is_null()) return nullptr;
      it = _permissions.emplace(chat, _defaultPermissions).first;
    }
    return &it->second;
  };
  auth.protectedRoute("GET", "/v1/threads/*/permissions", [this, chatOf, docOf](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    FakeJson* doc = docOf(chatOf(req.path));
    return doc ? jsonReply(*doc) : jsonReply({{"detail", "not_found"}}, 404);
  });
  auth.protectedRoute("PUT", "/v1/threads/*/permissions", [this, chatOf, docOf](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    FakeJson* doc = docOf(chatOf(req.path));
    if (!doc) return jsonReply({{"detail", "not_found"}}, 404);
    const FakeJson body = FakeJson::parse(req.body, nullptr, false);
    _actions.emplace_back("PUT " + req.path, body);
    if (!body.is_object() || body.value("expected_revision", -1LL) != (*doc)["revision"].get<long long>() ||
        body.value("expected_workspace", "") != (*doc)["workspace"])
      return jsonReply({{"detail", "conflict"}}, 409);
    (*doc)["revision"] = (*doc)["revision"].get<long long>() + 1;
    (*doc)["active"] = true;
    (*doc)["mode"] = body.value("mode", FakeJson());
    (*doc)["expires_at"] = body.value("expires_at", FakeJson());
    if (doc->contains("device_roots") && (*doc)["device_roots"].is_array()) {
      for (auto& root : (*doc)["device_roots"]) {
        bool picked = false;
        for (const auto& r : body.value("device_roots", FakeJson::array()))
          picked = picked || (r.value("root_id", "") == root.value("root_id", "") &&
                              r.value("device_id", "") == root.value("device_id", ""));
        root["selected"] = picked;
      }
    }
    if (doc->contains("vault_items") && (*doc)["vault_items"].is_array()) {
      const FakeJson ids = body.value("vault_items", FakeJson::array());
      for (auto& item : (*doc)["vault_items"])
        item["selected"] = std::find(ids.begin(), ids.end(), item["id"]) != ids.end();
    }
    for (const char* key : {"include_other_chats", "include_google", "include_apple", "include_schedules"})
      if (doc->contains(key) && body.contains(key)) (*doc)[key] = body[key];
    return jsonReply(*doc);
  });
  auth.protectedRoute("POST", "/v1/threads/*/permissions/revoke", [this, chatOf, docOf](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    FakeJson* doc = docOf(chatOf(req.path));
    if (!doc) return jsonReply({{"detail", "not_found"}}, 404);
    const FakeJson body = FakeJson::parse(req.body, nullptr, false);
    _actions.emplace_back("POST " + req.path, body);
    if (!body.is_object() || body.value("expected_revision", -1LL) != (*doc)["revision"].get<long long>())
      return jsonReply({{"detail", "conflict"}}, 409);
    (*doc)["revision"] = (*doc)["revision"].get<long long>() + 1;
    (*doc)["active"] = false;
    (*doc)["mode"] = nullptr;
    return jsonReply(*doc);
  });
  auth.protectedRoute("DELETE", "/v1/devices/*", own);
  auth.protectedRoute("POST", "/v1/devices", [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    const FakeJson body = FakeJson::parse(req.body, nullptr, false);
    _actions.emplace_back("POST /v1/devices", body);
    if (_failNext) {
      const int status = *std::exchange(_failNext, std::nullopt);
      return jsonReply({{"detail", "server_error"}}, status);
    }
    const std::string id = "m-new-" + std::to_string(_nextId++);
    _machines.push_back({{"id", id}, {"name", body.value("name", "")}, {"platform", body.value("platform", "")},
                         {"status", "offline"}});
    publish();
    // One-time tokens have the machine-token form: "kv_" and at least 16 more.
    const std::string token = "kv_once_" + id + "_" + randomHex(8);
    if (onRegistered) onRegistered(id, token);
    return jsonReply({{"id", id}, {"token", token}});
  });
  auth.protectedRoute("POST", "/v1/devices/*/wizard", device);
  auth.protectedRoute("POST", "/v1/devices/*/agent/update", device);
}

void FakeMachinesAdmin::setStatus(const std::string& id, const std::string& status) {
  std::lock_guard lock(_mu);
  for (auto& m : _machines)
    if (m.value("id", "") == id) m["status"] = status;
  publish();
}

void FakeMachinesAdmin::linked(const std::string& id, const std::string& name) {
  std::lock_guard lock(_mu);
  FakeJson* row = nullptr;
  for (auto& m : _machines)
    if (m.value("id", "") == id) row = &m;
  if (!row) {
    _machines.push_back({{"id", id}, {"name", name.empty() ? id : name}, {"platform", "linux"}});
    row = &_machines.back();
  }
  (*row)["status"] = "online";
  (*row)["online"] = true;
  publish();
}

void FakeMachinesAdmin::reported(const std::string& id, const FakeJson& report) {
  if (!report.is_object()) return;
  std::lock_guard lock(_mu);
  FakeJson* row = nullptr;
  for (auto& m : _machines)
    if (m.value("id", "") == id) row = &m;
  if (!row) return;
  const bool status = report.value("type", "") == "status";
  FakeJson& info = (*row)["info"];
  if (!info.is_object()) info = FakeJson::object();
  // The hello's facts about the machine (system, version) stand beside the rest.
  if (!status) {
    for (const auto& [k, v] : report.items())
      if (k != "grants" && k != "permissions") info[k] = v;
    if (report.contains("version") && report["version"].is_string())
      (*row)["agent"] = {{"name", "velmora"}, {"version", report["version"]}};
  }
  // What is in force, as the agent says: no list means no grants record.
  if (report.contains("grants") && report["grants"].is_array())
    (*row)["grants"] = report["grants"];
  else
    row->erase("grants");
  if (report.contains("permissions") && report["permissions"].is_object()) info["permissions"] = report["permissions"];
  for (const char* key : {"grants_error", "grants_wanted"}) {
    if (report.contains(key))
      info[key] = report[key];
    else
      info.erase(key);
  }
  if (status) {
    if (report.contains("wizard") && report["wizard"].is_object())
      info["wizard"] = report["wizard"];
    else
      info.erase("wizard");
  }
  publish();
}

void FakeMachinesAdmin::publish() { _chats.setMachines({{"machines", _machines}, {"server", _server}}); }

void FakeMachinesAdmin::setPermissionDoc(const std::string& chat, FakeJson doc) {
  std::lock_guard lock(_mu);
  _permissions[chat] = std::move(doc);
}

void FakeMachinesAdmin::setDefaultPermissionDoc(FakeJson doc) {
  std::lock_guard lock(_mu);
  _defaultPermissions = std::move(doc);
}

FakeJson FakeMachinesAdmin::permissionDoc(const std::string& chat) const {
  std::lock_guard lock(_mu);
  auto it = _permissions.find(chat);
  return it == _permissions.end() ? FakeJson() : it->second;
}

FakeJson demoPermissionDoc() {
  return FakeJson::parse(R"({
    "scope": "workspace-v1", "revision": 0, "workspace": "ws-anna-1", "supported": true, "active": false,
    "mode": null, "expires_at": null, "executor": null,
    "device_roots": [
      {"device_id": "m-laptop", "root_id": "r-work", "alias": "work", "selected": false,
       "name": "Ноутбук Анны", "display": "~/work"},
      {"device_id": "m-laptop", "root_id": "r-docs", "alias": "Документы", "selected": false,
       "name": "Ноутбук Анны", "display": "~/Документы"}
    ],
    "vault_items": [
      {"id": "v-prod", "name": "prod-server", "kind": "server", "selected": false, "key": "prod-key"},
      {"id": "v-key", "name": "prod-key", "kind": "ssh_key", "selected": false, "key": null}
    ],
    "include_other_chats": false, "include_schedules": false,
    "include_google": false, "google_connection": {"id": "5f2a9c0e1b3d4a6f8e7c1d20", "email": "anna@example.com"},
    "include_apple": false, "apple_connection": null
  })");
}

void FakeMachinesAdmin::setServer(FakeJson server) {
  std::lock_guard lock(_mu);
  _server = std::move(server);
  publish();
}

FakeJson demoServerCatalog() {
  return FakeJson::array({
      {{"name", "files"}, {"title", "Файлы"}, {"detail", "Чтение и правка файлов в общих папках"},
       {"how", "auto"}, {"platforms", {"macos", "windows", "linux"}}},
      {{"name", "terminal"}, {"title", "Терминал"}, {"detail", "Команды, задания и терминалы"},
       {"how", "auto"}, {"platforms", {"macos", "windows", "linux"}}},
      {{"name", "browser"}, {"title", "Браузер агента"}, {"detail", "Страницы в собственном браузере агента"},
       {"how", "auto"}, {"platforms", {"macos", "windows", "linux"}}},
      {{"name", "screen_recording"}, {"title", "Экран"}, {"detail", "Снимки экрана для агента"},
       {"how", "settings"}, {"platforms", {"macos", "linux"}}},
      {{"name", "accessibility"}, {"title", "Управление компьютером"},
       {"detail", "Нажатия и ввод от имени пользователя"}, {"how", "prompt"}, {"platforms", {"macos", "linux"}}},
      {{"name", "admin"}, {"title", "Права администратора"}, {"detail", "Установка с правами администратора"},
       {"how", "password"}, {"platforms", {"macos", "windows"}}},
  });
}

void FakeMachinesAdmin::setAgentServer(std::string wssUrl) {
  std::lock_guard lock(_mu);
  _agentServer = std::move(wssUrl);
}

void FakeMachinesAdmin::setCatalogByPlatform(bool on) {
  std::lock_guard lock(_mu);
  _byPlatform = on;
}

void seedDemoMachinesAdmin(FakeMachinesAdmin& admin) {
  // What the agents of each system can be granted, asked per platform.
  admin.setCatalog(demoServerCatalog());
  admin.setCatalogByPlatform(true);
  admin.setDefaultPermissionDoc(demoPermissionDoc());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  admin.setServer({{"id", "server"}, {"name", "Москва"}, {"status", "online"}, {"online", true}});
  admin.setMachines(FakeJson::array({
      {{"id", "m-laptop"},
       {"name", "Ноутбук Анны"},
       {"platform", "linux"},
       {"status", "online"},
       {"online", true},
       {"grants", {"files", "terminal"}},
       {"agent", {{"name", "velmora"}, {"version", "1.4.2"}, {"update", "1.5.0"}}},
       {"info",
        {{"os", "Linux"},
         {"os_version", "Debian GNU/Linux 12 (bookworm)"},
         {"arch", "amd64"},
         {"cpus", 8},
         {"memory_gb", 16},
         {"hostname", "anna-laptop"},
         {"user", "anna"},
         {"permissions", {{"files", "granted"}, {"terminal", {{"state", "not_determined"}}}}},
         {"wizard",
          {{"running", true}, {"step", "terminal"}, {"index", 1}, {"total", 2}, {"phase", "settings"},
           {"deadline", now + 600}, {"results", FakeJson::object()}}}}}},
      {{"id", "m-office"},
       {"name", "Рабочий компьютер"},
       {"platform", "windows"},
       {"status", "offline"},
       {"online", false},
       {"info",
        {{"os", "Windows"},
         {"os_version", "Windows 11 Pro"},
         {"arch", "AMD64"},
         {"cpus", 12},
         {"memory_gb", 32},
         {"hostname", "OFFICE-PC-17"}}}},
  }));
}

void FakeMachinesAdmin::setCatalogBody(std::string body, int status) {
  std::lock_guard lock(_mu);
  _catalogBody.emplace(std::move(body), status);
}

void FakeMachinesAdmin::setCatalog(FakeJson grants) {
  std::lock_guard lock(_mu);
  _catalogBody.reset();
  _catalog = std::move(grants);
}

std::vector<std::string> FakeMachinesAdmin::catalogAsked() const {
  std::lock_guard lock(_mu);
  return _catalogAsked;
}

void FakeMachinesAdmin::setMachines(FakeJson machines) {
  std::lock_guard lock(_mu);
  _machines = std::move(machines);
  publish();
}

FakeJson FakeMachinesAdmin::machines() const {
  std::lock_guard lock(_mu);
  return _machines;
}

void FakeMachinesAdmin::publishAgent(const std::string& fileName, std::string bytes,
                                     const std::string& version, std::optional<std::string> signature,
                                     std::optional<long long> size) {
  const std::string sha = sha256Hex(bytes);
  const long long n = size.value_or(static_cast<long long>(bytes.size()));
  std::string sig;
  if (signature) {
    sig = *signature;
  } else {
    const std::string text =
        "agent-release1\n" + version + "\n" + fileName + "\n" + sha + "\n" + std::to_string(n);
    sig = sharedReleaseKey().signBytes(text).toStdString();
  }
  std::lock_guard lock(_mu);
  _manifestBody.reset();
  _files[fileName] = std::move(bytes);
  if (_manifest.is_null()) _manifest = {{"version", version}, {"files", FakeJson::object()}};
  _manifest["version"] = version;
  _manifest["files"][fileName] = {{"sha256", sha}, {"size", n}, {"sig", sig}};
}

void FakeMachinesAdmin::setManifestBody(std::string body, int status) {
  std::lock_guard lock(_mu);
  _manifestBody.emplace(std::move(body), status);
}

void FakeMachinesAdmin::tamperFile(std::optional<std::string> bytes) {
  std::lock_guard lock(_mu);
  _tampered = std::move(bytes);
}

void FakeMachinesAdmin::setDelivered(bool delivered) {
  std::lock_guard lock(_mu);
  _delivered = delivered;
}

void FakeMachinesAdmin::failNextAction(int status) {
  std::lock_guard lock(_mu);
  _failNext = status;
}

std::vector<FakeJson> FakeMachinesAdmin::registrations() const {
  std::lock_guard lock(_mu);
  return _registrations;
}

std::vector<std::pair<std::string, FakeJson>> FakeMachinesAdmin::actions() const {
  std::lock_guard lock(_mu);
  return _actions;
}

}  // namespace vtest
