// The inline audio card over a player the test drives: its waveform and
// speed, playback through the disk cache, the generation guard, and the
// hand-over with other cards, the voice deck and videos.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "files/media_cards.h"
#include "files/media_player.h"
#include "platform/async.h"
#include "run_task.h"
#include "ui/kit/pressable.h"
#include "voice/disk_cache.h"
#include "voice/voice_test_players.h"

namespace {

using files::InlineAudioCard;
using std::chrono::milliseconds;

TEST(AudioCardLook, FallbackBarsWaveLinesAndRates) {
  const auto& bars = files::fallbackBars();
  ASSERT_EQ(bars.size(), 24u);
  EXPECT_EQ(bars[0], 19);  // round(0.5·11 + 8 + 5)
  for (int level : bars) {
    EXPECT_GE(level, 4);
    EXPECT_LE(level, 28);
  }
  EXPECT_EQ(files::waveLines(bars, QSizeF(240, 30), 0).size(), 24u);

  // The lowest and the highest level: 3 pixels and 3 short of the height,
  // the round caps included.
  qreal stroke = 0;
  const auto two = files::waveLines({0, 31}, QSizeF(20, 30), 0, &stroke);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_DOUBLE_EQ(stroke, 3.2);
  EXPECT_NEAR(two[0].bottom - two[0].top + stroke, 3, 1e-9);
  EXPECT_NEAR(two[1].bottom - two[1].top + stroke, 27, 1e-9);
  EXPECT_DOUBLE_EQ(two[1].x, 15);
  // Out-of-range levels are clamped; a bar is played when its centre is.
  const auto four = files::waveLines({-5, 99, 1, 1}, QSizeF(400, 30), 0.5);
  EXPECT_NEAR(four[0].bottom - four[0].top, two[0].bottom - two[0].top, 1e-9);
  EXPECT_EQ((std::vector<bool>{four[0].played, four[1].played, four[2].played, four[3].played}),
            (std::vector<bool>{true, true, false, false}));
  EXPECT_TRUE(files::waveLines({}, QSizeF(100, 30), 0).empty());
  EXPECT_TRUE(files::waveLines({5}, QSizeF(0, 30), 0).empty());

  const std::pair<double, const char16_t*> rates[] = {{1, u"1×"}, {2, u"2×"}, {1.25, u"1,25×"}, {1.5, u"1,5×"}};
  for (const auto& [rate, text] : rates) EXPECT_EQ(files::formatRate(rate), QString::fromUtf16(text));
}

class AudioCardRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    cache = std::make_unique<voice::DiskAudioCache>(tmp.filePath(QStringLiteral("audio")));
    deck.makeAudio = [this] { return std::unique_ptr<voice::Players>(new voice::FakePlayer(&deckLog)); };
  }
  void TearDown() override {
    cards.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  InlineAudioCard::Config config(const QString& key, const QString& name = QStringLiteral("a.ogg"),
                                 std::optional<double> seconds = 10) {
    InlineAudioCard::Config c;
    c.cacheKey = key;
    c.name = name;
    c.seconds = seconds;
    c.load = [this]() -> QCoro::Task<std::optional<QByteArray>> {
      ++loads;
      if (gate) co_await gate->wait();
      co_return std::optional<QByteArray>(bytes);  // a copy: the member would be moved from
    };
    c.cache = cache.get();
    c.deck = &deck;
    c.makeAudio = [this] {
      auto* p = new voice::FakePlayer(&log);
      p->failStart = failStart;
      players.push_back(p);
      return std::unique_ptr<voice::Players>(p);
    };
    return c;
  }
  InlineAudioCard& card(InlineAudioCard::Config c) {
    cards.push_back(std::make_unique<InlineAudioCard>(std::move(c)));
    cards.back()->resize(400, 120);
    cards.back()->show();
    return *cards.back();
  }
  // Taps play and waits until the start settles.
  void start(InlineAudioCard& c) {
    c.toggle();
    ASSERT_TRUE(vtest::spinUntil([&] { return !c.loading(); }));
  }
  std::vector<QString> take() { return std::exchange(log, {}); }

  QTemporaryDir tmp;
  std::unique_ptr<voice::DiskAudioCache> cache;
  voice::VoiceDeck deck;
  std::vector<QString> log, deckLog;
  std::vector<voice::FakePlayer*> players;
  std::optional<QByteArray> bytes = QByteArray(4096, 'a');
  std::shared_ptr<platform::Latch> gate;
  bool failStart = false;
  int loads = 0;
  std::vector<std::unique_ptr<InlineAudioCard>> cards;
};

