#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "agentask/agentask_test_fixture.h"
#include "agentask/handoff_card.h"
#include "agentask/takeover.h"
#include "platform/async.h"
#include "api/api_error.h"
#include "core/errors.h"
#include "held_route.h"
#include "ui/kit/field.h"

namespace {

using namespace agentask_test;
using agentask::BrowserTakeoverScreen;
using agentask::pagePoint;
using agentask::TakeoverApi;

TEST(TakeoverPoints, MappingAndEdges) {
  struct Case {
    QPointF tap;
    QSizeF box;
    int w, h;
    std::optional<QPointF> page;
  };
  const std::vector<Case> cases = {
      {{320, 200}, {640, 400}, 1280, 800, QPointF(640, 400)},
      {{640, 400}, {640, 400}, 1280, 800, QPointF(1280, 800)},  // the edges count
      {{0, 0}, {640, 400}, 1280, 800, QPointF(0, 0)},
      {{100.3, 33.3}, {300, 100}, 1000, 333, QPointF(334, 111)},
      {{641, 10}, {640, 400}, 1280, 800, std::nullopt},
      {{-1, 10}, {640, 400}, 1280, 800, std::nullopt},
      {{0, 0}, {0, 400}, 1280, 800, std::nullopt},
      {{10, 10}, {640, 400}, 0, 800, std::nullopt},
      {{10, 10}, {640, 400}, 1280, -3, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pagePoint(c.tap, c.box, c.w, c.h), c.page) << c.tap.x() << "," << c.tap.y();
}

TEST(TakeoverFrames, AnswersReadOrRefused) {
  const std::string png = QByteArray("\x89PNG").toBase64().toStdString();
  const auto f = TakeoverApi::frameOf(Json{{"image", png}});
  EXPECT_EQ(f.width, 1280);
  EXPECT_EQ(f.height, 800);
  EXPECT_EQ(f.url, "");
  const auto odd = TakeoverApi::frameOf(Json{{"image", png}, {"width", 0}, {"height", 1e300}, {"url", 5}});
  EXPECT_EQ(odd.width, 0);
  EXPECT_EQ(odd.height, 800);
  const auto sized = TakeoverApi::frameOf(Json{{"image", png}, {"width", 1440.9}, {"height", 900}, {"url", "u"}});
  EXPECT_EQ(sized.width, 1440);
  EXPECT_EQ(sized.url, "u");

  const auto browserFailed = [](const Json& answer) {
    try {
      TakeoverApi::frameOf(answer);
    } catch (const ApiError& e) {
      return e.status == 502 && e.message == QLatin1String("browser_failed");
    }
    return false;
  };
  EXPECT_TRUE(browserFailed(Json::array({1})));
  EXPECT_TRUE(browserFailed(Json{{"image", 5}}));
  EXPECT_TRUE(browserFailed(Json{{"width", 5}}));
  EXPECT_THROW(TakeoverApi::frameOf(Json{{"image", "***not base64***"}}), FormatError);
  EXPECT_THROW(TakeoverApi::frameOf(Json{{"image", std::string(40 * 1024 * 1024, 'A')}}), FormatError);
}

class TakeoverTest : public AgentAskTest {
 protected:
  void SetUp() override {
    AgentAskTest::SetUp();
    BrowserTakeoverScreen::pollPeriod = std::chrono::hours(1);  // the test fetches
  }
  void TearDown() override {
    BrowserTakeoverScreen::pollPeriod = std::chrono::milliseconds(700);
    delete screen.data();
    AgentAskTest::TearDown();
  }
  BrowserTakeoverScreen* make(const std::string& chat = "c1") {
    screen = new BrowserTakeoverScreen(std::make_shared<TakeoverApi>(api, QString::fromStdString(chat)),
                                       QStringLiteral("Войдите в аккаунт"), &host);
    screen->setGeometry(host.rect());
    screen->show();
    return screen;
  }
  bool settled() { return vtest::spinUntil([&] { return screen && !screen->fetching() && !screen->busy(); }); }
  QPointer<BrowserTakeoverScreen> screen;
};

TEST_F(TakeoverTest, TapInTheMiddleOfAPageWithoutSizes) {
  ask->openHandoff("c1", std::nullopt, std::nullopt);
  make();
  ASSERT_TRUE(vtest::spinUntil([&] { return screen->frame().has_value(); }));
  EXPECT_TRUE(screen->picture()->decoded());
  const QRectF box = screen->picture()->box();
  EXPECT_NEAR(box.width() / box.height(), 1.6, 0.01);
  shot(screen, "browser_takeover");
  QTest::mouseClick(screen->picture(), Qt::LeftButton, {}, box.center().toPoint());
  ASSERT_TRUE(vtest::spinUntil([&] { return ask->browser("c1").inputs.size() == 1; }));
  const FakeJson tap = ask->browser("c1").inputs[0];
  EXPECT_EQ(tap["type"], "tap");
  EXPECT_TRUE(tap["x"].is_number_float());
  EXPECT_NEAR(tap["x"].get<double>(), 640, 1);
  EXPECT_NEAR(tap["y"].get<double>(), 400, 1);
  // The input brings a fresh frame at once.
  ASSERT_TRUE(vtest::spinUntil([&] { return ask->browser("c1").frames >= 2; }));
  QTest::mouseClick(screen->picture(), Qt::LeftButton, {}, QPoint(1, 1));  // outside the box: nothing
  settled();
  EXPECT_EQ(ask->browser("c1").inputs.size(), 1u);
}

TEST_F(TakeoverTest, OneFrameRequestInFlight) {
  ask->openHandoff("c1");
  ask->holdNext(vtest::FakeAgentAsk::kFrame);
  make();
  ASSERT_TRUE(vtest::spinUntil([&] { return ask->held(vtest::FakeAgentAsk::kFrame) == 1; }));
  EXPECT_TRUE(screen->fetching());
  runTask(screen->fetch());
  runTask(screen->fetch());
  EXPECT_EQ(sent("/v1/browser/c1/frame").size(), 1u);
  ask->release(vtest::FakeAgentAsk::kFrame);
  ASSERT_TRUE(settled());
  runTask(screen->fetch());
  EXPECT_EQ(sent("/v1/browser/c1/frame").size(), 2u);
}

// Closing the screen while its frame is held aborts the fetch at the server.
TEST_F(TakeoverTest, ClosingTheScreenAbortsItsFetchAtTheServer) {
  ask->openHandoff("c1");
  vtest::HeldRoute held(server, "GET", "/v1/browser/c1/frame");
  make();
  ASSERT_TRUE(vtest::spinUntil([&] { return held.arrived(); }));
  delete screen.data();
  EXPECT_TRUE(vtest::spinUntil([&] { return held.hungUp(); }));
}

TEST_F(TakeoverTest, ReadOnlyEndsTheHandoffButLetsItBeHandedBack) {
  ask->openHandoff("c1");
  make();
  ASSERT_TRUE(vtest::spinUntil([&] { return screen->frame().has_value(); }));
  ask->readOnly("c1");
  runTask(screen->fetch());
  EXPECT_TRUE(screen->ended());
  EXPECT_FALSE(screen->polling());
  EXPECT_TRUE(screen->error());
  for (const char* key : {"takeover-send", "takeover-back", "takeover-enter", "takeover-up"})
    EXPECT_FALSE(active(named<AppButton>(screen, QLatin1String(key)))) << key;
  EXPECT_FALSE(named<AppTextField>(screen, QStringLiteral("takeover-text"))->input()->isEnabled());
  EXPECT_TRUE(active(named<AppButton>(screen, QStringLiteral("takeover-cant"))));
  EXPECT_FALSE(runTask(screen->send(Json{{"type", "back"}})));
  ask->endHandoff("c1");
  // "Продолжай" answered no_handoff closes as a success does.
  press(named<AppButton>(screen, QStringLiteral("takeover-continue")));
  ASSERT_TRUE(vtest::spinUntil([&] { return screen.isNull(); }));
}

TEST_F(TakeoverTest, TextKeysAddressAndHandBack) {
  ask->openHandoff("c1");
  make();
  ASSERT_TRUE(vtest::spinUntil([&] { return screen->frame().has_value(); }));
  auto* text = named<AppTextField>(screen, QStringLiteral("takeover-text"));
  runTask(screen->sendText());  // empty: nothing
  text->setText(QStringLiteral(" пароль "));
  ask->failRoute(vtest::FakeAgentAsk::kInput, 500, "failed", 1);
  runTask(screen->sendText());
  EXPECT_EQ(text->text(), QStringLiteral(" пароль "));
  EXPECT_TRUE(screen->error());
  runTask(screen->sendText());
  EXPECT_EQ(text->text(), QString());
  screen->askAddress = [](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("  https://a.example/ "); };
  runTask(screen->askUrl());
  screen->askAddress = [](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("   "); };
  runTask(screen->askUrl());
  ASSERT_TRUE(settled());
  press(named<AppButton>(screen, QStringLiteral("takeover-backspace")));
  EXPECT_TRUE(screen->busy());
  EXPECT_FALSE(active(named<AppButton>(screen, QStringLiteral("takeover-tab"))));
  ASSERT_TRUE(settled());
  const auto inputs = ask->browser("c1").inputs;
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0], (FakeJson{{"type", "type"}, {"text", " пароль "}}));
  EXPECT_EQ(inputs[1], (FakeJson{{"type", "nav"}, {"url", "https://a.example/"}}));
  EXPECT_EQ(inputs[2], (FakeJson{{"type", "key"}, {"key", "Backspace"}}));
  press(named<AppButton>(screen, QStringLiteral("takeover-cant")));
  ASSERT_TRUE(vtest::spinUntil([&] { return screen.isNull(); }));
  EXPECT_EQ(ask->browser("c1").handbacks, (std::vector<FakeJson>{FakeJson{{"ok", false}}}));
}

