// Pin keys and titles, the pin list's parsing, and pinning from a block and
// unpinning from "Мои виджеты" against the fake server.

#include <gtest/gtest.h>

#include "api/api_test_fixture.h"
#include "api/rich_state_api.h"
#include "fake_pins.h"
#include "fake_rich.h"
#include "forms/checklist.h"
#include "forms/register.h"
#include "held_route.h"
#include "reply/reply_registry.h"
#include "reply_extras/pins.h"
#include "run_task.h"
#include "ui/kit/kit_label.h"

namespace {

using vtest::runTask;
using vtest::spinUntil;

const QString kList = QStringLiteral("{\"title\": \"Дела\", \"items\": [{\"text\": \"Купить\"}, {\"text\": \"Позвонить\"}]}");

TEST(PinKeyTest, OnlyPinnableKindsWithUsableBodiesGetKeys) {
  EXPECT_FALSE(reply_extras::pinKeyOf("velmora-ui", "{}"));
  EXPECT_FALSE(reply_extras::pinKeyOf("velmora-view", "not json"));
  EXPECT_FALSE(reply_extras::pinKeyOf("velmora-html", "{\"title\": \"x\"}"));
  EXPECT_FALSE(reply_extras::pinKeyOf("velmora-chart", "{\"a\": 1}"));
  EXPECT_FALSE(reply_extras::pinKeyOf("velmora-checklist", "{\"items\": []}"));
  const auto view = reply_extras::pinKeyOf("velmora-view", "{\"a\": 1}");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->startsWith("view#"));
  EXPECT_EQ(reply_extras::pinKeyOf("velmora-view", "{\"a\": 1}"), view) << "identical bodies share a key";
  EXPECT_NE(reply_extras::pinKeyOf("velmora-view", "{\"a\":  1}"), view) << "white space changes it";
  EXPECT_EQ(reply_extras::pinKeyOf("velmora-html", "{\"html\": \"<b>x</b>\", \"title\": \"a\"}"),
            reply_extras::pinKeyOf("velmora-html", "{\"html\": \"<b>x</b>\", \"title\": \"b\"}"));
  EXPECT_EQ(reply_extras::pinKeyOf("velmora-checklist", kList), forms::ChecklistBlock::parse(kList)->key());
  EXPECT_EQ(reply_extras::pinStateKey("ui#ab"), "pinui#ab");
  const QString longTitle = QString(130, u'д');
  EXPECT_EQ(reply_extras::pinTitleOf(QStringLiteral("{\"title\": \"  %1 \"}").arg(longTitle)), longTitle.left(120));
  EXPECT_EQ(reply_extras::pinTitleOf("[1]"), "");
}

TEST(PinKeyTest, PinEntriesOfUnknownKindsOrWithoutCodeAreDropped) {
  const Json good = {{"thread_id", "c"}, {"message_id", "m"}, {"block", "ui#1"}, {"kind", "velmora-ui"},
                     {"code", "{}"}};
  EXPECT_TRUE(reply_extras::RichPin::parse(good));
  Json chart = good;
  chart["kind"] = "velmora-chart";
  EXPECT_FALSE(reply_extras::RichPin::parse(chart));
  Json noCode = good;
  noCode.erase("code");
  EXPECT_FALSE(reply_extras::RichPin::parse(noCode));
  EXPECT_FALSE(reply_extras::RichPin::parse(Json("x")));
  EXPECT_EQ(reply_extras::RichPin::parse(good)->title, "");
}

class PinsTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    auto wiring = std::make_shared<core::Wiring>();
    forms::registerForms(wiring->fill<::rich::ReplyRegistry>());
    env.wiring = wiring;
    rich = std::make_unique<vtest::FakeRich>(*auth);
    pins = std::make_unique<vtest::FakePins>(*auth, *rich);
    env.api = std::shared_ptr<Api>(makeApi().release());
    signIn(*env.api);
    env.threadId = QStringLiteral("c1");
    env.messageId = QStringLiteral("r1");
    env.say = [this](const QString& t, bool bad) { said << (bad ? "!" : "") + t; };
    key = *reply_extras::pinKeyOf("velmora-checklist", kList);
    pins->known("c1", "r1", key.toStdString(), "velmora-checklist", kList.toStdString());
  }
  void TearDown() override {
    rich->releaseAll();
    server.stop();
    env = {};
    ApiFixture::TearDown();
  }
  std::unique_ptr<vtest::FakeRich> rich;
  std::unique_ptr<vtest::FakePins> pins;
  feed::RichBlockContext env;
  QString key;
  QStringList said;
};

TEST_F(PinsTest, NoToggleWhileStreamingInSnapshotsOrWithoutAMessage) {
  EXPECT_TRUE(reply_extras::pinAction(env, "velmora-checklist", kList));
  for (auto change : std::vector<std::function<void(feed::RichBlockContext&)>>{
           [](feed::RichBlockContext& e) { e.live = true; }, [](feed::RichBlockContext& e) { e.snapshot = true; },
           [](feed::RichBlockContext& e) { e.messageId.reset(); }}) {
    feed::RichBlockContext other = env;
    change(other);
    EXPECT_FALSE(reply_extras::pinAction(other, "velmora-checklist", kList));
  }
}

