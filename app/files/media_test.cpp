// Real media from the seed: the audio card on mp3, ogg and opus bytes, the
// video view on the mp4 (first frame), its cache and header rules, and the
// muted retry of autoplay.

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>

#include "fake_files_view.h"
#include "fake_server.h"
#include "mapped_file.h"
#include "files/media_cards.h"
#include "files/video_view.h"
#include "private_pulse.h"
#include "run_task.h"
#include "platform/async.h"
#include "platform/heap.h"
#include "ui/kit/buttons.h"
#include "voice/disk_cache.h"

namespace {

QByteArray media(const char* name) { return QByteArray::fromStdString(vtest::demoMedia(name)); }

files::InlineAudioCard::Config seedAudio(const char* name, QByteArray bytes) {
  files::InlineAudioCard::Config c;
  c.name = QString::fromLatin1(name);
  c.load = [bytes]() -> QCoro::Task<std::optional<QByteArray>> { co_return std::optional<QByteArray>(bytes); };
  return c;
}

// The system's player on a sound server of the test's own: the length is
// read and the position moves.
TEST(AudioCardMedia, PlaysTheSeedsAudioInEveryFormat) {
  if (auto& pulse = vtest::privatePulse(); !pulse.start()) GTEST_SKIP() << pulse.why().toStdString();
  for (const char* name : {"voice.mp3", "voice.ogg", "voice.opus"}) {
    SCOPED_TRACE(name);
    const QByteArray bytes = media(name);
    ASSERT_GT(bytes.size(), 1000);
    files::InlineAudioCard card(seedAudio(name, bytes));
    card.show();
    card.toggle();
    ASSERT_TRUE(vtest::spinUntil([&] { return card.failed() || card.position().count() > 0; }));
    ASSERT_FALSE(card.failed());
    EXPECT_TRUE(card.playing());
    EXPECT_NEAR(double(card.duration().count()), 2000, 150);
    EXPECT_TRUE(card.timeText().endsWith(QStringLiteral(" / 0:02")));
    EXPECT_TRUE(QFileInfo(card.tempFolder()).fileName().startsWith(QStringLiteral("kavri-audio")));
    card.toggle();
    EXPECT_FALSE(card.playing());
  }
}

TEST(AudioCardMedia, BytesThatAreNoAudioFailWithRetry) {
  if (auto& pulse = vtest::privatePulse(); !pulse.start()) GTEST_SKIP() << pulse.why().toStdString();
  files::InlineAudioCard card(seedAudio("voice.mp3", QByteArray(2048, '\0')));
  card.show();
  card.toggle();
  ASSERT_TRUE(vtest::spinUntil([&] { return card.failed(); }));
  EXPECT_FALSE(card.hasPlayer());
  EXPECT_EQ(card.buttonLabel(), QStringLiteral("Не загрузилось — повторить"));
}

// Without the player's library a video shows its failed face; nothing crashes.
TEST(MediaLibrary, AMissingLibraryMeansNoPlaybackAndNoCrash) {
  const QString kept = std::exchange(files::mediaLibraryPath(), QStringLiteral("/nonexistent/velmora-media"));
  {
    files::VideoView view(QDir::temp().filePath(QStringLiteral("velmora-no-video.mp4")), /*autoplay=*/true,
                          /*loop=*/false);
    vtest::runTask(view.restart());
    EXPECT_TRUE(view.failed());
    EXPECT_FALSE(view.ready());
    EXPECT_TRUE(view.controller()->errorText().contains(QStringLiteral("velmora-media")));
  }
  files::mediaLibraryPath() = kept;
}

// Libraries loaded while players lived are paged out once the last player
// has gone, not while one still plays.
TEST(MediaLibrary, WhatPlayersLoadedIsPagedOutOnceTheLastOneGoes) {
  QTemporaryDir dir;
  auto first = std::make_unique<files::MediaPlayer>();
  const vtest::MappedFile plugin(dir.filePath(QStringLiteral("libLoadedByAPlayer.so")).toStdString(), 4u << 20);
  ASSERT_TRUE(plugin.mapped());
  if (platform::pageOutLibrary("libLoadedByAPlayer") == 0) GTEST_SKIP() << "the kernel pages nothing out on request";
  plugin.touch();
  auto second = std::make_unique<files::MediaPlayer>();
  first.reset();
  vtest::runTask(QCoro::sleepFor(std::chrono::milliseconds(800)));
  ASSERT_GE(vtest::residentOf("libLoadedByAPlayer.so"), 4000) << "a player still lives";
  second.reset();
  EXPECT_TRUE(vtest::spinUntil([] { return vtest::residentOf("libLoadedByAPlayer.so") < 1024; }))
      << "no page-out came";
}

// A controller that answers at once; `refuse` says which plays don't start.
class FakeController : public files::VideoController {
 public:
  enum class Refuse { none, withSound, all };
  explicit FakeController(Refuse refuse, bool initOk = true) : _refuse(refuse), _initOk(initOk) {}
  QCoro::Task<bool> initialize() override { co_return _initOk; }
  void setLooping(bool on) override { looping = on; }
  void setVolume(float v) override { volume = v; }
  void play() override {
    ++plays;
    playing = _refuse == Refuse::none || (_refuse == Refuse::withSound && volume == 0.0f);
  }
  void pause() override { playing = false; }
  bool isPlaying() const override { return playing; }
  QString errorText() const override { return {}; }
  files::MediaPlayer* player() const override { return _player; }
  QWidget* surface() override {
    if (!_surface) _surface = new QWidget;
    return _surface;
  }
  bool looping = false, playing = false;
  float volume = -1;
  int plays = 0;

