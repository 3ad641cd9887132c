// The widget bridge's method table and the widget storage, through a
// recording script runner; the storage against the fake server's block states.
#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api/api_test_fixture.h"
#include "api/rich_state_api.h"
#include "fake_rich.h"
#include "run_task.h"
#include "html_widgets/host_bridge.h"

namespace {

using vtest::runTask;
using html_widgets::HostBridge;
using html_widgets::WidgetStorage;

QString u(const char* s) { return QString::fromUtf8(s); }

// A bridge whose answers are kept as the JSON the page would receive.
struct Page {
  std::shared_ptr<HostBridge> bridge = std::make_shared<HostBridge>();
  std::vector<Json> got;
  Page() {
    bridge->runScript = [this](const QString& script) {
      const QString head = QStringLiteral("window.__velmoraRecv("), tail = QStringLiteral(")");
      ASSERT_TRUE(script.startsWith(head) && script.endsWith(tail)) << script.toStdString();
      got.push_back(jsonParse(script.mid(head.size(), script.size() - head.size() - tail.size()).toUtf8()));
    };
  }
  std::vector<Json> post(const QString& text) {
    got.clear();
    runTask(bridge->handle(text));
    return got;
  }
  std::vector<Json> post(const Json& message) { return post(QString::fromStdString(message.dump())); }
  Json call(const char* method, Json params = Json::object(), Json id = "st1") {
    auto out = post(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    EXPECT_EQ(out.size(), 1u) << method;
    return out.empty() ? Json() : out[0];
  }
};

TEST(HostBridge, NotificationsResizeAndInitialize) {
  Page page;
  std::vector<double> heights;
  page.bridge->resize = [&](double h) { heights.push_back(h); };
  // Resizes never answer, even with an id; heights are clamped.
  EXPECT_TRUE(page.post(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ui/resize"}, {"params", {{"height", 50}}}}).empty());
  page.post(Json{{"method", "ui/size-change"}, {"params", {{"height", 5000}}}});
  page.post(Json{{"method", "ui/notifications/size-changed"}, {"params", {{"height", "300"}}}});
  EXPECT_EQ(heights, (std::vector<double>{120, 900}));
  // Initialize is answered also without an id, with a null one.
  auto out = page.post(Json{{"jsonrpc", "2.0"}, {"method", "ui/initialize"}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0]["id"].is_null());
  const Json& r = out[0]["result"];
  EXPECT_EQ(r["protocolVersion"], "2026-01-26");
  EXPECT_EQ(r["hostInfo"].dump(), R"({"name":"Velmora","version":"1"})");
  EXPECT_FALSE(r["hostCapabilities"].contains("message"));
  EXPECT_EQ(r["hostContext"]["theme"], "light");
  EXPECT_EQ(r["hostContext"]["containerDimensions"]["maxHeight"], 900);
  page.bridge->send = [](QString) -> QCoro::Task<bool> { co_return true; };
  EXPECT_TRUE(page.call("ui/initialize")["result"]["hostCapabilities"].contains("message"));
}

TEST(HostBridge, LinksOpenOnlyWebAddresses) {
  Page page;
  std::vector<QString> opened;
  page.bridge->openLink = [&](const QString& url) { opened.push_back(url); };
  for (const char* url : {"mailto:a@b.c", "javascript:alert(1)", "https://", "file:///etc/passwd", "  "})
    EXPECT_EQ(page.call("ui/openLink", {{"url", url}})["result"], Json::object()) << url;
  EXPECT_TRUE(opened.empty());
  page.call("ui/open-link", {{"url", " https://example.org/a b "}});
  page.post(Json{{"method", "ui/openLink"}, {"params", {{"url", "http://x.org"}}}});
  EXPECT_EQ(opened, (std::vector<QString>{u("https://example.org/a%20b"), u("http://x.org")}));
}

TEST(HostBridge, SendTakesTextThenContentAndReportsFailure) {
  Page page;
  EXPECT_EQ(page.call("ui/send", {{"text", "a"}})["result"], (Json{{"isError", true}}));  // no send action
  std::vector<QString> sent;
  bool ok = true;
  page.bridge->send = [&](QString text) -> QCoro::Task<bool> {
    sent.push_back(text);
    co_return ok;
  };
  const Json content = Json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "image"}, {"text", "x"}},
                                     {{"type", "text"}, {"text", "b"}}});
  EXPECT_EQ(page.call("ui/message", {{"content", content}})["result"], (Json{{"isError", false}}));
  page.call("ui/send", {{"text", "first"}, {"content", content}});
  page.call("ui/send", {{"content", {{"text", QString(5000, QLatin1Char('z')).toStdString()}}}});
  ok = false;
  EXPECT_EQ(page.call("ui/send", {{"text", "c"}})["result"], (Json{{"isError", true}}));
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], u("a\nb"));
  EXPECT_EQ(sent[1], u("first"));
  EXPECT_EQ(sent[2].size(), 4000);
}

