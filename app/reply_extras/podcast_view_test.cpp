// The podcast card: which fences name audio, the attachment it plays, the
// deck's readings, the panel's jumps and chips, and the snapshot.

#include "reply_extras/podcast_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include "block_tree.h"
#include "state/app_state_test_fixture.h"
#include "voice/voice_test_players.h"

namespace {

using namespace apptest;
using reply_extras::PodcastBlock;
using reply_extras::PodcastBlockView;

QString q(const char* s) { return QString::fromUtf8(s); }

const char* kBody = R"({"title": "Разбор недели", "audio": "3F2A9C1E-7B4D-4E8A-9C0F-1A2B3C4D5E6F", "duration_sec": 100,
  "hosts": [{"id": "A", "name": "Анна"}, {"id": "B", "name": "борис"}],
  "chapters": [{"t": 0, "title": "Начало"}, {"t": 40, "title": "Главное"}],
  "lines": [{"h": "A", "t": 0, "text": "Привет!"}, {"h": "B", "t": 10.0, "text": "Здравствуйте."},
            {"h": "A", "t": 30, "text": "Начнём."}]})";

TEST(PodcastAudioIds, FencesWithTheirBodyOnLinesOfTheirOwn) {
  const QString good = q("Текст\n```velmora-podcast \r\n") + q(kBody).replace(u'\n', u' ') + q("\n  ```\n");
  EXPECT_EQ(reply_extras::podcastAudioIds(good), QStringList{q("3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f")});
  const QString sameLine = q("```velmora-podcast\n") + q(kBody).replace(u'\n', u' ') + q("```\n");
  EXPECT_TRUE(reply_extras::podcastAudioIds(sameLine).isEmpty()) << "closing backticks on the body's line";
  EXPECT_TRUE(reply_extras::podcastAudioIds(q("```velmora-video\n{}\n```")).isEmpty());
}

class PodcastCard : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    deck.makeAudio = [this]() -> std::unique_ptr<voice::Players> { return std::make_unique<voice::FakePlayer>(&log); };
  }
  void TearDown() override {
    deck.close();
    AppStateTest::TearDown();
  }
  std::shared_ptr<PodcastBlockView> card(bool withAudio, bool snapshot = false) {
    auto& s = makeState();
    Json attachments = Json::array({{{"id", "pic"}, {"name", "a.png"}}});
    if (withAudio) attachments.push_back({{"id", "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f"}, {"kind", "audio"}});
    s.messages = Json::array({{{"id", "r1"}, {"role", "assistant"}, {"attachments", attachments}}});
    feed::RichBlockContext env;
    env.appState = &s;
    env.messageId = QStringLiteral("r1");
    env.snapshot = snapshot;
    auto view = std::make_shared<PodcastBlockView>(env, std::make_shared<const PodcastBlock>(*PodcastBlock::parse(q(kBody))),
                                                   &deck);
    view->size(640);
    return view;
  }
  voice::VoiceDeck deck;
  std::vector<QString> log;
};

TEST_F(PodcastCard, FindsItsAttachmentAndReadsTheDeck) {
  auto view = card(true);
  const auto item = view->item();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->name, q("podcast.mp3")) << "an attachment without a name";
  EXPECT_EQ(item->seconds, 100);
  EXPECT_EQ(view->summary(), q("Подкаст: Разбор недели, 1:40, ведущие: Анна, борис"));
  for (const char* key : {"podcast-player", "podcast-play", "podcast-back", "podcast-rate", "podcast-ch-0"})
    EXPECT_TRUE(view->keys().contains(key)) << key;
  EXPECT_EQ(view->current(), -1) << "not the deck's item";

  deck.current = *item;
  deck.position = std::chrono::milliseconds(9960);
  deck.length = std::chrono::milliseconds(0);
  EXPECT_EQ(view->current(), 1) << "9.96 s makes the 10.0 s line current";
  EXPECT_EQ(view->currentChapter(), 0);
  EXPECT_EQ(view->length(), 100) << "the block's length while the deck knows none";
  ASSERT_TRUE(view->press("podcast-toggle"));
  view->size(640);
  EXPECT_TRUE(view->keys().contains("podcast-current"));
  EXPECT_TRUE(view->keys().contains("podcast-line-2"));

  // A look at the card (saved in the build tree).
  const QSizeF size = view->size(640);
  QImage image(640, int(size.height()), QImage::Format_ARGB32);
  const AppTokens t = AppTokens::light();
  image.fill(t.bg);
  QPainter p(&image);
  feed::PaintEnv pe;
  pe.tokens = &t;
  view->paint(p, QPointF(0, 0), pe);
  p.end();
  image.save(QDir::current().absoluteFilePath("podcast_card.png"));
  deck.current.reset();
}

// At a larger app text each of the card's texts is its text at 100 % times the scale.
TEST_F(PodcastCard, TextsFollowTheAppTextScale) {
  auto& s = makeState();
  feed::RichBlockContext env;
  env.appState = &s;
  env.messageId = QStringLiteral("r1");
  const auto model = std::make_shared<const PodcastBlock>(*PodcastBlock::parse(q(kBody)));
  const auto build = [&]() -> feed::BlockPtr { return std::make_shared<PodcastBlockView>(env, model, &deck); };
  const QMap<QString, qreal> plain = vtest::textSizesAt(1, build, 640), large = vtest::textSizesAt(1.4, build, 640);
  ASSERT_TRUE(plain.contains(q("Разбор недели")));
  ASSERT_EQ(plain.keys(), large.keys());
  for (auto it = plain.begin(); it != plain.end(); ++it)
    EXPECT_NEAR(large[it.key()], it.value() * 1.4, 0.01) << it.key().toStdString();
}

