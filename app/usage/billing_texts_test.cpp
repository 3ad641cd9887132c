// The usage views' texts against their worked examples, in a zone with a clock
// change; and the Russian plurals against ICU's rules.

#include "usage/billing_texts.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <ctime>
#include <memory>

#include "model_picker/limit_facts.h"
#include "model_picker/provider_summary.h"
#include "usage/usage_cards.h"

namespace {

using namespace usage;

QString q(const char* s) { return QString::fromUtf8(s); }
// The Part's texts write no-break spaces as "_".
QString nb(const char* s) { return q(s).replace(u'_', QChar(0x00A0)); }

class BillingTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    _tz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
  }
  void TearDown() override {
    if (_tz.isEmpty()) qunsetenv("TZ");
    else qputenv("TZ", _tz);
    tzset();
  }
  static QDateTime at(int y, int mo, int d, int h, int mi, int s = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

 private:
  QByteArray _tz;
};

TEST_F(BillingTexts, MoneyAndNumbers) {
  const std::pair<Json, const char*> usd[] = {
      {Json(), ""},         {Json(""), ""},          {Json("abc"), ""}, {Json(0), "$0,00"},
      {Json(-3), "−$3,00"}, {Json(" 7.25 "), "$7,25"}, {Json(1234.5), "$1234,50"}, {Json(1e300), ""},
      {Json("NaN"), ""},    {Json("inf"), ""},
  };
  for (const auto& [v, want] : usd) EXPECT_EQ(usdText(v), q(want)) << v.dump();

  const std::tuple<Json, Json, const char*> money[] = {
      {Json(123456), Json("RUB"), "1_234,56 ₽"}, {Json(1500000), Json("USD"), "$15_000"},
      {Json(199), Json("XYZ"), "1,99 XYZ"},      {Json(5000), Json(), "50"},
      {Json(-150), Json("USD"), "$-1,50"},       {Json("100"), Json("USD"), ""},
      {Json(2000), Json("CNY"), "20 ¥"},         {Json(999), Json("GBP"), "£9,99"},
      {Json(150000), Json("EUR"), "1_500 €"},    {Json(1e300), Json("USD"), ""},
  };
  for (const auto& [minor, currency, want] : money) EXPECT_EQ(moneyMinor(minor, currency), nb(want)) << minor.dump();

  EXPECT_EQ(spaced(1234567), nb("1_234_567"));
  EXPECT_EQ(spaced(999), "999");
  EXPECT_EQ(spaced(12.6), "13");
  EXPECT_EQ(percentText(63.4), nb("63_%"));
  EXPECT_EQ(percentText(99.5), nb("100_%"));

  const std::pair<double, const char*> tokens[] = {
      {0, "0"},           {999, "999"},          {999.6, "1000"},        {1499, "1 тыс"},
      {1500, "2 тыс"},    {999499, "999 тыс"},   {999500, "1 млн"},      {1250000, "1,3 млн"},
      {12000000, "12 млн"}, {1000000000, "1 млрд"}, {2500000000, "2,5 млрд"},
  };
  for (const auto& [v, want] : tokens) EXPECT_EQ(billing::tokensShort(v), q(want)) << v;

  EXPECT_EQ(billing::freshTokens({{"input", 1000}, {"cached", 300}, {"output", 50}}), 750);
  EXPECT_EQ(billing::freshTokens({{"input", 1000}, {"cached", 1500}, {"output", 50}}), 50);
  EXPECT_EQ(billing::freshTokens({{"input", "1000"}, {"cached", 300}, {"output", 50}}), 750);
  EXPECT_EQ(billing::freshTokens({{"input", -500}, {"output", 50}}), 50);
}

