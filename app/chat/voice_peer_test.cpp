// MicVoice against a real sound server: a private PulseAudio with a sine
// source as the default input; ffprobe reads what was recorded.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>

#include "run_task.h"
#include "composer/voice_recorder.h"

namespace {

using namespace std::chrono_literals;

// One sound server for the whole binary: Qt Multimedia reads its address once.
class PulsePeer : public ::testing::Environment {
 public:
  static inline QString skipWhy;

  void SetUp() override {
    for (const char* tool : {"pulseaudio", "pactl", "ffprobe"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
        skipWhy = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
        return;
      }
    _home = std::make_unique<QTemporaryDir>();
    const QString root = _home->path();
    for (const char* d : {"home", "runtime", "pulse"}) QDir(root).mkpath(QString::fromLatin1(d));
    QFile::setPermissions(root + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = root + "/pulse.sock";
    qputenv("HOME", (root + "/home").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
    qputenv("PULSE_RUNTIME_PATH", (root + "/pulse").toUtf8());
    qputenv("PULSE_STATE_PATH", (root + "/pulse").toUtf8());
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    _server.setProcessChannelMode(QProcess::MergedChannels);
    // The server ends with this process, however it ends.
    _server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    _server.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                   QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"), QStringLiteral("-L"),
                   QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket, QStringLiteral("-L"),
                   QStringLiteral("module-null-sink"), QStringLiteral("-L"),
                   QStringLiteral("module-sine-source source_name=tone frequency=440")});
    if (!_server.waitForStarted(10000)) {
      skipWhy = QStringLiteral("pulseaudio did not start");
      return;
    }
    // Ready once pactl gets an answer.
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
      ready = pactl({QStringLiteral("set-default-source"), QStringLiteral("tone")});
      if (!ready) QThread::msleep(50);
    }
    if (!ready) skipWhy = QStringLiteral("pulseaudio did not answer: ") + QString::fromUtf8(_server.readAll());
  }

  void TearDown() override {
    if (_server.state() != QProcess::NotRunning) {
      _server.terminate();
      if (!_server.waitForFinished(5000)) {
        _server.kill();
        _server.waitForFinished(5000);
      }
    }
    _home.reset();
  }

  static bool pactl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }

 private:
  std::unique_ptr<QTemporaryDir> _home;
  QProcess _server;
};

const auto* const kPulse = ::testing::AddGlobalTestEnvironment(new PulsePeer);

QJsonObject probe(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                                      QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), path});
  if (!p.waitForFinished(30000)) return {};
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

TEST(MicVoicePeer, RecordsAacLcMonoAndCleansUp) {
  if (!PulsePeer::skipWhy.isEmpty()) GTEST_SKIP() << PulsePeer::skipWhy.toStdString();
  MicVoice voice;
  ASSERT_TRUE(vtest::runTask(voice.start(), 60s));
  ASSERT_TRUE(voice.folder());
  const QString folder = voice.folder()->path();
  EXPECT_TRUE(QDir(folder).exists());
  // Two seconds of levels, one every 100 ms.
  ASSERT_TRUE(vtest::spinUntil([&] { return voice.levels().size() >= 20; }, 120s)) << voice.levels().size();
  const std::vector<double> levels = voice.levels();
  const auto bytes = vtest::runTask(voice.stop(), 60s);
  ASSERT_TRUE(bytes && !bytes->isEmpty());
  EXPECT_GE(voice.levels().size(), levels.size()) << "kept after stop";
  // The tone is well above silence.
  EXPECT_GT(*std::max_element(levels.begin(), levels.end()), -40);
  EXPECT_TRUE(vtest::spinUntil([&] { return !QDir(folder).exists(); }, 30s)) << "the folder goes with the stop";
  EXPECT_FALSE(voice.folder());

  QTemporaryDir out;
  const QString file = out.path() + "/probe.m4a";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(*bytes);
  f.close();
  const QJsonObject info = probe(file);
  const QJsonArray streams = info.value("streams").toArray();
  ASSERT_EQ(streams.size(), 1) << QJsonDocument(info).toJson().toStdString();
  const QJsonObject audio = streams[0].toObject();
  EXPECT_EQ(audio.value("codec_name").toString().toStdString(), "aac") << QJsonDocument(info).toJson().toStdString();
  EXPECT_EQ(audio.value("profile").toString().toStdString(), "LC");
  EXPECT_EQ(audio.value("sample_rate").toString(), "44100");
  EXPECT_EQ(audio.value("channels").toInt(), 1);
  const double rate = audio.value("bit_rate").toString().toDouble();
  EXPECT_GE(rate, 40'000);
  EXPECT_LE(rate, 90'000);
  EXPECT_TRUE(info.value("format").toObject().value("format_name").toString().contains("mp4"));
  const double seconds = info.value("format").toObject().value("duration").toString().toDouble();
  EXPECT_GT(seconds, 1.5) << "about the two seconds recorded";

  // Started again: levels start empty; a cancel leaves nothing behind.
  ASSERT_TRUE(vtest::runTask(voice.start(), 60s));
  EXPECT_LT(voice.levels().size(), levels.size());
  const QString second = voice.folder()->path();
  EXPECT_NE(second, folder);
  ASSERT_TRUE(vtest::spinUntil([&] { return voice.levels().size() >= 3; }, 120s));
  vtest::runTask(voice.cancel(), 60s);
  EXPECT_TRUE(vtest::spinUntil([&] { return !QDir(second).exists(); }, 30s));

  // Disposed while recording: the folder goes too.
  ASSERT_TRUE(vtest::runTask(voice.start(), 60s));
  const QString third = voice.folder()->path();
  voice.dispose();
  EXPECT_TRUE(vtest::spinUntil([&] { return !QDir(third).exists(); }, 30s));
}

}  // namespace