TEST_F(TakeoverTest, TheLocalServerRelaysFramesAndInputsToTheAgentsBrowser) {
  // The agent's side as the device link would carry it.
  std::vector<FakeJson> asked;
  std::mutex mu;
  bool silent = false;
  ask->agentBrowser = [&](FakeJson request) -> std::optional<FakeJson> {
    std::lock_guard lock(mu);
    if (silent) return std::nullopt;
    asked.push_back(request);
    const std::string action = request.value("action", "");
    if (action == "view")
      return FakeJson{{"ok", true},
                      {"url", "https://example.com/"},
                      {"title", "Example"},
                      {"width", 1000},
                      {"height", 500},
                      {"image", QByteArray::fromStdString(vtest::fixturePageJpeg(1000, 500, 1)).toBase64().toStdString()},
                      {"mime", "image/jpeg"}};
    if (action == "key") return FakeJson{{"ok", false}, {"error", "такой клавиши нет"}};
    return FakeJson{{"ok", true}, {"url", "https://example.com/"}};
  };
  ask->openHandoff("c1");
  make();
  ASSERT_TRUE(vtest::spinUntil([&] { return screen->frame().has_value(); }));
  const QRectF box = screen->picture()->box();
  EXPECT_NEAR(box.width() / box.height(), 2.0, 0.01);  // the agent's page, not the drawn one
  QTest::mouseClick(screen->picture(), Qt::LeftButton, {}, box.center().toPoint());
  ASSERT_TRUE(vtest::spinUntil([&] {
    std::lock_guard lock(mu);
    return std::any_of(asked.begin(), asked.end(), [](const FakeJson& r) { return r.value("action", "") == "tap"; });
  }));
  ASSERT_TRUE(settled());
  press(named<AppButton>(screen, QStringLiteral("takeover-back")));
  ASSERT_TRUE(settled());
  press(named<AppButton>(screen, QStringLiteral("takeover-tab")));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(screen->error());
  std::vector<FakeJson> inputs;
  {
    std::lock_guard lock(mu);
    for (const FakeJson& r : asked)
      if (r.value("action", "") != "view") inputs.push_back(r);
  }
  // An agent that stops answering: the card says so instead of showing a drawn page.
  {
    std::lock_guard lock(mu);
    silent = true;
  }
  const std::optional<QString> unavailable = QStringLiteral("Агент сейчас недоступен — проверьте, что он запущен");
  EXPECT_TRUE(vtest::spinUntil([&] {
    platform::quietly(screen->fetch());
    return screen->error() == unavailable;
  }));
  delete screen.data();  // nothing asks the agent any more
  ask->agentBrowser = nullptr;
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0]["op"], "browser");
  EXPECT_EQ(inputs[0]["action"], "tap");
  EXPECT_NEAR(inputs[0]["x"].get<double>(), 500, 1);
  EXPECT_NEAR(inputs[0]["y"].get<double>(), 250, 1);
  EXPECT_EQ(inputs[1], (FakeJson{{"op", "browser"}, {"action", "owner_back"}}));
  EXPECT_EQ(inputs[2], (FakeJson{{"op", "browser"}, {"action", "key"}, {"key", "Tab"}}));
}

