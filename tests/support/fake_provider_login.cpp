#include "fake_provider_login.h"

#include "fake_reply.h"

namespace vtest {

namespace {

bool secondAccount(const std::string& p) { return p == "claude2" || p == "gemini2"; }

Reply page(const std::string& title, const std::string& body) {
  Reply r;
  r.status = 200;
  r.contentType = "text/html; charset=utf-8";
  r.body = "<!doctype html><meta charset=utf-8><title>" + title +
           "</title><body style=\"font-family:sans-serif;max-width:36em;margin:3em auto\">" + body + "</body>";
  return r;
}

}  // namespace

FakeProviderLogin::FakeProviderLogin(FakeServer& server, FakeAuth& auth) : _base(server.baseUrl()) {
  const auto provider = [](const RecordedRequest& r) { return pathSegment(r, 3); };
  // The answer of a route, telling of sign-ins that completed once the lock is let go.
  const auto told = [this](J answer, int status = 200) {
    std::vector<std::string> tell;
    {
      std::lock_guard lock(_mu);
      tell.swap(_toTell);
    }
    for (const auto& p : tell)
      if (onDone) onDone(p);
    return jsonReply(status, answer);
  };
  // The current paths, closed when the server turned them off or (for Gemini) lacks them.
  const auto closed = [this](const std::string& p) -> std::optional<Reply> {
    std::lock_guard lock(_mu);
    if (_loginOff) return jsonReply(404, {{"detail", "login_off"}});
    if (_legacyGemini && p == "gemini") return jsonReply(404, {{"detail", "Not Found"}});
    return std::nullopt;
  };
  serve(auth, "GET /v1/admin/login/*", [=, this](const RecordedRequest& r) {
    if (auto c = closed(provider(r))) return *c;
    return told(status(provider(r)));
  });
  serve(auth, "POST /v1/admin/login/*", [=, this](const RecordedRequest& r) {
    if (auto c = closed(provider(r))) return *c;
    int httpStatus = 200;
    J answer = start(provider(r), J::parse(r.body, nullptr, false), httpStatus);
    return told(answer, httpStatus);
  });
  serve(auth, "POST /v1/admin/login/*/code", [=, this](const RecordedRequest& r) {
    if (auto c = closed(provider(r))) return *c;
    return told(code(provider(r), J::parse(r.body, nullptr, false)));
  });
  serve(auth, "DELETE /v1/admin/login/*", [=, this](const RecordedRequest& r) {
    if (auto c = closed(provider(r))) return *c;
    std::lock_guard lock(_mu);
    ++_cancels[provider(r)];
    _sessions.erase(provider(r));
    return jsonReply(200, {{"state", "idle"}});
  });
  serve(auth, "POST /v1/admin/login/*/challenge", [=, this](const RecordedRequest& r) {
    if (auto c = closed(provider(r))) return *c;
    std::lock_guard lock(_mu);
    ++_serial;
    return jsonReply(200, {{"id", "ch-" + std::to_string(_serial)},
                           {"message", "login:" + provider(r) + ":" + std::to_string(_serial)}});
  });

  // The older Gemini paths speak their own states.
  const auto legacy = [](J answer) {
    const std::string state = answer.value("state", "");
    if (state == "done") answer["state"] = "connected";
    if (state == "failed") answer["state"] = "error";
    if (state == "idle") answer.erase("state");
    return answer;
  };
  serve(auth, "GET /v1/admin/gemini", [=, this](const RecordedRequest&) { return told(legacy(status("gemini"))); });
  serve(auth, "POST /v1/admin/gemini/login", [=, this](const RecordedRequest& r) {
    int httpStatus = 200;
    J answer = start("gemini", J::parse(r.body, nullptr, false), httpStatus);
    return told(httpStatus == 200 ? legacy(answer) : answer, httpStatus);
  });
  serve(auth, "POST /v1/admin/gemini/code", [=, this](const RecordedRequest& r) {
    return told(legacy(code("gemini", J::parse(r.body, nullptr, false))));
  });

  server.route("GET", "/fake/login/*/consent", [](const RecordedRequest& r) {
    const std::string p = pathSegment(r, 2);
    return page("Вход", "<h2>Вход выполнен</h2><p>Скопируйте этот код и вставьте его в приложение:</p>"
                        "<p><code style=\"font-size:1.4em\">" + codeOf(p) + "</code></p>");
  });
  server.route("GET", "/fake/login/*/device", [](const RecordedRequest&) {
    return page("Вход", "<h2>Подключение устройства</h2><p>Введите код из приложения — он уже принят. "
                        "Вернитесь в приложение.</p>");
  });
}

FakeProviderLogin::~FakeProviderLogin() { releaseAll(); }

void FakeProviderLogin::setFlow(const std::string& provider, Flow flow) {
  std::lock_guard lock(_mu);
  _flows[provider] = flow;
}

void FakeProviderLogin::setNode(const std::string& provider, J node) {
  std::lock_guard lock(_mu);
  _nodes[provider] = std::move(node);
}

void FakeProviderLogin::setLegacyGemini(bool on) {
  std::lock_guard lock(_mu);
  _legacyGemini = on;
}

void FakeProviderLogin::setLoginOff(bool on) {
  std::lock_guard lock(_mu);
  _loginOff = on;
}

void FakeProviderLogin::setApprovalRequired(bool on) {
  std::lock_guard lock(_mu);
  _approvalRequired = on;
}

std::string FakeProviderLogin::codeOf(const std::string& provider) {
  return "4/0Ab" + std::to_string(provider.size()) + "xK7-" + (provider.empty() ? std::string("p") : provider);
}

std::vector<std::string> FakeProviderLogin::done() const {
  std::lock_guard lock(_mu);
  return _done;
}

int FakeProviderLogin::cancels(const std::string& provider) const {
  std::lock_guard lock(_mu);
  auto it = _cancels.find(provider);
  return it == _cancels.end() ? 0 : it->second;
}

std::vector<FakeProviderLogin::J> FakeProviderLogin::startBodies() const {
  std::lock_guard lock(_mu);
  return _startBodies;
}

FakeProviderLogin::J FakeProviderLogin::answerOf(const std::string& provider, const Session& s) const {
  J out{{"state", s.state}};
  if (!s.url.empty() && (s.state == "waiting_code" || s.state == "waiting_device")) out["url"] = s.url;
  if (!s.userCode.empty() && s.state == "waiting_device") out["user_code"] = s.userCode;
  if (s.pending) out["pending"] = true;
  if (!s.error.empty()) out["error"] = s.error;
  out["connected"] = s.state == "done";
  if (secondAccount(provider)) {
    auto it = _nodes.find(provider);
    out["node"] = it != _nodes.end() ? it->second : J{{"reachable", true}, {"current", true}};
  }
  return out;
}

void FakeProviderLogin::finish(const std::string& provider, Session& s) {
  s.state = "done";
  s.pending = false;
  s.error.clear();
  _done.push_back(provider);
  _toTell.push_back(provider);
}

FakeProviderLogin::J FakeProviderLogin::status(const std::string& provider) {
  std::lock_guard lock(_mu);
  Session& s = _sessions[provider];
  const Flow flow = _flows.count(provider) ? _flows[provider] : Flow{};
  if (s.state == "waiting_device" && ++s.polls >= flow.pendingPolls) finish(provider, s);
  else if (s.state == "waiting_code" && s.pending && ++s.polls >= flow.checkPolls) finish(provider, s);
  J out = answerOf(provider, s);
  // A finished sign-in is told once; the next status reads idle and connected.
  if (s.state == "done") {
    _sessions.erase(provider);
    out["connected"] = true;
  }
  return out;
}

FakeProviderLogin::J FakeProviderLogin::start(const std::string& provider, const J& body, int& httpStatus) {
  std::lock_guard lock(_mu);
  _startBodies.push_back(body);
  if (!body.is_object()) {
    httpStatus = 400;
    return {{"detail", "bad_request"}};
  }
  if (_approvalRequired && !body.contains("approval")) {
    httpStatus = 403;
    return {{"detail", "approval_required"}};
  }
  const Flow flow = _flows.count(provider) ? _flows[provider] : Flow{};
  Session s;
  ++_serial;
  if (flow.device) {
    static const char* kLetters = "BCDFGHJKLMNPQRSTVWXZ";
    std::string code;
    for (int i = 0, n = _serial * 7919; i < 8; ++i, n = n * 31 + 7) code += kLetters[unsigned(n) % 20];
    s.state = "waiting_device";
    s.userCode = code.substr(0, 4) + "-" + code.substr(4);
    s.url = _base + "/fake/login/" + provider + "/device";
  } else {
    s.state = "waiting_code";
    s.url = _base + "/fake/login/" + provider + "/consent?session=" + std::to_string(_serial);
  }
  _sessions[provider] = s;
  return answerOf(provider, s);
}

FakeProviderLogin::J FakeProviderLogin::code(const std::string& provider, const J& body) {
  std::lock_guard lock(_mu);
  Session& s = _sessions[provider];
  if (s.state != "waiting_code") return answerOf(provider, s);
  const std::string typed = body.is_object() && body["code"].is_string() ? body["code"].get<std::string>() : "";
  // The whole address of the consent page holds the code too.
  if (typed == codeOf(provider) || (typed.find(codeOf(provider)) != std::string::npos && typed.size() < 4096)) {
    s.pending = true;
    s.polls = 0;
    s.error.clear();
    return answerOf(provider, s);
  }
  if (++s.wrongCodes < 2) {
    s.error = "bad_code";
    J out = answerOf(provider, s);
    s.error.clear();
    return out;
  }
  s = Session{};
  s.state = "failed";
  s.error = "bad_code";
  J out = answerOf(provider, s);
  _sessions.erase(provider);
  return out;
}

void seedDemoProviderLogin(FakeProviderLogin& login) {
  login.setFlow("kimi", {true, 3, 1});
  login.setNode("gemini2", {{"reachable", true}, {"current", true}, {"agy", "antigravity 1.9.3"}});
  login.setNode("claude2", {{"reachable", true}, {"current", true}, {"claude", " claude-code 2.0.14 "}});
}

}  // namespace vtest
