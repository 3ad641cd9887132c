#include "ui/kit/one_answer.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QStringList>

namespace {

QCoro::Task<> await(OneAnswer<int> answer, QStringList* log) {
  const std::optional<int> v = co_await answer;
  *log << (v ? QStringLiteral("got %1").arg(*v) : QStringLiteral("got none"));
}

TEST(OneAnswer, ResumesFromTheEventLoopWithTheLastAnswer) {
  struct Case {
    const char* name;
    bool answerFirst;
    QList<std::optional<int>> answers;
    QString got;
  };
  const Case cases[] = {
      {"answered while awaited", false, {7}, "got 7"},
      {"answered before the await", true, {7}, "got 7"},
      {"went without an answer", false, {std::nullopt}, "got none"},
      {"a later answer replaces one not yet taken", false, {1, 2}, "got 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList log;
    OneAnswer<int> answer;
    const OneAnswer<int> giver = answer;  // the view's copy
    auto give = [&] {
      for (const auto& a : c.answers) giver.answer(a);
      log << QStringLiteral("answered");
    };
    if (c.answerFirst) give();
    auto task = await(answer, &log);
    if (!c.answerFirst) give();
    EXPECT_EQ(log, QStringList{"answered"}) << "never resumed inside answer()";
    QCoreApplication::processEvents();
    EXPECT_EQ(log, (QStringList{"answered", c.got}));
  }
}

}  // namespace