TEST_F(BillingTexts, DaysAndResets) {
  EXPECT_EQ(shortDate(Json("2026-03-05T10:00:00Z")), "05.03");
  EXPECT_EQ(dayText(Json("2026-03-05T10:00:00Z")), "5 мар");
  EXPECT_EQ(dayText(Json("2026-3-5")), "");
  EXPECT_EQ(dayText(Json(20260305)), "");
  const QDateTime march5 = at(2026, 3, 5, 12, 0);
  EXPECT_EQ(upcomingDay(Json("2026-03-05"), march5), "сегодня 5 мар");
  EXPECT_EQ(upcomingDay(Json("2026-03-06"), march5), "6 мар");
  EXPECT_EQ(todayLine(march5), "Сегодня 5 марта");
  EXPECT_EQ(waitText(0), "");
  EXPECT_EQ(waitText(60), "Claude просит подождать 1 мин");
  EXPECT_EQ(waitText(61), "Claude просит подождать 2 мин");
  EXPECT_EQ(paidText({{"subscription", {{"paid_on", "2026-03-05"}}}, {"paid_on", "2026-01-01"}}), "Оплата 05.03");
  EXPECT_EQ(renewalText({{"next_charge_on", "2026-04-05"}}), "Продление 05.04");
  EXPECT_EQ(forecastText({{"balance", {{"forecast_until", "2026-03-09"}}}}), "баланса хватит до ~9 мар");

  // Noon of the day before the clocks go forward: "24 h" later is 25 h of wall time.
  const QDateTime now = at(2026, 3, 28, 12, 0);
  const qint64 t = now.toSecsSinceEpoch();
  struct Case {
    std::optional<qint64> at;
    bool brief;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt, true, ""},
      {t - 1, true, "сброс скоро"},
      {t + 30, true, "сброс через 1 мин"},
      {t + 30, false, "сброс в 12:00 · через 1 мин"},
      {t + 7200, true, "сброс через 2 ч"},
      {t + 7500, false, "сброс в 14:05 · через 2 ч 05 мин"},
      {t + 86400, true, "сброс вс 29 мар, 13:00"},
      {t + 86399, true, "сброс через 23 ч 59 мин"},
  };
  for (const Case& c : cases) EXPECT_EQ(resetText(c.at, now, c.brief), q(c.want)) << (c.at ? *c.at - t : -1);
}

TEST_F(BillingTexts, Windows) {
  EXPECT_EQ(windowPercent({{"used_percent", 140}}), 100);
  EXPECT_EQ(windowPercent({{"used", 30}}), 30);
  EXPECT_EQ(windowPercent({{"used_percent", nullptr}, {"used", 30}}), 30);
  EXPECT_EQ(windowPercent({{"used_percent", "30"}}), 0);
  EXPECT_FALSE(windowOver({{"used_percent", 99.9}}));
  EXPECT_TRUE(windowOver({{"over_limit", true}, {"used_percent", 5}}));
  EXPECT_EQ(windowAbsolute({{"used", 12500}, {"limit", 50000}}), nb("12_500 из 50_000"));
  EXPECT_EQ(windowAbsolute({{"used", 10}, {"limit", 0}}), "");
  EXPECT_EQ(windowTitle({{"label", " неделя "}}), "Неделя");
  const std::pair<Json, const char*> fold[] = {
      {{{"label", "Неделя (Opus)"}}, "нед. (Opus)"}, {{{"label", ""}, {"name", "five_hour"}}, "5 ч"},
      {{{"name", "week"}}, "Week"},                  {{{"label", "5 часов"}}, "5 ч"},
      {{{"label", "Месяц"}}, "мес."},                {{{"label", "5 часов Sonnet"}}, "5 ч Sonnet"},
      {{{"label", "день"}}, "День"},
  };
  for (const auto& [w, want] : fold) EXPECT_EQ(foldWindowLabel(w), q(want)) << w.dump();
  EXPECT_EQ(limitTone(69.9), LimitTone::calm);
  EXPECT_EQ(limitTone(70), LimitTone::warn);
  EXPECT_EQ(limitTone(90), LimitTone::danger);
}

