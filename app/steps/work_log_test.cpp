#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include "fake_steps.h"
#include "state/app_state_test_fixture.h"
#include "steps/actions_block.h"
#include "steps/step_test_util.h"
#include "steps/work_log.h"
#include "ui/theme/app_theme.h"

namespace {

using steps::ActionCardHooks;
using steps::ActionsBlock;
using J = nlohmann::ordered_json;

using steptest::hitOf;
using steptest::saveShot;
using steptest::tap;
using steptest::textOf;

Json action(const char* id, const char* tool, const char* status, Json extra = Json::object()) {
  Json a = {{"id", id}, {"seq", 1}, {"tool", tool}, {"status", status}, {"summary", "https://example.org/page"}};
  for (auto& [k, v] : extra.items()) a[k] = v;
  return a;
}

class WorkLogTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    stepsServer = std::make_unique<vtest::FakeSteps>(*auth);
    host.resize(800, 600);
    host.show();
    // The cards are recorded by kind; their views are another feature's.
    wiring->fill<ActionCardHooks>().make = [this](const QString& kind, const Json& a, const QStringList&, AppState*,
                                   const StepEnv&) -> feed::BlockPtr {
      cards << kind + u':' + jsonString(a, "id").value_or(QString());
      return std::make_shared<feed::TextBlock>(QStringLiteral("[карточка ") + kind + u']', AppText::body(), Qt::black);
    };
  }
  void TearDown() override {
    AppTheme::uninstall();
    AppStateTest::TearDown();
    stepsServer.reset();
  }
  StepEnv env(AppState& s) { return StepEnv::of(s, &host, states); }
  std::shared_ptr<ActionsBlock> block(AppState& s, std::vector<Json> actions, const QString& key = "k") {
    return std::make_shared<ActionsBlock>(&s, env(s), std::move(actions), key);
  }

  QWidget host;
  std::unique_ptr<vtest::FakeSteps> stepsServer;
  std::shared_ptr<StepStates> states = std::make_shared<StepStates>();
  QStringList cards;
};

TEST_F(WorkLogTest, EachWaitingToolGetsItsOwnCard) {
  AppState& s = makeState();
  struct Case {
    const char* name;
    Json action;
    QStringList cards;
    bool queuedRow = false;
  };
  const std::vector<Case> cases = {
      {"queued key request", action("a1", "vault_request", "waiting", {{"decision", "allowed"}}), {}, true},
      {"queued input", action("a1", "ask_user_input", "waiting", {{"decision", "allowed"}}), {}, true},
      {"key", action("a1", "vault_request", "waiting"), {"key:a1"}},
      {"input", action("a1", "ask_user_input", "waiting"), {"input:a1"}},
      {"handoff", action("a1", "browser_handoff", "waiting"), {"handoff:a1"}},
      {"tool request done", action("a1", "tool_request", "done"), {"tool:a1"}},
      {"permission", action("a1", "web_fetch", "waiting"), {"permission:a1"}},
      {"done", action("a1", "web_fetch", "done"), {}},
  };
  for (const Case& c : cases) {
    cards.clear();
    auto b = block(s, {c.action});
    const QString text = textOf(*b);
    EXPECT_EQ(cards, c.cards) << c.name;
    EXPECT_EQ(text.contains(QStringLiteral("разрешено · выполняется…")), c.queuedRow) << c.name;
    if (c.queuedRow) {
      EXPECT_FALSE(text.contains("example.org")) << c.name << ": the queued row is alone";
    }
  }
  EXPECT_EQ(block(s, {})->size(640).height(), 0) << "an empty list";
}

TEST_F(WorkLogTest, RowsTellFailuresAndHostileRecords) {
  AppState& s = makeState();
  const QString huge(1 << 20, u'x');
  struct Case {
    const char* name;
    Json action;
    bool code;
  };
  const std::vector<Case> cases = {
      {"exit code 0", action("a1", "web_fetch", "done", {{"exit_code", 0}}), false},
      {"exit code 3", action("a1", "web_fetch", "done", {{"exit_code", 3}}), true},
      {"numeric status", action("a1", "web_fetch", "done", {{"status", 7}, {"seq", "zwei"}}), false},
      {"keys as a string", action("a1", "web_fetch", "done", {{"secrets_used", "GITHUB"}}), false},
      {"1 MB summary", action("a1", "web_fetch", "waiting", {{"summary", huge.toStdString()}}), false},
      {"1 MB summary of a done call", action("a1", "web_fetch", "done", {{"summary", huge.toStdString()}}), false},
  };
  for (const Case& c : cases) {
    auto b = block(s, {c.action});
    EXPECT_EQ(textOf(*b).contains(QStringLiteral("  код 3")), c.code) << c.name;
    EXPECT_GT(b->size(640).height(), 0) << c.name;
  }
}

