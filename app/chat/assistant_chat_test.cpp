// The assistant's hooks in the real chat screen: its own chat (as the hub
// names it on the fake server) shows the assistant's header and cuts a
// finished reply into speech bubbles; any other chat keeps its own header
// and one reply body.

#include <QLabel>

#include "assistant/assistant_header.h"
#include "chat/assistant_hooks.h"
#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"
#include "chat_state_peer.h"
#include "composer/quoting.h"
#include "fake_actions.h"
#include "fake_assistant.h"
#include "fake_home.h"
#include "reply/reply_body.h"
#include "reply/reply_tools.h"
#include "state/assistant_hub.h"

namespace {

using namespace chattest;

const char* const kReply =
    "Доброе утро! Сегодня у вас три встречи, первая уже в десять.\n\n"
    "| Время | Встреча |\n|---|---|\n| 10:00 | Дизайн |\n\n"
    "Хорошего дня!";

class AssistantChatTest : public ChatScreenTest {
 protected:
  void SetUp() override {
    ChatScreenTest::SetUp();
    home = std::make_unique<vtest::FakeHome>(*auth, *chats);
    actions = std::make_unique<vtest::FakeActions>(server, *auth);
    assistant = std::make_unique<vtest::FakeAssistant>(*auth, *actions);
    home->serveAssistant({{"enabled", true}, {"name", "Вера"}});
    home->setAssistantThread("a1");
    for (const char* id : {"a1", "c1"}) {
      vtest::FakeChat chat;
      chat.messages.push_back({{"id", std::string(id) + "-m1"}, {"seq", 1}, {"role", "user"},
                               {"text", "Что у меня сегодня?"}, {"created_at", "2026-01-02T10:00:00Z"}});
      chat.messages.push_back({{"id", std::string(id) + "-m2"}, {"seq", 2}, {"role", "assistant"},
                               {"text", kReply}, {"created_at", "2026-01-02T10:01:00Z"}});
      chat.updatedAt = "2026-01-02T10:01:00Z";
      chats->putChat(id, chat);
    }
    chats->setThreads(vtest::FakeJson::array({apptest::chatRow("a1"), apptest::chatRow("c1")}));
  }
  void TearDown() override {
    ChatScreenTest::TearDown();
    assistant.reset();
    actions.reset();
    home.reset();
  }

  // The row of `key` once laid out.
  const feed::Block* row(const QString& key) {
    feed::FeedView* view = screen->feedRows();
    if (!view || !eventually([&] { return view->laidOut(key); })) return nullptr;
    return view->rowBlock(key);
  }

  // The texts of the assistant's speech bubbles under `b`, through the row's
  // hover tools and the bubbles' pull to reply.
  static void bubblesUnder(const feed::Block* b, QStringList& out) {
    if (auto* hover = dynamic_cast<const feed::HoverToolsBlock*>(b)) return bubblesUnder(hover->child(), out);
    if (auto* swipe = dynamic_cast<const feed::SwipeBlock*>(b)) return bubblesUnder(swipe->child(), out);
    if (auto* box = dynamic_cast<const feed::BoxBlock*>(b)) {
      if (box->look().radius == 18 && box->look().maxWidth == 680) return void(out << box->plainText().trimmed());
      return bubblesUnder(box->child(), out);
    }
    if (auto* parent = dynamic_cast<const feed::ChildrenBlock*>(b))
      for (const feed::BlockPtr& c : parent->children()) bubblesUnder(c.get(), out);
  }
  static QStringList bubbles(const feed::Block* row) {
    QStringList out;
    bubblesUnder(row, out);
    return out;
  }

  assistant::AssistantHeader* assistantHeader() const {
    for (auto* h : screen->findChildren<assistant::AssistantHeader*>())
      if (h->isVisibleTo(screen)) return h;
    return nullptr;
  }

