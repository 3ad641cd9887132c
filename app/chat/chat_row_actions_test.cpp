// What the rows ask of the chat screen: the voice playlist and asking about
// an artifact in the composer.

#include <gtest/gtest.h>

#include <QApplication>

#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"

namespace {

using chattest::ChatScreenTest;
using namespace std::chrono_literals;
using vtest::runTask;

TEST_F(ChatScreenTest, TheVoicePlaylistHoldsTheOpenChatsNotesOnly) {
  vtest::FakeChat chat;
  chat.updatedAt = "2026-01-02T00:00:00Z";
  chat.messages.push_back({{"id", "v1"}, {"seq", 1}, {"role", "user"}, {"text", "Голосовое сообщение."},
                           {"attachments", vtest::FakeJson::array({{{"id", "a1"}, {"name", "Голос.M4A"}, {"seconds", 4}},
                                                            {{"id", "a2"}, {"name", "фото.jpg"}}})}});
  chat.messages.push_back({{"id", "v2"}, {"seq", 2}, {"role", "user"}, {"text", "ещё"},
                           {"attachments", vtest::FakeJson::array({{{"id", "a3"}, {"name", "заметка.opus"}},
                                                            {{"id", "a4"}, {"name", "без расширения"}},
                                                            {{"name", "без id.mp3"}}})}});
  chats->putChat("c1", chat);
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  screen->build();
  vtest::spin(0ms);
  const auto voicesOfC1 = screen->_rowCtx.voicesNext;
  ASSERT_TRUE(voicesOfC1);
  const auto items = voicesOfC1();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].attachmentId, QStringLiteral("a1"));
  EXPECT_EQ(items[0].messageId, QStringLiteral("v1"));
  EXPECT_EQ(items[0].seconds, std::optional<double>(4));
  EXPECT_TRUE(items[0].load);
  EXPECT_EQ(items[1].attachmentId, QStringLiteral("a3"));
  EXPECT_EQ(items[1].name, QStringLiteral("заметка.opus"));
  EXPECT_FALSE(items[1].seconds);

  runTask(s.openThread(apptest::chatRow("c2")));
  vtest::spin(0ms);
  EXPECT_TRUE(voicesOfC1().empty());  // a player of the old chat plays nothing further
}

TEST_F(ChatScreenTest, AskingAboutAnArtifactAppendsToTheComposerAndClosesAPanelOverTheChat) {
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  for (const int width : {800, 820}) {
    SCOPED_TRACE(width);
    window.resize(width, 700);
    vtest::spin(0ms);
    screen->_input->setPlainText(QStringLiteral("  Посмотри файл \n"));
    screen->_openArtifacts();
    screen->_askAboutArtifact(QStringLiteral("Что делает функция parse?"));
    EXPECT_EQ(screen->_input->toPlainText(), QStringLiteral("Посмотри файл\n\nЧто делает функция parse?"));
    EXPECT_EQ(screen->_input->textCursor().position(), screen->_input->toPlainText().size());
    EXPECT_FALSE(screen->_input->textCursor().hasSelection());
    EXPECT_EQ(screen->_artifactsOpen, width >= 820);
    EXPECT_TRUE(screen->_input->hasFocus());
  }
  screen->_input->clear();
  screen->_askAboutArtifact(QStringLiteral("Кратко?"));
  EXPECT_EQ(screen->_input->toPlainText(), QStringLiteral("Кратко?"));
}

}  // namespace
