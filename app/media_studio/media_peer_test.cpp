// The studio read and served by real outside programs: a screen reader's
// library (pyatspi) reading the compare slider, xclip reading the picture a
// job card copied (a lossless WebP made by cwebp from an ffmpeg frame), and
// nginx in front of the server handing a job's ffmpeg video to the card's
// disk cache. Each skips when its programs are missing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/prctl.h>
#include <csignal>

#include "api/media_api.h"
#include "fake_media.h"
#include "media_studio/compare_slider.h"
#include "media_studio/media_block.h"
#include "media_studio/media_card_text.h"
#include "state/app_state_test_fixture.h"
#include "ui/atspi_peer_util.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"
#include "voice/disk_cache.h"

namespace {

using namespace std::chrono_literals;
using media_card::MediaJobCard;
using vtest::FakeJson;
using vtest::FakeMedia;

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a program to its end; true when it succeeded.
bool run(const QString& program, const QStringList& args, const QProcessEnvironment& env = {}) {
  QProcess p;
  if (!env.isEmpty()) p.setProcessEnvironment(env);
  p.start(program, args);
  return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One frame of ffmpeg's test pattern as a PNG.
bool testFrame(const QString& png) {
  return run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=1", "-frames:v", "1",
                        png});
}

// ---- The compare slider over AT-SPI --------------------------------------------------

constexpr char kSliderFlag[] = "VELMORA_MEDIA_SLIDER_CHILD";
constexpr char kSliderTitle[] = "media-slider-peer";

// Finds the node named argv[2] in the application showing a node named
// argv[1]; prints its role, value and range, then sets the value to argv[3]
// when given.
constexpr char kSliderScript[] = R"PY(
title, name, value = sys.argv[1], sys.argv[2], sys.argv[3]

deadline = time.time() + 90
node = None
while node is None:
    nodes = app_nodes(title)
    if nodes is not None:
        node = next((n for n in nodes if n.name == name), None)
    if node is None:
        if time.time() > deadline:
            print(json.dumps({}))
            sys.exit(1)
        time.sleep(0.2)

v = node.queryValue()
out = {"role": node.getRoleName(), "description": node.description, "value": v.currentValue,
       "min": v.minimumValue, "max": v.maximumValue, "step": v.minimumIncrement}
if value:
    v.currentValue = float(value)
print(json.dumps(out, ensure_ascii=False))
)PY";

TEST(MediaSliderPeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kSliderFlag)) GTEST_SKIP() << "runs as the peer's child";
  AppTheme::install(kavriTheme(Brightness::light));
  {
    QImage before(320, 240, QImage::Format_RGB32), after(320, 240, QImage::Format_RGB32);
    before.fill(QColor(200, 60, 40));
    after.fill(QColor(40, 90, 200));
    QWidget window;
    window.setWindowTitle(QString::fromLatin1(kSliderTitle));
    auto* column = new QVBoxLayout(&window);
    auto* slider = new CompareSlider(before, after, 4.0 / 3.0, 0.5, QStringLiteral("До"), QStringLiteral("После"));
    column->addWidget(slider);
    window.resize(480, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    slider->setFocus();
    uitest::settle();
    uitest::PeerCommands commands([&](const QString& line) -> QString {
      uitest::settle();
      if (line == QLatin1String("position")) return QString::number(std::lround(slider->position() * 100));
      return QStringLiteral("unknown");
    });
    commands.run();
  }
  uitest::settle();
  AppTheme::uninstall();
}

using MediaSliderPeer = uitest::AtspiPeer;

TEST_F(MediaSliderPeer, AScreenReaderReadsAndMovesTheSlider) {
  if (const auto why = missing()) GTEST_SKIP() << why->toStdString();
  ASSERT_TRUE(startDisplayAndBus(QStringLiteral("1024x768x24")));
  ASSERT_TRUE(startChild(QStringLiteral("MediaSliderPeerChild.Serve"), QString::fromLatin1(kSliderFlag)));
  auto read = [&](const QString& set) {
    QProcess p;
    p.setProcessEnvironment(displayEnv());
    p.start(QString::fromLatin1(kPython),
            {"-c", uitest::atspiScript(kSliderScript), QString::fromLatin1(kSliderTitle),
             QStringLiteral("До и После: сравнение"), set});
    EXPECT_TRUE(p.waitForFinished(150000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return jsonParseOrDiscarded(p.readAllStandardOutput());
  };
  const Json first = read(QStringLiteral("55"));
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(jsonMemberText(first, "role"), "slider");
  // The value is read as a number of percent: 50 of 0..100, in steps of 5.
  EXPECT_DOUBLE_EQ(first.value("value", -1.0), 50);
  EXPECT_DOUBLE_EQ(first.value("min", -1.0), 0);
  EXPECT_DOUBLE_EQ(first.value("max", -1.0), 100);
  EXPECT_DOUBLE_EQ(first.value("step", -1.0), 5);
  EXPECT_EQ(jsonMemberText(first, "description"), "Больше: 55 %, меньше: 45 %");
  // Setting the value moves the divider.
  EXPECT_EQ(ask(QStringLiteral("position")), QStringLiteral("55"));
  const Json second = read(QString());
  EXPECT_DOUBLE_EQ(second.value("value", -1.0), 55);
  say(QStringLiteral("quit"));
}

// ---- A job card's copy, read by xclip --------------------------------------------------

constexpr char kCopyFlag[] = "VELMORA_MEDIA_COPY_CHILD";
constexpr char kCopyFile[] = "VELMORA_MEDIA_COPY_FILE";  // the WebP's path

class MediaCardPeerChild : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    apptest::AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    media = std::make_unique<FakeMedia>(*auth, *chats);
  }
  void TearDown() override {
    card.reset();
    media->releaseAll();
    MediaApi::disposeOf(api.get());
    AppTheme::uninstall();
    apptest::AppStateTest::TearDown();
    media.reset();
  }
  void begin(const QString& id, const std::shared_ptr<Api>& over) {
    feed::RichBlockContext env;
    env.api = over;
    env.say = [this](const QString& text, bool) { said << text; };
    card = std::make_unique<MediaJobCard>(env, id);
    card->begin();
  }

  std::unique_ptr<FakeMedia> media;
  std::unique_ptr<MediaJobCard> card;
  QStringList said;
};

