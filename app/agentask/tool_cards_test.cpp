#include <gtest/gtest.h>

#include <QLineEdit>

#include "agentask/agentask_test_fixture.h"
#include "agentask/card_block.h"
#include "agentask/handoff_card.h"
#include "agentask/permission_card.h"
#include "agentask/tool_cards.h"
#include "ui/kit/field.h"

namespace {

using namespace agentask_test;
using agentask::keyAskOf;
using agentask::toolRequestPackage;

TEST(ToolCardTexts, PackageKeyAndReason) {
  EXPECT_EQ(toolRequestPackage(QStringLiteral("Нужен для PDF — пакет: wkhtmltopdf  ")), "wkhtmltopdf");
  EXPECT_EQ(toolRequestPackage(QStringLiteral("пакет: a\nпакет: b")), "b");
  EXPECT_EQ(toolRequestPackage(QStringLiteral("пакет: a потом текст")), "");
  EXPECT_EQ(toolRequestPackage(QStringLiteral("пакет:")), "");

  struct KeyCase {
    QString summary, name, kind, note;
  };
  const std::vector<KeyCase> keys = {
      {QStringLiteral("Токен API"), "", "token", QStringLiteral("Токен API")},
      {QStringLiteral("Ключ сервера\nимя: deploy_key · вид: ssh_key"), "deploy_key", "ssh_key",
       QStringLiteral("Ключ сервера")},
      {QStringLiteral("Пароль\nимя: Bad · вид: password"), "", "token", QStringLiteral("Пароль")},
  };
  for (const auto& k : keys) {
    const auto got = keyAskOf(k.summary);
    EXPECT_EQ(got.name, k.name) << k.summary.toStdString();
    EXPECT_EQ(got.kind, k.kind) << k.summary.toStdString();
    EXPECT_EQ(got.note, k.note);
  }
  EXPECT_EQ(agentask::keyKindWord("text"), QStringLiteral("файл с доступом"));
  EXPECT_EQ(agentask::keyKindWord("api"), QStringLiteral("токен"));

  EXPECT_EQ(agentask::handoffReason(Json{{"input_request", {{"prompt", "  "}}}, {"summary", " Войдите "}}),
            QStringLiteral("Войдите"));
  EXPECT_EQ(agentask::handoffReason(Json{{"input_request", "prompt"}, {"summary", " "}}),
            QStringLiteral("Агент просит пройти вход в браузере"));
}

class ToolCardsTest : public AgentAskTest {};

TEST_F(ToolCardsTest, ToolRequestStatusFromTheToolbox) {
  struct Case {
    const char* what;
    FakeJson toolbox;
    const char* role;
    const char* caption;  // "": buttons; null: nothing shown
  };
  const FakeJson pending{{"requests", FakeJson::array({{{"name", "jq"}, {"status", "pending"}}})}};
  const std::vector<Case> cases = {
      {"admin", pending, "admin", ""},
      {"member", pending, "user", "Ждёт решения администратора"},
      {"listed", {{"requests", FakeJson::array()}, {"packages", FakeJson::array({{{"name", "jq"}}})}}, "user",
       "Разрешено: «jq» есть у всех агентов (или ставится)"},
      {"unknown", {{"requests", FakeJson::array({{{"name", "other"}, {"status", "pending"}}})}}, "admin", "Отклонено"},
      {"unbuildable", {{"requests", FakeJson::array({{{"name", "jq"}, {"status", "unbuildable"}}})}}, "user",
       "Разрешено, но не устанавливается на сервер"},
      {"requests not a list", {{"requests", "jq"}}, "admin", nullptr},
  };
  for (const auto& c : cases) {
    ask->setToolbox(c.toolbox);
    AppState& s = openState();
    s.me["role"] = c.role;
    agentask::ToolRequestCard card(s, QStringLiteral("Нужен для JSON — пакет: jq"));
    runTask(card.loaded());
    if (!c.caption) {
      EXPECT_FALSE(card.status()) << c.what;
      continue;
    }
    EXPECT_EQ(card.caption(), QString::fromUtf8(c.caption)) << c.what;
    EXPECT_EQ(!card.allowButton()->isHidden(), *c.caption == 0) << c.what;
  }
  ask->failRoute(vtest::FakeAgentAsk::kToolbox, 500);
  AppState& s = openState();
  agentask::ToolRequestCard failed(s, QStringLiteral("пакет: jq"));
  runTask(failed.loaded());
  EXPECT_FALSE(failed.status());
  agentask::ToolRequestCard unnamed(s, QStringLiteral("без пакета"));
  runTask(unnamed.loaded());
  EXPECT_TRUE(unnamed.caption().isEmpty());
  EXPECT_TRUE(unnamed.allowButton()->isHidden());
}

TEST_F(ToolCardsTest, AdminAllowsARequestForAll) {
  ask->setToolbox(FakeJson{{"requests", FakeJson::array({{{"name", "a b"}, {"status", "pending"}}})}});
  AppState& s = openState();
  s.me["role"] = "admin";
  agentask::ToolRequestCard card(s, QStringLiteral("пакет: a b"));
  EXPECT_EQ(card.name(), "");  // a blank ends the name: no card
  agentask::ToolRequestCard jq(s, QStringLiteral("пакет: py/jq"));
  ask->setToolbox(FakeJson{{"requests", FakeJson::array({{{"name", "py/jq"}, {"status", "pending"}}})}});
  runTask(jq.loaded());
  shown(&jq, "tool_request_card");
  runTask(jq.decide(true));
  ASSERT_EQ(ask->toolDecisions().size(), 1u);
  EXPECT_EQ(ask->toolDecisions()[0].first, "py/jq");
  EXPECT_EQ(sent("/v1/toolbox/requests/py%2Fjq/decision").size(), 1u);
  EXPECT_EQ(jq.status(), QStringLiteral("approved"));
  EXPECT_EQ(s.notice, QStringLiteral("«py/jq» ставится для всех агентов — через несколько минут"));
  ask->failRoute(vtest::FakeAgentAsk::kToolDecision, 500);
  runTask(jq.decide(false));
  EXPECT_TRUE(s.noticeBad);
}

TEST_F(ToolCardsTest, KeyCardSavesAsTypedThenAllows) {
  AppState& s = openState();
  const Json token{{"id", "k1"}, {"tool", "vault_request"}, {"status", "waiting"}, {"summary", "Токен публикации"}};
  actions->add(token);
  agentask::KeyCard card(s, token);
  shown(&card, "key_card");
  EXPECT_EQ(card.title()->text(), QStringLiteral("Агенту нужен токен: "));
  ASSERT_TRUE(card.field()->lineEdit());
  EXPECT_EQ(card.field()->lineEdit()->echoMode(), QLineEdit::Password);

  runTask(card.save());  // empty: nothing
  EXPECT_TRUE(ask->vaultSaves().empty());
  card.field()->setText(QStringLiteral("   "));
  runTask(card.save());
  ASSERT_EQ(ask->vaultSaves().size(), 1u);
  EXPECT_EQ(ask->vaultSaves()[0],
            (FakeJson{{"name", ""}, {"kind", "token"}, {"value", "   "}, {"note", "Токен публикации"}}));
  EXPECT_EQ(card.field()->text(), QString());
  EXPECT_EQ(sent("/v1/actions/k1/decision").size(), 1u);

  const Json ssh{{"id", "k2"}, {"status", "waiting"}, {"summary", "Сервер\nимя: deploy · вид: ssh_key"}};
  agentask::KeyCard sshCard(s, ssh);
  EXPECT_TRUE(sshCard.field()->multiLine());
  ask->failRoute(vtest::FakeAgentAsk::kVault, 500);
  sshCard.field()->setText(QStringLiteral("-----BEGIN KEY-----"));
  runTask(sshCard.save());
  EXPECT_EQ(sshCard.field()->text(), QStringLiteral("-----BEGIN KEY-----"));
  EXPECT_TRUE(sshCard.error());
  EXPECT_FALSE(sshCard.busy());
  EXPECT_TRUE(sent("/v1/actions/k2/decision").empty());
}

TEST_F(ToolCardsTest, InputCardSendsTheTrimmedAnswer) {
  AppState& s = openState();
  const Json mine{{"id", "i1"}, {"tool", "ask_user_input"}, {"status", "waiting"},
                  {"input_request", {{"kind", "code"}, {"actor_id", "anna"}}}};
  actions->add(mine);
  auto* card = new agentask::InputCard(s, mine, &host);
  card->resize(600, 200);
  card->show();
  QTest::keyClicks(card->field()->lineEdit(), QStringLiteral("   "));
  EXPECT_FALSE(active(card->sendButton()));
  QTest::keyClicks(card->field()->lineEdit(), QStringLiteral("4512 "));
  EXPECT_TRUE(active(card->sendButton()));
  shot(card, "input_card");
  press(card->sendButton());
  EXPECT_TRUE(card->busy());
  EXPECT_TRUE(card->sendButton()->busy());
  EXPECT_FALSE(active(card->openButton()));
  EXPECT_FALSE(active(card->cancelButton()));
  ASSERT_TRUE(vtest::spinUntil([&] { return !card->busy(); }));
  const auto decisions = sent("/v1/actions/i1/decision");
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(FakeJson::parse(decisions[0].body), (FakeJson{{"allow", true}, {"scope", "once"}, {"value", "4512"}}));
  EXPECT_EQ(card->field()->text(), QStringLiteral("   4512 "));
  // Answered meanwhile: a notice, no error.
  runTask(card->cancel());
  EXPECT_EQ(s.notice, QStringLiteral("Запрос уже обработан"));
  EXPECT_FALSE(card->field()->messageLabel() && card->field()->messageLabel()->isVisible());
  delete card;

  agentask::InputCard other(s, Json{{"id", "i2"}, {"input_request", {{"actor_id", "boris"}}}});
  EXPECT_EQ(other.field(), nullptr);
  EXPECT_EQ(other.sendButton(), nullptr);
}

TEST_F(ToolCardsTest, HandoffCardChatAndButton) {
  AppState& none = makeState();
  agentask::HandoffCard lone(none, Json{{"id", "h1"}, {"summary", "Войдите"}});
  EXPECT_FALSE(active(lone.takeButton()));
  EXPECT_EQ(lone.takeButton()->objectName(), QStringLiteral("handoff-take-h1"));
  AppState& s = openState("c1");
  agentask::HandoffCard here(s, Json{{"id", "h2"}});
  EXPECT_EQ(here.chatId(), "c1");
  EXPECT_EQ(here.reason(), QStringLiteral("Агент просит пройти вход в браузере"));
  agentask::HandoffCard there(s, Json{{"id", "h3"}, {"thread_id", "c9"}});
  EXPECT_EQ(there.chatId(), "c9");
  EXPECT_TRUE(active(there.takeButton()));
  shown(&there, "handoff_card");
}

TEST_F(ToolCardsTest, EachWaitingToolGetsItsCardInTheFeed) {
  AppState& s = openState();
  struct Case {
    Json action;
    const char* type;  // null: no card
  };
  const std::vector<Case> cases = {
      {{{"id", "1"}, {"tool", "run"}, {"status", "waiting"}}, "agentask::PermissionCard"},
      {{{"id", "2"}, {"tool", "vault_request"}, {"status", "waiting"}}, "agentask::KeyCard"},
      {{{"id", "3"}, {"tool", "ask_user_input"}, {"status", "waiting"}}, "agentask::InputCard"},
      {{{"id", "4"}, {"tool", "browser_handoff"}, {"status", "waiting"}}, "agentask::HandoffCard"},
      {{{"id", "5"}, {"tool", "tool_request"}, {"status", "done"}}, "agentask::ToolRequestCard"},
      {{{"id", "6"}, {"tool", "run"}, {"status", "waiting"}, {"decision", "allowed"}}, nullptr},  // queued
      {{{"id", "7"}, {"tool", "vault_request"}, {"status", "done"}}, nullptr},
      {{{"id", "8"}, {"tool", "run"}, {"status", 1}}, nullptr},
  };
  for (const auto& c : cases) {
    std::unique_ptr<QWidget> card(agentask::cardFor(s, c.action));
    EXPECT_EQ(std::string(card ? card->metaObject()->className() : ""), std::string(c.type ? c.type : ""))
        << c.action.dump();
  }

  // The block keeps its card across rebuilds and shows it on the viewport.
  const Json key{{"id", "k9"}, {"tool", "vault_request"}, {"status", "waiting"}, {"summary", "Токен"}};
  feed::BlockPtr block = agentask::cardBlock(s, key);
  ASSERT_TRUE(block);
  EXPECT_EQ(agentask::cardBlock(s, key), block);
  const QSizeF size = block->size(500);
  EXPECT_GT(size.height(), 40);
  block->place(&host, QRectF(QPointF(10, 20), size));
  auto* widget = static_cast<agentask::WidgetBlock*>(block.get())->widget();
  ASSERT_TRUE(widget);
  EXPECT_EQ(widget->parentWidget(), &host);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(widget->pos(), QPoint(10, 20));
  block->place(&host, std::nullopt);
  EXPECT_FALSE(widget->isVisible());
  QPointer<QWidget> gone(widget);
  block.reset();
  ASSERT_TRUE(vtest::spinUntil([&] { return gone.isNull(); }));
}

}  // namespace
