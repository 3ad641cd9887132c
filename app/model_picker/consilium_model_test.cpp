#include "model_picker/consilium_model.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <QProcess>
#include <limits>
#include <memory>

#include "core/ru_plural.h"
#include "ui/tokens/app_tokens.h"

namespace {

Json member(const char* letter, const char* model) { return Json{{"letter", letter}, {"model", model}}; }

TEST(ConsiliumBlock, ReadsMembersAndRefusesWhatIsNoBlock) {
  Json members = Json::array({Json{{"model", "x"}}, 5});
  for (const char* l : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) members.push_back(member(l, "claude/opus"));
  members[2]["letter"] = "ABC";
  members[3]["letter"] = "AB";
  members[4]["model"] = std::string(121, 'm');
  members[5]["reads"] = "3";
  members[6]["reads"] = 2.9;
  members[6]["confidence"] = "0.5";
  members[7]["status"] = "failed";
  const auto b = ConsiliumBlock::parse(QString::fromStdString(
      Json{{"members", members}, {"outcome", "majority"}, {"dissent", {"B", 3, ""}}, {"rounds", 1e300}, {"calls", 7.8},
           {"turn", "t1"}, {"confidence", "0.9"}, {"secs", 12.5}}
          .dump()));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->members.size(), 8u);  // the ninth is not looked at
  EXPECT_EQ(b->members[0].letter, "A…");
  EXPECT_EQ(b->members[1].letter, "AB");
  EXPECT_EQ(b->members[2].model, QString(119, u'm') + "…");
  EXPECT_EQ(b->members[3].reads, 0);
  EXPECT_EQ(b->members[4].reads, 2);
  EXPECT_FALSE(b->members[4].confidence);
  EXPECT_TRUE(b->members[5].failed);
  EXPECT_EQ(b->members.back().letter, "H");
  EXPECT_EQ(b->dissent, QStringList{"B"});
  EXPECT_FALSE(b->rounds);  // out of range, not truncated
  EXPECT_EQ(b->calls, 7);
  EXPECT_FALSE(b->confidence);
  EXPECT_EQ(b->answered(), 7);
  EXPECT_EQ(b->outcomeText(), "Большинство 6:1");
  EXPECT_EQ(b->turn, "t1");

  const auto one = Json::array({member("A", "m")});
  for (const std::string& body : {std::string("not json"), Json::array().dump(), Json{{"members", "A"}}.dump(),
                                  Json{{"members", Json::array({1, member("", "m")})}, {"outcome", "split"}}.dump(),
                                  Json{{"members", one}}.dump(), Json{{"members", one}, {"outcome", ""}}.dump(),
                                  Json{{"members", one}, {"outcome", 3}}.dump()})
    EXPECT_FALSE(ConsiliumBlock::parse(QString::fromStdString(body))) << body;
  const auto blank = ConsiliumBlock::parse(QString::fromStdString(Json{{"members", one}, {"outcome", " "}}.dump()));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->outcomeText(), "");
}

