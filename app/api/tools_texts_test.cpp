// Failure texts of the tools pages, the tools count and the token hint.

#include "api/tools_texts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>

#include "api/api_error.h"
#include "api/human_error.h"
#include "core/errors.h"
#include "net/http_client.h"

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

std::exception_ptr apiError(int status, const char* message) {
  return std::make_exception_ptr(ApiError(status, q(message)));
}

TEST(ToolsFailure, FieldMessagesAndCodes) {
  struct Case {
    const char* message;
    std::optional<QString> field;
    const char* text;  // none: humanError's
  };
  const Case cases[] = {
      {"url: Адрес недоступен", QStringLiteral("url"), "Адрес недоступен"},
      {"token_value: Токен истёк", QStringLiteral("token_value"), "Токен истёк"},
      {"url: host is down", std::nullopt, nullptr},
      {"Url: Адрес недоступен", std::nullopt, nullptr},
      {": Пусто", std::nullopt, nullptr},
      {"transport", std::nullopt, "Такой вид подключения не поддерживается"},
      {"token", QStringLiteral("token"), "Такой записи нет в «Ключах и паролях»"},
      {"too_large", std::nullopt, "Файл слишком большой"},
      {"name", QStringLiteral("name"), "Название: латиница, цифры и «-»"},
  };
  for (const Case& c : cases) {
    const auto error = apiError(400, c.message);
    const ToolsFailure f = toolsFailure(error);
    EXPECT_EQ(f.field, c.field) << c.message;
    EXPECT_EQ(f.text, c.text ? q(c.text) : humanError(error)) << c.message;
    EXPECT_EQ(toolsError(error), f.text);
  }
}

TEST(ToolsFailure, TheFallbackStandsForLostLinksAndServerFaults) {
  const QString fallback = QStringLiteral("Не сохранилось");
  for (int status : {0, 408, 500, 504}) {
    EXPECT_EQ(toolsFailure(apiError(status, "boom"), fallback).text, fallback) << status;
  }
  for (int status : {502, 503, 404, 422}) {
    const auto error = apiError(status, "boom");
    EXPECT_EQ(toolsFailure(error, fallback).text, humanError(error)) << status;
    EXPECT_EQ(toolsFailure(error).text, humanError(error)) << status;
  }
  for (const auto& error : {std::make_exception_ptr(FormatError("skills")),
                            std::make_exception_ptr(net::HttpError(net::HttpErrorKind::TotalTimeout, QStringLiteral("late"))),
                            std::make_exception_ptr(net::HttpError(net::HttpErrorKind::Aborted, QStringLiteral("gone")))}) {
    EXPECT_EQ(toolsFailure(error, fallback).text, fallback);
    EXPECT_EQ(toolsFailure(error).text, humanError(error));
  }
  const auto bug = std::make_exception_ptr(std::bad_cast());
  EXPECT_EQ(toolsFailure(bug, fallback).text, humanError(bug));
}

TEST(ToolsTexts, CountsAndHints) {
  for (qint64 n : {0, 5, 11, 12, 111}) EXPECT_EQ(toolsWord(n), QString::number(n) + q(" инструментов")) << n;
  for (qint64 n : {1, 21}) EXPECT_EQ(toolsWord(n), QString::number(n) + q(" инструмент")) << n;
  for (qint64 n : {2, 104, -3}) EXPECT_EQ(toolsWord(n), QString::number(n) + q(" инструмента")) << n;
  // A negative count takes the form of its magnitude.
  for (qint64 n : {-1, -21}) EXPECT_EQ(toolsWord(n), QString::number(n) + q(" инструмент")) << n;
  EXPECT_EQ(toolsWord(-12), q("-12 инструментов"));

  EXPECT_EQ(tokenHint(q("  https://GitHub.com/velmora/skills ")), q("fine-grained token с правом Contents: Read"));
  EXPECT_EQ(tokenHint(q("github.com/velmora/skills")), q("Personal Access Token с правом read_repository (для MCP GitLab — api)"));
  EXPECT_EQ(tokenHint(q("https://gitlab.example/x"), true),
            q("Personal Access Token GitLab с правом api (для чтения репозитория — read_repository)"));
  // An MCP server of another host gets no GitLab wording.
  for (const char* other : {"https://mcp.sentry.example/mcp", "", "не адрес"})
    EXPECT_EQ(tokenHint(q(other), true), q("Токен доступа, который выдал этот сервер")) << other;
  EXPECT_EQ(hostOf(q("https://mcp.example:8443/mcp")), q("mcp.example"));
  EXPECT_EQ(hostOf(q("не адрес")), QString());
}

}  // namespace
