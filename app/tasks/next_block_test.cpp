#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <stdexcept>

#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"
#include "tasks/next_block.h"
#include "tasks/register.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace {

using tasks::NextBlock;
using tasks::NextBlockView;

QStringList itemsOf(const QString& body) {
  const auto block = NextBlock::parse(body);
  return block ? block->items : QStringList{QStringLiteral("<none>")};
}

TEST(NextBlock, ReadsAtMostFourDistinctTrimmedTexts) {
  const QString a200(200, u'а'), a201(201, u'б');
  struct Case {
    QString body;
    QStringList items;
  } cases[] = {
      {R"({"items":["Ещё"," Ещё ","",42,"Дальше"]})", {"Ещё", "Дальше"}},
      {R"({"items":["1","2","3","4","5","6"]})", {"1", "2", "3", "4"}},
      {QStringLiteral(R"({"items":["%1","%2"]})").arg(a201, a200), {a200}},
      {R"({"items":["a","a","a","a","a","b"],"other":1})", {"a", "b"}},
      {R"({"items":[]})", {"<none>"}},
      {R"({"items":"Ещё"})", {"<none>"}},
      {R"({"items":["  ",null,{}]})", {"<none>"}},
      {R"(["Ещё"])", {"<none>"}},
      {"не json", {"<none>"}},
      {"", {"<none>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(itemsOf(c.body), c.items) << c.body.toStdString();
}

// What the send callback was given, and when it answers.
struct Sender {
  QStringList texts;
  platform::Latch gate;
  bool answer = true;
  bool fail = false;
};

feed::RichBlockContext envOf(Sender& s) {
  feed::RichBlockContext env;
  env.turnId = QStringLiteral("t1");
  env.last = true;
  env.send = [&s](QString text) -> QCoro::Task<bool> {
    s.texts << text;
    co_await s.gate.wait();
    if (s.fail) throw std::runtime_error("gone");
    co_return s.answer;
  };
  return env;
}

std::shared_ptr<NextBlockView> viewOf(const feed::RichBlockContext& env, const char* body) {
  return std::static_pointer_cast<NextBlockView>(tasks::buildNextBlock({}, env, QString::fromUtf8(body)));
}

// The press targets found over the laid-out block, by key.
std::map<QString, feed::Hit> targets(feed::Block& block, qreal width = 600) {
  const QSizeF size = block.size(width);
  std::map<QString, feed::Hit> out;
  for (qreal y = 0.5; y < size.height(); y += 2)
    for (qreal x = 0.5; x < size.width(); x += 3)
      if (auto hit = block.hitTest({x, y}); hit && hit->press) out.emplace(hit->key, *hit);
  return out;
}

void save(feed::Block& block, const QString& name) {
  const QSizeF s = block.size(600);
  QImage img(QSize(640, int(s.height()) + 40), QImage::Format_ARGB32);
  const AppTokens& t = AppTokens::of(nullptr);
  img.fill(t.bg);
  QPainter p(&img);
  feed::PaintEnv env;
  env.tokens = &t;
  env.hoverKey = QStringLiteral("next-1");
  block.paint(p, QPointF(20, 20), env);
  p.end();
  QDir().mkpath(uitest::artifactDir());
  img.save(uitest::artifactDir() + QStringLiteral("/tasks_%1.png").arg(name));
}

TEST(NextBlockView, PillsShowOnlyUnderTheLastFinishedReplyThatCanSend) {
  Sender s;
  const char* body = R"({"items":["Расскажи подробнее","Покажи пример"]})";
  auto view = viewOf(envOf(s), body);
  ASSERT_TRUE(view);
  const auto hits = targets(*view);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_GE(hits.at(QStringLiteral("next-0")).rect.height(), 44);
  EXPECT_EQ(view->plainText(), QStringLiteral("Расскажи подробнее\nПокажи пример"));
  save(*view, QStringLiteral("next_pills"));

  auto notLast = envOf(s);
  notLast.last = false;
  auto live = envOf(s);
  live.live = true;
  auto archived = envOf(s);
  archived.send = nullptr;
  for (const auto& env : {notLast, live, archived, envOf(s).copyWith()}) {
    auto hidden = viewOf(env, body);
    EXPECT_TRUE(targets(*hidden).empty());
    EXPECT_EQ(hidden->size(600).height(), 0);
  }
  EXPECT_FALSE(viewOf(envOf(s), R"({"items":[]})"));
}

TEST(NextBlockView, PillsVanishWhileSendingAndComeBackOnlyOnFailure) {
  for (const char* outcome : {"ok", "refused", "thrown"}) {
    SCOPED_TRACE(outcome);
    Sender s;
    s.answer = QLatin1String(outcome) != QLatin1String("refused");
    s.fail = QLatin1String(outcome) == QLatin1String("thrown");
    auto view = viewOf(envOf(s), R"({"items":["Первый","Второй"]})");
    int redraws = 0;
    view->changed = [&](bool) { ++redraws; };
    targets(*view).at(QStringLiteral("next-1")).press({}, {});
    EXPECT_EQ(s.texts, QStringList{QStringLiteral("Второй")});
    EXPECT_TRUE(targets(*view).empty());  // a second tap has nothing to hit
    view->tap(QStringLiteral("Первый"));
    EXPECT_EQ(s.texts.size(), 1);
    EXPECT_GE(redraws, 1);

    s.gate.set();
    EXPECT_EQ(targets(*view).size(), QLatin1String(outcome) == QLatin1String("ok") ? 0u : 2u);
  }
}

TEST(NextBlockView, AViewGoneBeforeTheAnswerIsLeftAlone) {
  Sender s;
  s.answer = false;
  {
    auto view = viewOf(envOf(s), R"({"items":["Первый"]})");
    view->tap(QStringLiteral("Первый"));
  }
  s.gate.set();  // nothing to bring back, nothing touched
  EXPECT_EQ(s.texts.size(), 1);
}

TEST(NextBlockView, RegisteredAsTheBuilderOfItsFence) {
  auto wiring = std::make_shared<core::Wiring>();
  tasks::registerTasks(wiring->fill<rich::ReplyRegistry>());
  const rich::RichBlockKind* kind = rich::richBlockKind(QStringLiteral("velmora-next"));
  ASSERT_TRUE(kind);
  EXPECT_TRUE(kind->hideWhenInvalid && kind->hideWhileStreaming);
  Sender s;
  feed::RichBlockContext env = envOf(s);
  env.wiring = wiring;
  const auto& build = rich::kindBuilder(*kind, env);
  EXPECT_TRUE(build({}, env, QStringLiteral(R"({"items":["Ещё"]})")));
  EXPECT_FALSE(build({}, env, QStringLiteral(R"({"items":5})")));
}

}  // namespace