TEST(ConsiliumState, DefaultsWrongTypesAndReview) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ConsiliumState none = ConsiliumState::fromJson(Json::array({1, 2}));
  EXPECT_EQ(none.round, 1);
  EXPECT_EQ(none.roundsMax, 1);
  EXPECT_EQ(none.stage, "");
  EXPECT_EQ(stageWord(none.stage), "");
  const Json status{
      {"seats", Json::array({Json{{"letter", "A"}, {"status", "done"}, {"changed", "true"}}, Json{{"model", "m"}}, "x",
                             Json{{"letter", "B"}, {"chars", nan}, {"status", "writing"}, {"phase", "reading"}, {"reads", 3}}})},
      {"rounds", Json::array({Json{{"n", 1}, {"agreement", {{"groups", Json::array({Json::array({"A", "B"}), "C"})}}}},
                              Json{{"n", 2}, {"kind", "REVIEW"}, {"agreement", {{"groups", Json::array()}}},
                                   {"answers", Json::array({Json{{"letter", "A"}, {"changed", true}}, Json{{"text", "x"}}})}},
                              7})},
      {"verdict", {{"summary", "s"}}},
      {"stage", "review"},
      {"round", "2"},
      {"calls", 1e300},
      {"elapsed_s", 3725}};
  const ConsiliumState s = ConsiliumState::fromJson(status);
  ASSERT_EQ(s.seats.size(), 2u);
  EXPECT_FALSE(s.seats[0].changed);
  EXPECT_EQ(seatWord(s.seats[0], true), "готово");
  EXPECT_EQ(s.seats[1].chars, 0);
  EXPECT_EQ(seatWord(s.seats[1], false), "изучает файлы (3)…");
  ASSERT_EQ(s.rounds.size(), 2u);
  EXPECT_EQ(s.rounds[1].kind, "answers");
  EXPECT_EQ(s.rounds[1].answers.size(), 1u);
  EXPECT_FALSE(s.verdict);  // no outcome
  EXPECT_EQ(s.round, 1);    // text is no number
  EXPECT_EQ(s.calls, 0);
  EXPECT_FALSE(s.inReview());  // stage review in round 1 without a review round 1
  ASSERT_TRUE(s.agreement());
  EXPECT_EQ(s.agreement()->groups.size(), 2u);
  EXPECT_EQ(agreementLine(s.agreement()->groups), "Все согласны");  // "C" is no list: an empty group
  Json two = status;
  two["round"] = 2;
  two["rounds"] = Json::array();
  EXPECT_TRUE(ConsiliumState::fromJson(two).inReview());
}

TEST(ConsiliumWords, Tables) {
  EXPECT_EQ(outcomeWord("majority", 3, 1), "Большинство 2:1");
  EXPECT_EQ(outcomeWord("majority", 3, 0), "Большинство");
  EXPECT_EQ(outcomeWord("majority", 2, 2), "Большинство");
  EXPECT_EQ(outcomeWord("unanimous", 3, 0), "Единогласно");
  EXPECT_EQ(summaryLine(21, 1, 59.4), "1 раунд · 21 запрос · 59 с");
  EXPECT_EQ(summaryLine(22, 11, std::nullopt), "11 раундов · 22 запроса");
  EXPECT_EQ(summaryLine(0, 2, 65), "2 раунда · 1 мин 5 с");
  EXPECT_EQ(summaryLine(std::nullopt, std::nullopt, std::nullopt), "");
  EXPECT_EQ(durationWord(42.4), "42 с");
  EXPECT_EQ(durationWord(59.5), "1 мин");
  EXPECT_EQ(durationWord(125), "2 мин 5 с");
  EXPECT_EQ(durationWord(3725), "62 мин 5 с");
  EXPECT_EQ(percentText(0.834), "83%");
  EXPECT_EQ(percentText(1.7), "100%");
  EXPECT_EQ(percentText(-0.2), "0%");
  EXPECT_EQ(percentText(std::nullopt), "");
  EXPECT_EQ(charsWord(999), "999 зн.");
  EXPECT_EQ(charsWord(1234), "1,2 тыс. зн.");
  EXPECT_EQ(charsWord(12000), "12,0 тыс. зн.");
  EXPECT_EQ(effortBadgeText(QStringLiteral(" on ")), "глубоко");
  EXPECT_EQ(effortBadgeText(QStringLiteral("xhigh")), "xhigh");
  EXPECT_EQ(agreementLine({{"A", "B", "C"}}), "Все согласны");
  EXPECT_EQ(agreementLine({{"A"}}), "");
  EXPECT_EQ(agreementLine({{"A"}, {"B"}, {"C"}}), "Мнения разошлись: A · B · C");
  EXPECT_EQ(agreementLine({{"A", "B"}, {"C"}}), "Сходятся: A, B · против: C");
  EXPECT_EQ(agreementLine({{"A"}, {"B", "C"}}), "Сходятся: B, C · против: A");
  EXPECT_EQ(stopWord("members"), "Осталось меньше двух участников");

  const Json models = Json::array({Json{{"id", "claude/opus"}, {"label", "Claude · Opus"}, {"efforts", {"low", "high", "max", "xhigh"}}},
                                   Json{{"id", "gpt"}, {"efforts", {"low", "high", "max", "xhigh"}}},
                                   Json{{"id", "odd"}, {"efforts", {"medium", "turbo"}}},
                                   Json{{"id", "flat"}, {"efforts", {"none", "off"}}}});
  EXPECT_EQ(consiliumMaxEffort(models, "claude/opus"), "xhigh");
  EXPECT_EQ(consiliumMaxEffort(models, "claude2/opus"), "xhigh");
  EXPECT_EQ(consiliumMaxEffort(models, "gpt"), "max");
  EXPECT_EQ(consiliumMaxEffort(models, "odd"), "turbo");
  EXPECT_FALSE(consiliumMaxEffort(models, "flat"));
  EXPECT_EQ(consiliumMaxEffort(models, "flat", QStringLiteral("low")), "low");
  EXPECT_EQ(consiliumModelIn(models, "claude2/opus"), "Claude Opus");
  EXPECT_EQ(consiliumModelIn(models, "openrouter/x/deep"), "deep");

  const AppTokens& t = AppTokens::light();
  EXPECT_EQ(seatColors(t, "A").second, t.accentTint);
  EXPECT_EQ(seatColors(t, "B").first, t.blue);
  EXPECT_EQ(seatColors(t, "C").first, t.green);
  EXPECT_EQ(seatColors(t, "E").first, t.amber);
  EXPECT_EQ(seatColors(t, "a").first, t.amber);
  EXPECT_EQ(seatColors(t, "").first, t.accentText);
}

