#include "model_picker/limit_facts.h"
#include "model_picker/model_choice.h"
#include "model_picker/provider_summary.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>
#include <limits>

#include "state/app_state_test_fixture.h"
#include "ui/tokens/app_tokens.h"

namespace {

using apptest::AppStateTest;

class Facts : public AppStateTest {
 protected:
  AppState& state() {
    if (!_s) {
      _s = &makeState();
      AppStatePeer::clock(*_s) = [] { return QDateTime::fromSecsSinceEpoch(1'000'000); };
    }
    return *_s;
  }
  void cards(Json cards) {
    AppStatePeer::chipFacts(state())[QStringLiteral("billing")] = Json{{"cards", std::move(cards)}};
  }
  AppState* _s = nullptr;
};

TEST_F(Facts, ChipFactsByProviderKind) {
  AppState& s = state();
  AppStatePeer::limits(s) = Json{
      {"claude",
       {{"windows",
         Json::array({Json{{"used_percent", 89.6}, {"seconds", 18000}, {"label", "5 часов"}}})}}}};
  const ChipFacts window = chipFactsOf(s, Json{{"id", "claude/opus"}, {"label", "Claude · Opus"}, {"provider", "claude"}});
  EXPECT_EQ(window.label, "Opus");
  EXPECT_EQ(window.fact, "90 %");
  EXPECT_EQ(window.qualifier, "5 ч");
  EXPECT_EQ(window.tip, "Лимит Claude: 5 часов, 90 %");
  ASSERT_TRUE(window.used);
  // The colour follows the exact share, not the rounded one.
  const AppTokens& t = AppTokens::light();
  EXPECT_EQ(limitColor(t, *window.used), t.amber);
  EXPECT_EQ(limitColor(t, 90), t.red);
  EXPECT_EQ(limitColor(t, 69.9), t.text2);

  // A plan and 30 days of tokens; the rows of other models do not count.
  const Json gemini{{"id", "gemini/pro"}, {"label", "Gemini · Pro"}, {"provider", "gemini"}};
  cards(Json::array({Json{{"provider", "gemini"}, {"plan", {{"name", "  AI Pro "}}}}, Json{{"provider", "gemini"}, {"plan", {{"name", " "}}}}}));
  AppStatePeer::chipFacts(s)[QStringLiteral("usage")] = Json{
      {"rows",
       Json::array(
           {Json{{"model", "gemini/pro"}, {"input", 12000}, {"cached", 20000}, {"output", "500"}},
            Json{{"model", "gemini/pro"}, {"input", 3000}, {"cached", 1000}},
            Json{{"model", "other"}, {"input", 1e300}}})}};
  ChipFacts plan = chipFactsOf(s, gemini);
  EXPECT_EQ(plan.qualifier, "");
  EXPECT_EQ(plan.fact, "3 тыс ток.");
  EXPECT_EQ(plan.tip, "Google Gemini: AI Pro · 3 тыс ток. за 30 дней");
  EXPECT_FALSE(plan.used);
  AppStatePeer::chipFacts(s)[QStringLiteral("usage")] = Json{{"rows", "none"}};
  plan = chipFactsOf(s, gemini);
  EXPECT_EQ(plan.qualifier, "AI Pro");
  EXPECT_EQ(plan.fact, "");
  AppStatePeer::chipFacts(s).clear();
  EXPECT_EQ(chipFactsOf(s, Json{{"id", "qwen/max"}, {"provider", "qwen"}}).tip,
            "Qwen: остаток в процентах не сообщается заранее");
  EXPECT_EQ(chipFactsOf(s, Json{{"id", "grok/4"}, {"provider", "grok"}}).tip, "Grok: данные о лимите пока не получены");
  EXPECT_EQ(chipFactsOf(s, gemini).tip, "Google Gemini: лимиты обновляются");

  // A router model never used: no fact, the balance alone; the id loses its router prefix.
  AppStatePeer::chipFacts(s)[QStringLiteral("router:openrouter")] =
      Json{{"models", Json::array({Json{{"model", "deepseek"}, {"usage", {{"cost_usd", 1.5}}}}})},
           {"balance", {{"usd", 0.00421}}}};
  const ChipFacts used = chipFactsOf(s, Json{{"id", "openrouter/deepseek"}, {"provider", "openrouter"}});
  EXPECT_EQ(used.fact, "$1,50");
  EXPECT_EQ(used.tip, "OpenRouter. Потрачено на модель за всё время: $1,50, остаток на счёте OpenRouter: $0,0042");
  const ChipFacts fresh = chipFactsOf(s, Json{{"id", "openrouter/llama"}, {"provider", "openrouter"}});
  EXPECT_EQ(fresh.fact, "");
  EXPECT_EQ(fresh.tip, "OpenRouter. остаток на счёте OpenRouter: $0,0042");
  AppStatePeer::chipFacts(s)[QStringLiteral("router:openrouter")] =
      Json{{"models", 5}, {"balance", {{"usd", "12"}}}};
  EXPECT_EQ(chipFactsOf(s, Json{{"id", "openrouter/llama"}, {"provider", "openrouter"}}).tip, "OpenRouter: оплата по токенам");
  // No provider: taken from the id.
  EXPECT_EQ(chipFactsOf(s, Json{{"id", "zai/glm"}, {"label", "GLM · 4.6"}}).tip, "GLM: GLM · 4.6");
}

TEST_F(Facts, HostileFactsReadAsAbsent) {
  AppState& s = state();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Json& limits : {Json("x"), Json{{"claude", 3}}, Json{{"claude", {{"windows", "all"}}}},
                             Json{{"claude", {{"windows", Json::array({1, "a", Json{{"used_percent", nan}}, Json{{"used_percent", "50"}}})}}}}}) {
    AppStatePeer::limits(s) = limits;
    cards(Json::array({5, Json{{"provider", 7}}, Json{{"provider", "claude"}, {"balance", "lots"}, {"windows", 3}}}));
    const Json model{{"id", "claude/x"}, {"label", Json::array()}, {"provider", "claude"}};
    const ChipFacts f = chipFactsOf(s, model);
    EXPECT_FALSE(f.used) << limits.dump();
    EXPECT_EQ(f.label, "claude/x");
    const ProviderSummary sum = providerSummary(s, QStringLiteral("claude"));
    EXPECT_EQ(sum.kind, ProviderSummaryKind::unavailable) << limits.dump();
  }
}