TEST_F(AudioCardRules, PlaysPausesResumesAndTheSecondCardPausesTheFirst) {
  auto& a = card(config(QStringLiteral("media-1-0"), QStringLiteral("track")));
  EXPECT_EQ(a.timeText(), QStringLiteral("0:00 / 0:10"));
  EXPECT_EQ(a.buttonLabel(), QStringLiteral("Слушать"));
  EXPECT_EQ(a.titleText(), QStringLiteral("track"));
  start(a);
  ASSERT_TRUE(a.playing());
  // No extension: the file is "track.mp3" in a "kavri-audio" folder.
  EXPECT_EQ(take(), (std::vector<QString>{QStringLiteral("play track.mp3")}));
  EXPECT_TRUE(QFileInfo(a.tempFolder()).fileName().startsWith(QStringLiteral("kavri-audio")));
  EXPECT_EQ(a.buttonLabel(), QStringLiteral("Пауза"));
  players.back()->onPosition(milliseconds(5000));
  EXPECT_EQ(a.timeText(), QStringLiteral("0:05 / 0:10"));
  EXPECT_DOUBLE_EQ(a.progress(), 0.5);

  a.toggle();
  EXPECT_FALSE(a.playing());
  EXPECT_TRUE(a.hasPlayer());
  a.toggle();
  EXPECT_TRUE(a.playing());
  EXPECT_EQ(take(), (std::vector<QString>{QStringLiteral("pause"), QStringLiteral("resume")}));

  // Card B of the same key plays from the disk cache and pauses A, which
  // keeps its player and its place.
  auto& b = card(config(QStringLiteral("media-1-0"), QStringLiteral("b.ogg")));
  start(b);
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(b.playing());
  EXPECT_FALSE(a.playing());
  EXPECT_TRUE(a.hasPlayer());
  EXPECT_EQ(take(), (std::vector<QString>{QStringLiteral("pause"), QStringLiteral("play track.ogg")}));
  a.toggle();
  EXPECT_TRUE(a.playing());
  EXPECT_FALSE(b.playing());
  EXPECT_EQ(a.position(), milliseconds(5000));
  EXPECT_EQ(take(), (std::vector<QString>{QStringLiteral("pause"), QStringLiteral("resume")}));

  // The end: not playing, back at the start, the player kept.
  players.front()->onDone();
  EXPECT_FALSE(a.playing());
  EXPECT_EQ(a.position(), milliseconds(0));
  EXPECT_TRUE(a.hasPlayer());
}

TEST_F(AudioCardRules, AWaveTapBeforeAnyPlaySeeksOnlyWhenTheLengthIsKnown) {
  for (const std::optional<double> seconds : {std::optional<double>(10), std::optional<double>()}) {
    auto& one = card(config(QStringLiteral("k-") + QString::number(cards.size()), QStringLiteral("a.ogg"), seconds));
    auto* wave = one.findChild<QWidget*>(QStringLiteral("audio-card-wave"));
    ASSERT_TRUE(wave);
    if (cards.size() > 1) cards.front()->toggle();  // paused: the next card takes nothing from it
    take();
    const int x = wave->width() / 4;
    QTest::mouseClick(wave, Qt::LeftButton, {}, QPoint(x, wave->height() / 2));
    ASSERT_TRUE(vtest::spinUntil([&] { return !one.loading(); }));
    EXPECT_TRUE(one.playing());
    std::vector<QString> expected{QStringLiteral("play track.ogg")};
    if (seconds) expected.push_back(QStringLiteral("seek %1").arg(std::llround(10000.0 * x / wave->width())));
    EXPECT_EQ(take(), expected);
  }
  // With a player, a tap seeks at once.
  auto& last = *cards.front();
  last.seekToFraction(0.9);
  EXPECT_EQ(last.position(), milliseconds(9000));
  EXPECT_EQ(take(), (std::vector<QString>{QStringLiteral("seek 9000")}));
}

TEST_F(AudioCardRules, TheSpeedChipCyclesAndReachesThePlayer) {
  auto& a = card(config(QStringLiteral("rate")));
  std::vector<QString> seen;
  for (int i = 0; i < 4; ++i) {
    a.cycleRate();
    seen.push_back(a.rateText());
  }
  EXPECT_EQ(seen, (std::vector<QString>{QString::fromUtf8("1,25×"), QString::fromUtf8("1,5×"), QString::fromUtf8("2×"),
                                        QString::fromUtf8("1×")}));
  a.cycleRate();
  a.cycleRate();  // 1.5: applied when playback starts
  start(a);
  EXPECT_EQ(take(), (std::vector<QString>{QStringLiteral("play track.ogg"), QStringLiteral("rate 1.5")}));
  a.cycleRate();
  EXPECT_EQ(take(), (std::vector<QString>{QStringLiteral("rate 2")}));
  auto* chip = a.findChild<Pressable*>(QStringLiteral("audio-card-rate"));
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->semantics().name, QStringLiteral("Скорость воспроизведения 2×"));
}

