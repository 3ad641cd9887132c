#include "assistant_settings/assistant_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <memory>

#include "app_state_peer.h"
#include "assistant_settings/assistant_page.h"
#include "fake_options.h"
#include "fake_tools.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/badge.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace assistant_settings {
namespace {

using vtest::FakeOptions;
using vtest::FakeTools;
using vtest::runTask;
using vtest::spinUntil;
using J = nlohmann::ordered_json;

QString q(const char* text) { return QString::fromUtf8(text); }

TEST(ToolSwitch, ValueSent) {
  EXPECT_EQ(toolSwitchValue(true, true), Json());
  EXPECT_EQ(toolSwitchValue(true, false), Json(true));
  EXPECT_EQ(toolSwitchValue(false, true), Json(false));
  EXPECT_EQ(toolSwitchValue(false, false), Json(false));
  EXPECT_EQ(toolServers(Json::parse(R"({"mcp": [{"id": "a"}, 3, "b", {"id": "c"}]})")).size(), 2u);
  EXPECT_TRUE(toolServers(Json::parse(R"({"mcp": {"id": "a"}})")).empty());
}

class ToolsBlockTest : public apptest::AppStateTest {
 public:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    tools = std::make_unique<FakeTools>(*auth, *chats);
    options = std::make_unique<FakeOptions>(server, *auth, *chats);
    tools->followSwitches([this](const std::string& chat) { return options->toolsOf(chat); });
    tools->setAssistantChat([] { return std::optional<std::string>("c1"); });
    options->answerWith([this](const std::string& chat) { return tools->chatToolsFor(chat); });
    tools->setMcpServers(J::parse(R"([
      {"id": "gh", "name": "GitHub", "description": "  Репозитории  ", "run_on": "server", "status": "ok"},
      {"id": "pg", "name": "Postgres", "run_on": "m-office", "status": "timeout", "default": false},
      {"id": "pw", "description": "Браузер"}
    ])"));
    window = std::make_unique<QWidget>();
    AppMotion::setDisableAnimations(window.get(), true);
    window->resize(900, 700);
    window->show();
  }
  void TearDown() override {
    window.reset();
    uitest::settle();
    tools->releaseAll();
    options->releaseAll();
    server.stop();
    AppTheme::uninstall();
    options.reset();
    tools.reset();
    AppStateTest::TearDown();
  }
  AssistantTools* open(std::optional<QString> chat = QStringLiteral("c1"), AssistantTools::Session s = {}) {
    if (!s.api) s.api = [this] { return api; };
    if (!s.say) s.say = [this](const QString& text, bool bad) { said.push_back({text, bad}); };
    auto* block = new AssistantTools(std::move(s), std::move(chat), window.get());
    block->resize(860, 600);
    block->show();
    return block;
  }
  // "id=on" of the shown servers.
  static QStringList shown(const AssistantTools* block) {
    QStringList out;
    if (block->servers())
      for (const Json& s : *block->servers()) out << jsonMemberText(s, "id") + (jsonTrue(s, "on") ? "=on" : "=off");
    return out;
  }
  std::vector<J> switchBodies() const {
    std::vector<J> out;
    for (const auto& r : server.requests())
      if (r.method == "PUT" && r.path == "/v1/threads/c1/tools") out.push_back(J::parse(r.body));
    return out;
  }

  std::unique_ptr<FakeTools> tools;
  std::unique_ptr<FakeOptions> options;
  std::unique_ptr<QWidget> window;
  std::vector<std::pair<QString, bool>> said;
};