TEST(MoneyTexts, Table) {
  const struct {
    Json value;
    const char* money;
  } money[] = {{Json("1"), "неизвестно"}, {Json(0), "$0"}, {Json(-3), "$0"}, {Json(0.00009), "<$0,0001"},
               {Json(0.5), "$0,5"},       {Json(0.12346), "$0,1235"}, {Json(1), "$1,00"}, {Json(1234.567), "$1234,57"}};
  for (const auto& c : money) EXPECT_EQ(billing::moneyText(c.value), QString::fromUtf8(c.money)) << c.value.dump();
  EXPECT_EQ(billing::usdText(-3), "−$3");
  EXPECT_EQ(billing::usdText(12), "$12");
  EXPECT_EQ(billing::usdText(1.5), "$1,50");
  EXPECT_EQ(billing::usdText(0.004), "$0,004");
  EXPECT_TRUE(billing::usdText(1e300).startsWith("$1"));
  const struct {
    double n;
    const char* text;
  } tokens[] = {{0, "0"},           {999.4, "999"},        {1000, "1 тыс"},        {999'499, "999 тыс"},
                {999'500, "1 млн"}, {1'260'000, "1,3 млн"}, {999'500'000, "1 млрд"}, {2.06e9, "2,1 млрд"}};
  for (const auto& c : tokens) EXPECT_EQ(billing::tokensShort(c.n), QString::fromUtf8(c.text)) << c.n;
  EXPECT_EQ(billing::freshTokens(Json{{"input", "100"}, {"cached", 400}, {"output", 5}}), 5);
  EXPECT_EQ(billing::freshTokens(Json{{"input", 100}, {"cached", -4}, {"output", "x"}}), 100);
}

TEST(Efforts, OrderAndChoice) {
  EXPECT_EQ(sortEfforts({"high", "low", "medium"}), (QStringList{"low", "medium", "high"}));
  // Unknown names rank between medium and high, in their given order.
  EXPECT_EQ(sortEfforts({"turbo", "high", "fast", "low", "medium"}), (QStringList{"low", "medium", "turbo", "fast", "high"}));
  EXPECT_EQ(sortEfforts({"low", "", "low"}), (QStringList{"low"}));
  const struct {
    Json model;
    std::optional<QString> kept;
    const char* selected;
  } cases[] = {
      {Json{{"efforts", {"high", "low", "medium"}}}, std::nullopt, "medium"},
      {Json{{"efforts", {"low", "medium", "high", "xhigh"}}}, std::nullopt, "medium"},
      {Json{{"efforts", {"minimal", "low", "medium", "high", "max"}}}, std::nullopt, "medium"},
      {Json{{"efforts", {"low", "high"}}}, std::nullopt, "low"},
      {Json{{"efforts", {"low", "medium", "high"}}, {"default_effort", "high"}}, QStringLiteral("gone"), "high"},
      {Json{{"efforts", {"low", "medium", "high"}}, {"default_effort", "gone"}}, QStringLiteral("gone"), "medium"},
      {Json{{"efforts", {"low", "medium", "high"}}, {"default_effort", "high"}}, std::nullopt, "high"},
      {Json{{"efforts", {"low", "medium", "high"}}}, QStringLiteral("low"), "low"},
  };
  for (const auto& c : cases) {
    const auto got = effortChoiceOf(c.model, c.kept);
    ASSERT_TRUE(got) << c.model.dump();
    EXPECT_EQ(got->selected, c.selected) << c.model.dump();
  }
  EXPECT_FALSE(effortChoiceOf(Json{{"efforts", {"low", "", "low"}}}, std::nullopt));
  EXPECT_FALSE(effortChoiceOf(Json{{"efforts", "low,high"}}, std::nullopt));
}

TEST(ModelTexts, ShortModelAndPictureHint) {
  EXPECT_EQ(shortModel("Opus"), "Opus");
  EXPECT_EQ(shortModel(" · Opus"), " · Opus");
  EXPECT_EQ(shortModel("Gemini · gemini 2.5 Pro"), "gemini 2.5 Pro");
  EXPECT_EQ(shortModel("Claude · Opus 4"), "Claude Opus 4");
  const Json blind{{"id", "a"}, {"label", "Kimi · K2"}, {"provider", "kimi"}, {"vision", false}};
  const Json models = Json::array({blind, Json{{"id", "z"}, {"label", "Grok · 4"}, {"provider", "grok"}},
                                   Json{{"id", "b"}, {"label", "Kimi · VL"}, {"provider", "kimi"}}});
  EXPECT_EQ(pictureHint(blind, models, {"scan.JPG"}), "Kimi K2 не видит картинки — выберите Kimi VL");
  EXPECT_EQ(pictureHint(blind, Json::array({blind}), {"a.png"}), "Kimi K2 не видит картинки — их опишет Velmora");
  EXPECT_FALSE(pictureHint(blind, models, {"png", "notes.txt"}));
  EXPECT_FALSE(pictureHint(Json{{"vision", "false"}}, models, {"a.png"}));
  EXPECT_FALSE(pictureHint(Json(), models, {"a.png"}));
}

TEST_F(Facts, PickerLimitsTrustOnlyUsableWindows) {
  AppState& s = state();
  const double now = 1'000'000;
  const auto windows = [&](const QString& p) {
    const Json l = pickerLimits(s, p, now);
    const Json* entry = jsonFind(l, p.toStdString().c_str());
    return entry ? (*entry)["windows"].size() : size_t(999);
  };
  // Both Claude cards not connected: nothing, and no figures at all.
  AppStatePeer::limits(s) =
      Json{{"claude", {{"windows", Json::array({Json{{"used_percent", 10}}})}}}};
  cards(Json::array({Json{{"provider", "claude"}, {"status", "not_connected"}}, Json{{"provider", "claude2"}, {"status", "not_connected"}}}));
  EXPECT_TRUE(pickerLimits(s, "claude", now).empty());
  EXPECT_EQ(providerSummary(s, "claude").text, "Лимиты —");
  // Expired windows: kept at 0 used, dropped at 12; for kimi always dropped.
  cards(Json::array());
  AppStatePeer::limits(s) =
      Json{{"claude",
            {{"windows", Json::array({Json{{"used", 0}, {"resets_at", "999999"}},
                                      Json{{"used", 12}, {"resets_at", 999999}},
                                      Json{{"used", 12}, {"resets_at", 1e12}}, "x"})}}},
           {"kimi",
            {{"windows", Json::array({Json{{"used", 0}, {"resets_at", 10}}, Json{{"used", 5}}})}}}};
  EXPECT_EQ(windows("claude"), 2u);
  EXPECT_EQ(windows("kimi"), 1u);
  // A stale report: gemini's windows are dropped, grok's are kept and marked.
  AppStatePeer::limits(s) =
      Json{{"gemini", {{"state", "stale"}, {"windows", Json::array({Json{{"used_percent", 40}}})}}},
           {"grok",
            {{"state", "stale"},
             {"windows", Json::array({Json{{"used_percent", 40}, {"seconds", 18000}}})}}},
           {"chatgpt",
            {{"auth_invalid", true}, {"windows", Json::array({Json{{"used_percent", 40}}})}}}};
  EXPECT_TRUE(pickerLimits(s, "gemini", now).empty());
  EXPECT_EQ(providerSummary(s, "gemini").text, "Лимиты —");
  EXPECT_EQ(providerSummary(s, "grok").text, "Осталось 60 % · 5 ч · ранее");
  EXPECT_TRUE(pickerLimits(s, "chatgpt", now).empty());
  // qwen: the card with the newer time is the report; equal times prefer the limits' windows.
  AppStatePeer::limits(s) =
      Json{{"qwen", {{"at", 100}, {"windows", Json::array({Json{{"used_percent", 10}}})}}}};
  cards(Json::array({Json{{"provider", "qwen"}, {"updated_at", "200"}, {"windows", Json::array({Json{{"used_percent", 80}}})}}}));
  EXPECT_EQ(providerSummary(s, "qwen").usedPercent, 80);
  cards(Json::array({Json{{"provider", "qwen"}, {"source", {{"at", 100}}}, {"windows", Json::array({Json{{"used_percent", 80}}})}}}));
  EXPECT_EQ(providerSummary(s, "qwen").usedPercent, 10);
}

TEST_F(Facts, ProviderSummaryKindsAndTones) {
  AppState& s = state();
  const auto balance = [&](Json b, const char* status = "active") {
    cards(Json::array({Json{{"provider", "openrouter"}, {"status", status}, {"balance", std::move(b)}}}));
    return providerSummary(s, "openrouter");
  };
  EXPECT_EQ(balance(Json{{"usd", 0}}).tone, LimitTone::danger);
  EXPECT_EQ(balance(Json{{"usd", 4}, {"low_usd", 5}}).tone, LimitTone::warn);
  EXPECT_EQ(balance(Json{{"usd", 400}}, "limited").tone, LimitTone::danger);
  const ProviderSummary calm = balance(Json{{"usd", "12.5"}});
  EXPECT_EQ(calm.tone, LimitTone::calm);
  EXPECT_EQ(calm.text, "Баланс $12,50");
  EXPECT_EQ(calm.description, "OpenRouter. Баланс $12,50");
  const ProviderSummary stale = balance(Json{{"usd", 1}, {"low_usd", 5}, {"stale", true}});
  EXPECT_TRUE(stale.stale);
  EXPECT_EQ(stale.text, "Баланс $1 · ранее");
  EXPECT_EQ(stale.description, "OpenRouter. Баланс $1. Последние данные: не удалось обновить");
  cards(Json::array());
  EXPECT_EQ(providerSummary(s, "openrouter").text, "Баланс —");
  EXPECT_EQ(providerSummary(s, "openrouter").description, "OpenRouter: баланс пока недоступны");

  const struct {
    double used;
    LimitTone tone;
    const char* value;
  } quota[] = {{69.9, LimitTone::calm, "ост. 30,1 %"}, {70, LimitTone::warn, "ост. 30 %"}, {90, LimitTone::danger, "ост. 10 %"},
               {99.95, LimitTone::danger, "ост. <0,1 %"}};
  for (const auto& c : quota) {
    AppStatePeer::limits(s) = Json{
        {"chatgpt",
         {{"windows", Json::array({Json{
                          {"used_percent", c.used}, {"seconds", 604800}, {"label", "Неделя"}}})}}}};
    const ProviderSummary q = providerSummary(s, "chatgpt");
    EXPECT_EQ(q.kind, ProviderSummaryKind::quota);
    EXPECT_EQ(q.tone, c.tone) << c.used;
    EXPECT_EQ(q.value, QString::fromUtf8(c.value)) << c.used;
    EXPECT_EQ(q.label, "неделя");
  }
  AppStatePeer::limitsFailed(s) = true;
  EXPECT_EQ(providerSummary(s, "chatgpt").description,
            "ChatGPT. Неделя: осталось <0,1 %, использовано 100 %. Последние данные: не удалось обновить");
  AppStatePeer::limitsFailed(s) = false;

  // qwen without a window: the plan, or no plan at all.
  AppStatePeer::limits(s) = Json::object();
  cards(Json::array({Json{{"provider", "qwen"}, {"status", "active"}, {"plan", {{"name", "Pro "}}}}}));
  EXPECT_EQ(providerSummary(s, "qwen").text, "Pro · без %");
  cards(Json::array({Json{{"provider", "qwen"}, {"status", "active"}}}));
  EXPECT_EQ(providerSummary(s, "qwen").text, "Без % лимита");
  cards(Json::array({Json{{"provider", "kimi"}, {"balance", {{"none", true}}}}}));
  EXPECT_EQ(providerSummary(s, "kimi").text, "По подписке");
}

}  // namespace
