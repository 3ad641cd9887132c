#include "fake_media_accounts.h"

#include <cmath>

#include "fake_reply.h"

namespace vtest {

namespace {

FakeJson disconnected() { return {{"connected", false}, {"key_hint", nullptr}, {"usd_per_minute", nullptr}}; }

bool musicModel(const FakeJson& mode, const FakeJson& model) {
  const std::string id = mode.value("id", "");
  return (id == "audio.song" || id == "audio.instrumental") && model.value("gateway", "") == "elevenlabs";
}

}  // namespace

FakeMediaAccounts::FakeMediaAccounts(FakeAuth& auth, FakeMedia& media) : _media(media), _music(disconnected()) {
  serve(auth, kPrivacy, [this](const RecordedRequest& req) {
    FakeJson body = FakeJson::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("opt_out") || !body["opt_out"].is_boolean())
      return jsonReply(422, {{"detail", "bad_body"}});
    const bool on = body["opt_out"].get<bool>();
    {
      std::lock_guard lock(_mu);
      _bodies[kPrivacy].push_back(body);
    }
    _media.editCatalogue([on](FakeJson& catalogue) {
      if (!catalogue["subscriptions"].is_array()) return;
      for (FakeJson& s : catalogue["subscriptions"])
        if (s.is_object() && s.value("id", "") == "grok") s["privacy"]["zdr_active"] = on;
    });
    return jsonReply(200, {{"ok", true}, {"zdr_active", on}});
  });
  serve(auth, kMusic, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    ++_requests[kMusic];
    return jsonReply(200, _music);
  });
  serve(auth, kSaveMusic, [this](const RecordedRequest& req) { return saveMusic(req); });
  serve(auth, kDropMusic, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    ++_requests[kDropMusic];
    _music = disconnected();
    _key.clear();
    follow(false);
    return jsonReply(200, {{"ok", true}});
  });
}

FakeMediaAccounts::~FakeMediaAccounts() { releaseAll(); }

Reply FakeMediaAccounts::saveMusic(const RecordedRequest& req) {
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (!body.is_object()) return jsonReply(422, {{"detail", "bad_body"}});
  std::lock_guard lock(_mu);
  _bodies[kSaveMusic].push_back(body);
  const FakeJson price = body.value("usd_per_minute", FakeJson());
  if (!price.is_number() || !std::isfinite(price.get<double>()) || price.get<double>() <= 0 ||
      price.get<double>() > 1000)
    return jsonReply(422, {{"detail", "bad_usd_per_minute"}});
  const FakeJson key = body.value("key", FakeJson());
  if (!key.is_null()) {
    if (!key.is_string()) return jsonReply(422, {{"detail", "bad_body"}});
    const std::string k = key.get<std::string>();
    if (k.rfind("sk_", 0) != 0 || k.size() < 12) return jsonReply(400, {{"detail", "music_bad_key"}});
    _key = k;
  } else if (_key.empty()) {
    return jsonReply(400, {{"detail", "music_bad_key"}});
  }
  _music = {{"connected", true}, {"key_hint", "…" + _key.substr(_key.size() - 4)}, {"usd_per_minute", price}};
  follow(true);
  return jsonReply(200, _music);
}

void FakeMediaAccounts::follow(bool connected) {
  _media.editCatalogue([connected](FakeJson& catalogue) {
    if (!catalogue["modes"].is_array()) return;
    for (FakeJson& mode : catalogue["modes"]) {
      if (!mode.is_object() || !mode["models"].is_array()) continue;
      for (FakeJson& model : mode["models"]) {
        if (!model.is_object() || !musicModel(mode, model)) continue;
        model["ready"] = connected;
        if (connected)
          model.erase("why");
        else
          model["why"] = "Подключите Eleven Music: Настройки → Фото и видео";
      }
    }
  });
}

FakeJson FakeMediaAccounts::music() const {
  std::lock_guard lock(_mu);
  return _music;
}

void FakeMediaAccounts::setMusic(FakeJson record) {
  std::lock_guard lock(_mu);
  _music = std::move(record);
  const bool on = _music.is_object() && _music.value("connected", FakeJson()) == true;
  if (on && _key.empty()) _key = "sk_demo_key_7f3a";
  if (!on) _key.clear();
  follow(on);
}

void FakeMediaAccounts::seedDemo() {
  setMusic({{"connected", true}, {"key_hint", "…7f3a"}, {"usd_per_minute", 0.8}});
}

std::vector<FakeJson> FakeMediaAccounts::bodies(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _bodies.find(route);
  return it == _bodies.end() ? std::vector<FakeJson>{} : it->second;
}

int FakeMediaAccounts::requests(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _requests.find(route);
  return it == _requests.end() ? 0 : it->second;
}

}  // namespace vtest
