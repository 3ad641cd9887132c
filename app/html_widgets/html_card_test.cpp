// Widget cards: parsing, the faces without an inline view, the safe browser
// opener, and the preview's bridge through a recording host; MCP app views.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QTemporaryDir>
#include <QUrl>

#include "api/api_test_fixture.h"
#include "api/rich_api.h"
#include "app_state_peer.h"
#include "fake_rich.h"
#include "core/wiring.h"
#include "forms/checklist_view.h"
#include "forms/forms_test_util.h"
#include "reply/rich_elements.h"
#include "run_task.h"
#include "html_widgets/html_card.h"
#include "html_widgets/mcp_apps.h"

namespace {

using vtest::runTask;
using html_widgets::HtmlBlock;
using html_widgets::HtmlCard;
using html_widgets::HtmlTab;

QString u(const char* s) { return QString::fromUtf8(s); }
QString body(const Json& j) { return QString::fromStdString(j.dump()); }

TEST(HtmlBlockParse, LimitsOfHtmlTitleHeightAndLibs) {
  const std::string big(100000, 'x');
  EXPECT_TRUE(HtmlBlock::parse(body({{"html", big}})));
  EXPECT_FALSE(HtmlBlock::parse(body({{"html", big + "x"}})));
  for (const Json& bad : {Json{{"html", "  \n"}}, Json{{"html", 5}}, Json::array({1}), Json("<p>")})
    EXPECT_FALSE(HtmlBlock::parse(body(bad))) << bad.dump();
  EXPECT_FALSE(HtmlBlock::parse(u("{oops")));

  const QString t80(80, QLatin1Char('t'));
  EXPECT_EQ(HtmlBlock::parse(body({{"html", "<p>"}, {"title", t80.toStdString()}}))->title, t80);
  EXPECT_EQ(HtmlBlock::parse(body({{"html", "<p>"}, {"title", (t80 + "u").toStdString()}}))->title,
            QString(79, QLatin1Char('t')) + u("…"));
  EXPECT_FALSE(HtmlBlock::parse(body({{"html", "<p>"}, {"title", "  "}}))->title);

  struct Case {
    Json height;
    qreal want;
  };
  for (const Case& c : {Case{50, 120}, Case{5000, 900}, Case{"400", 360}, Case{Json(), 360}, Case{400.5, 400.5}})
    EXPECT_EQ(HtmlBlock::parse(body({{"html", "<p>"}, {"height", c.height}}))->height, c.want) << c.height.dump();
  // A number beyond the reals is no JSON the app reads.
  EXPECT_FALSE(HtmlBlock::parse(u(R"({"html":"<p>","height":1e999})")));

  const auto b = HtmlBlock::parse(body({{"html", "<p>"}, {"libs", Json::array({"d3", "d3", "vue", 5, "katex"})}}));
  EXPECT_EQ(b->libs, (QStringList{u("d3"), u("katex")}));
  EXPECT_TRUE(HtmlBlock::parse(body({{"html", "<p>"}, {"libs", "d3"}}))->libs.isEmpty());

  EXPECT_FALSE(html_widgets::fenceBlock(u("html"), u(" ")));
  EXPECT_EQ(html_widgets::fenceBlock(u("svg"), u("<svg/>"))->title, u("SVG"));
  EXPECT_EQ(html_widgets::fenceBlock(u("html"), u("<b>"))->title, u("HTML"));
}

// ---- Cards without an inline view ----

// The pages a card opens in the browser, through the opener set on the card.
struct BrowserRecorder {
  std::vector<QString> pages;
  bool ok = true;
  html_widgets::HtmlBrowserOpener opener() {
    return [this](QString page) -> QCoro::Task<bool> {
      pages.push_back(page);
      co_return ok;
    };
  }
};

feed::RichBlockContext plainEnv(std::vector<std::pair<QString, bool>>* said) {
  feed::RichBlockContext env;
  env.turnId = u("t1");
  env.say = [said](const QString& text, bool bad) { said->emplace_back(text, bad); };
  return env;
}

std::shared_ptr<HtmlCard> cardOf(feed::BlockPtr block) {
  auto card = std::dynamic_pointer_cast<HtmlCard>(block);
  if (card) card->size(600);
  return card;
}

TEST(HtmlCardFaces, WithoutInlineViewCardsShowCodeBrowserAndCopy) {
  BrowserRecorder browser;
  std::vector<std::pair<QString, bool>> said;
  auto env = plainEnv(&said);
  ASSERT_FALSE(html_widgets::hostWebFactoryOf(env));
  auto svg = cardOf(html_widgets::buildHtmlFence(u("svg"), env, u("<svg><circle r=\"4\"/></svg>")));
  ASSERT_TRUE(svg);
  svg->asks().openInBrowser = browser.opener();
  EXPECT_EQ(svg->shownTitle(), u("SVG"));
  EXPECT_EQ(svg->tab(), HtmlTab::code);
  EXPECT_FALSE(svg->previewShown());
  EXPECT_EQ(svg->keys(), (std::vector<QString>{u("html-browser"), u("html-copy")}));
  EXPECT_TRUE(svg->plainText().contains(u("<circle r=\"4\"/>")));

  ASSERT_TRUE(svg->press(u("html-browser")));
  ASSERT_EQ(browser.pages.size(), 1u);
  EXPECT_TRUE(browser.pages[0].contains(u("<div style=\"display:flex;justify-content:center\"><svg>")));
  EXPECT_FALSE(browser.pages[0].contains(u("__velmoraApp = true")));
  browser.ok = false;
  svg->press(u("html-browser"));
  EXPECT_EQ(said.back(), std::make_pair(u("Не удалось открыть браузер"), true));

  ASSERT_TRUE(svg->press(u("html-copy")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), u("<svg><circle r=\"4\"/></svg>"));
  EXPECT_EQ(said.back(), std::make_pair(u("Скопировано"), false));

  // A widget opens on its preview face, but there is no view: the code shows.
  auto w = cardOf(html_widgets::buildHtmlBlock({}, env, body({{"html", "<p>hi</p>"}})));
  EXPECT_EQ(w->tab(), HtmlTab::preview);
  EXPECT_EQ(w->shownTitle(), u("Виджет"));
  EXPECT_FALSE(w->viewport());
  EXPECT_EQ(w->keys().size(), 2u);

  env.live = true;  // streaming: only copying
  auto live = cardOf(html_widgets::buildHtmlBlock({}, env, body({{"html", "<p>hi</p>"}})));
  EXPECT_EQ(live->keys(), (std::vector<QString>{u("html-copy")}));

  formstest::Canvas canvas(svg, 560);
  canvas.save(u("widgets_svg_code"));
}

TEST(HtmlCardFaces, ForeignRepliesBuildNothingUntilTheGateIsTapped) {
  std::vector<std::pair<QString, bool>> said;
  auto env = plainEnv(&said);
  env.foreign = true;
  auto gate = std::dynamic_pointer_cast<rich::ForeignGate>(html_widgets::buildHtmlBlock({}, env, body({{"html", "<p>"}})));
  ASSERT_TRUE(gate);
  EXPECT_EQ(gate->text(), u("Показать интерактивный блок?"));
  EXPECT_FALSE(gate->shown());
  gate->show();
  EXPECT_TRUE(gate->shown());
}

// ---- The browser opener ----

TEST(BrowserOpener, EachOpenWritesAFreshPrivateFileThatGoesAfterAMinute) {
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  std::vector<QUrl> opened;
  core::ManualClock clock;
  std::vector<core::ManualClock::Later>& timers = clock.laters;
  const auto recordOpen = [&](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  const QString page = u("<p>страница</p>");
  EXPECT_TRUE(runTask(html_widgets::defaultHtmlBrowserOpener(page, clock, recordOpen)));
  EXPECT_TRUE(runTask(html_widgets::defaultHtmlBrowserOpener(page, clock, recordOpen)));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0], opened[1]);  // the same page never reuses a file another user could swap
  const QString dir = html_widgets::BrowserFiles::folder();
  EXPECT_TRUE(dir.startsWith(runtime.path()));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const QUrl& url : opened) {
    ASSERT_TRUE(url.isLocalFile());
    ASSERT_EQ(::stat(QFile::encodeName(url.toLocalFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(url.toLocalFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), page);
  }
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(timers[0].ms, 60000);
  timers[0].fn();
  EXPECT_FALSE(QFile::exists(opened[0].toLocalFile()));
  EXPECT_TRUE(QFile::exists(opened[1].toLocalFile()));
  html_widgets::BrowserFiles::removeAll();  // as at exit
  EXPECT_FALSE(QFile::exists(opened[1].toLocalFile()));

  // A folder opened up to others is closed again; a planted link is refused.
  ::chmod(QFile::encodeName(dir).constData(), 0777);
  EXPECT_EQ(html_widgets::BrowserFiles::folder(), dir);
  ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  QDir(dir).removeRecursively();
  QFile::link(QDir::tempPath(), dir);
  EXPECT_TRUE(html_widgets::BrowserFiles::folder().isEmpty());
  EXPECT_FALSE(runTask(html_widgets::defaultHtmlBrowserOpener(page, clock, recordOpen)));
  QFile::remove(dir);
}

// ---- With an inline view: a recording host ----

struct RecordingHost : html_widgets::HostWebView {
  html_widgets::HostWebEvents events;
  std::vector<QString> loads, scripts;
  QPointer<QWidget> widget = new QWidget;  // the page view may end up owned by where it is shown
  ~RecordingHost() override { delete widget.data(); }
  void loadPage(const QString& html) override { loads.push_back(html); }
  void runScript(const QString& script) override { scripts.push_back(script); }
  QWidget* view() override { return widget.data(); }
  // The page posts one message; the answers it got back so far, decoded.
  std::vector<Json> post(const Json& message) {
    const std::size_t before = scripts.size();
    events.onMessage(QString::fromStdString(message.dump()));
    return since(before);
  }
  std::vector<Json> since(std::size_t before) const {
    std::vector<Json> out;
    const QString head = QStringLiteral("window.__velmoraRecv(");
    for (std::size_t i = before; i < scripts.size(); ++i) {
      const QString& s = scripts[i];
      EXPECT_TRUE(s.startsWith(head) && s.endsWith(QLatin1Char(')')));
      out.push_back(jsonParse(s.mid(head.size(), s.size() - head.size() - 1).toUtf8()));
    }
    return out;
  }
};

class WithHost : public ApiFixture {
 protected:
  std::shared_ptr<core::Wiring> wiring = std::make_shared<core::Wiring>();
  void SetUp() override {
    ApiFixture::SetUp();
    rich = std::make_unique<vtest::FakeRich>(*auth);
    api1 = std::shared_ptr<Api>(makeApi().release());
    signIn(*api1);
    wiring->fill<html_widgets::WidgetHosts>().make = [this](html_widgets::HostWebEvents events) {
      auto host = std::make_unique<RecordingHost>();
      host->events = std::move(events);
      hosts.push_back(host.get());
      return std::unique_ptr<html_widgets::HostWebView>(std::move(host));
    };
  }
  void TearDown() override {
    rich->releaseAll();
    server.stop();
    api1.reset();
    ApiFixture::TearDown();
  }
  feed::RichBlockContext env() {
    feed::RichBlockContext e;
    e.wiring = wiring;
    e.api = api1;
    e.threadId = u("c-w");
    e.messageId = u("m-w");
    e.turnId = u("t-w");
    e.last = true;
    e.clock = &clock;
    e.send = [this](QString text) -> QCoro::Task<bool> {
      sent.push_back(text);
      co_return true;
    };
    e.say = [this](const QString& text, bool) { said.push_back(text); };
    return e;
  }
  // The card, its confirmations answered by the test.
  std::shared_ptr<HtmlCard> answering(std::shared_ptr<HtmlCard> card) {
    if (card)
      card->asks().confirm = [this](QWidget*, html_widgets::Confirm, QString title, QString text) -> QCoro::Task<bool> {
        asked.emplace_back(title, text);
        co_return answer;
      };
    return card;
  }
  Json call(RecordingHost* host, const char* method, Json params = Json::object()) {
    const std::size_t before = host->scripts.size();
    host->post(Json{{"jsonrpc", "2.0"}, {"id", "st1"}, {"method", method}, {"params", params}});
    EXPECT_TRUE(vtest::spinUntil([&] { return host->scripts.size() > before; })) << method;
    const auto out = host->since(before);
    return out.empty() ? Json() : out.back();
  }
  std::vector<vtest::RecordedRequest> to(const std::string& path) const {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  std::unique_ptr<vtest::FakeRich> rich;
  std::shared_ptr<Api> api1;
  std::vector<RecordingHost*> hosts;
  std::vector<std::pair<QString, QString>> asked;
  std::vector<QString> sent, said;
  bool answer = true;
  core::ManualClock clock{1000000};
};

TEST_F(WithHost, PreviewLoadsThePageAndItsBridgeAnswersThroughTheHost) {
  auto card = answering(
      cardOf(html_widgets::buildHtmlBlock({}, env(), body({{"html", "<p>w</p>"}, {"height", 300}, {"libs", {"chart.js"}}}))));
  ASSERT_TRUE(card->previewShown());
  EXPECT_EQ(card->keys(), (std::vector<QString>{u("html-full"), u("html-tab-code"), u("html-tab-preview")}));
  ASSERT_EQ(hosts.size(), 1u);
  RecordingHost* host = hosts[0];
  ASSERT_EQ(host->loads.size(), 1u);
  EXPECT_TRUE(host->loads[0].contains(u("/v1/static/libs/chart.js")));
  EXPECT_TRUE(host->loads[0].contains(u("<p>w</p>")));
  EXPECT_EQ(card->viewport()->currentHeight(), 300);

  // Resize: no answer, new height; within 1 px nothing changes.
  EXPECT_TRUE(host->post(Json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "ui/resize"}, {"params", {{"height", 420}}}}).empty());
  EXPECT_EQ(card->viewport()->currentHeight(), 420);
  host->post(Json{{"method", "ui/resize"}, {"params", {{"height", 420.8}}}});
  EXPECT_EQ(card->viewport()->currentHeight(), 420);

  // Storage works for a velmora-html card.
  EXPECT_EQ(call(host, "storage.set", {{"key", "k"}, {"value", 1}})["result"], Json::object());

  // Copy asks unless the user pressed the page within 5 s.
  answer = false;
  call(host, "ui/copy", {{"text", "secret"}});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, u("Скопировать в буфер обмена?"));
  EXPECT_NE(QGuiApplication::clipboard()->text(), u("secret"));
  card->viewport()->notePress();
  clock.advance(5000);
  call(host, "ui/copy", {{"text", "pressed"}});
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), u("pressed"));
  clock.advance(1);
  call(host, "ui/copy", {{"text", "late"}});
  EXPECT_EQ(asked.size(), 2u);

  // Send asks, then goes into the chat.
  answer = true;
  EXPECT_EQ(call(host, "ui/send", {{"text", "привет"}})["result"], (Json{{"isError", false}}));
  EXPECT_EQ(asked.back().first, u("Отправить в чат?"));
  EXPECT_EQ(sent, (std::vector<QString>{u("привет")}));

  // A theme switch loads the page again in the new colours and tells the bridge.
  card->viewport()->surroundings(true);
  ASSERT_EQ(host->loads.size(), 2u);
  EXPECT_TRUE(host->loads[1].contains(u("color-scheme:dark")));
  EXPECT_EQ(call(host, "ui/initialize")["result"]["hostContext"]["theme"], "dark");

  // Full screen: its own page view over the window, closed by its button.
  {
    formstest::Canvas canvas(card, 600);
    ASSERT_TRUE(card->press(u("html-full")));
    ASSERT_TRUE(card->fullPage());
    EXPECT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[1]->loads.size(), 1u);
    auto* close = card->fullPage()->findChild<QWidget*>(u("html-full-close"));
    ASSERT_TRUE(close);
    delete card->fullPage();
    card->changed = nullptr;  // the canvas goes
  }

  // The code face drops the viewport; coming back makes a fresh one.
  card->press(u("html-tab-code"));
  EXPECT_FALSE(card->viewport());
  card->press(u("html-tab-preview"));
  card->size(600);
  EXPECT_EQ(hosts.size(), 3u);
}

