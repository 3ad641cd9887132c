#include <gtest/gtest.h>

#include "agentask/agent_access.h"
#include "agentask/agentask_test_fixture.h"
#include "agentask/permission_card.h"
#include "api/human_error.h"

namespace {

using namespace agentask_test;
using agentask::permissionCardMeta;

struct MetaCase {
  const char* what;
  Json action;
  QStringList keys;
  bool admin;
  const char* starts;  // the explanation's beginning
  bool offer;
};

TEST(PermissionMeta, FirstMatchingLineAndTheOffer) {
  const QString keysText = QStringLiteral("Агент хочет выполнить эту команду с вашими ключами.");
  const std::vector<MetaCase> cases = {
      {"owner once", {{"owner_resource", true}, {"once_only", true}, {"requester_name", "  Оля "}}, {}, false,
       "Участник Оля запрашивает доступ к вашему ресурсу в этом чате. Это действие", false},
      {"owner", {{"owner_resource", true}, {"requester_name", "   "}}, {}, false,
       "Участник общего чата запрашивает доступ к вашему ресурсу в этом чате. «Разрешать", true},
      {"sandbox beats tools", {{"permission_scope", "workspace-v1"}, {"tool", "browser_fill"}}, {}, true,
       "Подтверждение одного действия в серверной песочнице.", false},
      {"remind", {{"tool", "remind"}}, {}, false, "Агент хочет поставить задание на потом", false},
      {"google_delete", {{"tool", "google_delete"}}, {}, false, "Агент хочет переместить это в корзину", false},
      {"calendar_delete", {{"tool", "calendar_delete"}}, {}, false, "Агент хочет удалить событие", false},
      {"calendar_update", {{"tool", "calendar_update"}}, {}, false, "Агент хочет создать или изменить", false},
      {"gmail_send", {{"tool", "gmail_send"}}, {}, false, "Агент хочет отправить письмо.", false},
      {"share_link falls through", {{"tool", "share_link"}}, {"mem:chats"}, false,
       "Агент хочет посмотреть другие ваши чаты", false},
      {"calendar key", {{"tool", "x"}}, {"calendar:read"}, false, "Агент хочет посмотреть события", true},
      {"device beats machine", {{"tool", "device_run"}}, {"dev:Дом/work:all:rw"}, false,
       "Агент хочет изменить что-то на вашем компьютере", true},
      {"computer once", {{"tool", "computer_click"}, {"once_only", true}}, {}, false,
       "Агент хочет выполнить это действие на вашей машине (управление экраном/вводом без песочницы). Это", false},
      {"computer", {{"tool", "computer_click"}}, {}, false,
       "Агент хочет выполнить это действие на вашей машине (управление экраном/вводом без песочницы). «Разрешить",
       true},
      {"browser", {{"tool", "browser_submit"}}, {}, false, "Агент хочет выполнить действие в браузере", true},
      {"machine", {{"tool", "run"}}, {"vault1", "dev:Офис/work:all:x"}, true,
       "Агент хочет выполнить это на машине «Офис»", true},
      {"run, no admin, no keys", {{"tool", "run"}}, {}, false, "Агент хочет выполнить эту команду с вашими", true},
      {"admin run with keys", {{"tool", "run"}}, {"NPM"}, true, "Режим администратора: команда выполнится", true},
      {"admin run", {{"tool", "run"}}, {}, true, "Режим администратора: эта команда", true},
      {"admin other tool", {{"tool", "write_file"}}, {}, true, "Агент хочет выполнить эту команду с вашими", true},
      {"no tool", Json::object(), {}, false, "Агент хочет выполнить эту команду с вашими", true},
  };
  for (const auto& c : cases) {
    const auto meta = permissionCardMeta(c.action, c.keys, c.admin);
    EXPECT_TRUE(meta.explanation.startsWith(QString::fromUtf8(c.starts))) << c.what << ": " << meta.explanation.toStdString();
    EXPECT_EQ(meta.offerChat, c.offer) << c.what;
  }
  EXPECT_TRUE(permissionCardMeta(Json{{"tool", "run"}}, {}, false).explanation.startsWith(keysText));
}

TEST(PermissionMeta, KeysAreTheTextsOfAList) {
  EXPECT_TRUE(agentask::actionKeys(Json{{"secrets_used", "NPM_TOKEN"}}).isEmpty());
  EXPECT_EQ(agentask::actionKeys(Json{{"secrets_used", Json::array({"a", 3, nullptr, "mem:x"})}}),
            (QStringList{"a", "mem:x"}));
  // A string where a list belongs reads as no keys: the keys text, not line 10.
  const auto meta = permissionCardMeta(Json{{"tool", "run"}}, agentask::actionKeys(Json{{"secrets_used", "mem:x"}}),
                                       true);
  EXPECT_TRUE(meta.explanation.startsWith(QStringLiteral("Режим администратора: эта команда")));
}

class PermissionCardTest : public AgentAskTest {};

TEST_F(PermissionCardTest, OnlyTheDeciderGetsButtons) {
  AppState& s = openState();
  struct Case {
    Json action;
    const char* line;  // null: buttons
  };
  const std::vector<Case> cases = {
      {{{"id", "a1"}, {"status", "waiting"}, {"approver_id", "boris"}, {"actor_id", "anna"}}, "Ждёт решения участника…"},
      {{{"id", "a2"}, {"status", "waiting"}, {"actor_id", "boris"}, {"owner_resource", true}},
       "Ждёт разрешения владельца чата…"},
      {{{"id", "a3"}, {"status", "waiting"}, {"actor_id", "anna"}}, nullptr},
      {{{"id", "a4"}, {"status", "waiting"}}, nullptr},
  };
  for (const auto& c : cases) {
    agentask::PermissionCard card(s, c.action, {});
    if (c.line) {
      EXPECT_EQ(card.caption(), QString::fromUtf8(c.line));
      EXPECT_EQ(card.allowButton(), nullptr);
    } else {
      EXPECT_TRUE(active(card.allowButton()));
      EXPECT_TRUE(active(card.declineButton()));
      EXPECT_TRUE(active(card.chatButton()));
    }
  }
  agentask::PermissionCard once(s, Json{{"id", "a5"}, {"owner_resource", true}, {"once_only", true}}, {});
  EXPECT_TRUE(once.allowButton() && once.declineButton());
  EXPECT_EQ(once.chatButton(), nullptr);
}

TEST_F(PermissionCardTest, AllowTurnsEveryButtonOffUntilAnswered) {
  AppState& s = openState();
  const Json action{{"id", "p1"}, {"tool", "run"}, {"status", "waiting"}, {"summary", "npm publish"}};
  actions->add(action);
  auto* card = new agentask::PermissionCard(s, action, {"NPM_TOKEN"}, &host);
  card->resize(600, card->heightForWidth(600));
  card->show();
  shot(card, "permission_card");
  press(card->allowButton());
  EXPECT_FALSE(active(card->allowButton()));
  EXPECT_FALSE(active(card->declineButton()));
  EXPECT_FALSE(active(card->chatButton()));
  ASSERT_TRUE(vtest::spinUntil([&] { return !AppStatePeer::isActionDeciding(s, "p1"); }));
  EXPECT_TRUE(active(card->allowButton()));
  const auto decisions = sent("/v1/actions/p1/decision");
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(FakeJson::parse(decisions[0].body), (FakeJson{{"allow", true}, {"scope", "once"}}));
  delete card;
}

class AgentAccessTest : public AgentAskTest {};

TEST_F(AgentAccessTest, LoadSaveAndRevokeWithTheRevision) {
  AppState& s = openState("c1");
  ask->setAccess("c1", FakeJson{{"revision", 4}, {"mode", "ask"}});
  agentask::AgentAccess access(s, [] { return true; });
  const Json doc = runTask(access.load());
  EXPECT_EQ(doc["revision"], 4);
  Json edited = doc;
  edited["mode"] = "trusted";
  const Json saved = runTask(access.save(edited));
  EXPECT_EQ(saved["revision"], 5);
  EXPECT_EQ(ask->access("c1")["mode"], "trusted");
  const Json revoked = runTask(access.revoke(saved["revision"]));
  EXPECT_EQ(revoked["revoked"], true);
  const auto revokes = sent("/v1/threads/c1/permissions/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(FakeJson::parse(revokes[0].body), (FakeJson{{"expected_revision", 5}}));
}

TEST_F(AgentAccessTest, AChangedChatOrSessionFailsBeforeAndAfterTheRequest) {
  const QString changed = QStringLiteral("Чат или сеанс изменился.");
  const auto failure = [](QCoro::Task<Json> task) {
    try {
      runTask(std::move(task));
    } catch (...) {
      return humanError(std::current_exception());
    }
    return QString();
  };
  AppState& s = openState("c1");
  {
    // Signing in again before saving.
    agentask::AgentAccess access(s, [] { return true; });
    runTask(access.load());
    api->accessToken = QStringLiteral("renewed-token");
    EXPECT_EQ(failure(access.save(Json{{"mode", "ask"}})), changed);
    EXPECT_EQ(ask->accessSaves(), 0);
  }
  signIn(*api);
  {
    // The chat switched while the answer was on its way.
    agentask::AgentAccess access(s, [] { return true; });
    ask->holdNext(vtest::FakeAgentAsk::kAccess);
    auto load = access.load();
    ASSERT_TRUE(vtest::spinUntil([&] { return ask->held(vtest::FakeAgentAsk::kAccess) == 1; }));
    s.currentThread = Json{{"id", "c2"}};
    ask->release(vtest::FakeAgentAsk::kAccess);
    EXPECT_EQ(failure(std::move(load)), changed);
  }
  s.currentThread = Json{{"id", "c1"}};
  {
    // The screen went away; and a document that is a list is refused.
    bool mounted = false;
    agentask::AgentAccess gone(s, [&] { return mounted; });
    EXPECT_EQ(failure(gone.load()), changed);
    ask->setAccess("c1", FakeJson::array({1, 2}));
    mounted = true;
    EXPECT_NE(failure(gone.load()), QString());
  }
}

TEST_F(AgentAccessTest, TheDialogSaves) {
  AppState& s = openState("c1");
  ask->setAccess("c1", FakeJson{{"revision", 2}, {"mode", "ask"}});
  auto dialog = platform::Completion::start(agentask::openAgentAccess(&host, s, [] { return true; }));
  AppButton* save = nullptr;
  ASSERT_TRUE(vtest::spinUntil([&] {
    save = named<AppButton>(host.window(), QStringLiteral("access-save"));
    return save && save->isActive();
  }));
  shot(host.window(), "agent_access_dialog");
  press(save);
  ASSERT_TRUE(vtest::spinUntil([&] { return ask->accessSaves() == 1; }));
  for (auto* h : host.findChildren<AppModalHost*>()) h->dismiss();
  ASSERT_TRUE(vtest::spinUntil([&] { return dialog->finished(); }));
}

}  // namespace