// While it plays, a new current line is scrolled a third of the way down the open dialogue.
TEST_F(PodcastCard, TheCurrentLineIsKeptInView) {
  std::string lines;
  for (int i = 0; i < 40; ++i)
    lines += (i ? "," : "") + std::string(R"({"h": "A", "t": )") + std::to_string(i * 2) + R"(, "text": "реплика"})";
  auto& s = makeState();
  s.messages = Json::array({{{"id", "r1"}, {"attachments", Json::array({{{"id", "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f"}}})}}});
  feed::RichBlockContext env;
  env.appState = &s;
  env.messageId = QStringLiteral("r1");
  core::ManualClock clock(5000);
  env.clock = &clock;
  const auto body = PodcastBlock::parse(QString::fromStdString(
      R"({"title": "Длинный", "audio": "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f", "duration_sec": 100, "lines": [)" + lines + "]}"));
  auto view = std::make_shared<PodcastBlockView>(env, std::make_shared<const PodcastBlock>(*body), &deck);
  view->size(640);
  ASSERT_TRUE(view->press("podcast-toggle"));
  view->size(640);
  EXPECT_TRUE(view->keys().contains("podcast-lines"));
  deck.current = *view->item();
  deck.playing = true;
  deck.position = std::chrono::milliseconds(60000);
  Q_EMIT deck.changed();
  view->size(640);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->scrolled(), 0) << "the glide starts where the box stands";
  clock.advance(100);
  const qreal halfway = view->scrolled();
  EXPECT_GT(halfway, 0);
  clock.advance(100);
  const qreal at30 = view->scrolled();
  EXPECT_GT(at30, halfway) << "line 30 is brought into the box in 200 ms";
  EXPECT_GT(halfway, at30 / 2) << "easing out: more than half the way in half the time";
  deck.position = std::chrono::milliseconds(60100);  // the same line: no move
  Q_EMIT deck.changed();
  view->size(640);
  QCoreApplication::processEvents();
  clock.advance(200);
  EXPECT_EQ(view->scrolled(), at30);

  // With reduced motion the box jumps to the next line at once.
  QImage image(640, 900, QImage::Format_ARGB32);
  QPainter p(&image);
  feed::PaintEnv pe;
  pe.reducedMotion = true;
  view->paint(p, QPointF(0, 0), pe);
  deck.position = std::chrono::milliseconds(10000);
  Q_EMIT deck.changed();
  view->size(640);
  QCoreApplication::processEvents();
  EXPECT_LT(view->scrolled(), at30) << "back to line 5 without a glide";
  deck.playing = false;
  deck.current.reset();
}

TEST(PodcastBar, ReadsAsASliderWithinThePodcast) {
  struct Row {
    double at, length;
    const char *value, *up, *down;
    double upTo, downTo;
  } rows[] = {
      {95, 100, "1:35 из 1:40", "1:40", "1:20", 100, 80},
      {7, 100, "0:07 из 1:40", "0:22", "0:00", 22, 0},
      {3725, 7200, "1:02:05 из 2:00:00", "1:02:20", "1:01:50", 3740, 3710},
  };
  for (const Row& r : rows) {
    const auto s = reply_extras::podcastBarSemantics(r.at, r.length);
    EXPECT_EQ(s.label, q("Положение в подкасте"));
    EXPECT_EQ(s.value, q(r.value));
    EXPECT_EQ(s.increased, q(r.up));
    EXPECT_EQ(s.decreased, q(r.down));
    EXPECT_EQ(s.increaseTo, r.upTo);
    EXPECT_EQ(s.decreaseTo, r.downTo);
  }
}

TEST_F(PodcastCard, TheBarIsASliderNodeWhoseStepsSeek) {
  auto view = card(true);
  const auto item = view->item();
  ASSERT_TRUE(item);
  deck.current = *item;
  deck.position = std::chrono::milliseconds(50000);
  deck.length = std::chrono::milliseconds(100000);
  Q_EMIT deck.changed();
  view->size(640);
  std::vector<feed::AccessibleNode> nodes;
  QImage image(640, 800, QImage::Format_ARGB32);
  QPainter p(&image);
  feed::PaintEnv pe;
  pe.accessible = &nodes;
  view->paint(p, QPointF(0, 0), pe);
  const auto bar = std::find_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.key == "podcast-bar"; });
  ASSERT_NE(bar, nodes.end());
  EXPECT_EQ(bar->role, QAccessible::Slider);
  EXPECT_EQ(bar->value, q("0:50 из 1:40"));
  EXPECT_TRUE(bar->focusable()) << "a keyboard stop";
  EXPECT_TRUE(bar->increase && bar->decrease);
  EXPECT_EQ(bar->description, q("Вперёд: 1:05, назад: 0:35"));
  deck.current.reset();
}

TEST_F(PodcastCard, WithoutTheAudioOrInASnapshotNothingPresses) {
  auto bare = card(false);
  EXPECT_FALSE(bare->item());
  EXPECT_FALSE(bare->keys().contains("podcast-player"));
  EXPECT_FALSE(bare->press("podcast-ch-1"));
  ASSERT_TRUE(bare->press("podcast-toggle"));
  bare->size(640);
  EXPECT_FALSE(bare->press("podcast-line-0")) << "rows are plain without the audio";
  EXPECT_TRUE(bare->keys().contains("podcast-line-0"));

  auto still = card(true, true);
  EXPECT_FALSE(still->item()) << "a snapshot has no player";
  EXPECT_FALSE(still->keys().contains("podcast-toggle"));
  EXPECT_TRUE(still->keys().contains("podcast-line-2")) << "a snapshot shows the dialogue";
}

}  // namespace