TEST_F(ToolsBlockTest, RowsTagsAndTheValuesSent) {
  AssistantTools* block = open();
  ASSERT_TRUE(spinUntil([&] { return block->findChild<AppRow*>(q("assistant-tool-gh")) != nullptr; }));
  uitest::settle();
  EXPECT_EQ(shown(block), QStringList({"gh=on", "pg=off", "pw=on"}));
  QDir().mkpath(uitest::artifactDir());
  block->grab().save(uitest::artifactDir() + QStringLiteral("/assistant_tools.png"));
  const auto tags = [&](const char* id) {
    QStringList out;
    for (auto* b : block->findChild<AppRow*>(q(id))->findChildren<AppBadge*>()) out << b->text();
    return out;
  };
  EXPECT_EQ(tags("assistant-tool-gh"), QStringList());
  EXPECT_EQ(tags("assistant-tool-pg"), QStringList({q("на машине"), q("не работает")}));
  EXPECT_EQ(tags("assistant-tool-pw"), QStringList());

  // Off sends false; on sends null for a server on by default, else true.
  uitest::click(block->findChild<AppSwitch*>(q("assistant-tool-switch-gh")));
  ASSERT_TRUE(spinUntil([&] { return shown(block) == QStringList({"gh=off", "pg=off", "pw=on"}); }));
  // A row takes taps again once its switch is settled and the row rebuilt.
  ASSERT_TRUE(spinUntil([&] { return !block->switching(q("gh")); }));
  uitest::settle();
  uitest::click(block->findChild<AppRow*>(q("assistant-tool-gh")));
  ASSERT_TRUE(spinUntil([&] { return shown(block) == QStringList({"gh=on", "pg=off", "pw=on"}); }));
  ASSERT_TRUE(spinUntil([&] { return !block->switching(q("gh")); }));
  uitest::settle();
  uitest::click(block->findChild<AppSwitch*>(q("assistant-tool-switch-pg")));
  ASSERT_TRUE(spinUntil([&] { return shown(block) == QStringList({"gh=on", "pg=on", "pw=on"}); }));
  const std::vector<J> bodies = switchBodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], J({{"mcp", {{"gh", false}}}}));
  EXPECT_EQ(bodies[1], J({{"mcp", {{"gh", nullptr}}}}));
  EXPECT_EQ(bodies[2], J({{"mcp", {{"pg", true}}}}));
}

// Two quick switches: the second goes only after the first answered, so the
// list ends in the server's state even when the first answer is slow.
TEST_F(ToolsBlockTest, QuickSwitchesEndInTheServersState) {
  AssistantTools* block = open();
  ASSERT_TRUE(spinUntil([&] { return block->findChild<AppSwitch*>(q("assistant-tool-switch-pw")) != nullptr; }));
  options->holdNext(FakeOptions::kTools);
  block->toggle(q("gh"), false, true);
  block->toggle(q("pw"), false, true);
  block->toggle(q("gh"), true, true);  // still switching: ignored
  ASSERT_TRUE(spinUntil([&] { return options->held(FakeOptions::kTools) == 1; }));
  uitest::settle();
  EXPECT_EQ(switchBodies().size(), 1u);
  EXPECT_TRUE(block->switching(q("gh")) && block->switching(q("pw")));
  options->release(FakeOptions::kTools);
  ASSERT_TRUE(spinUntil([&] { return !block->switching(q("pw")); }));
  EXPECT_EQ(shown(block), QStringList({"gh=off", "pg=off", "pw=off"}));
  EXPECT_EQ(switchBodies().size(), 2u);
}

TEST_F(ToolsBlockTest, ARefusedSwitchKeepsTheListAndSaysWhy) {
  AssistantTools* block = open();
  ASSERT_TRUE(spinUntil([&] { return block->servers().has_value(); }));
  options->refuseTools(500, "Сервер занят");
  block->toggle(q("gh"), false, true);
  ASSERT_TRUE(spinUntil([&] { return !block->switching(q("gh")); }));
  EXPECT_EQ(shown(block), QStringList({"gh=on", "pg=off", "pw=on"}));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].first.startsWith(q("Не переключено. "))) << said[0].first.toStdString();
  EXPECT_TRUE(said[0].second);
}

