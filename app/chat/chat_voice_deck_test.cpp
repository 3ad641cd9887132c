// Voice messages in the chat: the rows' live players, the deck going on in
// the chat's order and the mini bar under the header.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "chat/chat_screen_test_fixture.h"
#include "ui/blocks/feed_view.h"
#include "voice/disk_cache.h"
#include "voice/voice_test_players.h"
#include "voice/voice_views.h"

namespace {

using chattest::ChatScreenTest;
using namespace std::chrono_literals;
using vtest::runTask;

class ChatVoiceDeckTest : public ChatScreenTest {
 protected:
  void SetUp() override {
    ChatScreenTest::SetUp();
    voice::setMediaCacheRoot(cacheRoot.path());
    voice::deck().makeAudio = [this]() -> std::unique_ptr<voice::Players> {
      auto p = std::make_unique<voice::FakePlayer>(&log);
      last = p.get();
      return p;
    };
  }
  void TearDown() override {
    voice::deck().close();
    voice::deck().makeAudio = &voice::systemAudio;
    ChatScreenTest::TearDown();
    voice::setMediaCacheRoot(QString());
  }
  voice::VoicePlayer* row(const QString& id) {
    for (auto* p : screen->findChildren<voice::VoicePlayer*>())
      if (p->item().id == id && p->isVisible()) return p;
    return nullptr;
  }
  static void tap(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

  QTemporaryDir cacheRoot;
  std::vector<QString> log;
  voice::FakePlayer* last = nullptr;
};

TEST_F(ChatVoiceDeckTest, NotesPlayInTheChatsOrderUnderTheMiniBar) {
  vtest::FakeChat chat;
  chat.updatedAt = "2026-01-02T00:00:00Z";
  for (int i = 1; i <= 2; ++i) {
    const std::string n = std::to_string(i);
    chat.messages.push_back({{"id", "v" + n}, {"seq", i}, {"role", "user"}, {"text", ""},
                             {"created_at", "2026-01-02T10:0" + n + ":00Z"},
                             {"attachments", vtest::FakeJson::array({{{"id", "a" + n}, {"name", "Заметка " + n + ".m4a"},
                                                                      {"seconds", 3 * i}, {"waveform", {4, 20, 31, 12}}}})}});
    server.route("GET", "/v1/attachments/a" + n, vtest::Reply{.contentType = "audio/mp4", .body = std::string(300, char('0' + i))});
  }
  chats->putChat("c1", chat);
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  screen->build();
  vtest::spin(0ms);
  screen->feedRows()->layoutNow();
  auto* mini = screen->findChild<voice::VoiceMiniBar*>(QStringLiteral("voice-mini"));
  ASSERT_TRUE(mini);
  EXPECT_EQ(mini->height(), 0);
  ASSERT_TRUE(vtest::spinUntil([&] { return row("a1") && row("a2"); }));
  EXPECT_EQ(row("a1")->clockText(), "0:03");
  tap(row("a1")->findChild<QWidget*>(QStringLiteral("voice-play")));
  ASSERT_TRUE(vtest::spinUntil([&] { return voice::deck().playing; }));
  EXPECT_EQ(mini->titleText(), "Заметка 1");
  EXPECT_EQ(mini->height(), 44);
  last->onPosition(1500ms);
  EXPECT_EQ(row("a1")->clockText(), "0:01");
  EXPECT_DOUBLE_EQ(row("a1")->progress(), 0.5);
  // The bytes went through the disk cache.
  EXPECT_EQ(runTask(voice::platformAudioCache().readCachedBytes("voice-a1")), QByteArray(300, '1'));
  QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS));
  window.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/chat_voice.png"));
  last->onDone();
  ASSERT_TRUE(vtest::spinUntil([&] { return voice::deck().isOn("a2") && voice::deck().playing; }));
  EXPECT_EQ(mini->titleText(), "Заметка 2");
  tap(mini->findChild<QWidget*>(QStringLiteral("voice-mini-close")));
  EXPECT_FALSE(voice::deck().current);
  EXPECT_EQ(mini->height(), 0);
}

}  // namespace
