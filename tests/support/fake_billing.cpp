#include "fake_billing.h"

#include <algorithm>

#include <chrono>
#include <ctime>

#include "fake_reply.h"

namespace vtest {

namespace {

long long epochNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

FakeJson bodyJson(const RecordedRequest& req) {
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  return body.is_discarded() ? FakeJson::object() : body;
}

}  // namespace

FakeBilling::FakeBilling(FakeAuth& auth, FakeLimits& limits) : _limits(limits) {
  for (const char* route : {kRefresh, kPut, kReset, kShare}) {
    const std::string r = route;
    serve(auth, r, [this, r](const RecordedRequest& req) { return handle(r, req); });
  }
  _limits.answerWith(FakeLimits::kBilling, [this] { return billingBody(); });
}

FakeBilling::~FakeBilling() {
  _limits.answerWith(FakeLimits::kBilling, {});
  releaseAll();
}

void FakeBilling::setAnswer(FakeJson answer) {
  std::lock_guard lock(_mu);
  _answer = std::move(answer);
}

FakeJson FakeBilling::answer() const {
  std::lock_guard lock(_mu);
  return _answer;
}

void FakeBilling::setShare(FakeJson share) {
  std::lock_guard lock(_mu);
  _share = std::move(share);
}

int FakeBilling::requests(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _requests.find(route);
  return it == _requests.end() ? 0 : it->second;
}

std::string FakeBilling::billingBody() {
  std::lock_guard lock(_mu);
  FakeJson out = _answer;
  if (_refreshing > 0) {
    --_refreshing;
    out["refreshing"] = true;
  }
  return out.dump();
}

// The provider's next charge as its card now states it: its price on its
// next charge day; without either the charge leaves the list.
void FakeBilling::upcomingOf(const FakeJson& card) {
  FakeJson& upcoming = _answer["upcoming"];
  if (!upcoming.is_array()) upcoming = FakeJson::array();
  const std::string provider = card.value("provider", "");
  const FakeJson sub = card.value("subscription", FakeJson::object());
  const FakeJson day = sub.is_object() ? sub.value("renews_on", FakeJson()) : FakeJson();
  const FakeJson price = card.value("price", FakeJson());
  FakeJson kept = FakeJson::array();
  for (const FakeJson& u : upcoming)
    if (!u.is_object() || u.value("provider", "") != provider) kept.push_back(u);
  if (day.is_string() && price.is_object()) {
    FakeJson next{{"provider", provider}, {"date", day}, {"amount_minor", price.value("amount_minor", 0)},
                  {"currency", price.value("currency", "USD")}};
    if (card.contains("plan") && card["plan"].is_object()) next["plan"] = card["plan"].value("name", "");
    kept.push_back(std::move(next));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const FakeJson& a, const FakeJson& b) {
    return a.value("date", "") < b.value("date", "");
  });
  upcoming = std::move(kept);
}

