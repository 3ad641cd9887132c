#include "usage/featherless.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace router;

const QString nb = QString(QChar(0x00A0));

struct Case {
  const char* name;
  Json in;
  QString out;
};

void check(const char* routine, QString (*f)(const Json&), const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(f(c.in), c.out) << routine << ": " << c.name;
}

TEST(RouterTexts, Money) {
  check("moneyText", moneyText,
        {{"zero", 0, "$0"},
         {"negative", -3, "$0"},
         {"absent", Json(), "неизвестно"},
         {"text", "5", "неизвестно"},
         {"nan", std::numeric_limits<double>::quiet_NaN(), "неизвестно"},
         {"tiny", 0.00005, "<$0,0001"},
         {"smallest", 0.0001, "$0,0001"},
         {"cents", 0.0123, "$0,0123"},
         {"quarter", 0.25, "$0,25"},
         {"half", 0.5, "$0,5"},
         {"rounds to one", 0.99996, "$1"},
         {"one", 1, "$1,00"},
         {"no grouping", 1234.5, "$1234,50"}});
  check("usdText", usdText,
        {{"zero", 0, "$0"},
         {"whole", 5, "$5"},
         {"whole fraction", 5.0, "$5"},
         {"big whole", 1234, "$1234"},
         {"two decimals", 2.5, "$2,50"},
         {"negative", -2.5, "−$2,50"},
         {"trillion", 1e12, "$1000000000000,00"},
         {"below a cent", 0.005, "$0,005"},
         {"tiny", 0.00005, "<$0,0001"},
         {"map", Json::object(), "неизвестно"}});
  check("priceText", priceText,
        {{"cheap", 0.15, "$0,15"},
         {"whole", 3, "$3"},
         {"ten", 10, "$10"},
         {"almost ten", 9.9999, "$10"},
         {"two decimals", 12.5, "$12,5"},
         {"rounded", 15.456, "$15,46"},
         {"three decimals", 0.1234, "$0,123"},
         {"below half a mill", 0.0004, "$0"},
         {"negative", -1, "$0"},
         {"text", "0.5", "неизвестно"}});
}

TEST(RouterTexts, ContextAndTokens) {
  check("contextText", contextText,
        {{"small", 500, "500"},
         {"one K", 1024, "1K"},
         {"128K", 131072, "128K"},
         {"fraction as written", 131072.0, "?"},
         {"rounded K", 200000, "195K"},
         {"below a mega", 1048575, "1024K"},
         {"one M", 1048576, "1M"},
         {"1.9M", 2000000, "1.9M"},
         {"zero", 0, "?"},
         {"negative", -1, "?"},
         {"text", "128000", "?"},
         {"huge fraction", 1e300, "?"}});
  check("tokensText", tokensText,
        {{"small", 999, "999"},
         {"thousand", 1000, "1" + nb + "000"},
         {"million", 1234567, "1" + nb + "234" + nb + "567"},
         {"text", "1000", "0"},
         {"fraction", 12.5, "0"}});
}

TEST(RouterTexts, ModelLines) {
  const Json model = {{"price_in", 0.15}, {"price_out", 0.6}, {"vision", true}, {"gated", true}};
  EXPECT_EQ(pricesOf(model), "$0,15 / $0,6 за 1 млн");
  EXPECT_EQ(priceParts(model), std::pair(QString("$0,15 / $0,6"), QString("за 1 млн")));
  const Json routed = {{"model_class", "router"}, {"price_in", 1}};
  EXPECT_EQ(pricesOf(routed), "цена — по модели, которую выберет роутер");
  EXPECT_EQ(priceParts(routed).first, "по модели");
  EXPECT_EQ(modelTraits(model), QStringList({"картинки", "нужен доступ HuggingFace"}));
  EXPECT_EQ(spendText(Json()), "Ещё не использовалась");
  EXPECT_EQ(spendText(Json{{"calls", 0}, {"input", 5}}), "Ещё не использовалась");
  EXPECT_EQ(spendText(Json{{"calls", 3}, {"input", 12000}, {"output", 800}, {"cost_usd", 0.0123}}),
            "↑ 12" + nb + "000 · ↓ 800 ток. · $0,0123 за всё время");
  EXPECT_EQ(defaultModelLabel("org/Qwen2.5-72B_Instruct"), "Qwen2.5 72B Instruct");
  EXPECT_EQ(defaultModelLabel("-deepseek--chat_"), "deepseek chat");
  EXPECT_TRUE(agentNote(2, "OpenRouter").endsWith(" Предел расходов одного хода — $2,00."));
  EXPECT_TRUE(agentNote(0, "OpenRouter").endsWith("дороже обычного ответа."));
}

