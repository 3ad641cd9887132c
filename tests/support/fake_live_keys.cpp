#include "fake_live_keys.h"

#include "fake_reply.h"

namespace vtest {

namespace {

std::string hintOf(const std::string& key) { return key.size() <= 4 ? "…" : "…" + key.substr(key.size() - 4); }

}  // namespace

FakeLiveKeys::FakeLiveKeys(FakeServer& server, FakeAuth& auth) : _base(server.baseUrl()) {
  // Every route first answers what a test set for it.
  const auto serveRoute = [this, &auth](const std::string& route, std::function<Reply(const RecordedRequest&)> handle) {
    serve(auth, route, [this, route, handle = std::move(handle)](const RecordedRequest& r) {
      {
        std::lock_guard lock(_mu);
        if (auto it = _answers.find(route); it != _answers.end()) return jsonReply(200, it->second);
      }
      return handle(r);
    });
  };
  const auto keyRoutes = [this, &serveRoute](const std::string& path, Key FakeLiveKeys::*key, const char* prefix) {
    serveRoute("GET " + path, [this, key](const RecordedRequest&) {
      std::lock_guard lock(_mu);
      return jsonReply(200, key == &FakeLiveKeys::_gemini ? geminiState() : xaiState());
    });
    serveRoute("PUT " + path, [this, key, prefix](const RecordedRequest& r) {
      const J body = J::parse(r.body, nullptr, false);
      std::lock_guard lock(_mu);
      _bodies.push_back(body);
      const std::string typed = body.is_object() && body["key"].is_string() ? body["key"].get<std::string>() : "";
      if (typed.size() < 12 || typed.rfind(prefix, 0) != 0 || typed.size() > 512)
        return jsonReply(422, {{"detail", "invalid_key"}});
      (this->*key).hint = hintOf(typed);
      return jsonReply(200, key == &FakeLiveKeys::_gemini ? geminiState() : xaiState());
    });
    serveRoute("DELETE " + path, [this, key](const RecordedRequest&) {
      std::lock_guard lock(_mu);
      (this->*key).hint.clear();
      return jsonReply(200, key == &FakeLiveKeys::_gemini ? geminiState() : xaiState());
    });
  };
  keyRoutes("/v1/integrations/gemini-key", &FakeLiveKeys::_gemini, "AIza");
  keyRoutes("/v1/integrations/xai", &FakeLiveKeys::_xai, "xai-");

  serveRoute("POST /v1/integrations/xai/subscription", [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    _started = true;
    _polls = 0;
    ++_serial;
    const std::string code = "WDJB-MJH" + std::string(1, char('T' + _serial % 6));
    const std::string page = _base + "/fake/xai/device";
    J out{{"device_code", "dc-" + std::to_string(_serial)},
          {"user_code", code},
          {"verification_uri", page},
          {"verification_uri_complete", page + "?user_code=" + code},
          {"expires_in", 900}};
    if (!_interval.is_null()) out["interval"] = _interval;
    return jsonReply(200, out);
  });
  serveRoute("GET /v1/integrations/xai/subscription", [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    if (!_started) return jsonReply(200, {{"state", "idle"}});
    ++_polls;
    if (_polls <= _pendingPolls) {
      // The second pending poll asks the client to slow down, as the grant's server may.
      const bool slow = _polls == 2 && _interval.is_number();
      J out{{"state", "pending"}, {"error", slow ? "slow_down" : "authorization_pending"}};
      if (slow)
        out["interval"] = _interval.get<double>() + 5;
      else if (!_interval.is_null())
        out["interval"] = _interval;
      return jsonReply(200, out);
    }
    _started = false;
    if (_outcome == "expired") return jsonReply(200, {{"state", "expired"}, {"error", "expired_token"}});
    if (_outcome == "declined") return jsonReply(200, {{"state", "declined"}, {"error", "access_denied"}});
    _subscribed = true;
    _subHint = "SuperGrok · anna@example.com";
    return jsonReply(200, {{"state", "connected"}, {"status", xaiState()}});
  });
  serveRoute("DELETE /v1/integrations/xai/subscription", [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    _subscribed = false;
    _subHint.clear();
    return jsonReply(200, xaiState());
  });
  server.route("GET", "/fake/xai/device", [](const RecordedRequest&) {
    Reply r;
    r.status = 200;
    r.contentType = "text/html; charset=utf-8";
    r.body = "<!doctype html><meta charset=utf-8><title>xAI</title><p>Вход подтверждён. Вернитесь в приложение.</p>";
    return r;
  });
}

FakeLiveKeys::~FakeLiveKeys() { releaseAll(); }

void FakeLiveKeys::setOutcome(std::string outcome, int pendingPolls, J interval) {
  std::lock_guard lock(_mu);
  _outcome = std::move(outcome);
  _pendingPolls = pendingPolls;
  _interval = std::move(interval);
}

void FakeLiveKeys::answerWith(const std::string& route, J body) {
  std::lock_guard lock(_mu);
  if (body.is_null())
    _answers.erase(route);
  else
    _answers[route] = std::move(body);
}

void FakeLiveKeys::setServerKey(const std::string& provider, bool on) {
  std::lock_guard lock(_mu);
  (provider == "xai" ? _xai : _gemini).serverKey = on;
}

FakeLiveKeys::J FakeLiveKeys::geminiState() const {
  J out{{"available", true}, {"connected", !_gemini.hint.empty()}, {"server_key", _gemini.serverKey}};
  if (!_gemini.hint.empty()) out["key_hint"] = _gemini.hint;
  return out;
}

FakeLiveKeys::J FakeLiveKeys::xaiState() const {
  J out{{"available", true}, {"connected", !_xai.hint.empty()}, {"server_key", _xai.serverKey}};
  if (!_xai.hint.empty()) out["key_hint"] = _xai.hint;
  J sub{{"connected", _subscribed}};
  if (!_subHint.empty()) sub["hint"] = _subHint;
  out["subscription"] = sub;
  return out;
}

FakeLiveKeys::J FakeLiveKeys::connected() const {
  std::lock_guard lock(_mu);
  const bool gemini = !_gemini.hint.empty() || _gemini.serverKey;
  const bool xai = !_xai.hint.empty() || _xai.serverKey || _subscribed;
  J g{{"ready", gemini}};
  if (gemini) g["mode"] = _gemini.hint.empty() ? "server" : "key";
  J x{{"ready", xai}};
  if (xai) x["mode"] = _subscribed ? "subscription" : _xai.hint.empty() ? "server" : "key";
  return {{"gemini_key", g}, {"xai", x}};
}

FakeLiveKeys::J FakeLiveKeys::providers() const {
  const J c = connected();
  return J::array({{{"id", "gemini"}, {"label", "Google Gemini 4 Live"}, {"model", "gemini-4-live"},
                    {"ready", c["gemini_key"]["ready"]}, {"source", c["gemini_key"].value("mode", "")}},
                   {{"id", "openai"}, {"label", "ChatGPT Realtime"}, {"model", "gpt-realtime"}, {"ready", true},
                    {"source", "server"}},
                   {{"id", "xai"}, {"label", "Grok Voice 3.0"}, {"model", "grok-voice-3"},
                    {"ready", c["xai"]["ready"]}, {"source", c["xai"].value("mode", "")}}});
}

std::vector<FakeLiveKeys::J> FakeLiveKeys::bodies() const {
  std::lock_guard lock(_mu);
  return _bodies;
}

int FakeLiveKeys::polls() const {
  std::lock_guard lock(_mu);
  return _polls;
}

}  // namespace vtest