TEST_F(MediaCardPeerChild, ServeTheCopy) {
  if (qEnvironmentVariableIsEmpty(kCopyFlag)) GTEST_SKIP() << "runs as the peer's child";
  const QString webp = qEnvironmentVariable(kCopyFile);
  const QByteArray bytes = readAll(webp);
  FakeMedia::Job job;
  job.files = {bytes.toStdString()};
  job.previews = {bytes.toStdString()};
  job.record = {{"id", "job-copy"},
                {"kind", "image"},
                {"mode", "image.create"},
                {"status", "done"},
                {"files",
                 FakeJson::array({{{"n", 0},
                                   {"url", "/v1/media/jobs/job-copy/files/0"},
                                   {"mime", "image/webp"},
                                   {"width", 320},
                                   {"height", 240},
                                   {"size", bytes.size()}}})}};
  media->setJob("job-copy", std::move(job));
  begin(QStringLiteral("job-copy"), api);
  ASSERT_TRUE(eventually([&] { return card->job() && card->job()->done(); }));
  card->copyImage();
  EXPECT_TRUE(eventually([&] { return !said.isEmpty(); }));
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    uitest::settle();
    if (line == QLatin1String("said")) return said.join(u'|');
    return QStringLiteral("unknown");
  });
  commands.run();
}

class MediaCopyPeer : public uitest::XvfbPeer {};

TEST_F(MediaCopyPeer, XclipReadsTheCopiedPictureAsPng) {
  if (!have({"Xvfb", "xclip", "ffmpeg", "cwebp"})) GTEST_SKIP() << "Xvfb, xclip, ffmpeg or cwebp missing";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString png = dir.filePath("frame.png"), webp = dir.filePath("frame.webp");
  ASSERT_TRUE(testFrame(png));
  ASSERT_TRUE(run("cwebp", {"-quiet", "-lossless", png, "-o", webp}));
  ASSERT_TRUE(startXvfb());
  qputenv(kCopyFile, webp.toUtf8());
  const bool started = startChild(QStringLiteral("MediaCardPeerChild.ServeTheCopy"), QString::fromLatin1(kCopyFlag));
  qunsetenv(kCopyFile);
  ASSERT_TRUE(started);
  EXPECT_EQ(ask(QStringLiteral("said")), QStringLiteral("Картинка скопирована"));

  auto clipboard = [&](const QString& type) {
    QProcess p;
    p.setProcessEnvironment(displayEnv());
    p.start("xclip", {"-o", "-selection", "clipboard", "-t", type});
    EXPECT_TRUE(p.waitForFinished(30000));
    return p.readAllStandardOutput();
  };
  EXPECT_TRUE(clipboard(QStringLiteral("TARGETS")).contains("image/png"));
  const QByteArray copied = clipboard(QStringLiteral("image/png"));
  ASSERT_TRUE(copied.startsWith("\x89PNG\r\n\x1a\n")) << copied.left(16).toHex().toStdString();
  // Lossless all the way: the very pixels of ffmpeg's frame.
  const QImage got = QImage::fromData(copied, "PNG").convertToFormat(QImage::Format_RGB32);
  const QImage want = QImage(png).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(got.size(), QSize(320, 240));
  EXPECT_TRUE(got == want);
  say(QStringLiteral("quit"));
}

// ---- nginx in front of the server ---------------------------------------------------------