TEST(RouterTexts, Balance) {
  struct Row {
    const char* name;
    Json b;
    bool shared;
    QString head, why;
    BalanceTone tone;
  };
  const std::vector<Row> rows = {
      {"ok without threshold", {{"state", "ok"}, {"usd", 12.5}}, false, "Баланс: $12,50",
       "Предупрежу в Telegram, когда деньги кончатся", BalanceTone::ok},
      {"usd with threshold", {{"state", "usd"}, {"usd", 7}, {"low_usd", 5}}, false, "Баланс: $7",
       "Предупрежу в Telegram, когда останется $5 или меньше", BalanceTone::ok},
      {"ok without usd", {{"state", "ok"}}, false, "Баланс неизвестен", "OpenRouter не сообщил баланс",
       BalanceTone::quiet},
      {"low own", {{"state", "low"}, {"usd", 3.2}, {"low_usd", 5}}, false, "Баланс: $3,20 — заканчивается",
       "Не больше порога $5: пополните счёт, пока модели OpenRouter отвечают", BalanceTone::warn},
      {"low shared by argument", {{"state", "low"}, {"usd", 3.2}, {"low_usd", 5}}, true,
       "Баланс: $3,20 — заканчивается", "Общий баланс заканчивается — сообщите администратору", BalanceTone::warn},
      {"low shared by record", {{"state", "low"}, {"usd", 3.2}, {"low_usd", 5}, {"shared", true}}, false,
       "Баланс: $3,20 — заканчивается", "Общий баланс заканчивается — сообщите администратору", BalanceTone::warn},
      {"low no threshold", {{"state", "low"}, {"usd", 1}}, false, "Баланс: $1 — заканчивается",
       "Баланс заканчивается: пополните счёт, пока модели OpenRouter отвечают", BalanceTone::warn},
      {"empty", {{"state", "empty"}, {"usd", 0}}, false, "Баланс: $0 — деньги кончились",
       "Модели OpenRouter не ответят, пока счёт не пополнен", BalanceTone::error},
      {"empty shared", {{"state", "empty"}, {"usd", -0.5}}, true, "Баланс: −$0,50 — деньги кончились",
       "Модели OpenRouter не ответят, пока администратор не пополнит счёт", BalanceTone::error},
      {"zero", {{"state", "zero"}}, false, "Баланс: $0",
       "На счёте нет кредитов — на плане с подпиской так и должно быть: модели работают по плану",
       BalanceTone::quiet},
      {"no access", {{"state", "no_access"}}, false, "Баланс не виден",
       "Это ключ не администратора организации OpenRouter: баланс видит только ключ администратора",
       BalanceTone::quiet},
      {"unknown with last", {{"state", "unknown"}, {"usd", 4}}, false, "Баланс: $4 (последнее, что известно)",
       "OpenRouter сейчас не сказал баланс — проверю позже", BalanceTone::quiet},
      {"unknown", {{"state", "unknown"}}, false, "Баланс не узнать",
       "OpenRouter сейчас не сказал баланс — проверю позже", BalanceTone::quiet},
      {"not a map", Json::array({1}), false, "Баланс ещё не проверен", "Сервер проверит его в ближайшие минуты",
       BalanceTone::quiet},
  };
  for (const Row& r : rows) {
    const BalanceTexts got = balanceText(r.b, "OpenRouter", r.shared);
    EXPECT_EQ(got.headline, r.head) << r.name;
    EXPECT_EQ(got.explanation, r.why) << r.name;
    EXPECT_EQ(got.tone, r.tone) << r.name;
  }
}

TEST(RouterTexts, UpdatedAge) {
  const QDateTime now = QDateTime::fromString("2026-03-10T12:00:00Z", Qt::ISODate);
  const auto ago = [&](qint64 secs) { return Json(now.addSecs(-secs).toString(Qt::ISODateWithMs).toStdString()); };
  EXPECT_EQ(updatedText(ago(59), now), "Обновлено только что");
  EXPECT_EQ(updatedText(ago(-3600), now), "Обновлено только что");
  EXPECT_EQ(updatedText(ago(60), now), "Обновлено 1 мин назад");
  EXPECT_EQ(updatedText(ago(23 * 3600 + 59 * 60), now), "Обновлено 23 ч назад");
  EXPECT_EQ(updatedText(ago(24 * 3600), now), "Обновлено 1 дн. назад");
  EXPECT_EQ(updatedText(Json("2026-03-10T14:00:00+03:00"), now), "Обновлено 1 ч назад");
  EXPECT_EQ(updatedText(Json("вчера"), now), "Ещё не обновлялся");
  EXPECT_EQ(updatedText(Json(5), now), "Ещё не обновлялся");
}

TEST(RouterTexts, Threshold) {
  const std::vector<std::pair<QString, std::optional<double>>> typed = {
      {"$ 12,5", 12.5}, {"100 000", 100000}, {"0", 0},          {" 5 ", 5},          {"100001", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}};
  for (const auto& [text, want] : typed) EXPECT_EQ(lowUsdOf(text), want) << text.toStdString();
  check("lowUsdField", lowUsdField,
        {{"absent", Json(), "5"},
         {"whole", 5, "5"},
         {"zero", 0, "0"},
         {"top", 100000, "100000"},
         {"fraction", 2.5, "2,5"},
         {"third", 0.333, "0,33"}});
}

TEST(RouterSpecs, OneTableInOrder) {
  QStringList ids;
  for (const RouterSpec& s : routerSpecs()) {
    ids << s.id;
    EXPECT_TRUE(s.keysUrl.startsWith("https://")) << s.id.toStdString();
    EXPECT_TRUE(s.keyHint.endsWith(u'…')) << s.id.toStdString();
  }
  EXPECT_EQ(ids, QStringList({"featherless", "orcarouter", "openrouter", "daduda"}));
  EXPECT_EQ(routerSpecOf("daduda")->title, "Brenvik");
  EXPECT_TRUE(routerSpecOf("daduda")->fullIds);
  EXPECT_FALSE(routerSpecOf("featherless")->fullIds);
  EXPECT_EQ(routerSpecOf("brenvik"), nullptr);
  EXPECT_EQ(routerSpecOf("openrouter")->base(), "/v1/openrouter");
}

}  // namespace