// The plural rule agrees with ICU's Russian rules over 0..1000.
TEST(ConsiliumWords, PluralsAgreeWithIcu) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale("ru"), status));
  if (U_FAILURE(status) || !rules) GTEST_SKIP() << "no ICU plural rules";
  for (int n = 0; n <= 1000; ++n) {
    icu::UnicodeString kw = rules->select(int32_t(n));
    std::string k;
    kw.toUTF8String(k);
    const QString want = k == "one" ? "раунд" : k == "few" ? "раунда" : "раундов";
    ASSERT_EQ(ruPlural(n, "раунд", "раунда", "раундов"), want) << n;
    ASSERT_EQ(ruPlural(n, "запрос", "запроса", "запросов"),
              k == "one" ? "запрос" : k == "few" ? "запроса" : "запросов") << n;
  }
}

// The summary's nouns agree with python3-icu's Russian rules, an outside peer.
TEST(ConsiliumWords, SummaryAgreesWithPythonIcu) {
  QProcess py;
  py.start(QStringLiteral("/usr/bin/python3"),
           {QStringLiteral("-c"), QStringLiteral("import icu\nr = icu.PluralRules.forLocale(icu.Locale('ru'))\n"
                                                 "print(' '.join(r.select(n) for n in range(1001)))")});
  if (!py.waitForFinished(120000) || py.exitCode() != 0) GTEST_SKIP() << "no python3-icu";
  const QStringList kinds = QString::fromUtf8(py.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
  ASSERT_EQ(kinds.size(), 1001);
  for (int n = 0; n <= 1000; ++n) {
    const QString& k = kinds[n].trimmed();
    const QString rounds = k == "one" ? "раунд" : k == "few" ? "раунда" : "раундов";
    const QString calls = k == "one" ? "запрос" : k == "few" ? "запроса" : "запросов";
    ASSERT_EQ(ruPlural(n, "раунд", "раунда", "раундов"), rounds) << n;
    ASSERT_EQ(ruPlural(n, "запрос", "запроса", "запросов"), calls) << n;
    if (n > 0) {
      ASSERT_EQ(summaryLine(n, n, std::nullopt),
                QString::number(n) + " " + rounds + " · " + QString::number(n) + " " + calls)
          << n;
    }
  }
  EXPECT_EQ(summaryLine(0, 0, std::nullopt), "") << "zero counts are left out";
}

}  // namespace