TEST_F(WithHost, TheFullPageOffersThePinOfAVelmoraHtmlWidgetOnly) {
  std::vector<std::pair<QString, QString>> pinAsks;
  wiring->fill<forms::PinHooks>().widget = [&pinAsks](const feed::RichBlockContext& e, const QString& kind, const QString& code,
                                       QWidget* parent) -> QWidget* {
    EXPECT_EQ(e.messageId, u("m-w"));
    pinAsks.emplace_back(kind, code);
    auto* pin = new QWidget(parent);
    pin->setObjectName(u("test-pin"));
    pin->setFixedSize(28, 28);
    return pin;
  };
  const QString record = body({{"html", "<p>w</p>"}, {"title", "Погода"}});
  const std::vector<std::pair<std::shared_ptr<HtmlCard>, bool>> cases{
      {cardOf(html_widgets::buildHtmlBlock({}, env(), record)), true},
      {cardOf(html_widgets::buildHtmlFence(u("html"), env(), u("<b>x</b>"))), false},
      {html_widgets::mcpAppCards(env(), u("t-w"), {Json{{"id", "a1"}, {"html", "<p>app</p>"}, {"tool", "t"}}})[0], false}};
  for (const auto& [card, pinned] : cases) {
    SCOPED_TRACE(card->shownTitle().toStdString());
    formstest::Canvas canvas(card, 600);
    card->openFull();
    ASSERT_TRUE(card->fullPage());
    QWidget* pin = card->fullPage()->findChild<QWidget*>(u("test-pin"));
    EXPECT_EQ(pin != nullptr, pinned);
    if (pin) {
      card->fullPage()->resize(800, 600);
      card->fullPage()->layout()->activate();
      EXPECT_LE(pin->geometry().right(), card->fullPage()->findChild<QWidget*>(u("html-full-close"))->x());
    }
    delete card->fullPage();
    card->changed = nullptr;
  }
  EXPECT_EQ(pinAsks, (std::vector<std::pair<QString, QString>>{{u("velmora-html"), record}}));
}

