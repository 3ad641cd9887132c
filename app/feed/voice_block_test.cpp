#include "feed/voice_block.h"

#include <QCoreApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include "feed/message_parts.h"
#include "feed/message_rows.h"

namespace {

using namespace feed;

voice::VoicePlayer* livePlayer(const BlockPtr& block) {
  auto* b = dynamic_cast<VoicePlayerBlock*>(block.get());
  return b ? b->player() : nullptr;
}

TEST(VoiceBlock, TheLivePlayerComesWithTheScreenAndGoes) {
  RowContext c;
  QWidget viewport;
  viewport.resize(600, 400);
  const Json message{{"id", "m1"}, {"role", "user"}};
  const Json a{{"id", "a1"}, {"name", "note.OGG"}, {"seconds", 7.4}, {"waveform", {10, 80, "x", -3}}};
  BlockPtr block = parts::voicePlayer(message, a, nullptr, c);
  const QSizeF size = block->size(500);
  EXPECT_EQ(size, QSizeF(300, 44));
  EXPECT_FALSE(livePlayer(block));
  block->place(&viewport, QRectF(QPointF(10, 20), size));
  voice::VoicePlayer* player = livePlayer(block);
  ASSERT_TRUE(player);
  EXPECT_EQ(player->parentWidget(), &viewport);
  EXPECT_EQ(player->geometry(), QRect(10, 20, 300, 44));
  EXPECT_EQ(player->clockText(), "0:07");
  EXPECT_EQ(player->item().id, "a1");
  EXPECT_EQ(player->item().messageId, "m1");
  QPointer<voice::VoicePlayer> held(player);
  block->place(&viewport, std::nullopt);
  EXPECT_FALSE(livePlayer(block));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(held);
}

TEST(VoiceBlock, HostileLengthsAndBarsStayInBounds) {
  RowContext c;
  QWidget viewport;
  for (const Json& seconds : {Json(1e300), Json(-4), Json("7"), Json(nullptr)}) {
    const Json a{{"id", "a1"}, {"name", "v.m4a"}, {"seconds", seconds}, {"waveform", Json::array({1e9, -1e9, "x"})}};
    BlockPtr block = parts::voicePlayer(Json::object(), a, nullptr, c);
    block->size(400);
    block->place(&viewport, QRectF(0, 0, 300, 44));
    ASSERT_TRUE(livePlayer(block));
    EXPECT_EQ(livePlayer(block)->clockText(), "Голосовое") << seconds.dump();
    block->place(&viewport, std::nullopt);
  }
}

}  // namespace
