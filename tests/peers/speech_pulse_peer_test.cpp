// The local server's speech through the app's client and speech player:
// espeak-ng WAV and MP3 (lame, else ffmpeg) fetched with Api::postBytes play
// to their end through Qt Multimedia on a private PulseAudio null sink, whose
// monitor parec records. ffmpeg decodes the same bytes for the reference.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <iostream>

#include "api/api_error.h"
#include "api/api_test_fixture.h"
#include "fake_rich.h"
#include "fake_tts.h"
#include "private_pulse.h"
#include "pulse_peer.h"
#include "run_task.h"
#include "voice/speech_text.h"

namespace {

using namespace std::chrono_literals;
using vtest::PrivatePulse;
using vtest::recordSink;
using vtest::runTask;
using vtest::spinUntil;
using vtest::windowPeaks;

constexpr int kRate = PrivatePulse::kRate;
const char* const kPhrase = "Здравствуйте! Я ваш помощник. Так звучит мой голос.";

// Seconds from the first loud window to the last; 0 when none is loud.
double loudSpan(const std::vector<double>& peaks) {
  const auto loud = [](double p) { return p > -40; };
  const auto first = std::find_if(peaks.begin(), peaks.end(), loud);
  if (first == peaks.end()) return 0;
  const auto last = std::find_if(peaks.rbegin(), peaks.rend(), loud);
  return double((peaks.rend() - last) - (first - peaks.begin())) / 100.0;
}

class SpeechWire : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    rich = std::make_unique<vtest::FakeRich>(*auth);
  }
  void TearDown() override {
    vtest::fakeSpeechMaker() = nullptr;
    rich->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  QByteArray speak(const Json& request) { return runTask(shared->postBytes(request), 60s); }

  std::shared_ptr<Api> shared;
  std::unique_ptr<vtest::FakeRich> rich;
};

// Refusals come before any synthesis: a huge text, an empty one, a voice
// that would climb out of a folder, a speed or format out of range.
TEST_F(SpeechWire, BadRequestsAreRefusedWithTheirReason) {
  int spoken = 0;
  vtest::fakeSpeechMaker() = [&spoken](const std::string&, const std::string&) {
    ++spoken;
    return std::optional<std::string>();
  };
  const struct {
    Json request;
    int status;
    const char* detail;
  } cases[] = {
      {{{"text", std::string(100 * 1024, 'a')}, {"voice", "ru"}, {"speed", 1.0}}, 413, "text_too_long"},
      {{{"text", ""}, {"voice", "ru"}, {"speed", 1.0}}, 422, "empty_text"},
      {{{"text", " \r\n\t"}, {"voice", "ru"}}, 422, "empty_text"},
      {{{"text", 5}, {"voice", "ru"}}, 422, "empty_text"},
      {{{"text", "Привет"}, {"voice", "../../etc/passwd"}}, 422, "bad_voice"},
      {{{"text", "Привет"}, {"voice", "ru/../m"}}, 422, "bad_voice"},
      {{{"text", "Привет"}, {"voice", Json::array()}}, 422, "bad_voice"},
      {{{"text", "Привет"}, {"voice", "ru"}, {"speed", 1e300}}, 422, "bad_speed"},
      {{{"text", "Привет"}, {"voice", "ru"}, {"speed", -1}}, 422, "bad_speed"},
      {{{"text", "Привет"}, {"voice", "ru"}, {"speed", "x"}}, 422, "bad_speed"},
      {{{"text", "Привет"}, {"voice", "ru"}, {"format", "ogg"}}, 422, "bad_format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump().substr(0, 80));
    try {
      speak(c.request);
      ADD_FAILURE() << "answered with audio";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_EQ(e.message, QString::fromLatin1(c.detail));
    }
  }
  EXPECT_EQ(spoken, 0);
  // The failing synthesiser itself answers 503.
  try {
    speak({{"text", "Привет"}, {"voice", "ru-RU_x.1"}, {"speed", 2.5}});
    ADD_FAILURE() << "answered with audio";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 503);
  }
  EXPECT_EQ(spoken, 1);
}

// MP3 when the body asks or the server's default says so; WAV otherwise.
TEST_F(SpeechWire, AnswersMp3WhenAskedAndWavOtherwise) {
  if (vtest::mp3Encoder().empty()) GTEST_SKIP() << "neither lame nor ffmpeg with libmp3lame is installed";
  EXPECT_TRUE(speak({{"text", "Привет"}, {"voice", "ru"}, {"speed", 1.0}}).startsWith("RIFF"));
  const auto isMp3 = [](const QByteArray& b) {
    return b.startsWith("ID3") || (b.size() > 2 && uchar(b[0]) == 0xFF && (uchar(b[1]) & 0xE0) == 0xE0);
  };
  EXPECT_TRUE(isMp3(speak({{"text", "Привет"}, {"voice", "ru"}, {"speed", 1.0}, {"format", "mp3"}})));
  vtest::fakeSpeechFormat() = "mp3";
  const QByteArray byDefault = speak({{"text", "Привет"}, {"voice", "ru"}, {"speed", 1.0}});
  const QByteArray wav = speak({{"text", "Привет"}, {"voice", "ru"}, {"speed", 1.0}, {"format", "wav"}});
  vtest::fakeSpeechFormat() = "wav";
  EXPECT_TRUE(isMp3(byDefault));
  EXPECT_TRUE(wav.startsWith("RIFF"));
}

