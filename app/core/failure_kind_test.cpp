// A failure's line is made from its kind and its detail.

#include "core/failure_kind.h"

#include <gtest/gtest.h>

namespace {

TEST(FailureKind, TheLineIsLedByTheKindsWords) {
  struct Case {
    const char* name;
    FailureKind kind;
    QString detail;
    QString line;
  };
  const QString why = QStringLiteral("Сервер долго не отвечает. Попробуйте ещё раз");
  const Case cases[] = {
      {"load", FailureKind::loadFailed, why, QStringLiteral("Не загрузилось. ") + why},
      {"save", FailureKind::saveFailed, why, QStringLiteral("Не сохранилось. ") + why},
      {"offline with its own words", FailureKind::offline,
       QStringLiteral("Нет связи — сообщение отправится само, когда она появится"),
       QStringLiteral("Нет связи — сообщение отправится само, когда она появится")},
      {"offline bare", FailureKind::offline, QString(),
       QStringLiteral("Нет связи с сервером. Проверьте интернет")},
      {"refused", FailureKind::refused, QStringLiteral("Сервер не принял запрос"),
       QStringLiteral("Сервер не принял запрос")},
      {"too large", FailureKind::tooLarge, QStringLiteral("Файл слишком большой"),
       QStringLiteral("Файл слишком большой")},
      {"other", FailureKind::other, why, why},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureLine(c.kind, c.detail), c.line);
  }
}

}  // namespace