// The card's chat is read again once the screen closed: a hand-back ended the
// action at the server, so the card goes; leaving keeps it.
TEST_F(TakeoverTest, AHandBackEndsTheWaitingActionAndItsCard) {
  vtest::FakeChat chat;
  chat.messages = FakeJson::array({{{"id", "m1"}, {"role", "user"}, {"text", "Войди"}, {"seq", 1}},
                                   {{"id", "m2"}, {"role", "assistant"}, {"text", "Жду"}, {"seq", 2}, {"turn_id", "t1"}}});
  chat.actions = FakeJson::array({{{"id", "h1"}, {"turn_id", "t1"}, {"seq", 1}, {"tool", "browser_handoff"},
                                   {"status", "waiting"}, {"summary", "Войдите в аккаунт"}}});
  chats->putChat("c1", chat);
  vtest::endHandoffsOnHandback(*chats, *ask);
  ask->openHandoff("c1");
  AppState& s = makeState();
  runTask(s.openThread(apptest::chatRow("c1")));
  const auto status = [&]() -> std::string {
    for (const Json& a : s.actionsByTurn.value("t1", Json::array()))
      if (jsonText(a, "id") == "h1") return jsonText(a, "status").toStdString();
    return "";
  };
  ASSERT_EQ(status(), "waiting");
  const auto take = [&] {
    auto* card = new agentask::HandoffCard(s, s.actionsByTurn["t1"][0], &host);
    card->show();
    press(card->takeButton());
    BrowserTakeoverScreen* shown = nullptr;
    EXPECT_TRUE(vtest::spinUntil([&] {
      shown = host.findChild<BrowserTakeoverScreen*>();
      return shown && shown->frame().has_value();
    }));
    screen = shown;
    delete card;  // the feed may be rebuilt while the screen is open
  };
  take();
  screen->leave();
  ASSERT_TRUE(vtest::spinUntil([&] { return screen.isNull(); }));
  EXPECT_TRUE(vtest::spinUntil([&] { return !s.refreshingChat; }));
  EXPECT_EQ(status(), "waiting");
  take();
  press(named<AppButton>(screen, QStringLiteral("takeover-continue")));
  EXPECT_TRUE(vtest::spinUntil([&] { return status() == "done"; })) << status();
  EXPECT_EQ(ask->browser("c1").handbacks, (std::vector<FakeJson>{FakeJson{{"ok", true}}}));
}