 private:
  Refuse _refuse;
  bool _initOk;
  files::MediaPlayer* _player = new files::MediaPlayer(nullptr, this);
  QPointer<QWidget> _surface;
};

TEST(VideoViewRules, AutoplayRefusedWithSoundIsTriedOnceMoreMuted) {
  using R = FakeController::Refuse;
  struct Case {
    R refuse;
    bool playing, muted;
    int plays;
  } cases[] = {{R::none, true, false, 1}, {R::withSound, true, true, 2}, {R::all, false, false, 2}};
  for (const Case& c : cases) {
    FakeController* made = nullptr;
    files::VideoView::Config config;
    config.url = QUrl(QStringLiteral("https://example.test/v.mp4"));
    config.autoplay = true;
    config.loop = true;
    config.controllerFactory = [&](const QUrl&, const files::VideoHeaders&) {
      auto one = std::make_unique<FakeController>(c.refuse);
      made = one.get();
      return std::unique_ptr<files::VideoController>(std::move(one));
    };
    files::VideoView view(config);
    vtest::runTask(view.restart());
    ASSERT_TRUE(made);
    EXPECT_TRUE(view.ready());
    EXPECT_FALSE(view.failed()) << "a refused play is no failure";
    EXPECT_EQ(made->playing, c.playing);
    EXPECT_EQ(view.muted(), c.muted);
    EXPECT_EQ(made->plays, c.plays);
    EXPECT_TRUE(made->looping);
    EXPECT_EQ(files::VideoPlaybackCoordinator::instance().current(), made->player());
  }
}

TEST(VideoViewRules, FreshHeadersReplaceTheGivenOnesOnlyWhenTheyAnswer) {
  using Headers = files::VideoHeaders;
  const Headers given{{"Authorization", "Bearer old"}};
  const Headers fresh{{"Authorization", "Bearer new"}};
  struct Case {
    const char* what;
    int answer;  // 0: a map, 1: none, 2: throws, 3: no action
    Headers expected;
  } cases[] = {{"a map", 0, fresh}, {"none", 1, given}, {"throws", 2, given}, {"missing", 3, given}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Headers seen;
    files::VideoView::Config config;
    config.url = QUrl(QStringLiteral("https://example.test/v.mp4"));
    config.headers = given;
    if (c.answer != 3)
      config.freshHeaders = [&]() -> QCoro::Task<std::optional<Headers>> {
        if (c.answer == 2) throw std::runtime_error("offline");
        co_return c.answer == 0 ? std::optional<Headers>(fresh) : std::nullopt;
      };
    config.controllerFactory = [&](const QUrl&, const Headers& h) {
      seen = h;
      return std::unique_ptr<files::VideoController>(new FakeController(FakeController::Refuse::none));
    };
    files::VideoView view(config);
    vtest::runTask(view.restart());
    EXPECT_EQ(seen, c.expected);
    EXPECT_TRUE(view.ready());
  }
}

// An overtaken start stops without touching the view; only a new address or
// key starts again.
TEST(VideoViewRules, AnOvertakenStartStopsAndOnlyANewAddressOrKeyRestarts) {
  auto gate = std::make_shared<platform::Latch>();
  int refreshes = 0, made = 0;
  files::VideoController* latest = nullptr;
  QTemporaryDir tmp;
  voice::DiskVideoCache cache(tmp.filePath(QStringLiteral("v")));
  files::VideoView::Config config;
  config.url = QUrl(QStringLiteral("https://example.test/a.mp4"));
  config.cache = &cache;
  config.freshHeaders = [&refreshes, gate]() -> QCoro::Task<std::optional<files::VideoHeaders>> {
    if (refreshes++ == 0) co_await gate->wait();
    co_return std::nullopt;
  };
  config.controllerFactory = [&made, &latest](const QUrl&, const files::VideoHeaders&) {
    ++made;
    auto c = std::unique_ptr<files::VideoController>(new FakeController(FakeController::Refuse::none));
    latest = c.get();
    return c;
  };
  files::VideoView view(config);
  platform::quietly(view.restart());  // waits at the refresh
  vtest::runTask(view.restart());
  // Guarded: a replacement may be allocated where a freed one was.
  QPointer<files::VideoController> second = view.controller();
  ASSERT_TRUE(second);
  gate->set();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(view.controller(), second.data());
  EXPECT_TRUE(view.ready());

  config.autoplay = true;  // not a reason to start again
  view.update(config);
  EXPECT_EQ(view.controller(), second.data());
  config.cacheKey = QStringLiteral("att-1");
  view.update(config);
  ASSERT_TRUE(vtest::spinUntil([&] { return made == 2 && view.ready(); }));
  EXPECT_TRUE(second.isNull()) << "the first controller outlived its replacement";
  EXPECT_EQ(view.controller(), latest);
}

class VideoViewMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    cacheDir = tmp.filePath(QStringLiteral("videos"));
    mp4 = media("tour.mp4");
    ASSERT_GT(mp4.size(), 1000);
  }
  // A cache holding the mp4 under `key`.
  void putInCache(voice::DiskVideoCache& cache, const QString& key) {
    QDir().mkpath(cacheDir);
    QFile f(cache.fileOf(key));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(mp4);
  }
  files::VideoView::Config cached(voice::DiskVideoCache& cache, const QString& key, int& refreshes) {
    files::VideoView::Config c;
    c.url = QUrl(QStringLiteral("http://127.0.0.1:9/v1/files/tour.mp4"));
    c.headers = {{"Authorization", "Bearer t"}};
    c.cacheKey = key;
    c.cache = &cache;
    c.freshHeaders = [&refreshes]() -> QCoro::Task<std::optional<files::VideoHeaders>> {
      ++refreshes;
      co_return std::nullopt;
    };
    return c;
  }
  QTemporaryDir tmp;
  QString cacheDir;
  QByteArray mp4;
};