TEST(HostBridge, BadMessagesAreDroppedWithoutAnswer) {
  Page page;
  const QString huge = QStringLiteral("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\",\"params\":{\"p\":\"") +
                       QString(262144, QLatin1Char('a')) + QStringLiteral("\"}}");
  for (const QString& text : {huge, u("[1,2]"), u("\"ui/initialize\""), u("{\"id\":1,\"method\":5}"), u("{oops"),
                              u("42")})
    EXPECT_TRUE(page.post(text).empty()) << text.left(40).toStdString();
  // Arrays as params count as empty params; other methods with an id are unknown.
  EXPECT_EQ(page.call("ui/openLink", Json::array({"https://x.org"}))["result"], Json::object());
  const Json e = page.call("ui/whatever")["error"];
  EXPECT_EQ(e["code"], -32601);
  EXPECT_EQ(e["message"], "unknown method");
  EXPECT_TRUE(page.post(Json{{"method", "ui/whatever"}}).empty());
}

TEST(HostBridge, AppHandshakeAndToolCalls) {
  Page page;
  EXPECT_EQ(page.call("tools/call", {{"name", "t"}})["error"]["message"], "tools/call is not available");
  page.bridge->app = html_widgets::AppRecord{{{"q", 1}}, {{"content", Json::array()}}, Json{{"title", "T"}}};
  auto notes = page.post(Json{{"jsonrpc", "2.0"}, {"method", "ui/notifications/initialized"}});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["method"], "ui/notifications/tool-input");
  EXPECT_EQ(notes[0]["params"], (Json{{"arguments", {{"q", 1}}}}));
  EXPECT_EQ(notes[1]["params"], (Json{{"content", Json::array()}}));
  EXPECT_EQ(page.call("ui/initialize")["result"]["hostContext"]["toolInfo"], (Json{{"title", "T"}}));

  std::vector<std::pair<QString, Json>> calls;
  int mode = 0;
  page.bridge->toolCall = [&](QString tool, Json args) -> QCoro::Task<Json> {
    calls.emplace_back(tool, args);
    if (mode == 1) throw html_widgets::CallRefused();
    if (mode == 2) throw ApiError(502, QStringLiteral("upstream down"));
    if (mode == 3) throw std::runtime_error("boom");
    co_return Json{{"ok", true}};
  };
  EXPECT_EQ(page.call("tools/call", {{"name", " t "}, {"arguments", Json::array()}})["result"], (Json{{"ok", true}}));
  EXPECT_EQ(calls.back().second, Json::object());
  struct Case {
    int mode;
    const char* message;
  };
  for (const Case& c : {Case{1, "call refused"}, Case{2, "upstream down"}, Case{3, "call failed"}}) {
    mode = c.mode;
    const Json e = page.call("tools/call", {{"name", "t"}})["error"];
    EXPECT_EQ(e["code"], -32000);
    EXPECT_EQ(e["message"], c.message);
  }
  // A call without an id is still answered.
  mode = 0;
  EXPECT_EQ(page.post(Json{{"method", "tools/call"}, {"params", {{"name", "t"}}}}).size(), 1u);
}

TEST(HostBridge, StorageWithoutStoreOrIdAnswersAsTheTableSays) {
  Page page;
  EXPECT_EQ(page.call("storage.get", {{"key", "a"}})["error"],
            (Json{{"code", -32601}, {"message", "storage is not available"}}));
  page.bridge->storage = std::make_shared<WidgetStorage>(u("<p>"), std::nullopt, nullptr, std::nullopt);
  EXPECT_TRUE(page.post(Json{{"method", "storage.set"}, {"params", {{"key", "a"}, {"value", 1}}}}).empty());
  EXPECT_EQ(page.call("storage.keys")["result"], (Json{{"keys", Json::array()}}));
}

// ---- Storage over the fake server ----