TEST_F(TakeoverTest, TheAddressReadsAsABrowserShowsIt) {
  ask->openHandoff("c1");
  const std::string image = QByteArray::fromStdString(vtest::fixturePageJpeg(320, 200, 0)).toBase64().toStdString();
  ask->setFrameAnswer("c1", FakeJson{{"image", image},
                                     {"url", "https://ru.wikipedia.org/wiki/%D0%92%D0%BE%D0%BB%D1%8C%D1%82%D0%B5%D1%80?q=a%20b%26c"}});
  make();
  ASSERT_TRUE(vtest::spinUntil([&] { return screen->frame().has_value(); }));
  EXPECT_EQ(named<KitLabel>(screen, QStringLiteral("takeover-address"))->text(),
            QStringLiteral("https://ru.wikipedia.org/wiki/Вольтер?q=a b%26c"));
}

TEST_F(TakeoverTest, LeavingSendsNothingAndBrokenFramesKeepRunning) {
  ask->openHandoff("c1");
  ask->setFrameAnswer("c1", FakeJson{{"image", "%%%"}});
  make();
  ASSERT_TRUE(vtest::spinUntil([&] { return screen->error().has_value(); }));
  EXPECT_FALSE(screen->frame());
  EXPECT_TRUE(screen->polling());
  // A picture that does not decode is a grey box; the width 0 page takes no taps.
  ask->setFrameAnswer("c1", FakeJson{{"image", QByteArray("junk").toBase64().toStdString()}, {"width", 0}});
  runTask(screen->fetch());
  ASSERT_TRUE(screen->frame());
  EXPECT_FALSE(screen->error());
  EXPECT_FALSE(screen->picture()->decoded());
  screen->tapAt(screen->picture()->box().center());
  screen->leave();
  ASSERT_TRUE(vtest::spinUntil([&] { return screen.isNull(); }));
  EXPECT_TRUE(ask->browser("c1").inputs.empty());
  EXPECT_TRUE(ask->browser("c1").handbacks.empty());
}