TEST_F(PinsTest, APinMadeInTheReplyShowsOnThePageAndUnpinningThereFreesTheReplysToggle) {
  auto block = reply_extras::pinAction(env, "velmora-checklist", kList);
  auto* toggle = static_cast<reply_extras::PinButtonBlock*>(block.get());
  ASSERT_TRUE(spinUntil([&] { return RichStateApi::of(env.api).localOnly() || !server.requests().empty(); }));
  runTask(toggle->toggle());
  EXPECT_TRUE(toggle->pinned());
  EXPECT_EQ(said.back(), QStringLiteral("Закреплено в «Моих виджетах»"));
  EXPECT_EQ(rich->state("r1", reply_extras::pinStateKey(key).toStdString()), (vtest::FakeJson{{"title", "Дела"}}));

  reply_extras::MyWidgetsScreen page(env, {}, {});
  ASSERT_TRUE(spinUntil([&] { return page.pins().has_value(); }));
  ASSERT_EQ(page.pins()->size(), 1u);
  const QString cardName = QStringLiteral("pin-card|r1|") + key;
  EXPECT_NE(page.findChild<QWidget*>(cardName), nullptr);
  EXPECT_NE(page.findChild<QWidget*>("pin-block"), nullptr) << "the checklist is drawn live";
  EXPECT_EQ(page.envOf(page.pins()->front()).turnId, "pin|r1");
  EXPECT_FALSE(page.envOf(page.pins()->front()).send);

  runTask(page.unpin(page.pins()->front()));
  EXPECT_TRUE(page.pins()->empty());
  EXPECT_EQ(said.back(), QStringLiteral("Откреплено"));
  EXPECT_FALSE(toggle->pinned()) << "the reply's toggle reads the same store";
  EXPECT_FALSE(rich->state("r1", reply_extras::pinStateKey(key).toStdString()));
}

TEST_F(PinsTest, TheHeaderButtonOfAWidgetPagePinsAndFollowsTheStore) {
  const QString widget = QStringLiteral("{\"html\": \"<b>x</b>\", \"title\": \"Погода\"}");
  feed::RichBlockContext live = env;
  live.live = true;
  EXPECT_FALSE(reply_extras::pinToggleWidget(live, "velmora-html", widget, nullptr));
  EXPECT_FALSE(reply_extras::pinToggleWidget(env, "velmora-html", "{\"title\": \"x\"}", nullptr));

  std::unique_ptr<reply_extras::PinToggleButton> button(reply_extras::pinToggleWidget(env, "velmora-html", widget, nullptr));
  ASSERT_TRUE(button);
  ASSERT_TRUE(spinUntil([&] { return RichStateApi::of(env.api).localOnly() || !server.requests().empty(); }));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Закрепить"));
  runTask(button->toggle());
  EXPECT_TRUE(button->pinned());
  EXPECT_EQ(button->toolTip(), QStringLiteral("Открепить"));
  const QString widgetKey = *reply_extras::pinKeyOf("velmora-html", widget);
  EXPECT_EQ(rich->state("r1", reply_extras::pinStateKey(widgetKey).toStdString()), (vtest::FakeJson{{"title", "Погода"}}));

  // Another button of the same widget unpins it; the first follows the store.
  std::unique_ptr<reply_extras::PinToggleButton> other(reply_extras::pinToggleWidget(env, "velmora-html", widget, nullptr));
  EXPECT_TRUE(other->pinned());
  runTask(other->toggle());
  EXPECT_FALSE(button->pinned());
  EXPECT_EQ(button->toolTip(), QStringLiteral("Закрепить"));
  EXPECT_EQ(said.back(), QStringLiteral("Откреплено"));
}

TEST_F(PinsTest, AServerWithoutTheListShowsTheEmptyPlateAndAFailureTheRetry) {
  pins->status(404);
  reply_extras::MyWidgetsScreen empty(env, {}, {});
  ASSERT_TRUE(spinUntil([&] { return empty.pins().has_value(); }));
  auto* title = empty.findChild<KitLabel*>("my-widgets-plate-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Пока пусто"));

  pins->status(500);
  reply_extras::MyWidgetsScreen failed(env, {}, {});
  ASSERT_TRUE(spinUntil([&] { return failed.failed(); }));
  pins->status(200);
  pins->extra({{"thread_id", "c"}, {"message_id", "m"}, {"block", "x"}, {"kind", "velmora-chart"}, {"code", "{}"}});
  failed.reload();
  ASSERT_TRUE(spinUntil([&] { return failed.pins().has_value(); }));
  EXPECT_TRUE(failed.pins()->empty()) << "the unknown kind is not listed";
}

// Closing the page while its list is held aborts the load at the server.
TEST_F(PinsTest, ClosingThePageAbortsItsLoadAtTheServer) {
  vtest::HeldRoute held(server, "GET", "/v1/rich/pins");
  auto* page = new reply_extras::MyWidgetsScreen(env, {}, {});
  ASSERT_TRUE(spinUntil([&] { return held.arrived(); }));
  delete page;
  EXPECT_TRUE(spinUntil([&] { return held.hungUp(); }));
}

}  // namespace