TEST_F(WithHost, HtmlFencesAndAppsHaveNoStorageAndToolCallsAreConfirmedPerTool) {
  auto html = answering(cardOf(html_widgets::buildHtmlFence(u("html"), env(), u("<b>x</b>"))));
  html->press(u("html-tab-preview"));
  html->size(600);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(call(hosts[0], "storage.get", {{"key", "k"}})["error"]["code"], -32601);

  auto cards = html_widgets::mcpAppCards(env(), u("t-w"), {Json{{"id", "a1"}, {"html", "<p>app</p>"}, {"tool", "search"},
                                                          {"server", 7}, {"input", {{"q", "x"}}}}});
  ASSERT_EQ(cards.size(), 1u);
  auto app = answering(cards[0]);
  app->size(600);
  ASSERT_EQ(hosts.size(), 2u);
  RecordingHost* host = hosts[1];
  EXPECT_TRUE(host->loads[0].contains(u("window.__velmoraApp = true")));
  EXPECT_EQ(call(host, "storage.keys")["error"]["message"], "storage is not available");

  answer = false;
  const Json refused = call(host, "tools/call", {{"name", "search"}, {"arguments", {{"q", "y"}}}});
  EXPECT_EQ(refused["error"], (Json{{"code", -32000}, {"message", "call refused"}}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].first.contains(u("search")));
  EXPECT_TRUE(asked[0].second.contains(u("\"q\":\"y\"")));
  EXPECT_EQ(to("/v1/mcp/apps/call").size(), 0u);

  answer = true;
  host->post(Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", "search"}}}});
  ASSERT_TRUE(vtest::spinUntil([&] { return to("/v1/mcp/apps/call").size() == 1; }));
  ASSERT_TRUE(vtest::spinUntil([&] { return host->scripts.size() >= 3; }));
  const QString last = host->scripts.back();
  EXPECT_TRUE(last.contains(u("\"tool\":\"search\""))) << last.toStdString();
  const Json sentBody = jsonParse(to("/v1/mcp/apps/call")[0].body);
  EXPECT_EQ(sentBody["server"], "7");
  EXPECT_EQ(sentBody["thread"], "c-w");
  EXPECT_EQ(sentBody["turn"], "t-w");
  // Remembered for this card and tool: no second question.
  host->post(Json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"}, {"params", {{"name", "search"}}}});
  ASSERT_TRUE(vtest::spinUntil([&] { return to("/v1/mcp/apps/call").size() == 2; }));
  EXPECT_EQ(asked.size(), 2u);
}

// ---- MCP app views ----

class McpApps : public WithHost {
 protected:
  void SetUp() override {
    WithHost::SetUp();
    wiring->fill<html_widgets::WidgetHosts>().make = {};
    state = std::make_unique<AppState>(api1);
    AppStatePeer::keepNothing(*state);
    state->currentThread = Json{{"id", "c-w"}};
    state->messages = Json::array({Json{{"id", "m-w"}, {"turn_id", "t-w"}}});
  }
  void TearDown() override {
    state.reset();
    WithHost::TearDown();
  }
  feed::RichBlockContext appEnv() {
    auto e = env();
    e.appState = state.get();
    return e;
  }
  std::unique_ptr<AppState> state;
};

TEST_F(McpApps, ShownOnlyForFinishedTurnsThatRanTools) {
  rich->setApps("t-w", vtest::FakeJson::array({{{"id", "a"}, {"html", "<p>"}, {"tool", "t"}}}));
  EXPECT_FALSE(html_widgets::buildMcpApps(appEnv(), u("t-w")));  // no actions: no request
  EXPECT_FALSE(html_widgets::buildMcpApps(appEnv(), std::nullopt));
  state->actionCounts.set(u("t-w"), {0, 2});
  auto live = appEnv();
  live.live = true;
  EXPECT_FALSE(html_widgets::buildMcpApps(live, u("t-w")));
  EXPECT_EQ(to("/v1/mcp/apps/t-w").size(), 0u);

  auto view = std::dynamic_pointer_cast<html_widgets::McpAppsView>(html_widgets::buildMcpApps(appEnv(), u("t-w")));
  ASSERT_TRUE(view);
  ASSERT_TRUE(vtest::spinUntil([&] { return view->resolved(); }));
  ASSERT_EQ(view->cards().size(), 1u);
  // Known now: a rebuilt reply shows the card at once.
  auto again = std::dynamic_pointer_cast<html_widgets::McpAppsView>(html_widgets::buildMcpApps(appEnv(), u("t-w")));
  EXPECT_TRUE(again->resolved());

  // A turn known to have no apps shows nothing and asks nothing.
  rich->setApps("t-none", vtest::FakeJson::array());
  state->actionCounts.set(u("t-none"), {0, 1});
  auto none = std::dynamic_pointer_cast<html_widgets::McpAppsView>(html_widgets::buildMcpApps(appEnv(), u("t-none")));
  ASSERT_TRUE(none && vtest::spinUntil([&] { return none->resolved(); }));
  EXPECT_EQ(none->size(600), QSizeF(0, 0));
  const auto asked = server.requests().size();
  EXPECT_FALSE(html_widgets::buildMcpApps(appEnv(), u("t-none")));
  EXPECT_EQ(server.requests().size(), asked);
}

TEST_F(McpApps, AppsThatCameAfterTheIndexShowOnceTheFeedMovesOn) {
  state->actionCounts.set(u("t-w"), {0, 1});
  auto first = std::dynamic_pointer_cast<html_widgets::McpAppsView>(html_widgets::buildMcpApps(appEnv(), u("t-w")));
  ASSERT_TRUE(first && vtest::spinUntil([&] { return first->resolved(); }));
  EXPECT_TRUE(first->cards().empty());
  EXPECT_FALSE(html_widgets::buildMcpApps(appEnv(), u("t-w")));  // the same feed: known to have none

  rich->setApps("t-w", vtest::FakeJson::array({{{"id", "a"}, {"html", "<p>"}, {"tool", "t"}}}));
  state->messages.push_back(Json{{"id", "m-2"}, {"turn_id", "t-2"}});
  state->actionCounts.set(u("t-2"), {0, 1});
  auto next = std::dynamic_pointer_cast<html_widgets::McpAppsView>(html_widgets::buildMcpApps(appEnv(), u("t-2")));
  ASSERT_TRUE(next && vtest::spinUntil([&] { return next->resolved(); }));
  EXPECT_EQ(to("/v1/mcp/apps/_index").size(), 2u);
  auto again = std::dynamic_pointer_cast<html_widgets::McpAppsView>(html_widgets::buildMcpApps(appEnv(), u("t-w")));
  ASSERT_TRUE(again && vtest::spinUntil([&] { return again->resolved(); }));
  EXPECT_EQ(again->cards().size(), 1u);
}

TEST_F(McpApps, RecordsBecomeCardsTitledByToolInfoOrTool) {
  const std::vector<Json> records{
      Json{{"id", "1"}, {"html", "<p>1</p>"}, {"tool", "search"}, {"tool_info", {{"title", "Поиск"}}}},
      Json{{"id", "2"}, {"html", 5}, {"tool", "skipped"}},
      Json{{"id", "3"}, {"html", "<p>3</p>"}, {"tool", "maps"}, {"tool_info", {{"title", 5}}}, {"server", 12}},
      Json{{"id", "4"}, {"html", "<p>4</p>"}, {"tool", 9}, {"input", "x"}, {"result", Json::array()}}};
  auto cards = html_widgets::mcpAppCards(env(), u("t"), records);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0]->shownTitle(), u("Поиск"));
  EXPECT_EQ(cards[1]->shownTitle(), u("maps"));
  EXPECT_EQ(cards[1]->spec().app->server, u("12"));
  EXPECT_EQ(cards[2]->shownTitle(), u("9"));  // no text title: the tool's text
  EXPECT_EQ(cards[2]->spec().app->input, Json::object());
  EXPECT_EQ(cards[2]->spec().app->result, Json::object());
  EXPECT_EQ(html_widgets::feedSignature(*state), u("c-w|1|m-w|0|0"));
  formstest::Canvas canvas(cards[0], 560);
  canvas.save(u("widgets_mcp_app"));
  cards[0]->changed = nullptr;
}

}  // namespace