class Storage : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    rich = std::make_unique<vtest::FakeRich>(*auth);
    api1 = std::shared_ptr<Api>(makeApi().release());
    signIn(*api1);
    rich->setState("c-w", "m-w", "seen#0", {{"x", 1}});
  }
  void TearDown() override {
    rich->releaseAll();
    server.stop();
    api1.reset();
    ApiFixture::TearDown();
  }
  std::shared_ptr<WidgetStorage> store(const QString& page = u("<div>w</div>")) {
    return std::make_shared<WidgetStorage>(page, u("m-w"), &RichStateApi::of(api1), u("c-w"), clock);
  }
  // Runs the timers that are due now, as the clock reaching them would.
  void fire() {
    auto due = std::move(timers);
    timers.clear();
    for (auto& t : due) {
      EXPECT_EQ(t.ms, 600);
      t.fn();
    }
  }
  std::optional<vtest::FakeJson> stored(const std::shared_ptr<WidgetStorage>& s) {
    return rich->state("m-w", s->key().toStdString());
  }
  bool storedIs(const std::shared_ptr<WidgetStorage>& s, const char* json) {
    auto st = stored(s);
    return st && st->dump() == json;
  }
  std::unique_ptr<vtest::FakeRich> rich;
  std::shared_ptr<Api> api1;
  core::ManualClock clock;
  std::vector<core::ManualClock::Later>& timers = clock.laters;
};

TEST_F(Storage, KeysAndSizesAtTheirLimits) {
  auto s = store();
  for (const Json& bad : {Json(""), Json(std::string(65, 'k')), Json(7), Json()}) {
    try {
      runTask(s->set(bad, 1));
      ADD_FAILURE() << bad.dump();
    } catch (const html_widgets::StorageError& e) {
      EXPECT_EQ(e.message, u("bad key (1–64 characters)"));
      EXPECT_EQ(e.code, -32602);
    }
  }
  runTask(s->set(std::string(64, 'k'), 1));
  for (int i = 1; i < 50; ++i) runTask(s->set("k" + std::to_string(i), i));
  EXPECT_THROW(runTask(s->set("one-more", 1)), html_widgets::StorageError);
  runTask(s->set("k1", "replaced"));
  EXPECT_EQ(runTask(s->keys()).size(), 50u);
  EXPECT_EQ(runTask(s->get("k1")), "replaced");

  // {"data":{"k":"…"}} is 17 bytes around the text; "я" takes two bytes.
  auto t = store(u("<p>other</p>"));
  std::string text = "a";
  for (int i = 0; i < 8183; ++i) text += "я";
  runTask(t->set("k", text));  // exactly 16,384 bytes
  try {
    runTask(t->set("k", text + "a"));
    ADD_FAILURE();
  } catch (const html_widgets::StorageError& e) {
    EXPECT_EQ(e.message, u("storage is full (16 KB)"));
  }
  EXPECT_EQ(runTask(t->get("k")), text);
}

TEST_F(Storage, NullIsStoredAndBurstsAreWrittenOnce) {
  auto s = store();
  runTask(s->set("gone", 1));
  runTask(s->clear());
  runTask(s->set("n", nullptr));
  EXPECT_TRUE(runTask(s->get("n")).is_null());
  EXPECT_TRUE(runTask(s->get("missing")).is_null());
  EXPECT_EQ(timers.size(), 3u);  // each change plans anew; only the last one writes
  EXPECT_FALSE(stored(s));
  fire();
  ASSERT_TRUE(vtest::spinUntil([&] { return storedIs(s, R"({"data":{"n":null}})"); }));
}

TEST_F(Storage, TwoViewsMergeWithUnwrittenKeysWinning) {
  rich->setState("c-w", "m-w", store()->key().toStdString(), {{"data", {{"a", 1}, {"b", 1}}}});
  auto inline_ = store(), full = store();
  EXPECT_EQ(runTask(inline_->get("a")), 1);
  runTask(full->set("a", 2));
  runTask(inline_->set("b", 3));  // unwritten here
  full->dispose();  // writes at once
  ASSERT_TRUE(vtest::spinUntil([&] { return storedIs(full, R"({"data":{"a":2,"b":1}})"); }));
  EXPECT_EQ(runTask(inline_->get("a")), 2);
  EXPECT_EQ(runTask(inline_->get("b")), 3);
  inline_->dispose();
  ASSERT_TRUE(vtest::spinUntil([&] { return storedIs(inline_, R"({"data":{"a":2,"b":3}})"); }));
}

TEST_F(Storage, AFailedLoadIsRetriedOnTheNextCall) {
  rich->failRoute(vtest::FakeRich::kStateLoad, 500, "boom", 1);
  auto s = store();
  try {
    runTask(s->get("a"));
    ADD_FAILURE();
  } catch (const html_widgets::StorageError& e) {
    EXPECT_EQ(e.message, u("storage unavailable"));
    EXPECT_EQ(e.code, -32000);
  }
  EXPECT_TRUE(runTask(s->get("a")).is_null());
}

}  // namespace