class SpeechPulse : public SpeechWire {
 protected:
  void SetUp() override {
    for (const char* tool : {"espeak-ng", "ffmpeg", "parec"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
        GTEST_SKIP() << tool << " is not installed";
    if (!vtest::privatePulse().start()) GTEST_SKIP() << "no private PulseAudio: " << vtest::privatePulse().why().toStdString();
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("tmp"))));
    // The player's clip folders land here, where the test can look.
    oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", dir.filePath(QStringLiteral("tmp")).toLocal8Bit());
    SpeechWire::SetUp();
    vtest::fakeSpeechMaker() = [](const std::string& text, const std::string& voice) {
      return vtest::espeakWav(text, voice);
    };
  }
  void TearDown() override {
    if (!shared) return;  // skipped
    SpeechWire::TearDown();
    qputenv("TMPDIR", oldTmp);
  }
  QStringList clipFolders() const {
    return QDir(dir.filePath(QStringLiteral("tmp"))).entryList({QStringLiteral("kavri-talk-*")}, QDir::Dirs);
  }

  // `bytes` decoded by ffmpeg to s16le mono at the sink's rate.
  QByteArray decoded(const QByteArray& bytes) {
    const QString in = dir.filePath(QStringLiteral("clip.bin")), out = dir.filePath(QStringLiteral("clip.raw"));
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
    f.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                       QStringLiteral("-y"), QStringLiteral("-i"), in, QStringLiteral("-f"),
                                       QStringLiteral("s16le"), QStringLiteral("-ac"), QStringLiteral("1"),
                                       QStringLiteral("-ar"), QString::number(kRate), out});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    QFile r(out);
    return r.open(QIODevice::ReadOnly) ? r.readAll() : QByteArray();
  }

  // Plays `bytes` with the app's speech player; the sink's loud span, or -1
  // when the player never reported the end.
  double playedSpan(const QString& name, const QByteArray& bytes) {
    bool ended = false, held = false;
    QByteArray heard;
    {
      voice::SpeechPlayer player;
      QTimer look;
      QObject::connect(&look, &QTimer::timeout, [&] { held = held || !clipFolders().isEmpty(); });
      look.start(20);
      heard = recordSink(dir.filePath(name), [&] {
        runTask(player.play(bytes), 60s);
        ended = true;
      });
    }
    EXPECT_TRUE(held) << "the clip was not written where the test looks";
    EXPECT_EQ(clipFolders(), QStringList()) << "the clip's folder outlived its player";
    return ended ? loudSpan(windowPeaks(heard)) : -1;
  }

  QTemporaryDir dir;
  QByteArray oldTmp;
};

// The sink hears each clip from its first loud moment to its last, and the
// player says it has ended.
TEST_F(SpeechPulse, WavAndMp3FromTheServerPlayToTheirEnd) {
  for (const char* format : {"wav", "mp3"}) {
    SCOPED_TRACE(format);
    const bool mp3 = std::string(format) == "mp3";
    if (mp3 && vtest::mp3Encoder().empty()) {
      std::cout << "[   SKIP   ] no MP3 encoder: only WAV played\n";
      continue;
    }
    const QByteArray bytes = speak({{"text", kPhrase}, {"voice", "ru"}, {"speed", 1.0}, {"format", format}});
    EXPECT_EQ(bytes.startsWith("RIFF"), !mp3);
    const double expected = loudSpan(windowPeaks(decoded(bytes)));
    ASSERT_GT(expected, 2.0) << "ffmpeg did not decode the clip";
    const double heard = playedSpan(QStringLiteral("heard-%1.raw").arg(QLatin1String(format)), bytes);
    ASSERT_GE(heard, 0) << "the player did not report the end";
    EXPECT_NEAR(heard, expected, 0.3);
  }
}

// A clip cut in half plays what it holds and ends; bytes no decoder knows
// end the play too, by an end or a failure, and leave no file behind.
TEST_F(SpeechPulse, CutAndGarbageClipsEndThePlay) {
  if (vtest::mp3Encoder().empty()) GTEST_SKIP() << "no MP3 encoder";
  const QByteArray whole = speak({{"text", kPhrase}, {"voice", "ru"}, {"speed", 1.0}, {"format", "mp3"}});
  const QByteArray half = whole.left(whole.size() / 2);
  const double expected = loudSpan(windowPeaks(decoded(half)));
  ASSERT_GT(expected, 0.5);
  const double heard = playedSpan(QStringLiteral("heard-half.raw"), half);
  ASSERT_GE(heard, 0) << "the player did not report the end";
  EXPECT_NEAR(heard, expected, 0.3);

  QByteArray garbage(64 * 1024, '\0');
  for (qsizetype i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 7919 + 13) % 251);
  for (const QByteArray& bytes : {QByteArray("RIFF") + garbage, garbage, QByteArray()}) {
    SCOPED_TRACE(bytes.left(4).toHex().toStdString());
    {
      voice::SpeechPlayer player;
      try {
        runTask(player.play(bytes), 60s);
      } catch (const vtest::TaskTimedOut&) {
        ADD_FAILURE() << "the play of garbage never ended";
      } catch (const std::exception&) {
        // a failure to start is an end too
      }
    }
    EXPECT_EQ(clipFolders(), QStringList());
  }
}

}  // namespace
