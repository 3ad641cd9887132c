// The header's texts: the tasks chip, the stop-all summary under several
// time zones, the skills counts against ICU's "ru" plural rules.

#include "assistant/header_texts.h"

#include <gtest/gtest.h>
#include <unicode/plurrule.h>

#include <QTimeZone>
#include <ctime>
#include <memory>

namespace {

using namespace assistant;
using J = nlohmann::ordered_json;

QString q(const char* s) { return QString::fromUtf8(s); }

// Sets TZ for the test's life.
class TzScope {
 public:
  explicit TzScope(const char* tz) : _old(qgetenv("TZ")), _had(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", tz);
    tzset();
  }
  ~TzScope() {
    if (_had)
      qputenv("TZ", _old);
    else
      qunsetenv("TZ");
    tzset();
  }

 private:
  QByteArray _old;
  bool _had;
};

TEST(HeaderTexts, TasksChip) {
  const struct {
    int active, waiting;
    const char* step;
    const char* want;
  } cases[] = {
      {3, 1, "шаг", "В работе: 3 · ждёт ответа: 1"},
      {2, 2, "", "Ждёт ответа: 2"},
      {1, 0, "  Читаю почту \n", "В работе: 1 · Читаю почту"},
      {1, 0, "   ", "В работе: 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(taskChipText(c.active, c.waiting, q(c.step)), q(c.want)) << c.want;
}

TEST(HeaderTexts, StopAllSummaryUnderSeveralZones) {
  EXPECT_EQ(stopAllSummary(J::object()), q("Остановлено: ничего не шло"));
  EXPECT_EQ(stopAllSummary(J::array()), q("Остановлено: ничего не шло"));
  EXPECT_EQ(stopAllSummary(J{{"tasks", "2"}, {"turns", nullptr}, {"paused_until", "завтра"}}),
            q("Остановлено: ничего не шло"));
  EXPECT_EQ(stopAllSummary(J{{"tasks", 2.9}, {"turns", 0}, {"paused_until", 17}}), q("Остановлено — поручений: 2"));

  const J answer{{"tasks", 2}, {"turns", 1}, {"paused_until", "2026-03-05T14:05:00Z"}};
  const std::pair<const char*, const char*> zones[] = {
      {"Europe/Moscow", "17:05"}, {"UTC", "14:05"}, {"America/New_York", "09:05"}, {"Asia/Kolkata", "19:35"}};
  for (const auto& [tz, hm] : zones) {
    TzScope scope(tz);
    EXPECT_EQ(stopAllSummary(answer),
              q("Остановлено — поручений: 2, ходов: 1. Дежурство и мониторы на паузе до ") + q(hm))
        << tz;
  }
}

TEST(HeaderTexts, SkillsCountsAgreeWithIcu) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale("ru"), status));
  ASSERT_TRUE(U_SUCCESS(status));
  const std::map<std::string, QString> words{
      {"one", q("навык")}, {"few", q("навыка")}, {"many", q("навыков")}};
  for (qint64 n = 0; n <= 130; ++n) {
    std::string form;
    rules->select(double(n)).toUTF8String(form);
    EXPECT_EQ(skillsCountText(n), QString::number(n) + u' ' + words.at(form)) << n;
  }
  EXPECT_EQ(skillsPendingText(q("Помощник"), 21), q("Помощник выучил 21 навык — нужно ваше «да»"));
}

}  // namespace