TEST_F(WorkLogTest, KeysCaptions) {
  const struct {
    J keys, decision;
    QString caption;
  } cases[] = {
      {J::array({"dev:Ноутбук/work:all:rw"}), "auto", "на машине: Ноутбук (без подтверждения)"},
      {J::array({"GITHUB_TOKEN", "dev:Ноутбук/work:all:rw"}), "allowed", "ключи: GITHUB_TOKEN — разрешено"},
      {J::array({"GITHUB_TOKEN", "remind:daily", "mem:Чат"}), nullptr, "задание на потом"},
      {J::array({"mem:Отпуск", "mem:Работа"}), "expired", "доступ: Отпуск, Работа — время вышло"},
      {J::array({"dev:/home"}), "declined", "на компьютере: /home — отклонено"},
      {J::array(), "full", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(steps::keysCaption(c.keys, c.decision), c.caption) << c.keys.dump();
}

TEST_F(WorkLogTest, LiveOutputOpensAndOnceClosedStaysClosed) {
  AppState& s = makeState();
  const std::string output = std::string(5000, 'a') + "\nlast line";
  const auto running = [&](const std::string& out) {
    return action("r1", "web_fetch", "running", {{"output", out}});
  };
  auto b = block(s, {running(output)});
  EXPECT_TRUE(b->open(running(output)));
  const QString shown = textOf(*b);
  EXPECT_TRUE(shown.contains("last line"));
  EXPECT_FALSE(shown.contains(QString(4100, u'a'))) << "only the tail shows";
  saveShot(*b, "actions-live-output");
  ASSERT_TRUE(tap(*b, "action-r1"));
  EXPECT_FALSE(textOf(*b).contains("last line"));
  // The record grows; the rebuilt block keeps the user's choice.
  auto again = block(s, {running(output + "\nmore")});
  EXPECT_FALSE(again->open(running(output + "\nmore")));
  EXPECT_FALSE(textOf(*again).contains("more"));
}

TEST_F(WorkLogTest, StoredOutputLoadsOnce) {
  AppState& s = makeState();
  stepsServer->setOutput("o1", {{"output", "hello"}});
  const Json a = action("o1", "web_fetch", "done", {{"output_len", 5}});
  auto b = block(s, {a});
  ASSERT_TRUE(tap(*b, "action-o1"));
  EXPECT_TRUE(textOf(*b).contains(QStringLiteral("Загрузка…")));
  ASSERT_TRUE(eventually([&] { return textOf(*b).contains("hello"); }));
  ASSERT_TRUE(tap(*b, "action-o1"));
  ASSERT_TRUE(tap(*b, "action-o1"));
  EXPECT_TRUE(textOf(*b).contains("hello"));
  EXPECT_EQ(stepsServer->calls("o1").outputs, 1);

  // A failed fetch closes the panel quietly.
  stepsServer->failOutput("o2", 500);
  auto failing = block(s, {action("o2", "web_fetch", "done", {{"output_len", 5}})});
  ASSERT_TRUE(tap(*failing, "action-o2"));
  ASSERT_TRUE(eventually([&] { return !failing->state()->expanded.contains("o2"); }));
  EXPECT_FALSE(textOf(*failing).contains(QStringLiteral("Загрузка…")));

  // Empty output: nothing to open.
  auto empty = block(s, {action("o3", "web_fetch", "done", {{"output", ""}})});
  EXPECT_FALSE(hitOf(*empty, "action-o3"));
}

TEST_F(WorkLogTest, WholeRequestOpensInADialog) {
  AppState& s = makeState();
  auth->protectedRoute("GET", "/v1/actions/*/request", [](const vtest::RecordedRequest&, const std::string&) {
    vtest::Reply r;
    r.body = J{{"content", "echo 1\necho 2"}}.dump();
    return r;
  });
  auto b = block(s, {action("w1", "run", "waiting", {{"summary", "echo 1 … «Показать полностью»"}})});
  ASSERT_TRUE(tap(*b, "show-whole-w1"));
  QLabel* body = nullptr;
  ASSERT_TRUE(eventually([&] {
    for (QWidget* w : QApplication::allWidgets())
      if (w->objectName() == u"whole-text" && w->isVisible()) body = qobject_cast<QLabel*>(w);
    return body != nullptr;
  }));
  EXPECT_EQ(body->text(), "echo 1\necho 2");
  EXPECT_TRUE(body->window()->findChild<QWidget*>("whole-close"));
}

TEST_F(WorkLogTest, GroupIconTieGoesToTheFirstSeen) {
  const auto tools = [](std::initializer_list<const char*> names) {
    std::vector<Json> out;
    for (const char* n : names) out.push_back(Json{{"tool", n}});
    return out;
  };
  EXPECT_EQ(steps::groupIcon(tools({"read_file", "run", "read_file", "device_read"})), "file-text");
  EXPECT_EQ(steps::groupIcon(tools({"run", "read_file"})), "terminal");
  EXPECT_EQ(steps::groupIcon(tools({"mystery", "web_fetch"})), "wrench");
  EXPECT_EQ(steps::groupIcon({Json{{"tool", 5}}}), "wrench");
  EXPECT_EQ(steps::groupIcon({}), "wrench");
}

TEST_F(WorkLogTest, HeaderCountsAndUnfoldsOnATap) {
  AppState& s = makeState();
  const QString turn = "t1";
  Json actions = J::array({action("a1", "web_fetch", "done", {{"seq", 1}}),
                           action("a2", "web_fetch", "failed", {{"seq", 2}}),
                           action("a3", "web_fetch", "done", {{"seq", 3}})});
  const auto header = [&] {
    return steps::activityHeader(&s, env(s), turn, actions, {}, {}, std::chrono::milliseconds(95'000));
  };
  auto folded = header();
  EXPECT_EQ(textOf(*folded), QStringLiteral("Работал 1 мин 35 с · 3 шага\n · 1 с ошибкой"));
  EXPECT_FALSE(hitOf(*folded, "group-tap-group-t1-a1")) << "folded";
  ASSERT_TRUE(tap(*folded, "activity-" + turn));
  EXPECT_TRUE(AppStatePeer::openActivities(s).contains(turn));
  auto open = header();
  ASSERT_TRUE(tap(*open, "group-tap-group-t1-a1")) << "the timeline shows the group";
  EXPECT_TRUE(textOf(*open).contains("example.org")) << textOf(*open).toStdString();
  saveShot(*open, "work-log-open");

  // A waiting action opens the log by itself.
  AppStatePeer::openActivities(s).clear();
  actions[1]["status"] = "waiting";
  EXPECT_TRUE(hitOf(*header(), "group-tap-group-t1-a1")) << "the timeline shows";
}

TEST_F(WorkLogTest, ThoughtShowsItsEndWhileGoing) {
  QString text;
  for (int i = 1; i <= 12; ++i) text += QStringLiteral("Строка %1\n\n").arg(i);
  ActivityStep going(1, "thinking", 0, text);
  auto state = std::make_shared<steps::ThoughtTile::State>();
  steps::ThoughtTile tile(ThoughtItem{{going}}, true, false, state);
  EXPECT_TRUE(tile.going());
  const qreal tall = tile.size(640).height();
  EXPECT_LE(tall, 116 + 6 + 1);
  ASSERT_TRUE(eventually([&] { return state->overflows; }));
  ASSERT_TRUE(tap(tile, "thought-tap"));
  EXPECT_GT(tile.size(640).height(), tall);
  EXPECT_EQ(hitOf(tile, "thought-tap")->tooltip, QStringLiteral("Свернуть мысль"));

  ActivityStep done(1, "thinking", 0, text, 4.0);
  auto fresh = std::make_shared<steps::ThoughtTile::State>();
  steps::ThoughtTile finished(ThoughtItem{{done}}, true, false, fresh);
  EXPECT_FALSE(finished.going());
  finished.size(640);
  ASSERT_TRUE(eventually([&] { return fresh->overflows; }));
  EXPECT_EQ(hitOf(finished, "thought-tap")->tooltip, QStringLiteral("Показать мысль целиком"));
}

}  // namespace