// A failed switch tells the session its failure, not only its words: an
// offline one is dropped in the background and cleared when the link is
// back; a refusal stays.
TEST_F(ToolsBlockTest, AFailedSwitchIsANoticeOfItsKind) {
  AppState& state = makeState();
  const AssistantPageSession page = AssistantPageSession::of(state);
  AssistantTools* block = open(QStringLiteral("c1"), {page.api, page.say});
  ASSERT_TRUE(spinUntil([&] { return block->servers().has_value(); }));
  const auto fail = [&] {
    block->toggle(q("gh"), false, true);
    EXPECT_TRUE(spinUntil([&] { return !block->switching(q("gh")); }));
  };

  options->refuseTools(503, "offline");
  state.paused();
  const int before = state.noticeSerial;
  fail();
  EXPECT_EQ(state.noticeSerial, before) << "dropped in the background";
  EXPECT_TRUE(state.notice.isEmpty());

  runTask(state.resumed());
  fail();
  EXPECT_TRUE(state.notice.startsWith(q("Не переключено. "))) << state.notice.toStdString();
  EXPECT_TRUE(state.noticeBad);
  AppStatePeer::_linkUp(state, true);
  EXPECT_TRUE(state.notice.isEmpty()) << "cleared when the link is back";

  options->refuseTools(500, "Сервер занят");
  fail();
  ASSERT_TRUE(state.noticeBad);
  const QString refused = state.notice;
  AppStatePeer::_linkUp(state, true);
  EXPECT_EQ(state.notice, refused) << "a failure of another kind stays";
}

TEST_F(ToolsBlockTest, ALateAnswerForAnOlderChatIsDropped) {
  tools->setChatTools("c2", J::parse(R"({"assistant": true, "mcp": [{"id": "only-c2", "on": true}], "skills": []})"));
  tools->holdNext(FakeTools::kChatTools);
  AssistantTools* block = open(QStringLiteral("c1"));
  ASSERT_TRUE(spinUntil([&] { return tools->held(FakeTools::kChatTools) == 1; }));
  block->setChatId(QStringLiteral("c2"));
  ASSERT_TRUE(spinUntil([&] { return shown(block) == QStringList({"only-c2=on"}); }));
  tools->release(FakeTools::kChatTools);
  ASSERT_TRUE(spinUntil([&] { return tools->held(FakeTools::kChatTools) == 0; }));
  uitest::settle();
  uitest::settle();
  EXPECT_EQ(shown(block), QStringList({"only-c2=on"}));
}

TEST_F(ToolsBlockTest, HiddenWithoutAChatTheFlagOrOnFailure) {
  const struct {
    const char* name;
    std::function<void(ToolsBlockTest&)> arrange;
    std::optional<QString> chat;
  } cases[] = {
      {"no chat", [](ToolsBlockTest&) {}, std::nullopt},
      {"not the assistant's chat", [](ToolsBlockTest&) {}, QStringLiteral("c2")},
      {"a failed load", [](ToolsBlockTest& t) { t.tools->failRoute(FakeTools::kChatTools, 500, "boom"); },
       QStringLiteral("c1")},
      {"a malformed answer",
       [](ToolsBlockTest& t) { t.tools->setChatTools("c1", J::parse(R"({"assistant": true, "mcp": []})")); },
       QStringLiteral("c1")},
  };
  for (const auto& c : cases) {
    c.arrange(*this);
    const std::size_t before = server.requests().size();
    AssistantTools* block = open(c.chat);
    if (c.chat) {
      ASSERT_TRUE(spinUntil([&] { return server.requests().size() > before; })) << c.name;
    }
    uitest::settle();
    uitest::settle();
    EXPECT_FALSE(block->servers()) << c.name;
    EXPECT_NE(block->findChild<QWidget*>(q("assistant-tools-hidden")), nullptr) << c.name;
    delete block;
    tools->clearFailure(FakeTools::kChatTools);
  }

  // An empty list of the assistant's chat shows the caption.
  tools->setChatTools("c1", J::parse(R"({"assistant": true, "mcp": [], "skills": []})"));
  AssistantTools* empty = open();
  ASSERT_TRUE(spinUntil([&] { return empty->findChild<KitLabel*>(q("assistant-tools-empty")) != nullptr; }));
}

}  // namespace
}  // namespace assistant_settings
