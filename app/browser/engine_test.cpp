// The page state record, script result texts and load error reasons.

#include <gtest/gtest.h>

#include "browser/browser_engine.h"
#include "browser/browser_test_engine.h"

using namespace browser;

TEST(BrowserValue, CopyWithKeepsAbsentFieldsAndClearErrorWins) {
  const BrowserValue start;
  EXPECT_EQ(start, BrowserValue{});
  const BrowserValue failed = start.copyWith({.url = QStringLiteral("https://a.org/"),
                                              .error = QStringLiteral("E"),
                                              .errorReason = QStringLiteral("R"),
                                              .errorUrl = QStringLiteral("https://a.org/")});
  EXPECT_EQ(failed.url, QStringLiteral("https://a.org/"));
  EXPECT_EQ(failed.error, QStringLiteral("E"));
  const BrowserValue titled = failed.copyWith({.title = QStringLiteral("T")});
  EXPECT_EQ(titled.error, QStringLiteral("E"));
  EXPECT_EQ(titled.url, failed.url);
  const BrowserValue cleared = titled.copyWith({.error = QStringLiteral("new"), .clearError = true});
  EXPECT_FALSE(cleared.error);
  EXPECT_FALSE(cleared.errorReason);
  EXPECT_FALSE(cleared.errorUrl);
  EXPECT_EQ(cleared.title, QStringLiteral("T"));
  // An error field can be set back to none on purpose.
  EXPECT_FALSE(failed.copyWith({.error = std::optional<QString>()}).error);
}

TEST(BrowserEngine, PublishesNothingOnceDisposed) {
  browsertest::FakeEngine e;
  int told = 0;
  QObject::connect(&e, &BrowserEngine::changed, [&] { ++told; });
  e.load(QStringLiteral("https://a.org/"));
  EXPECT_EQ(told, 1);
  e.dispose();
  e.publish({.title = QStringLiteral("late")});
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(e.value().title.isEmpty());
}

TEST(ScriptResultText, Table) {
  struct Case {
    ScriptValue in;
    std::optional<QString> want;
  };
  const Case cases[] = {
      {std::monostate{}, std::nullopt},
      {QStringLiteral("null"), std::nullopt},
      {QStringLiteral("\"null\""), std::nullopt},
      {QStringLiteral("text"), QStringLiteral("text")},
      {QStringLiteral("\"twice \\\"encoded\\\"\""), QStringLiteral("twice \"encoded\"")},
      {QStringLiteral("\"broken"), QStringLiteral("\"broken")},
      {QStringLiteral("\"\\x\""), QStringLiteral("\"\\x\"")},
      {QStringLiteral("\""), QStringLiteral("\"")},
      {QStringLiteral(""), QStringLiteral("")},
      {42.0, QStringLiteral("42")},
      {-1.5, QStringLiteral("-1.5")},
      {true, QStringLiteral("true")},
      {false, QStringLiteral("false")},
  };
  for (const auto& c : cases) EXPECT_EQ(scriptResultText(c.in), c.want);
}

TEST(DescribeLoadError, FirstRuleThatHolds) {
  struct Case {
    const char* raw;
    const char* kind;
    const char* want;
  };
  const Case cases[] = {
      {"net::ERR_INTERNET_DISCONNECTED", nullptr, "Нет подключения к интернету"},
      {"The Internet connection appears to be offline", "connect", "Нет подключения к интернету"},
      {"ERR_CERT_AUTHORITY_INVALID", nullptr, "Проблема с сертификатом безопасности сайта: соединение небезопасно"},
      {"", "failedSslHandshake", "Проблема с сертификатом безопасности сайта: соединение небезопасно"},
      {"ERR_NAME_NOT_RESOLVED", nullptr, "Адрес сайта не найден — проверьте, как он написан"},
      {"", "hostLookup", "Адрес сайта не найден — проверьте, как он написан"},
      {"WebErrorStatusTimeout", "timeout", "Сайт слишком долго не отвечает"},
      {"ERR_CONNECTION_REFUSED", nullptr, "Не удалось подключиться к сайту: он недоступен или закрыт"},
      {"", "connect", "Не удалось подключиться к сайту: он недоступен или закрыт"},
      {"ERR_CONNECTION_LOST", nullptr, "Соединение прервалось"},
      {"", "io", "Соединение прервалось"},
      {"ERR_TOO_MANY_REDIRECTS", nullptr, "Слишком много перенаправлений"},
      {"", "redirectLoop", "Слишком много перенаправлений"},
      {"", "badUrl", "Неверный адрес страницы"},
      {"", "unsupportedScheme", "Этот тип ссылок не поддерживается"},
      {"", "webContentProcessTerminated", "Страница закрылась из-за нехватки памяти — обновите её"},
      {"WebErrorStatusUnknown", nullptr, "Неизвестная ошибка загрузки"},
      {"", nullptr, "Неизвестная ошибка загрузки"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describeLoadError(QString::fromUtf8(c.raw), c.kind ? std::optional(QString::fromUtf8(c.kind)) : std::nullopt),
              QString::fromUtf8(c.want))
        << c.raw << " / " << (c.kind ? c.kind : "none");
}