Reply FakeBilling::handle(const std::string& route, const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  ++_requests[route];
  if (route == kShare) return jsonReply(200, _share);
  if (route == kRefresh) {
    _answer["refreshed_at"] = epochNow();
    _refreshing = refreshRounds.load();
    FakeJson out = _answer;
    out["refreshing"] = _refreshing > 0;
    return jsonReply(200, out);
  }
  const FakeJson body = bodyJson(req);
  FakeJson& cards = _answer["cards"];
  if (!cards.is_array()) cards = FakeJson::array();
  if (route == kReset) {
    if (busyResets > 0) {
      --busyResets;
      return jsonReply(409, {{"detail", "busy"}});
    }
    if (!body.value("confirm", false)) return jsonReply(400, {{"detail", "invalid_body"}});
    for (FakeJson& c : cards) {
      if (c.value("provider", "") != "chatgpt") continue;
      FakeJson& resets = c["resets"];
      FakeJson& items = resets["items"];
      const std::string id = body.value("credit_id", "");
      if (!items.is_array() || items.empty() || items[0].value("id", "") != id)
        return jsonReply(409, {{"detail", "reset_changed"}});
      items.erase(items.begin());
      resets["count"] = std::max(0, resets.value("count", 1) - 1);
      // The longest window starts again.
      FakeJson* longest = nullptr;
      for (FakeJson& w : c["windows"])
        if (!longest || w.value("seconds", 0) > longest->value("seconds", 0)) longest = &w;
      if (longest) {
        (*longest)["used_percent"] = 0;
        if (longest->contains("used")) (*longest)["used"] = 0;
      }
      return jsonReply(200, _answer);
    }
    return jsonReply(404, {{"detail", "not_found"}});
  }
  // PUT of one provider.
  const std::string provider = pathSegment(req, 2);
  const FakeJson& price = body.contains("price_minor") ? body["price_minor"] : FakeJson();
  if (!price.is_null() && (!price.is_number_integer() || price.get<long long>() < 0 || price.get<long long>() > 10000000000LL))
    return jsonReply(422, {{"detail", "invalid_price_minor"}});
  const FakeJson& remind = body.contains("remind_days") ? body["remind_days"] : FakeJson(0);
  if (!remind.is_number_integer() || remind.get<long long>() < 0 || remind.get<long long>() > 60)
    return jsonReply(422, {{"detail", "invalid_remind_days"}});
  for (FakeJson& c : cards) {
    if (c.value("provider", "") != provider) continue;
    // An empty name clears a plan the user named; one detected on its own stays.
    const bool detected = c.contains("plan") && c["plan"].is_object() && c["plan"].value("source", "") == "auto";
    if (body.contains("plan_name") && body["plan_name"].is_string())
      c["plan"] = {{"name", body["plan_name"]}, {"source", "manual"}};
    else if (!detected)
      c.erase("plan");
    if (!price.is_null())
      c["price"] = {{"amount_minor", price}, {"currency", body.value("currency", "USD")}, {"period", body.value("period", "month")}};
    else
      c.erase("price");
    c["auto_renew"] = body.value("auto_renew", false);
    c["remind_days"] = remind;
    if (body.contains("notes") && body["notes"].is_string()) c["notes"] = body["notes"];
    else c.erase("notes");
    FakeJson sub = c.contains("subscription") && c["subscription"].is_object() ? c["subscription"] : FakeJson::object();
    sub["paid_on"] = body.contains("last_paid_on") ? body["last_paid_on"] : FakeJson();
    sub["renews_on"] = body.contains("next_charge_on") ? body["next_charge_on"] : FakeJson();
    c["subscription"] = sub;
    upcomingOf(c);
    return jsonReply(200, _answer);
  }
  return jsonReply(404, {{"detail", "not_found"}});
}