TEST_F(BillingTexts, CardSummariesSharesAndLinks) {
  const Json claude = {{"provider", "claude"},
                       {"windows", Json::array({{{"label", "5 часов"}, {"used_percent", 42}},
                                                {{"label", "неделя"}, {"used_percent", 17.6}}, "x"})},
                       {"tokens", {{"mine_30d", 1250000}}}};
  EXPECT_EQ(cardFoldSummary(claude, 0), nb("5 ч: 42_% · нед.: 18_% · 1,3 млн ток."));
  EXPECT_EQ(cardFoldSummary({{"provider", "qwen"}, {"status", "active"}, {"quota_state", "stale"}}, 0), "");
  EXPECT_EQ(cardFoldSummary({{"provider", "qwen"}, {"status", "active"}}, 1500), "процент не отдаётся · 2 тыс ток.");
  EXPECT_EQ(cardFoldSummary({{"provider", "openrouter"}, {"balance", {{"none", true}}}}, 0), "без баланса");
  EXPECT_EQ(cardFoldSummary({{"provider", "x"}, {"balance", {{"usd", "12.5"}, {"spent_30d_usd", 3}}}}, 0),
            "Баланс $12,50 · списано $3,00");

  const Json share = Json::parse(R"({"users": [{"display_name": "A", "pct": 62}, {"username": "b", "pct": 3.5},
                                             {"username": "z", "pct": 0}, 5], "outside": 12})");
  EXPECT_EQ(shareLine(&share), "A: 62% · b: 3,5% · вне Velmora ≈12% (по доле токенов)");
  const Json quiet = {{"mine", 0}, {"outside", 0.5}};
  EXPECT_EQ(shareLine(&quiet), "");
  const Json mine = {{"mine", 40}, {"estimated", true}};
  EXPECT_EQ(shareLine(&mine), "вы: 40%");
  EXPECT_EQ(shareLine(nullptr), "");

  EXPECT_EQ(topupUrl({{"topup_url", "http://pay.example"}}), std::nullopt);
  EXPECT_EQ(topupUrl({{"topup", "https://pay.example/top"}}), q("https://pay.example/top"));
  EXPECT_EQ(statusText({{"status", "node_down"}}), "Узел не отвечает");
  EXPECT_EQ(statusText({{"status", 5}}), "");
}

// The counted words follow ICU's Russian plural rules.
TEST(BillingWords, CallsFollowIcu) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale("ru"), status));
  ASSERT_TRUE(U_SUCCESS(status));
  for (int n = 0; n <= 1200; ++n) {
    std::string form;
    rules->select(n).toUTF8String(form);
    const char* word = form == "one" ? "вызов" : form == "few" ? "вызова" : "вызовов";
    EXPECT_EQ(callsText(n), QString::number(n) + u' ' + q(word)) << n;
  }
}

TEST(UsageWindows, OrderAndModels) {
  struct Case {
    const char* name;
    Json windows;
    QStringList order;
  };
  const Case cases[] = {
      {"shorter first", Json::parse(R"([{"n": "w", "seconds": 604800}, {"n": "h", "seconds": 18000}])"), {"h", "w"}},
      {"general before a model's",
       Json::parse(R"([{"n": "opus", "seconds": 604800, "model": "opus"}, {"n": "g"}])"), {"g", "opus"}},
      {"record order", Json::parse(R"([{"n": "a"}, {"n": "b"}])"), {"a", "b"}},
      {"a model named in the label", Json::parse(R"J([{"n": "m", "label": "неделя (Opus)", "seconds": 604800},
                                                    {"n": "g", "seconds": 604800}])J"), {"g", "m"}},
  };
  for (const Case& c : cases) {
    QList<Json> in;
    for (const Json& w : c.windows) in << w;
    QStringList got;
    for (const Json& w : usage::sortWindows(in)) got << jsonText(w, "n");
    EXPECT_EQ(got, c.order) << c.name;
  }
}