TEST_F(TakeoverTest, WideJpegFramesDecodeAndScale) {
  ask->openHandoff("c1", 2560, 1600);
  ask->setPictureWidth(2560);
  QStringList made{QStringLiteral("qt")};
  const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
  QTemporaryDir dir;
  if (!convert.isEmpty()) {
    const QString path = dir.filePath(QStringLiteral("page.jpg"));
    QProcess p;
    p.start(convert, {QStringLiteral("-size"), QStringLiteral("2560x1600"), QStringLiteral("gradient:white-navy"),
                      QStringLiteral("-quality"), QStringLiteral("60"), path});
    ASSERT_TRUE(p.waitForFinished(60000));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ask->setFrameAnswer("c1", FakeJson{{"image", f.readAll().toBase64().toStdString()}, {"width", 2560},
                                       {"height", 1600}});
    made << QStringLiteral("convert");
  }
  make();
  ASSERT_TRUE(vtest::spinUntil([&] { return screen->frame().has_value(); }));
  EXPECT_TRUE(screen->picture()->decoded()) << made.join(',').toStdString();
  const QRectF box = screen->picture()->box();
  EXPECT_LE(box.width(), screen->picture()->width() + 0.5);
  EXPECT_NEAR(box.width() / box.height(), 1.6, 0.01);
  QTest::mouseClick(screen->picture(), Qt::LeftButton, {}, box.bottomRight().toPoint() - QPoint(1, 1));
  ASSERT_TRUE(vtest::spinUntil([&] { return ask->browser("c1").inputs.size() == 1; }));
  EXPECT_NEAR(ask->browser("c1").inputs[0]["x"].get<double>(), 2560, 2560.0 / box.width() * 2 + 1);
}

}  // namespace