namespace {

std::string dayFromNow(int days) {
  const auto t = std::chrono::system_clock::now() + std::chrono::hours(24 * days);
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

void seedDemoBilling(FakeBilling& billing, FakeLimits& limits) {
  const long long now = epochNow();
  const FakeJson claude = {
      {"provider", "claude"},
      {"status", "active"},
      {"plan", {{"name", "Claude Max 5x"}, {"source", "auto"}}},
      {"email", "anna@velmora.example"},
      {"auto_renew", true},
      {"price", {{"amount_minor", 10000}, {"currency", "USD"}, {"period", "month"}}},
      {"subscription", {{"paid_on", dayFromNow(-12)}, {"renews_on", dayFromNow(18)}, {"renews_source", "calc"}}},
      {"windows",
       FakeJson::array({{{"name", "five_hour"}, {"label", "5 часов"}, {"seconds", 18000}, {"used_percent", 42},
                         {"resets_at", now + 2 * 3600 + 300}},
                        {{"name", "week"}, {"label", "неделя"}, {"seconds", 604800}, {"used_percent", 17.6},
                         {"resets_at", now + 3 * 86400 + 7200}},
                        {{"name", "week_opus"}, {"label", "неделя (Opus)"}, {"seconds", 604800}, {"used_percent", 73},
                         {"model", "opus"}, {"resets_at", now + 3 * 86400 + 7200}}})},
      {"tokens",
       {{"mine_30d", 1250000}, {"input_30d", 980000}, {"output_30d", 270000}, {"cached_30d", 4200000},
        {"calls_30d", 212}, {"share_percent", 64}, {"velmora_30d", 1950000}}},
  };
  const FakeJson claude2 = {
      {"provider", "claude2"},
      {"status", "active"},
      {"shared", true},
      {"plan", {{"name", "Claude Pro"}, {"source", "manual"}}},
      {"windows",
       FakeJson::array({{{"name", "five_hour"}, {"label", "5 часов"}, {"seconds", 18000}, {"used_percent", 91},
                         {"over_limit", false}, {"resets_at", now + 40 * 60}},
                        {{"name", "week"}, {"label", "неделя"}, {"seconds", 604800}, {"used_percent", 55},
                         {"resets_at", now + 5 * 86400}}})},
  };
  FakeJson resets = FakeJson::array();
  for (int i = 0; i < 3; ++i)
    resets.push_back({{"id", "credit-" + std::to_string(i + 1)}, {"title", "Сброс лимита"},
                      {"expires_at", now + (20 + 10 * i) * 86400}});
  const FakeJson chatgpt = {
      {"provider", "chatgpt"},
      {"status", "active"},
      {"plan", {{"name", "ChatGPT Pro"}, {"source", "auto"}}},
      {"credits", {{"has", true}, {"balance", "1 240"}}},
      {"resets", {{"count", 3}, {"items", resets}}},
      {"next_charge_on", dayFromNow(6)},
      {"windows",
       FakeJson::array({{{"name", "five_hour"}, {"label", "5 часов"}, {"seconds", 18000}, {"used_percent", 12},
                         {"resets_at", now + 3 * 3600}},
                        {{"name", "week"}, {"label", "неделя"}, {"seconds", 604800}, {"used_percent", 63},
                         {"used", 63000}, {"limit", 100000}, {"resets_at", now + 4 * 86400}}})},
  };
  const FakeJson gemini = {{"provider", "gemini"}, {"status", "unsupported"}};
  const FakeJson qwen = {{"provider", "qwen"}, {"status", "active"}, {"plan", {{"name", "Qwen Code"}}}};
  const FakeJson kimi = {
      {"provider", "kimi"},
      {"status", "low"},
      {"quota_state", "stale"},
      {"windows", FakeJson::array({{{"name", "week"}, {"label", "неделя"}, {"seconds", 604800}, {"used_percent", 81}}})},
  };
  const FakeJson openrouter = {
      {"provider", "openrouter"},
      {"status", "low"},
      {"balance",
       {{"usd", 3.2}, {"low_usd", 5}, {"spent_usd", 18.75}, {"forecast_until", dayFromNow(4)},
        {"topup_url", "https://openrouter.ai/settings/credits"}}},
      {"next_charge_on", dayFromNow(9)},
  };
  const FakeJson featherless = {
      {"provider", "featherless"},
      {"status", "active"},
      {"shared", true},
      {"plan", {{"name", "Feather Basic"}}},
      {"price", {{"amount_minor", 1000}, {"currency", "USD"}, {"period", "month"}}},
      {"balance", {{"none", true}, {"spent_30d_usd", 0}}},
  };
  billing.setAnswer({
      {"cards", FakeJson::array({openrouter, kimi, claude, chatgpt, gemini, claude2, qwen, featherless})},
      {"upcoming",
       FakeJson::array({{{"plan", "ChatGPT Pro"}, {"provider", "chatgpt"}, {"date", dayFromNow(6)},
                         {"amount_minor", 20000}, {"currency", "USD"}},
                        {{"provider", "claude"}, {"date", dayFromNow(18)}, {"amount_minor", 10000}, {"currency", "USD"}},
                        {{"plan", "Qwen Code"}, {"provider", "qwen"}, {"date", dayFromNow(25)}, {"amount_minor", 150000},
                         {"currency", "RUB"}}})},
      {"refreshed_at", now - 7 * 60},
      {"exact", {{"retry_after", 0}}},
  });
  billing.setShare({
      {"claude",
       FakeJson::array({{{"name", "five_hour"},
                         {"users", FakeJson::array({{{"display_name", "Анна"}, {"pct", 62}},
                                                    {{"username", "igor"}, {"pct", 3.5}}})},
                         {"outside", 12}},
                        {{"name", "week"}, {"mine", 40}, {"estimated", true}}})},
  });
  const FakeJson usage = {
      {"days", 30},
      {"rows",
       FakeJson::array({{{"model", "claude/sonnet"}, {"input", 820000}, {"cached", 96000}, {"output", 210000}, {"calls", 164}},
                        {{"model", "claude/opus"}, {"input", 240000}, {"cached", 12000}, {"output", 60000}, {"calls", 38}},
                        {{"model", "chatgpt/gpt-5"}, {"input", 410000}, {"cached", 0}, {"output", 95000}, {"calls", 71}},
                        {{"model", "gemini2/flash"}, {"input", 182400}, {"cached", 40100}, {"output", 52300}, {"calls", 29}},
                        {{"model", "openrouter/deepseek-chat"}, {"input", 64000}, {"output", 9000}, {"calls", 12},
                         {"cost_usd", 0.42}},
                        {{"model", "gemini/gemini-4-live"}, {"input", 12000}, {"output", 30000}, {"calls", 9},
                         {"kind", "voice"}},
                        {{"model", "chatgpt/gpt-realtime"}, {"calls", 3}, {"cost_usd", 0.0042}, {"kind", "voice"}},
                        {{"model", "search/web"}, {"calls", 14}, {"kind", "search"}}})},
      {"totals", {{"input", 1728400}, {"cached", 148100}, {"output", 456300}, {"calls", 340}}},
  };
  limits.answer(FakeLimits::kUsage, usage.dump());
}

}  // namespace vtest
