// The inline video card against the fake server: the download takes the
// disk cache's copy first and says how it went, «Открыть» is the caller's,
// and an mp4 file block of a reply is drawn as the card.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "fake_files_view.h"
#include "fake_limits.h"
#include "run_task.h"
#include "files/file_block.h"
#include "files/media_cards.h"
#include "files/video_view.h"
#include "platform/async.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "voice/disk_cache.h"

namespace {

using apptest::AppStateTest;
using vtest::runTask;

class VideoCardTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    limits = std::make_unique<vtest::FakeLimits>(*auth);
    ASSERT_TRUE(out.isValid());
    cache = std::make_unique<voice::DiskVideoCache>(out.filePath(QStringLiteral("videos")));
    desktop.pickSavePath = [this](QString suggested) -> QCoro::Task<std::optional<QString>> {
      dialogs.push_back(suggested);
      if (hold) co_await hold->wait();
      co_return answer ? std::optional(out.filePath(*answer)) : std::nullopt;
    };
  }
  void TearDown() override {
    limits->releaseAll();
    AppStateTest::TearDown();
    limits.reset();
  }
  files::InlineVideoCard::Config config(AppState& state, const QString& id) {
    auto c = files::attachmentVideoCard(nullptr, state, id, QStringLiteral("tour.mp4"));
    c.inlinePlayer = false;
    c.cache = cache.get();
    return c;
  }
  void putInCache(const QString& key, const QByteArray& bytes) {
    QDir().mkpath(cache->folder());
    QFile f(cache->fileOf(key));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
  QByteArray saved() const {
    QFile f(out.filePath(QStringLiteral("saved.mp4")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  std::unique_ptr<vtest::FakeLimits> limits;
  std::unique_ptr<voice::DiskVideoCache> cache;
  QTemporaryDir out;
  std::optional<QString> answer = QStringLiteral("saved.mp4");
  std::shared_ptr<platform::Latch> hold;
  std::vector<QString> dialogs;
};

TEST_F(VideoCardTest, DownloadPrefersTheCachedCopyAndAnEmptyOneCountsAsNone) {
  auto& state = makeState();
  limits->putAttachment("v1", "NETWORK");
  struct Case {
    const char* what;
    std::optional<QByteArray> cached;
    QByteArray expected;
    std::size_t requests;
  } cases[] = {{"cached", QByteArray("CACHED"), "CACHED", 0}, {"empty file", QByteArray(), "NETWORK", 1},
               {"not cached", std::nullopt, "NETWORK", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString key = QStringLiteral("att-v1");
    QFile::remove(cache->fileOf(key));
    if (c.cached) putInCache(key, *c.cached);
    const std::size_t before = requestsTo("/v1/attachments/v1");
    files::InlineVideoCard card(config(state, QStringLiteral("v1")));
    runTask(card.download());
    EXPECT_EQ(requestsTo("/v1/attachments/v1") - before, c.requests);
    EXPECT_EQ(saved(), c.expected);
    EXPECT_EQ(state.notice, QStringLiteral("Сохранено: tour.mp4"));
  }
  EXPECT_EQ(dialogs.back(), QStringLiteral("tour.mp4"));
}

TEST_F(VideoCardTest, OneDownloadAtATimeCancelSaysNothingAndFailuresSayOneText) {
  auto& state = makeState();
  limits->putAttachment("v2", "BYTES");
  files::InlineVideoCard card(config(state, QStringLiteral("v2")));
  hold = std::make_shared<platform::Latch>();
  auto first = card.download();
  ASSERT_TRUE(vtest::spinUntil([&] { return !dialogs.empty(); }));
  EXPECT_TRUE(card.downloading());
  EXPECT_FALSE(card.downloadButton()->isEnabled());
  runTask(card.download());  // ignored
  hold->set();
  runTask(std::move(first));
  EXPECT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(requestsTo("/v1/attachments/v2"), 1u);
  EXPECT_FALSE(card.downloading());
  EXPECT_TRUE(card.downloadButton()->isEnabled());

  hold.reset();
  answer.reset();
  const int serial = state.noticeSerial;
  runTask(card.download());
  EXPECT_EQ(state.noticeSerial, serial) << "a cancelled dialog is no failure";

  files::InlineVideoCard missing(config(state, QStringLiteral("gone")));
  runTask(missing.download());
  EXPECT_EQ(state.notice, QStringLiteral("Не получилось скачать видео"));
  EXPECT_FALSE(missing.downloading());
}

TEST_F(VideoCardTest, OpenIsTheCallersAndAnInlinePlayerTakesItsPlace) {
  auto& state = makeState();
  int opened = 0;
  auto c = config(state, QStringLiteral("v3"));
  c.onOpen = [&opened] { ++opened; };
  files::InlineVideoCard card(c);
  ASSERT_TRUE(card.openButton());
  EXPECT_EQ(card.openButton()->label(), QStringLiteral("Открыть"));
  EXPECT_FALSE(card.player());
  card.show();
  QTest::mouseClick(card.openButton(), Qt::LeftButton);
  EXPECT_EQ(opened, 1);

  c.inlinePlayer = true;
  files::InlineVideoCard inlined(c);
  EXPECT_FALSE(inlined.openButton());
  ASSERT_TRUE(inlined.player());
  // 420 / (16 / 9), and the seek bar under it.
  EXPECT_EQ(inlined.heightForWidth(420) - card.heightForWidth(420), 236 + 14);
  EXPECT_EQ(inlined.config().streamPath, QStringLiteral("/v1/attachments/v3/view"));
  EXPECT_EQ(inlined.config().cacheKey, QStringLiteral("att-v3"));
}

// The seed's video from the disk cache: a tap on the bar seeks, the chip
// steps the speed of the player and of the next one.
TEST_F(VideoCardTest, TheInlinePlayerSeeksAndTakesTheSpeed) {
  auto& state = makeState();
  auto c = config(state, QStringLiteral("v4"));
  c.inlinePlayer = true;
  putInCache(c.cacheKey, QByteArray::fromStdString(vtest::demoMedia("tour.mp4")));
  files::InlineVideoCard card(c);
  card.resize(420, card.heightForWidth(420));
  card.show();
  card.player()->watch();
  ASSERT_TRUE(vtest::spinUntil([&] { return card.player()->ready() || card.player()->failed(); }));
  ASSERT_TRUE(card.player()->ready());
  files::MediaPlayer* player = card.player()->player();
  ASSERT_TRUE(vtest::spinUntil([&] { return player->duration() > 0; }));
  player->pause();
  auto* bar = card.findChild<QWidget*>(QStringLiteral("video-card-seek"));
  ASSERT_TRUE(bar);
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(12 + (bar->width() - 24) * 3 / 4, bar->height() / 2));
  EXPECT_TRUE(vtest::spinUntil([&] { return player->position() >= player->duration() / 2; }));

  card.cycleRate();
  EXPECT_EQ(card.rate(), 1.25);
  EXPECT_EQ(player->rate(), 1.25);
  runTask(card.player()->restart());
  ASSERT_TRUE(card.player()->player());
  EXPECT_EQ(card.player()->player()->rate(), 1.25) << "a new start keeps the card's speed";
  EXPECT_EQ(files::nextRate(2.0), 1.0);
  EXPECT_EQ(files::nextRate(0.7), 1.0);
}

// A chat of many videos holds no player it was not asked for: the card
// shows «Смотреть» and makes its player on the press, plays with pause and
// sound controls, and lets the player go when it is hidden.
TEST_F(VideoCardTest, ThePlayerIsMadeOnlyWhenAskedAndGoesWhenHidden) {
  auto& state = makeState();
  auto c = config(state, QStringLiteral("v5"));
  c.inlinePlayer = true;
  putInCache(c.cacheKey, QByteArray::fromStdString(vtest::demoMedia("tour.mp4")));
  files::InlineVideoCard card(c);
  card.resize(420, card.heightForWidth(420));
  card.show();
  vtest::spin(std::chrono::milliseconds(0));
  files::VideoView* view = card.player();
  EXPECT_FALSE(view->controller()) << "no player before it is asked for";
  auto* watch = view->findChild<AppButton*>(QStringLiteral("video-play"));
  ASSERT_TRUE(watch && watch->isVisible());
  QTest::mouseClick(watch, Qt::LeftButton, {}, watch->rect().center());
  ASSERT_TRUE(vtest::spinUntil([&] { return view->ready() || view->failed(); }));
  ASSERT_TRUE(view->ready());
  EXPECT_TRUE(view->controller()->isPlaying());
  auto* toggle = view->findChild<QWidget*>(QStringLiteral("video-toggle"));
  auto* sound = view->findChild<QWidget*>(QStringLiteral("video-sound"));
  ASSERT_TRUE(toggle && toggle->isVisible() && sound && sound->isVisible());
  EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("video-seek"))) << "the card has its own seek bar";
  QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
  EXPECT_FALSE(view->controller()->isPlaying());
  QTest::mouseClick(sound, Qt::LeftButton, {}, sound->rect().center());
  EXPECT_TRUE(view->muted());
  QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
  EXPECT_TRUE(view->controller()->isPlaying());

  card.hide();
  EXPECT_FALSE(view->controller()) << "hidden, the player is let go";
  card.show();
  vtest::spin(std::chrono::milliseconds(0));
  EXPECT_FALSE(view->controller()) << "shown again, it waits to be asked";
  EXPECT_TRUE(watch->isVisible());
}

TEST_F(VideoCardTest, AnMp4FileBlockIsTheVideoCard) {
  auto& state = makeState();
  feed::RichBlockContext env;
  env.appState = &state;
  env.threadId = QStringLiteral("c1");
  struct Case {
    const char* body;
    bool video;
  } cases[] = {{R"({"path":"/project/media/tour.mp4","name":"Тур по складу.MP4"})", true},
               {R"({"path":"/project/media/tour.mp4","name":"Тур"})", true},
               {R"({"path":"/project/docs/report.pdf"})", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto block = files::buildFileBlock(env, QString::fromUtf8(c.body));
    ASSERT_TRUE(block);
    QWidget viewport;
    block->size(600);
    block->place(&viewport, QRectF(QPointF(0, 0), block->lastSize()));
    auto* card = viewport.findChild<files::InlineVideoCard*>();
    ASSERT_EQ(bool(card), c.video);
    if (!card) continue;
    ASSERT_TRUE(block->filePath());
    EXPECT_EQ(card->config().streamPath, FilesApi::route(QStringLiteral("view"), FilesFace(state).filesProject(env.threadId),
                                                         *block->filePath(), env.threadId).value_or(QString()));
    EXPECT_FALSE(card->config().streamPath.isEmpty());
    EXPECT_TRUE(card->config().cacheKey.startsWith(QStringLiteral("proj-")));
    EXPECT_TRUE(card->player());
    block->place(&viewport, std::nullopt);
    EXPECT_FALSE(card->isVisible());
  }
}

}  // namespace
