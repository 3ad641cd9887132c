#include "voice/voice_deck.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "platform/async.h"
#include "run_task.h"
#include "voice/voice_test_players.h"

namespace {

using namespace std::chrono_literals;
using voice::VoiceDeck;
using voice::VoiceItem;
using vtest::runTask;
using voice::FakePlayer;

class Deck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Play folders are counted: other tests make theirs in the shared one at the same time.
    hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", ownTmp.path().toUtf8());
    deck.makeAudio = [this]() -> std::unique_ptr<voice::Players> {
      auto p = std::make_unique<FakePlayer>(&log);
      p->failStart = failNextStart;
      last = p.get();
      return p;
    };
  }
  void TearDown() override {
    deck.close();
    if (hadTmp)
      qputenv("TMPDIR", savedTmp);
    else
      qunsetenv("TMPDIR");
  }
  QTemporaryDir ownTmp;
  QByteArray savedTmp;
  bool hadTmp = false;

  static VoiceItem item(const QString& id, QByteArray bytes = QByteArray(100, 'a'), std::optional<double> secs = 10) {
    return VoiceItem{id, id + QStringLiteral(".m4a"),
                     [bytes]() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray(bytes); }, secs, std::nullopt};
  }
  // An item whose bytes arrive when the test opens its gate.
  static VoiceItem gated(const QString& id, std::shared_ptr<platform::Latch> gate) {
    return VoiceItem{id, id + QStringLiteral(".ogg"),
                     [gate]() -> QCoro::Task<std::optional<QByteArray>> {
                       co_await gate->wait();
                       co_return QByteArray(100, 'g');
                     },
                     std::nullopt, std::nullopt};
  }

  VoiceDeck deck;
  std::vector<QString> log;
  FakePlayer* last = nullptr;
  bool failNextStart = false;
};

TEST_F(Deck, PlayWritesVoiceIntoAKavriPlayFolderAndStarts) {
  VoiceItem noDot = item("a");
  noDot.name = QStringLiteral("archive");
  runTask(deck.play(noDot));
  EXPECT_TRUE(deck.playing);
  EXPECT_FALSE(deck.loading);
  EXPECT_EQ(deck.length, 10000ms);
  ASSERT_TRUE(last);
  EXPECT_EQ(QFileInfo(last->lastPath).fileName(), "voice.m4a");
  const QString folder = deck.tempFolder();
  EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("kavri-play-"));
  runTask(deck.play(item("b")));
  EXPECT_FALSE(QFileInfo::exists(folder));
  deck.close();
  EXPECT_FALSE(deck.current);
  EXPECT_EQ(log.back(), "dispose");
}

TEST_F(Deck, ToggleWhileLoadingDoesNothingThenPausesAndResumes) {
  auto gate = std::make_shared<platform::Latch>();
  auto a = gated("a", gate);
  auto playing = deck.play(a);
  EXPECT_TRUE(deck.loading);
  runTask(deck.toggle(a));
  EXPECT_TRUE(log.empty());
  gate->set();
  runTask(std::move(playing));
  runTask(deck.toggle(a));
  last->onPlaying(false);
  runTask(deck.toggle(a));
  EXPECT_EQ(log, (std::vector<QString>{"play voice.ogg", "pause", "resume"}));
}

TEST_F(Deck, BStartedWhileALoadsDropsAsBytes) {
  const QStringList before = QDir::temp().entryList({"kavri-play-*"}, QDir::Dirs);
  auto gateA = std::make_shared<platform::Latch>();
  auto a = deck.play(gated("a", gateA));
  runTask(deck.play(item("b")));
  gateA->set();
  runTask(std::move(a));
  ASSERT_TRUE(deck.current);
  EXPECT_EQ(deck.current->id, "b");
  EXPECT_EQ(log, (std::vector<QString>{"play voice.m4a"}));
  QStringList made = QDir::temp().entryList({"kavri-play-*"}, QDir::Dirs);
  for (const QString& old : before) made.removeOne(old);
  EXPECT_EQ(made, QStringList{QFileInfo(deck.tempFolder()).fileName()});
}

TEST_F(Deck, FailuresLeaveTheDeckIdleWithFailedId) {
  VoiceItem none = item("none");
  none.load = []() -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; };
  runTask(deck.play(none));
  EXPECT_FALSE(deck.current);
  EXPECT_EQ(deck.failedId, "none");
  deck.close();
  EXPECT_EQ(deck.failedId, "none");
  failNextStart = true;
  runTask(deck.play(item("bad")));
  EXPECT_EQ(deck.failedId, "bad");
  EXPECT_FALSE(deck.loading);
  EXPECT_FALSE(deck.hasPlayer());
  failNextStart = false;
  runTask(deck.play(item("good")));
  EXPECT_FALSE(deck.failedId);
}

TEST_F(Deck, SeekStartsClampsAndIgnoresUnknownLength) {
  runTask(deck.seek(item("a"), 0.5));
  EXPECT_EQ(log, (std::vector<QString>{"play voice.m4a", "seek 5000"}));
  log.clear();
  runTask(deck.seek(item("a"), 7));
  runTask(deck.seek(item("a"), -1));
  EXPECT_EQ(log, (std::vector<QString>{"seek 10000", "seek 0"}));
  EXPECT_EQ(deck.position, 0ms);
  log.clear();
  runTask(deck.seek(item("z", QByteArray(100, 'z'), std::nullopt), 0.5));
  EXPECT_EQ(log, (std::vector<QString>{"dispose", "play voice.m4a"}));
  log.clear();
  runTask(deck.seek(item("z", QByteArray(100, 'z'), std::nullopt), 0.5));
  EXPECT_TRUE(log.empty());
  last->onDuration(0ms);
  EXPECT_EQ(deck.length, 0ms);
  last->onDuration(4000ms);
  runTask(deck.seek(item("z"), std::nan("")));
  EXPECT_EQ(log, (std::vector<QString>{"seek 0"}));
}

