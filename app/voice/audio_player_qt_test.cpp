#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>

#include "run_task.h"
#include "voice/voice_deck.h"

namespace {

using vtest::runTask;

// A mono 16-bit WAV of a 440 Hz tone.
QByteArray toneWav(double seconds, int rate = 8000) {
  const int n = int(seconds * rate);
  QByteArray pcm(n * 2, Qt::Uninitialized);
  for (int i = 0; i < n; ++i)
    qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 440 * i / rate)), pcm.data() + 2 * i);
  QByteArray out("RIFF");
  auto u32 = [&out](quint32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&out](quint16 v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  u32(36 + pcm.size());
  out.append("WAVEfmt ");
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out.append("data");
  u32(pcm.size());
  return out + pcm;
}

voice::VoiceItem itemOf(const QString& name, QByteArray bytes) {
  return {name, name, [bytes]() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray(bytes); }, std::nullopt, std::nullopt};
}

// The platform player (velmora-audio) with bad files: a failed item, no crash.
TEST(QtPlayer, BadFilesFailTheItem) {
  struct Case {
    const char* name;
    QByteArray bytes;
  } cases[] = {{"broken.m4a", QByteArray(4096, '\x17')}, {"note.mp3", "это просто текст, не звук"}, {"empty.m4a", ""}};
  for (const Case& c : cases) {
    voice::VoiceDeck deck;
    runTask(deck.play(itemOf(QString::fromUtf8(c.name), c.bytes)));
    EXPECT_EQ(deck.failedId, QString::fromUtf8(c.name)) << c.name;
    EXPECT_FALSE(deck.current) << c.name;
  }
}

// A short tone plays to its end and the deck closes; skipped where the
// machine has no sound output for the player.
TEST(QtPlayer, AToneEndsAndTheDeckCloses) {
  voice::VoiceDeck deck;
  bool sawPlaying = false;
  QObject::connect(&deck, &voice::VoiceDeck::changed, [&] { sawPlaying = sawPlaying || (deck.playing && deck.position.count() > 0); });
  runTask(deck.play(itemOf("tone.wav", toneWav(0.4))));
  if (deck.failedId) GTEST_SKIP() << "the platform player does not start here";
  EXPECT_GT(deck.length.count(), 300);
  ASSERT_TRUE(vtest::spinUntil([&] { return !deck.current; }));
  EXPECT_TRUE(sawPlaying);
  EXPECT_FALSE(deck.failedId);
}

}  // namespace
