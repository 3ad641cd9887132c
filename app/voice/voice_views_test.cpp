#include "voice/voice_views.h"

#include <QDir>
#include <QLabel>
#include <QPalette>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

#include "platform/async.h"
#include "run_task.h"
#include "ui/tokens/app_tokens.h"
#include "voice/voice_test_players.h"

namespace {

using namespace std::chrono_literals;
using voice::FakePlayer;
using voice::VoiceBars;
using voice::VoiceDeck;
using voice::VoiceMiniBar;
using voice::VoicePlayer;

template <class W>
W* child(QWidget* parent, const char* key) {
  return parent->findChild<W*>(QString::fromLatin1(key));
}

class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    deck.makeAudio = [this]() -> std::unique_ptr<voice::Players> {
      auto p = std::make_unique<FakePlayer>(&log);
      last = p.get();
      return p;
    };
  }
  void TearDown() override {
    deck.close();
  }
  VoicePlayer::Params params(const QString& id, std::optional<double> seconds = 7.4) {
    VoicePlayer::Params p;
    p.name = id + QStringLiteral(".m4a");
    p.id = id;
    p.load = []() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray(200, 'v'); };
    p.seconds = seconds;
    return p;
  }
  static void tap(QWidget* w, QPoint at = {}) {
    if (!w->window()->isVisible()) w->window()->show();
    QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
  }

  VoiceDeck deck;
  std::vector<QString> log;
  FakePlayer* last = nullptr;
};

TEST_F(Views, ARowShowsItsLengthThenTheElapsedTime) {
  VoicePlayer known(params("a"), deck);
  VoicePlayer unknown(params("b", std::nullopt), deck);
  known.resize(300, 44);
  unknown.resize(300, 44);
  EXPECT_EQ(known.clockText(), "0:07");
  EXPECT_EQ(known.progress(), 0);
  EXPECT_EQ(unknown.clockText(), "Голосовое");
  EXPECT_FALSE(child<QWidget>(&unknown, "voice-rate")->isVisibleTo(&unknown));
  tap(child<QWidget>(&unknown, "voice-play"));
  ASSERT_TRUE(vtest::spinUntil([&] { return deck.playing; }));
  EXPECT_EQ(child<voice::VoiceButton>(&unknown, "voice-play")->icon(), "pause");
  EXPECT_EQ(child<QWidget>(&unknown, "voice-play")->toolTip(), "Пауза");
  EXPECT_TRUE(child<QWidget>(&unknown, "voice-rate")->isVisibleTo(&unknown));
  last->onDuration(20000ms);
  last->onPosition(5000ms);
  EXPECT_EQ(unknown.clockText(), "0:05");
  EXPECT_DOUBLE_EQ(unknown.progress(), 0.25);
  EXPECT_EQ(known.clockText(), "0:07");  // not current: its own length
}

TEST_F(Views, ATapOnTheBarsStartsAtThatPoint) {
  VoicePlayer row(params("a", 10), deck);
  row.resize(300, 44);
  row.show();
  QWidget* bars = child<QWidget>(&row, "voice-bars");
  tap(bars, QPoint(bars->width() / 2, 10));
  ASSERT_TRUE(vtest::spinUntil([&] { return deck.playing; }));
  EXPECT_EQ(log, (std::vector<QString>{"play voice.m4a", "seek 5000"}));
}

TEST_F(Views, AFailedItemOffersAnotherTry) {
  auto p = params("bad");
  p.load = []() -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; };
  VoicePlayer row(p, deck);
  tap(child<QWidget>(&row, "voice-play"));
  ASSERT_TRUE(vtest::spinUntil([&] { return deck.failedId == "bad"; }));
  auto* play = child<voice::VoiceButton>(&row, "voice-play");
  EXPECT_EQ(play->icon(), "refresh-cw");
  EXPECT_EQ(play->toolTip(), "Не загрузилось — ещё раз");
}