TEST(UsageModels, GroupedSummedAndLabelled) {
  const Json rows = Json::parse(R"([
      {"model": "m", "input": "1200", "cached": 1500, "output": 300, "kind": "voice"},
      {"model": "m", "input": 100, "output": 0, "kind": " voice ", "calls": 2},
      {"model": "k", "kind": "voice"}, {"model": "k", "kind": "search"}, {"model": "k", "kind": "voice", "calls": 3},
      {"model": 42, "input": 1e300, "output": -5, "calls": "x"}, "junk"])");
  const QList<usage::ModelUsage> got = usage::usageByModel(rows);
  ASSERT_EQ(got.size(), 3);
  const auto find = [&](const char* id) { return *std::find_if(got.begin(), got.end(), [&](auto& m) { return m.model == id; }); };
  EXPECT_EQ(find("m").freshInput, 100);
  EXPECT_EQ(find("m").fresh, 400);
  EXPECT_EQ(find("m").kind, QStringLiteral("voice"));
  EXPECT_EQ(find("k").kind, std::nullopt);
  EXPECT_EQ(usage::modelValue(find("k")), "3 вызова");
  EXPECT_EQ(usage::modelDetail(find("k")), "медиа · без токенов");
  usage::ModelUsage search{.model = "s", .calls = 3, .kind = QStringLiteral("search")};
  EXPECT_EQ(usage::modelDetail(search), "поиск · без токенов");
  usage::ModelUsage voice{.model = "v", .kind = QStringLiteral("voice"), .costUsd = 0.004};
  EXPECT_EQ(usage::modelValue(voice), "$0.0040");
  voice.costUsd = 0;
  EXPECT_EQ(usage::modelValue(voice), "подписка");
}

TEST(UsageCaptions, TokensAndRouters) {
  EXPECT_EQ(usage::tokensCaption({{"output_30d", 5}}, false), "");
  EXPECT_EQ(usage::tokensCaption({{"share_percent", 100}}, false), "");
  EXPECT_EQ(usage::tokensCaption({{"share_percent", 99.6}}, false), "ваша доля в Velmora 100 %");
  EXPECT_EQ(usage::tokensCaption({{"calls_30d", 21}, {"output_30d", 1500}}, false), "выход 2 тыс · 21 вызов");
  EXPECT_EQ(usage::tokensCaption({{"mine_30d", 5}, {"velmora_30d", 5}}, true), "");
  EXPECT_EQ(usage::tokensCaption({{"mine_30d", 5}, {"velmora_30d", 2000}}, true), "весь Velmora 2 тыс");
  EXPECT_EQ(usage::tokensCaption({{"velmora_30d", 2000}, {"account_30d", 1}}, true), "");
  const Json router = {{"next_charge_on", "2026-12-05"}, {"balance", {{"spent_usd", 3.2}}}};
  EXPECT_EQ(usage::routerCaption(router, QDateTime(QDate(2026, 12, 1), QTime(12, 0)), true),
            "Следующее списание 5 дек · в декабре списано $3,20");
  EXPECT_EQ(usage::routerCaption(router, QDateTime(QDate(2026, 12, 1), QTime(12, 0)), false), "в декабре списано $3,20");
}

TEST(UsageTiles, InitialsAndColours) {
  EXPECT_EQ(ProviderTile::initial("claude2"), "C2");
  EXPECT_EQ(ProviderTile::brandColor("claude2"), ProviderTile::brandColor("claude"));
  EXPECT_EQ(ProviderTile::initial("chatgpt"), "G");
  EXPECT_EQ(ProviderTile::initial("acme"), "A");
  EXPECT_EQ(ProviderTile::initial(""), "?");
  EXPECT_FALSE(ProviderTile::brandColor("acme").isValid());  // the muted fill
}

}  // namespace