// The first frame of the seed's video reaches the view's surface.
TEST_F(VideoViewMedia, PlaysTheSeedsVideoFromAFile) {
  const QString path = tmp.filePath(QStringLiteral("tour.mp4"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(mp4);
  f.close();
  files::VideoView view(path, /*autoplay=*/false, /*loop=*/false);
  view.resize(320, 240);
  vtest::runTask(view.restart());
  ASSERT_FALSE(view.failed()) << view.controller()->errorText().toStdString();
  ASSERT_TRUE(view.ready());
  EXPECT_NEAR(view.player()->duration(), 2000, 200);
  auto* sink = view.findChild<QVideoSink*>();
  ASSERT_TRUE(sink);
  QSize frame;
  QObject::connect(sink, &QVideoSink::videoFrameChanged, &view,
                   [&](const QVideoFrame& f) { if (f.isValid()) frame = f.size(); });
  view.controller()->play();
  EXPECT_TRUE(vtest::spinUntil([&] { return frame.isValid() || view.failed(); }));
  EXPECT_EQ(frame, QSize(96, 64));
}

TEST_F(VideoViewMedia, AWarmKeySkipsTheRefreshAndAColdFileOnDiskStillPlaysIt) {
  const QString key = QStringLiteral("att-tour");
  {
    voice::DiskVideoCache cache(cacheDir);
    putInCache(cache, key);
    int refreshes = 0;
    // Known on disk, not yet warm: headers refreshed, the file played.
    files::VideoView first(cached(cache, key, refreshes));
    vtest::runTask(first.restart());
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(first.playingFile());
    ASSERT_TRUE(first.ready()) << first.controller()->errorText().toStdString();
    EXPECT_TRUE(cache.isWarm(key));
    // Warm now: no refresh.
    files::VideoView second(cached(cache, key, refreshes));
    vtest::runTask(second.restart());
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(second.playingFile());
    EXPECT_TRUE(second.ready());
  }
}

// A cold key: the player can't send headers, so the video comes down into
// the cache with the fresh ones and plays from there; the player itself
// never asks the server.
TEST_F(VideoViewMedia, AColdKeyDownloadsWithFreshHeadersAndPlaysTheFile) {
  vtest::FakeServer server;
  server.route("GET", "/v1/attachments/att-tour/view", vtest::Reply{.contentType = "video/mp4", .body = mp4.toStdString()});
  auto waitOver = std::make_shared<platform::Latch>();
  voice::DiskVideoCache cache(cacheDir);
  cache.server = [&] { return QUrl(QString::fromStdString(server.baseUrl())); };
  cache.wait = [waitOver](std::chrono::milliseconds) -> QCoro::Task<> { co_await waitOver->wait(); };
  files::VideoView::Config config;
  config.url = QUrl(QString::fromStdString(server.baseUrl() + "/v1/attachments/att-tour/view"));
  config.headers = {{"Authorization", "Bearer old"}};
  config.freshHeaders = []() -> QCoro::Task<std::optional<files::VideoHeaders>> {
    co_return files::VideoHeaders{{"Authorization", "Bearer fresh"}};
  };
  config.cacheKey = QStringLiteral("att-att-tour");
  config.cache = &cache;
  files::VideoView view(config);
  vtest::runTask(view.restart());
  ASSERT_TRUE(view.ready()) << (view.controller() ? view.controller()->errorText().toStdString() : "");
  EXPECT_TRUE(view.playingFile());
  EXPECT_TRUE(cache.isWarm(config.cacheKey));
  ASSERT_EQ(server.requestCount("/v1/attachments/"), 1u);
  EXPECT_EQ(server.requests().front().header("Authorization"), "Bearer fresh");
  waitOver->set();
  server.stop();
}

// A file on disk whose player fails to start gets one new player, not more:
// the second start plays, two failed starts show the failed face.
TEST_F(VideoViewMedia, AFileThatFailsToStartIsTriedOnceMore) {
  const QString key = QStringLiteral("att-again");
  voice::DiskVideoCache cache(cacheDir);
  putInCache(cache, key);
  for (const int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    int refreshes = 0, made = 0;
    files::VideoView::Config config = cached(cache, key, refreshes);
    config.localFactory = [&](const QUrl&, const files::VideoHeaders&) {
      ++made;
      return std::unique_ptr<files::VideoController>(
          new FakeController(FakeController::Refuse::none, /*initOk=*/made > failing));
    };
    files::VideoView view(config);
    vtest::runTask(view.restart());
    EXPECT_EQ(made, 2);
    EXPECT_EQ(view.ready(), failing == 1);
    EXPECT_EQ(view.failed(), failing == 2);
  }
}

TEST_F(VideoViewMedia, AFailedStartShowsRetryAndRetryPlaysOnceTheFileIsThere) {
  const QString path = tmp.filePath(QStringLiteral("later.mp4"));
  files::VideoView view(path, false, false);
  view.resize(320, 240);
  view.show();
  view.watch();
  ASSERT_TRUE(vtest::spinUntil([&] { return view.failed(); }));
  auto* retry = view.findChild<AppButton*>(QStringLiteral("video-retry"));
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->isVisible());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(mp4);
  f.close();
  vtest::runTask(view.restart());
  EXPECT_FALSE(view.failed());
  EXPECT_TRUE(view.ready());
  EXPECT_FALSE(retry->isVisible());
}

}  // namespace