TEST_F(Deck, AZeroDurationKeepsTheKnownLength) {
  runTask(deck.play(item("a")));
  last->onDuration(0ms);
  EXPECT_EQ(deck.length, 10000ms);
  last->onPosition(1200ms);
  EXPECT_EQ(deck.position, 1200ms);
}

TEST_F(Deck, AnEndedItemGoesOnInTheChatsOrderAndTheLastCloses) {
  std::vector<VoiceItem> list = {item("a"), item("b"), item("c")};
  voice::NextList next = [&list] { return list; };
  runTask(deck.play(list[1], next));
  last->onDone();
  ASSERT_TRUE(vtest::spinUntil([&] { return deck.current && deck.current->id == "c" && !deck.loading; }));
  last->onDone();
  EXPECT_FALSE(deck.current);
  // Not in the list, or no list: closes.
  runTask(deck.play(item("x"), next));
  last->onDone();
  EXPECT_FALSE(deck.current);
  runTask(deck.play(item("a")));
  last->onDone();
  EXPECT_FALSE(deck.current);
}

TEST_F(Deck, StaleEventsChangeNothing) {
  runTask(deck.play(item("a")));
  FakePlayer* old = last;
  auto onPosition = old->onPosition;
  runTask(deck.play(item("b")));
  onPosition(3000ms);
  EXPECT_EQ(deck.position, 0ms);
}

TEST_F(Deck, NextRateStepsAndApplies) {
  runTask(deck.play(item("a")));
  log.clear();
  runTask(deck.nextRate());
  EXPECT_EQ(deck.rate, 1.5);
  runTask(deck.nextRate());
  EXPECT_EQ(deck.rate, 2.0);
  runTask(deck.play(item("b")));
  runTask(deck.nextRate());
  EXPECT_EQ(deck.rate, 1.0);
  deck.rate = 1.25;
  runTask(deck.nextRate());
  EXPECT_EQ(deck.rate, 1.0);
  EXPECT_EQ(log, (std::vector<QString>{"rate 1.5", "rate 2", "dispose", "play voice.m4a", "rate 2", "rate 1", "rate 1"}));
}

// What the echo canceller is told: the playing file, its position carried
// forward by the clock at the deck's rate, nothing while paused or closed.
TEST_F(Deck, SoundingFollowsThePlayingFileAtItsRate) {
  core::ManualClock clock(100'000);
  deck.setClock(clock);
  EXPECT_FALSE(deck.sounding());
  runTask(deck.play(item("a")));
  auto s = deck.sounding();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->path, last->lastPath);
  EXPECT_DOUBLE_EQ(s->position, 0);
  last->onPosition(2000ms);
  clock.advance(500);
  EXPECT_DOUBLE_EQ(deck.sounding()->position, 2.5);
  runTask(deck.nextRate());  // 1.5x from 2.5 s on
  clock.advance(1000);
  EXPECT_DOUBLE_EQ(deck.sounding()->position, 4.0);
  EXPECT_DOUBLE_EQ(deck.sounding()->rate, 1.5);
  clock.advance(60000);  // a player that stopped reporting is carried 2 s at most
  EXPECT_DOUBLE_EQ(deck.sounding()->position, 5.5);
  last->onPlaying(false);
  EXPECT_FALSE(deck.sounding());
  last->onPosition(3000ms);
  last->onPlaying(true);
  clock.advance(200);
  EXPECT_DOUBLE_EQ(deck.sounding()->position, 3.3);
  runTask(deck.seek(item("a"), 0.5));
  EXPECT_DOUBLE_EQ(deck.sounding()->position, 5.0);
  deck.close();
  EXPECT_FALSE(deck.sounding());
}

TEST(VoiceTexts, ClockRateLabelAndIsAudio) {
  using namespace std::chrono;
  EXPECT_EQ(voice::clock(0ms), "0:00");
  EXPECT_EQ(voice::clock(65900ms), "1:05");
  EXPECT_EQ(voice::clock(3725s), "62:05");
  EXPECT_EQ(voice::clock(59999ms), "0:59");
  EXPECT_EQ(voice::rateLabel(1.0), "1x");
  EXPECT_EQ(voice::rateLabel(1.5), "1.5x");
  EXPECT_EQ(voice::rateLabel(2.0), "2x");
  struct Case {
    const char* name;
    bool audio;
  } cases[] = {{"Note.MP3", true}, {"a.m4a", true}, {"x.weba", true}, {"archive", false},
               {"clip.webm", false}, {"a.mp3.txt", false}, {".opus", true}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(voice::isAudio(QString::fromUtf8(c.name)), c.audio) << c.name;
}

TEST(VoiceTexts, PrepareAudioBytesWritesAndDisposes) {
  auto handle = runTask(voice::prepareAudioBytes("abc", "wav", "kavri-talk", "clip"));
  EXPECT_EQ(QFileInfo(handle.path).fileName(), "clip.wav");
  EXPECT_TRUE(QFileInfo(handle.folder).fileName().startsWith("kavri-talk-"));
  EXPECT_EQ(QFileInfo(handle.path).size(), 3);
  handle.dispose();
  EXPECT_FALSE(QFileInfo::exists(handle.folder));
}

}  // namespace
