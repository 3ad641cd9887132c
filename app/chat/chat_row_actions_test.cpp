// What the rows ask of the chat screen: the voice playlist and asking about
// an artifact in the composer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTest>

#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"
#include "chat_state_peer.h"
#include "files/picture_view.h"
#include "reply/pictures.h"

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
  const auto voicesOfC1 = ChatStatePeer::_rowCtx(*screen).voicesNext;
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
    ChatStatePeer::_input(*screen)->setPlainText(QStringLiteral("  Посмотри файл \n"));
    ChatStatePeer::_openArtifacts(*screen);
    ChatStatePeer::_askAboutArtifact(*screen, QStringLiteral("Что делает функция parse?"));
    EXPECT_EQ(ChatStatePeer::_input(*screen)->toPlainText(), QStringLiteral("Посмотри файл\n\nЧто делает функция parse?"));
    EXPECT_EQ(ChatStatePeer::_input(*screen)->textCursor().position(), ChatStatePeer::_input(*screen)->toPlainText().size());
    EXPECT_FALSE(ChatStatePeer::_input(*screen)->textCursor().hasSelection());
    EXPECT_EQ(ChatStatePeer::_artifactsOpen(*screen), width >= 820);
    EXPECT_TRUE(ChatStatePeer::_input(*screen)->hasFocus());
  }
  ChatStatePeer::_input(*screen)->clear();
  ChatStatePeer::_askAboutArtifact(*screen, QStringLiteral("Кратко?"));
  EXPECT_EQ(ChatStatePeer::_input(*screen)->toPlainText(), QStringLiteral("Кратко?"));
}

// The viewer pages through the message's pictures from the tapped one; a
// start past the end shows the last. Its ask attaches the picture shown to
// this chat's composer.
TEST_F(ChatScreenTest, ATappedPictureOpensInThePictureViewerOverTheWindow) {
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  const feed::PictureViewing viewing = ChatStatePeer::_pictureViewing(*screen);
  ASSERT_TRUE(viewing.view);
  QImage red(40, 30, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");
  auto picture = [](QString name, QByteArray bytes) {
    return feed::ShownPicture{name, [bytes]() -> QCoro::Task<std::optional<QByteArray>> { co_return bytes; }};
  };
  viewing.view({picture(QStringLiteral("кот.png"), png), picture(QStringLiteral("не.png"), "не картинка")}, 3);
  ASSERT_TRUE(vtest::spinUntil([&] { return files::openPictureViewOf(&window) != nullptr; }));
  files::PictureView* viewer = files::openPictureViewOf(&window);
  EXPECT_EQ(viewer->at(), 1);
  ASSERT_TRUE(vtest::spinUntil([&] { return viewer->isFailed(1) && viewer->isLoaded(0); }));
  QTest::keyClick(viewer, Qt::Key_Left);
  ASSERT_TRUE(viewer->findChild<QWidget*>(QStringLiteral("picture-ask")));
  runTask(viewer->ask());
  EXPECT_TRUE(vtest::spinUntil([&] { return files::openPictureViewOf(&window) == nullptr; }));
  ASSERT_TRUE(vtest::spinUntil([&] { return !s.composerUploads.empty(); }));
  EXPECT_EQ(s.composerUploads.back()->name, QStringLiteral("кот.png"));
}

}  // namespace