// nginx on loopback: the job's video from a folder, everything else passed
// on to the fake server.
class NginxFront {
 public:
  NginxFront(const QString& root, int upstream, const QString& filePath, const QString& file)
      : _root(root), _port(vtest::freePort()) {
    const QString conf = QStringLiteral(
                             "user root;\n"
                             "daemon off;\n"
                             "master_process off;\n"
                             "worker_processes 1;\n"
                             "pid %1/nginx.pid;\n"
                             "error_log %1/error.log;\n"
                             "events { worker_connections 64; }\n"
                             "http {\n"
                             "  access_log %1/access.log;\n"
                             "  client_body_temp_path %1/body;\n"
                             "  proxy_temp_path %1/proxy;\n"
                             "  fastcgi_temp_path %1/fastcgi;\n"
                             "  uwsgi_temp_path %1/uwsgi;\n"
                             "  scgi_temp_path %1/scgi;\n"
                             "  server {\n"
                             "    listen 127.0.0.1:%2;\n"
                             "    location = %4 { alias %5; default_type video/mp4; }\n"
                             "    location / {\n"
                             "      proxy_pass http://127.0.0.1:%3;\n"
                             "      proxy_http_version 1.1;\n"
                             "      proxy_set_header Host $http_host;\n"
                             "      proxy_buffering off;\n"
                             "    }\n"
                             "  }\n"
                             "}\n")
                             .arg(root)
                             .arg(_port)
                             .arg(upstream)
                             .arg(filePath, file);
    QFile f(root + QStringLiteral("/nginx.conf"));
    if (!f.open(QIODevice::WriteOnly) || f.write(conf.toUtf8()) < 0) return;
    f.close();
    // Dies with the test binary, however that ends.
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start(QStringLiteral("/usr/sbin/nginx"), {"-p", root + u'/', "-c", root + QStringLiteral("/nginx.conf"),
                                                       "-e", root + QStringLiteral("/error.log")});
    if (!_process.waitForStarted(5000)) return;
    _up = vtest::spinUntil([&] { return _process.state() != QProcess::Running || QFile::exists(root + "/nginx.pid"); },
                           10s) &&
          _process.state() == QProcess::Running;
  }
  ~NginxFront() {
    if (_process.state() != QProcess::NotRunning) {
      _process.kill();
      _process.waitForFinished(5000);
    }
  }
  bool up() const { return _up; }
  QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
  QString log() { return QString::fromUtf8(readAll(_root + "/error.log") + _process.readAll()); }
  QString accessLog() const { return QString::fromUtf8(readAll(_root + "/access.log")); }

 private:
  QString _root;
  int _port;
  QProcess _process;
  bool _up = false;
};

using MediaNginxPeer = MediaCardPeerChild;

TEST_F(MediaNginxPeer, TheCardCachesAVideoServedByNginx) {
  if (!QFile::exists(QStringLiteral("/usr/sbin/nginx")) || QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
    GTEST_SKIP() << "nginx or ffmpeg missing";
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString clip = root.filePath("clip.mp4");
  ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2",
                             "-pix_fmt", "yuv420p", clip}));
  const QByteArray bytes = readAll(clip);
  ASSERT_GT(bytes.size(), 1000);
  const QString path = QStringLiteral("/v1/media/jobs/job-clip/files/0");
  const int upstream = QUrl(QString::fromStdString(server.baseUrl())).port();
  NginxFront nginx(root.path(), upstream, path, clip);
  ASSERT_TRUE(nginx.up()) << nginx.log().toStdString();

  // The fake server's own bytes differ: only nginx hands out the clip.
  FakeMedia::Job job;
  job.files = {"not the clip"};
  job.record = {{"id", "job-clip"},
                {"kind", "video"},
                {"mode", "video.text"},
                {"status", "done"},
                {"files", FakeJson::array({{{"n", 0},
                                            {"url", path.toStdString()},
                                            {"mime", "video/mp4"},
                                            {"width", 320},
                                            {"height", 240},
                                            {"size", bytes.size()}}})}};
  media->setJob("job-clip", std::move(job));
  QTemporaryDir caches;
  ASSERT_TRUE(caches.isValid());
  voice::setMediaCacheRoot(caches.path());
  std::shared_ptr<Api> front = makeApi({}, nginx.address());
  signIn(*front);
  begin(QStringLiteral("job-clip"), front);
  ASSERT_TRUE(eventually([&] { return card->job() && card->job()->done(); })) << nginx.log().toStdString();
  const QString key = media_card::cacheKey(QStringLiteral("job-clip"), 0);
  EXPECT_TRUE(eventually([&] { return voice::platformVideoCache().isWarm(key); }, 30s))
      << nginx.accessLog().toStdString();
  EXPECT_EQ(vtest::runTask(voice::platformVideoCache().readCachedBytes(key)), std::optional<QByteArray>(bytes));
  // nginx writes a request's log line after its last byte went out, so the client can be first.
  const QString clipLine = QStringLiteral("\"GET ") + path + QStringLiteral(" HTTP/1.1\" 200");
  EXPECT_TRUE(eventually([&] { return nginx.accessLog().contains(clipLine); })) << nginx.accessLog().toStdString();
  const QString log = nginx.accessLog();
  EXPECT_TRUE(log.contains(QStringLiteral("\"GET /v1/media/jobs/job-clip HTTP/1.1\" 200"))) << log.toStdString();
  card.reset();
  MediaApi::disposeOf(front.get());
  voice::setMediaCacheRoot(QString());
}

}  // namespace