TEST_F(AudioCardRules, TheVoiceDeckAndVideosTakeTheRightToPlay) {
  // The deck starts while a card loads: the load is abandoned, the card is
  // idle and the late bytes are dropped.
  gate = std::make_shared<platform::Latch>();
  auto& a = card(config(QStringLiteral("deck")));
  a.toggle();
  ASSERT_TRUE(a.loading());
  voice::VoiceItem item;
  item.id = QStringLiteral("v1");
  item.name = QStringLiteral("v.ogg");
  item.load = []() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray(200, 'v'); };
  platform::quietly(deck.play(item));
  EXPECT_FALSE(a.loading());
  EXPECT_FALSE(a.playing());
  EXPECT_FALSE(a.hasPlayer());
  gate->set();
  gate.reset();
  EXPECT_TRUE(vtest::spinUntil([&] { return deck.playing; }));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(a.tempFolder().isEmpty());

  // A card that starts closes the deck's item; the deck playing pauses it.
  start(a);
  EXPECT_FALSE(deck.current);
  EXPECT_TRUE(a.playing());
  platform::quietly(deck.play(item));
  EXPECT_FALSE(a.playing());
  EXPECT_TRUE(a.hasPlayer());

  // A video's claim pauses the card; the card's resume takes the right back.
  deck.close();
  files::MediaPlayer video(nullptr, nullptr);
  a.toggle();
  ASSERT_TRUE(a.playing());
  files::VideoPlaybackCoordinator::instance().claim(&video);
  EXPECT_FALSE(a.playing());
  a.toggle();
  EXPECT_TRUE(a.playing());
  EXPECT_EQ(files::VideoPlaybackCoordinator::instance().current(), nullptr);
}

TEST_F(AudioCardRules, FailuresRetryAndANewKeyDropsThePlayer) {
  struct Case {
    const char* what;
    std::optional<QByteArray> bytes;
    bool failStart;
  } cases[] = {{"no bytes", std::nullopt, false}, {"empty", QByteArray(), false}, {"player refuses", QByteArray(99, 'x'), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes = c.bytes;
    failStart = c.failStart;
    auto& a = card(config(QString()));
    start(a);
    EXPECT_TRUE(a.failed());
    EXPECT_FALSE(a.hasPlayer());
    EXPECT_TRUE(a.tempFolder().isEmpty());
    EXPECT_EQ(a.buttonLabel(), QStringLiteral("Не загрузилось — повторить"));
    // A tap tries again.
    bytes = QByteArray(99, 'x');
    failStart = false;
    start(a);
    EXPECT_FALSE(a.failed());
    EXPECT_TRUE(a.playing());
  }

  auto& a = *cards.back();
  const QString folder = a.tempFolder();
  ASSERT_TRUE(QDir(folder).exists());
  take();
  auto next = a.config();
  next.cacheKey = QStringLiteral("another");
  a.setConfig(next);
  EXPECT_EQ(take(), (std::vector<QString>{QStringLiteral("dispose")}));
  EXPECT_FALSE(a.hasPlayer());
  EXPECT_FALSE(a.playing());
  EXPECT_EQ(a.position(), milliseconds(0));
  EXPECT_TRUE(vtest::spinUntil([&] { return !QDir(folder).exists(); }));
}

// With nowhere to play sound the card says so instead of running its clock
// in silence; once there is output again, a tap plays.
TEST_F(AudioCardRules, WithoutASoundServerTheCardSaysSoAndATapTriesAgain) {
  bool output = false;
  auto c = config(QStringLiteral("quiet"));
  c.makeAudio = [this, &output] {
    auto* p = new voice::FakePlayer(&log);
    p->output = output;
    players.push_back(p);
    return std::unique_ptr<voice::Players>(p);
  };
  InlineAudioCard& a = card(c);
  start(a);
  EXPECT_TRUE(a.noSound());
  EXPECT_FALSE(a.playing());
  EXPECT_FALSE(a.hasPlayer());
  EXPECT_EQ(a.timeText(), InlineAudioCard::noSoundText());
  for (const QString& call : take()) EXPECT_FALSE(call.startsWith(QStringLiteral("play"))) << call.toStdString();
  output = true;
  start(a);
  EXPECT_FALSE(a.noSound());
  EXPECT_TRUE(a.playing());
  EXPECT_NE(a.timeText(), InlineAudioCard::noSoundText());
}

TEST_F(AudioCardRules, DownloadRunsOnceAndPassesItsFailureOn) {
  auto hold = std::make_shared<platform::Latch>();
  int runs = 0;
  auto c = config(QStringLiteral("dl"));
  c.onDownload = [&runs, hold]() -> QCoro::Task<> {
    ++runs;
    co_await hold->wait();
    throw std::runtime_error("disk full");
  };
  auto& a = card(c);
  auto first = a.download();
  EXPECT_TRUE(a.downloading());
  vtest::runTask(a.download());
  EXPECT_EQ(runs, 1);
  auto* button = a.findChild<QWidget*>(QStringLiteral("audio-card-download"));
  ASSERT_TRUE(button);
  EXPECT_FALSE(button->isEnabled());
  hold->set();
  EXPECT_THROW(vtest::runTask(std::move(first)), std::runtime_error);
  EXPECT_FALSE(a.downloading());
  EXPECT_TRUE(button->isEnabled());
}

}  // namespace