// With no sound output the message does not play in silence: the row says so at once.
TEST_F(Views, NoSoundOutputIsSaidAndNothingPlays) {
  deck.makeAudio = [this]() -> std::unique_ptr<voice::Players> {
    auto p = std::make_unique<FakePlayer>(&log);
    p->output = false;
    return p;
  };
  VoicePlayer row(params("a"), deck);
  row.resize(300, 44);
  tap(child<QWidget>(&row, "voice-play"));
  ASSERT_TRUE(vtest::spinUntil([&] { return deck.failedId == "a"; }));
  EXPECT_TRUE(deck.noSound);
  EXPECT_FALSE(deck.playing);
  EXPECT_FALSE(deck.current);
  EXPECT_EQ(row.clockText(), "Нет звука");
  EXPECT_EQ(child<QWidget>(&row, "voice-play")->toolTip(), "Нет звука: звуковой сервер не найден — ещё раз");
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const QString& l) { return l.startsWith("play"); }));
}

TEST_F(Views, TheWordsButtonShowsRecognisedText) {
  auto p = params("a");
  auto gate = std::make_shared<platform::Latch>();
  auto answer = std::make_shared<std::optional<QString>>(QStringLiteral("   "));
  p.transcribe = [gate, answer]() -> QCoro::Task<std::optional<QString>> {
    co_await gate->wait();
    co_return *answer;
  };
  std::vector<bool> selecting;
  p.onSelecting = [&](bool on) { selecting.push_back(on); };
  auto row = std::make_unique<VoicePlayer>(p, deck);
  row->resize(300, 44);
  auto* words = child<voice::VoiceButton>(row.get(), "voice-words");
  ASSERT_TRUE(words);
  EXPECT_EQ(words->toolTip(), "Распознать речь");
  tap(words);
  EXPECT_TRUE(words->busy());
  gate->set();
  ASSERT_TRUE(vtest::spinUntil([&] { return !words->busy(); }));
  auto* text = child<QLabel>(row.get(), "voice-text");
  EXPECT_TRUE(text->isVisibleTo(row.get()));
  EXPECT_EQ(text->text(), "Речи не распознано.");
  EXPECT_GT(row->heightFor(300), 44);
  EXPECT_EQ(words->toolTip(), "Скрыть текст");
  tap(words);
  EXPECT_FALSE(row->textShown());
  // No transcribe and no text: no button; a transcript of none keeps the text.
  auto second = std::make_unique<VoicePlayer>(params("b"), deck);
  EXPECT_FALSE(child<QWidget>(second.get(), "voice-words"));
  row->setTranscript(std::nullopt);
  EXPECT_EQ(row->heldText(), "   ");
  row->setTranscript(QStringLiteral("привет"));
  tap(words);
  EXPECT_EQ(text->text(), "привет");
  row.reset();
  EXPECT_TRUE(selecting.empty());  // never reported true, so nothing to take back
}

TEST_F(Views, RecognitionThatFailsClosesTheArea) {
  auto p = params("a");
  p.transcribe = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  VoicePlayer row(p, deck);
  tap(child<QWidget>(&row, "voice-words"));
  ASSERT_TRUE(vtest::spinUntil([&] { return !row.textShown(); }));
  EXPECT_EQ(child<voice::VoiceButton>(&row, "voice-words")->toolTip(), "Распознать речь");
}

TEST_F(Views, TheRateChipStepsEveryChip) {
  VoicePlayer row(params("a"), deck);
  VoiceMiniBar bar({}, {}, deck);
  tap(child<QWidget>(&row, "voice-play"));
  ASSERT_TRUE(vtest::spinUntil([&] { return deck.playing; }));
  auto* rowChip = child<voice::RateChip>(&row, "voice-rate");
  auto* barChip = child<voice::RateChip>(&bar, "voice-mini-rate");
  EXPECT_EQ(rowChip->toolTip(), "Скорость");
  tap(rowChip);
  EXPECT_EQ(barChip->text(), "1.5x");
  tap(barChip);
  EXPECT_EQ(rowChip->text(), "2x");
  tap(barChip);
  EXPECT_EQ(rowChip->text(), "1x");
}