  std::unique_ptr<vtest::FakeHome> home;
  std::unique_ptr<vtest::FakeActions> actions;
  std::unique_ptr<vtest::FakeAssistant> assistant;
};

TEST_F(AssistantChatTest, OnlyTheAssistantsOwnChatGetsItsHeaderAndBubbles) {
  AppState& s = started();
  runTask(s.assistant().load());
  ASSERT_TRUE(s.assistant().isThread(QStringLiteral("a1")));
  ChatHooks hooks;
  hooks.assistant = std::make_shared<AssistantChatHooks>();
  show(s, hooks);

  runTask(s.openThread(apptest::chatRow("a1")));
  vtest::spin(0ms);
  ASSERT_TRUE(eventually([&] { return assistantHeader() != nullptr; }));
  assistant::AssistantHeader* header = assistantHeader();
  EXPECT_EQ(header->stateText(), QStringLiteral("на связи"));
  EXPECT_TRUE(header->findChild<QWidget*>(QStringLiteral("assistant-avatar"))->isVisibleTo(header));
  EXPECT_TRUE(header->findChild<QWidget*>(QStringLiteral("assistant-name"))->isVisibleTo(header));
  const QWidget* title = screen->findChild<QWidget*>(QStringLiteral("header-title"));
  EXPECT_FALSE(title && title->isVisibleTo(screen)) << "the ordinary title is hidden";
  // The field's hint names the assistant in the genitive.
  const auto hint = [&] {
    auto* field = screen->findChild<ComposerField*>(QStringLiteral("composer-input"));
    return field ? field->placeholderText() : QString();
  };
  EXPECT_TRUE(eventually([&] { return hint() == QStringLiteral("Сообщение для Веры"); })) << hint().toStdString();

  const feed::Block* reply = row(QStringLiteral("a1-m2"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(bubbles(reply), (QStringList{QStringLiteral("Доброе утро! Сегодня у вас три встречи, первая уже в десять."),
                                         QStringLiteral("Хорошего дня!")}));
  // The table stands between the bubbles, outside them.
  const QString text = reply->plainText();
  EXPECT_LT(text.indexOf(QStringLiteral("утро")), text.indexOf(QStringLiteral("Дизайн")));
  EXPECT_LT(text.indexOf(QStringLiteral("Дизайн")), text.indexOf(QStringLiteral("Хорошего")));

  runTask(s.openThread(apptest::chatRow("c1")));
  vtest::spin(0ms);
  ASSERT_TRUE(eventually([&] { return assistantHeader() == nullptr; }));
  title = screen->findChild<QWidget*>(QStringLiteral("header-title"));
  ASSERT_TRUE(title);
  EXPECT_TRUE(title->isVisibleTo(screen));
  EXPECT_TRUE(eventually([&] { return hint() == QStringLiteral("Спросите что-нибудь…"); })) << hint().toStdString();
  const feed::Block* ordinary = row(QStringLiteral("c1-m2"));
  ASSERT_TRUE(ordinary);
  EXPECT_TRUE(bubbles(ordinary).isEmpty());
  EXPECT_TRUE(ordinary->plainText().contains(QStringLiteral("Хорошего дня!")));
}

// "Ответить" on a message of the assistant's chat: its author by name, an
// automatic message as an event, a reply's snippet from its speech bubbles.
TEST_F(AssistantChatTest, AReplyTargetNamesItsAuthorAndReadsTheBubbles) {
  chats->changeChat("a1", [](vtest::FakeChat& chat) {
    chat.messages.push_back({{"id", "a1-m3"}, {"seq", 3}, {"role", "user"},
                             {"text", "⏰ Напоминание: позвонить маме"}, {"created_at", "2026-01-02T10:02:00Z"}});
  });
  AppState& s = started();
  runTask(s.assistant().load());
  ChatHooks hooks;
  hooks.assistant = std::make_shared<AssistantChatHooks>();
  show(s, hooks);
  runTask(s.openThread(apptest::chatRow("a1")));
  vtest::spin(0ms);
  ASSERT_TRUE(row(QStringLiteral("a1-m2")));
  const auto replyTo = [&](const char* id) -> std::optional<ReplyTarget> {
    const feed::RowContext& c = ChatStatePeer::_rowCtx(*screen);
    for (const Json& m : s.messages)
      if (m.value("id", "") == id && c.reply) c.reply(m, std::nullopt);
    return screen->quotes()->replyOf(ChatStatePeer::_draftKey(*screen));
  };
  auto reply = replyTo("a1-m2");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->authorName, QStringLiteral("Вера"));
  EXPECT_EQ(reply->snippet, QStringLiteral("Доброе утро! Сегодня у вас три встречи, первая уже в десять. Хорошего дня!"));
  reply = replyTo("a1-m3");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->authorName, QStringLiteral("Событие"));
  reply = replyTo("a1-m1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->authorName, QStringLiteral("Вы"));
}

}  // namespace
