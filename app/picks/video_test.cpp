// Video cards: the video link rule, the time reader, the body's chapters and
// thumbnail, the links at a time, and the card's layout, fold and actions.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include "fake_seed_cards.h"
#include "picks/video.h"
#include "picks/video_view.h"
#include "platform/async.h"

namespace {

using namespace picks;

QString q(const char* s) { return QString::fromUtf8(s); }

std::optional<VideoBlock> parse(const std::string& body) { return VideoBlock::parse(QString::fromStdString(body)); }

std::string video(const std::string& extra) {
  return R"({"url": "https://youtu.be/dQw4w9WgXcQ", "title": "Как устроен Rust")" + extra + "}";
}

TEST(VideoRef, AcceptsOnlyVideoLinksOfTheTwoSites) {
  const QString long601 = q("https://www.youtube.com/watch?v=abcdef&x=") + QString(601 - 41, u'a');
  ASSERT_EQ(long601.size(), 601);
  struct Case {
    QString link;
    const char* site;  // none: refused
    const char* id;
  } cases[] = {
      {q("https://youtu.be/dQw4w9WgXcQ?si=abc&t=10"), "youtube", "dQw4w9WgXcQ"},
      {q("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=x"), "youtube", "dQw4w9WgXcQ"},
      {q("https://YouTube.com/watch?feature=a&v=abc-_1"), "youtube", "abc-_1"},
      {q("https://music.youtube.com/watch?v=dQw4w9WgXcQ"), "youtube", "dQw4w9WgXcQ"},
      {q("https://www.youtube.com/watch?v=a1b2c3&v=d4e5f6"), nullptr, nullptr},
      {q("https://www.youtube.com/watch/extra?v=dQw4w9WgXcQ"), nullptr, nullptr},
      {q("https://www.youtube.com/playlist?v=dQw4w9WgXcQ"), nullptr, nullptr},
      {q("https://m.youtube.com/shorts/abcdef"), "youtube", "abcdef"},
      {q("https://www.youtube.com/live/abcde"), nullptr, nullptr},
      {q("https://www.youtube.com/embed/") + QString(20, u'x'), "youtube", "xxxxxxxxxxxxxxxxxxxx"},
      {q("https://www.youtube.com/embed/") + QString(21, u'x'), nullptr, nullptr},
      {q("https://www.youtube.com/channel/abcdefgh"), nullptr, nullptr},
      {q("http://youtu.be/dQw4w9WgXcQ"), nullptr, nullptr},
      {q("https://user@youtu.be/dQw4w9WgXcQ"), nullptr, nullptr},
      {q("https://youtu.be:443/dQw4w9WgXcQ"), nullptr, nullptr},
      {q("https://youtu.be/dQw4w9WgXcQ\u200b"), nullptr, nullptr},
      {long601, nullptr, nullptr},
      {q("https://www.bilibili.com/video/BV1GJ411x7h7/p2?x=1"), "bilibili", "BV1GJ411x7h7"},
      {q("https://m.bilibili.com/video/BV1GJ411x7h"), nullptr, nullptr},
      {q("https://space.bilibili.com/video/BV1GJ411x7h7"), nullptr, nullptr},
      {q("https://vimeo.com/123456"), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto ref = videoRef(c.link);
    if (!c.site) {
      EXPECT_FALSE(ref) << c.link.toStdString();
      continue;
    }
    ASSERT_TRUE(ref) << c.link.toStdString();
    EXPECT_EQ(ref->first, q(c.site));
    EXPECT_EQ(ref->second, q(c.id));
  }
}

TEST(VideoTime, NumbersAndClockTexts) {
  struct Case {
    Json value;
    std::optional<int> seconds;
  } cases[] = {
      {75, 75},          {"75", 75},           {" 1:15 ", 75},        {"01:02:03", 3723},
      {"1:60", {}},      {"100:00:00", {}},    {"1234567", {}},       {"12.5", {}},
      {"1:02:60", {}},   {12.9, 12},           {-1, {}},              {172800, 172800},
      {172800.5, 172800}, {172801, {}},        {"172801", {}},        {true, {}},
      {nullptr, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(videoTime(c.value), c.seconds) << c.value.dump();
  EXPECT_EQ(videoClock(65), q("1:05"));
  EXPECT_EQ(videoClock(3600), q("1:00:00"));
  EXPECT_EQ(videoClock(3725), q("1:02:05"));
  EXPECT_EQ(videoClock(0), q("0:00"));
}

TEST(VideoBlock, DurationChaptersAndThumbnail) {
  EXPECT_FALSE(parse(R"({"url": "https://youtu.be/dQw4w9WgXcQ"})")) << "no title";
  EXPECT_FALSE(parse(R"({"url": "https://vimeo.com/1", "title": "x"})"));
  EXPECT_FALSE(parse("[]"));

  EXPECT_EQ(parse(video(R"(, "duration_sec": 0, "duration": "10:00")"))->duration, 600);
  EXPECT_EQ(parse(video(R"(, "duration_sec": 0)"))->duration, std::nullopt);
  EXPECT_EQ(parse(video(R"(, "duration": 600)"))->duration, std::nullopt) << "a number in duration is not read";
  EXPECT_EQ(parse(video(R"(, "duration_sec": 95.7)"))->duration, 95);

  const auto sorted = parse(video(R"(, "chapters": [{"t": 120, "title": "Второй"}, {"t": "0:00", "title": "Начало"},
      {"t": 120, "title": "Повтор"}, {"t": "x", "title": "Без времени"}, {"t": 5}])"));
  ASSERT_EQ(sorted->chapters.size(), 2u);
  EXPECT_EQ(sorted->chapters[0].start, 0);
  EXPECT_EQ(sorted->chapters[1].title, q("Второй"));

  const auto bounded = parse(video(R"(, "duration_sec": 600, "chapters": [{"t": "10:00", "title": "а"}, {"t": "10:01", "title": "б"}])"));
  ASSERT_EQ(bounded->chapters.size(), 1u);
  const auto open = parse(video(R"(, "chapters": [{"t": "47:59:59", "title": "поздно"}])"));
  EXPECT_EQ(open->chapters.size(), 1u) << "no duration: up to 48 hours";

  std::string many = ", \"chapters\": [";
  for (int i = 50; i > 0; --i) many += (i < 50 ? "," : "") + std::string(R"({"t": )") + std::to_string(i) + R"(, "title": "г"})";
  const auto forty = parse(video(many + "]"));
  ASSERT_EQ(forty->chapters.size(), 40u);
  EXPECT_EQ(forty->chapters.front().start, 11) << "the first 40 of the body, then sorted";

  EXPECT_FALSE(parse(video(R"(, "thumbnail": "https://i0.hdslb.com/a.jpg")"))->thumbnail) << "YouTube ignores it";
  const std::string bili = R"({"url": "https://www.bilibili.com/video/BV1GJ411x7h7", "title": "Б", "thumbnail": )";
  EXPECT_EQ(parse(bili + R"(" https://i0.hdslb.com/bfs/a.jpg "})")->thumbnail, q("https://i0.hdslb.com/bfs/a.jpg"));
  for (const char* bad : {"http://i0.hdslb.com/a.jpg", "https://hdslb.com/a.jpg", "https://i0.hdslb.com.evil.ru/a.jpg",
                          "https://i0.hdslb.com:8443/a.jpg", "https://u@i0.hdslb.com/a.jpg"})
    EXPECT_FALSE(parse(bili + "\"" + bad + "\"}")->thumbnail) << bad;

  EXPECT_EQ(parse(video(""))->urlAt(75), q("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=75s"));
  EXPECT_EQ(parse(video(""))->previewUrl(), q("https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg"));
  EXPECT_EQ(parse(bili + "null}")->urlAt(30), q("https://www.bilibili.com/video/BV1GJ411x7h7?t=30"));
  EXPECT_FALSE(parse(bili + "null}")->previewUrl());
}

struct Card {
  feed::RichBlockContext env;
  QStringList opened, said, sent;
  std::shared_ptr<VideoBlockView> view;

  Card(const std::string& body, bool snapshot = false) {
    env.openLink = [this](const QString& link) { opened << link; };
    env.say = [this](const QString& text, bool) { said << text; };
    env.send = [this](QString text) -> QCoro::Task<bool> {
      sent << text;
      co_return true;
    };
    env.last = true;
    env.snapshot = snapshot;
    view = std::make_shared<VideoBlockView>(env, std::make_shared<const VideoBlock>(*parse(body)));
  }
  int rows() const { return int(view->keys().filter(QRegularExpression("^video-ch-\\d+$")).size()); }
};

std::string chapters(int n) {
  std::string out = R"(, "duration_sec": 3725, "channel": "Код и кофе", "chapters": [)";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string(R"({"t": )") + std::to_string(i * 60) + R"(, "title": "Глава"})";
  return out + "]";
}

TEST(VideoBlockView, ChaptersOpenAtTheirTimeAndMoreShowsTheRest) {
  Card card(video(chapters(7)));
  card.view->size(700);
  EXPECT_TRUE(card.view->wide());
  EXPECT_EQ(card.rows(), 6);
  EXPECT_EQ(card.view->summary(), q("Видео: Как устроен Rust, Код и кофе, 1:02:05, глав: 7"));
  ASSERT_TRUE(card.view->press("video-ch-2"));
  EXPECT_EQ(card.opened, QStringList{q("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=120s")});
  ASSERT_TRUE(card.view->press("video-ch-more"));
  card.view->size(700);
  EXPECT_EQ(card.rows(), 7);
  EXPECT_FALSE(card.view->keys().contains("video-ch-more"));

  Card still(video(chapters(9)), true);
  still.view->size(700);
  EXPECT_EQ(still.rows(), 8);
  EXPECT_FALSE(still.view->press("video-ch-0")) << "no taps in a snapshot";
  for (const char* key : {"video-ch-more", "video-open", "video-copy", "video-ask"})
    EXPECT_FALSE(still.view->keys().contains(key)) << key;

  Card edge(video(""));
  edge.view->size(520 + 24);
  EXPECT_TRUE(edge.view->wide()) << "a content width of exactly 520";
  edge.view->size(519 + 24);
  EXPECT_FALSE(edge.view->wide());
}

TEST(VideoBlockView, ActionsAndTheBilibiliPlate) {
  Card card(video(""));
  card.view->size(480);
  ASSERT_TRUE(card.view->press("video-copy"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), q("https://youtu.be/dQw4w9WgXcQ"));
  EXPECT_EQ(card.said, QStringList{q("Ссылка скопирована")});
  ASSERT_TRUE(card.view->press("video-open"));
  ASSERT_TRUE(card.view->press("video-ask"));
  EXPECT_EQ(card.sent, QStringList{q("Расскажи подробнее про видео «Как устроен Rust» https://youtu.be/dQw4w9WgXcQ")});

  card.env.live = true;
  Card live(video(""));
  live.env.live = true;
  live.view = std::make_shared<VideoBlockView>(live.env, std::make_shared<const VideoBlock>(*parse(video(""))));
  live.view->size(480);
  EXPECT_FALSE(live.view->keys().contains("video-ask")) << "not while the reply streams";

  const std::string bili = R"({"url": "https://www.bilibili.com/video/BV1GJ411x7h7", "title": "Б", "duration_sec": 65})";
  Card plate(bili);
  plate.view->size(480);
  ASSERT_TRUE(plate.view->press("video-plate"));
  EXPECT_EQ(plate.opened, QStringList{q("https://www.bilibili.com/video/BV1GJ411x7h7")});
  Card stillPlate(bili, true);
  stillPlate.view->size(480);
  EXPECT_TRUE(stillPlate.view->keys().contains("video-plate"));
  EXPECT_FALSE(stillPlate.view->press("video-plate"));
}

TEST(VideoBlockView, SummaryFoldsAtThreeLines) {
  const std::string shortSummary = R"(, "summary": "Коротко о главном.")";
  Card two(video(shortSummary));
  two.view->size(480);
  EXPECT_FALSE(two.view->keys().contains("video-more"));

  std::string longText;
  for (int i = 0; i < 40; ++i) longText += "слово ";
  Card five(video(R"(, "summary": ")" + longText + "\""));
  const QSizeF folded = five.view->size(480);
  ASSERT_TRUE(five.view->keys().contains("video-more"));
  ASSERT_TRUE(five.view->press("video-more"));
  const QSizeF open = five.view->size(480);
  EXPECT_TRUE(five.view->summaryOpen());
  EXPECT_GT(open.height(), folded.height());

  Card still(video(R"(, "summary": ")" + longText + "\""), true);
  still.view->size(480);
  EXPECT_FALSE(still.view->keys().contains("video-more")) << "a snapshot shows it whole";

  // A look at the card (saved in the build tree).
  const QSizeF size = five.view->size(700);
  QImage image(700, int(size.height()), QImage::Format_ARGB32);
  const AppTokens t = AppTokens::light();
  image.fill(t.bg);
  QPainter p(&image);
  feed::PaintEnv pe;
  pe.tokens = &t;
  five.view->paint(p, QPointF(0, 0), pe);
  p.end();
  image.save(QDir::current().absoluteFilePath("video_card.png"));
}

// The local server's videos: both fences read, the Bilibili chapters sorted and unique.
TEST(SeededVideos, BothFencesRead) {
  const QString reply = QString::fromStdString(vtest::demoVideosReply());
  static const QRegularExpression fence(QStringLiteral("```velmora-video\\n(.*?)\\n```"),
                                        QRegularExpression::DotMatchesEverythingOption);
  std::vector<VideoBlock> blocks;
  for (auto it = fence.globalMatch(reply); it.hasNext();)
    if (auto b = VideoBlock::parse(it.next().captured(1))) blocks.push_back(*b);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].chapters.size(), 8u);
  EXPECT_EQ(blocks[0].duration, 3725);
  EXPECT_EQ(blocks[1].site, q("bilibili"));
  EXPECT_TRUE(blocks[1].thumbnail);
  ASSERT_EQ(blocks[1].chapters.size(), 3u);
  EXPECT_EQ(blocks[1].chapters[1].title, q("借用规则"));
}

}  // namespace