TEST(VoiceBarsPaint, LevelsProgressAndDefaults) {
  VoiceBars flat;
  const auto lines = flat.lines(QSizeF(200, 26));
  ASSERT_EQ(lines.size(), 40u);
  qreal stroke = 0;
  flat.lines(QSizeF(200, 26), &stroke);
  // Level 6: h = 6 * 22 / 31 + 2; the round caps add the stroke back.
  EXPECT_NEAR(lines[0].line.length() + stroke, 6.0 * 22 / 31 + 2, 1e-9);
  VoiceBars half{std::vector<int>(48, 31), 0.5, Qt::red, Qt::gray};
  const auto hl = half.lines(QSizeF(480, 26), &stroke);
  EXPECT_EQ(std::count_if(hl.begin(), hl.end(), [](const auto& l) { return l.played; }), 24);
  EXPECT_TRUE(hl[23].played);
  EXPECT_FALSE(hl[24].played);
  EXPECT_EQ(stroke, 3.0);
  VoiceBars wild{std::vector<int>{-5, 99}, 0, Qt::red, Qt::gray};
  const auto wl = wild.lines(QSizeF(4, 26), &stroke);
  EXPECT_EQ(stroke, 1.5);
  EXPECT_NEAR(wl[0].line.length() + stroke, 2, 1e-9);
  EXPECT_NEAR(wl[1].line.length() + stroke, 24, 1e-9);
  VoiceBars moved = half;
  EXPECT_FALSE(moved.shouldRepaint(half));
  moved.progress = 0.6;
  EXPECT_TRUE(moved.shouldRepaint(half));
}

TEST_F(Views, TheMiniBarFollowsTheDeckAndCloses) {
  EXPECT_EQ(VoiceMiniBar::title(".hidden"), ".hidden");
  EXPECT_EQ(VoiceMiniBar::title("talk.part.m4a"), "talk.part");
  EXPECT_EQ(VoiceMiniBar::title("noext"), "noext");
  std::vector<QString> opened;
  VoiceMiniBar bar([&](const voice::VoiceItem& i) { opened.push_back(i.id); },
                   [](const voice::VoiceItem& i) { return i.id.startsWith("draft-"); }, deck);
  bar.resize(360, 44);
  EXPECT_EQ(bar.height(), 0);
  auto p = params("a");
  p.name = QStringLiteral("Заметка.m4a");
  p.messageId = QStringLiteral("m1");
  VoicePlayer row(p, deck);
  vtest::runTask(deck.play(row.item()));
  bar.resize(360, 44);
  EXPECT_EQ(bar.height(), 44);
  EXPECT_EQ(bar.titleText(), "Заметка");
  last->onDuration(4000ms);
  last->onPosition(1000ms);
  EXPECT_EQ(bar.clockText(), "0:01");
  EXPECT_DOUBLE_EQ(bar.progress(), 0.25);
  tap(&bar, QPoint(80, 22));
  EXPECT_EQ(opened, std::vector<QString>{"a"});
  tap(child<QWidget>(&bar, "voice-mini-play"));
  EXPECT_EQ(log.back(), "pause");
  tap(child<QWidget>(&bar, "voice-mini-close"));
  EXPECT_FALSE(deck.current);
  EXPECT_EQ(bar.height(), 0);
  vtest::runTask(deck.play(voice::VoiceItem{"draft-1", "d.m4a", p.load, 1.0, std::nullopt}));
  EXPECT_EQ(bar.height(), 0);
}

}  // namespace

namespace {

// The row and the mini bar while a message plays, saved for a look.
TEST_F(Views, PlayingRowAndMiniBarPicture) {
  QWidget page;
  page.resize(420, 150);
  page.setAutoFillBackground(true);
  QPalette pal = page.palette();
  pal.setColor(QPalette::Window, AppTokens::of(&page).bg);
  page.setPalette(pal);
  auto* bar = new VoiceMiniBar({}, {}, deck, &page);
  auto p = params("a", 12);
  p.name = QStringLiteral("Голосовое 1.m4a");
  std::vector<int> levels;
  for (int i = 0; i < 48; ++i) levels.push_back(int(15 + 14 * std::sin(i * 0.5)));
  p.bars = levels;
  p.transcript = QStringLiteral("Привет! Посмотри план на выходные.");
  auto* row = new VoicePlayer(p, deck, &page);
  page.show();
  vtest::runTask(deck.play(row->item()));
  last->onPosition(4500ms);
  bar->setGeometry(0, 0, 420, 44);
  tap(child<QWidget>(row, "voice-words"));
  row->setGeometry(16, 60, 300, row->heightFor(300));
  EXPECT_DOUBLE_EQ(row->progress(), 0.375);
  QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS));
  EXPECT_TRUE(page.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/voice_player.png")));
}

}  // namespace
