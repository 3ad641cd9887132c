// The recording encoder fed with samples directly. ffprobe and ffmpeg (the
// programs) read back what it wrote; espeak-ng speaks what the app "plays".

#include "composer/mic_encoder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

QString missingTool(std::initializer_list<const char*> tools) {
  for (const char* tool : tools)
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
      return QString::fromLatin1(tool) + QStringLiteral(" is not installed");
  return {};
}

QJsonObject probe(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                                      QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), path});
  if (!p.waitForFinished(60000)) return {};
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The file decoded by the ffmpeg program to 44.1 kHz mono floats.
std::vector<float> decoded(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                     QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-ac"),
                                     QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("44100"),
                                     QStringLiteral("-")});
  if (!p.waitForFinished(60000)) return {};
  const QByteArray raw = p.readAllStandardOutput();
  std::vector<float> out(std::size_t(raw.size()) / sizeof(float));
  std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
  return out;
}

double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t to) {
  to = std::min(to, x.size());
  if (from >= to) return -160;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return 10 * std::log10(sum / double(to - from) + 1e-20);
}

// Samples of `signal` (per frame, the same on every channel) in `format`.
QByteArray encodeAs(const std::vector<float>& signal, MicFormat format) {
  QByteArray out;
  for (const float v : signal) {
    for (int c = 0; c < format.channels; ++c) {
      switch (format.sample) {
        case MicSample::u8:
          out.append(char(std::uint8_t(std::lround(128 + v * 127))));
          break;
        case MicSample::s16: {
          const auto s = std::int16_t(std::lround(v * 32767));
          out.append(reinterpret_cast<const char*>(&s), sizeof s);
          break;
        }
        case MicSample::s32: {
          const auto s = std::int32_t(std::llround(double(v) * 2147483647.0));
          out.append(reinterpret_cast<const char*>(&s), sizeof s);
          break;
        }
        case MicSample::f32:
          out.append(reinterpret_cast<const char*>(&v), sizeof v);
          break;
        case MicSample::unknown:
          break;
      }
    }
  }
  return out;
}

// A 440 Hz tone at -12 dBFS over quiet noise, `seconds` long at `rate`.
std::vector<float> tone(int rate, double seconds) {
  std::vector<float> s(std::size_t(std::lround(rate * seconds)));
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < s.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.02;
    s[i] = float(0.25 * std::sin(2 * kPi * 440 * double(i) / rate) + noise);
  }
  return s;
}

// Crossings upward through zero per second: the tone's pitch.
double pitchOf(const std::vector<float>& x, std::size_t from, std::size_t to) {
  int ups = 0;
  for (std::size_t i = from + 1; i < std::min(to, x.size()); ++i)
    if (x[i - 1] < 0 && x[i] >= 0) ++ups;
  return ups * 44100.0 / double(std::min(to, x.size()) - from);
}

TEST(MicEncoderPeer, FfprobeReadsAacLcMonoAt44100And64kFromEveryInputFormat) {
  if (const QString why = missingTool({"ffprobe", "ffmpeg"}); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  struct Case {
    const char* name;
    MicFormat format;
    bool clean;
  } cases[] = {
      {"s16 44.1k mono", {MicSample::s16, 44100, 1}, false},
      {"f32 48k stereo", {MicSample::f32, 48000, 2}, false},
      {"s32 16k mono", {MicSample::s32, 16000, 1}, false},
      {"u8 8k stereo", {MicSample::u8, 8000, 2}, false},
      {"s16 48k stereo, cleaned", {MicSample::s16, 48000, 2}, true},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    const QString path = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_') + ".m4a");
    QString why;
    auto encoder = MicEncoder::open(path, c.format, c.clean, why);
    ASSERT_TRUE(encoder) << c.name << ": " << why.toStdString();
    const QByteArray bytes = encodeAs(tone(c.format.rate, 3.0), c.format);
    // Pieces of an odd size split samples between pushes.
    for (qsizetype at = 0; at < bytes.size(); at += 1237)
      ASSERT_TRUE(encoder->push(bytes.constData() + at, std::min<qsizetype>(1237, bytes.size() - at), std::nullopt));
    ASSERT_TRUE(encoder->finish()) << c.name << ": " << encoder->error().toStdString();

    const QJsonObject info = probe(path);
    const QString dump = QString::fromUtf8(QJsonDocument(info).toJson());
    const QJsonArray streams = info.value("streams").toArray();
    ASSERT_EQ(streams.size(), 1) << c.name << dump.toStdString();
    const QJsonObject audio = streams[0].toObject();
    EXPECT_EQ(audio.value("codec_name").toString(), "aac") << c.name;
    EXPECT_EQ(audio.value("profile").toString(), "LC") << c.name;
    EXPECT_EQ(audio.value("sample_rate").toString(), "44100") << c.name;
    EXPECT_EQ(audio.value("channels").toInt(), 1) << c.name;
    EXPECT_NEAR(audio.value("bit_rate").toString().toDouble(), 64000, 6400) << c.name << dump.toStdString();
    EXPECT_TRUE(info.value("format").toObject().value("format_name").toString().contains("mp4")) << c.name;
    EXPECT_NEAR(info.value("format").toObject().value("duration").toString().toDouble(), 3.0, 0.1) << c.name;
    // Rate and channels were read right: the tone keeps its pitch and level.
    const std::vector<float> back = decoded(path);
    if (!c.clean) {
      EXPECT_NEAR(pitchOf(back, 22050, 110250), 440, 5) << c.name;
      EXPECT_NEAR(rmsDb(back, 22050, 110250), 20 * std::log10(0.25 / std::sqrt(2.0)), 1.5) << c.name;
    }
  }
}

// espeak-ng's speech as the file that plays, and as the microphone hears it:
// at half level and 40 ms late.
class EchoOfSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString why = missingTool({"espeak-ng", "ffmpeg"}); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    played = dir.filePath("speech.wav");
    QProcess speak;
    speak.start(QStringLiteral("espeak-ng"),
                {QStringLiteral("-w"), played,
                 QStringLiteral("Voice messages play in the chat while the microphone listens for the user. "
                                "The echo of this speech should vanish from the recording.")});
    ASSERT_TRUE(speak.waitForFinished(60000) && speak.exitCode() == 0) << speak.readAllStandardError().toStdString();
    speech = decoded(played);
    ASSERT_GT(speech.size(), std::size_t(44100 * 4));
    hear([](std::size_t i) { return i; }, speech.size());
  }

  // The microphone hears the file played along `fileAt` (the file's sample
  // at each moment), at half level and 40 ms late.
  void hear(std::function<std::size_t(std::size_t)> at, std::size_t length) {
    fileAt = std::move(at);
    const std::size_t late = 44100 * 40 / 1000;
    heard.assign(length + late, 0.0f);
    for (std::size_t i = 0; i < length; ++i) heard[i + late] = 0.5f * speech[std::min(fileAt(i), speech.size() - 1)];
  }

  // What was heard, recorded in 20 ms pieces, each told what plays (or
  // nothing); the recording decoded, and the loudest level per 100 ms.
  std::vector<float> record(bool tellWhatPlays, const QString& name, std::vector<double>* levels = nullptr) {
    const QString path = dir.filePath(name);
    QString why;
    auto encoder = MicEncoder::open(path, {MicSample::f32, 44100, 1}, true, why);
    EXPECT_TRUE(encoder) << why.toStdString();
    if (!encoder) return {};
    const std::size_t piece = 882;
    for (std::size_t at = 0, n = 0; at < heard.size(); at += piece, ++n) {
      const std::size_t count = std::min(piece, heard.size() - at);
      std::optional<voice::Sounding> playing;
      if (tellWhatPlays) playing = voice::Sounding{played, double(fileAt(at + count - 1) + 1) / 44100, 1.0};
      encoder->push(reinterpret_cast<const char*>(heard.data() + at), qsizetype(count * sizeof(float)), playing);
      if (levels && n % 5 == 4) levels->push_back(20 * std::log10(encoder->takePeak() + 1e-9));
    }
    EXPECT_TRUE(encoder->finish()) << encoder->error().toStdString();
    return decoded(path);
  }

  QTemporaryDir dir;
  QString played;
  std::vector<float> speech, heard;
  std::function<std::size_t(std::size_t)> fileAt;
};

TEST_F(EchoOfSpeech, CancelledWhenToldWhatPlaysAndKeptWhenNothingPlays) {
  std::vector<double> toldLevels, quietLevels;
  const std::vector<float> told = record(true, "told.m4a", &toldLevels);
  const std::vector<float> quiet = record(false, "quiet.m4a", &quietLevels);
  ASSERT_FALSE(told.empty());
  ASSERT_FALSE(quiet.empty());
  // After a second to adapt.
  const std::size_t from = 44100, to = heard.size();
  const double input = rmsDb(heard, from, to);
  const double kept = rmsDb(quiet, from, to);
  const double left = rmsDb(told, from, to);
  EXPECT_GT(kept, input - 10) << "speech with nothing playing is kept (input " << input << " dB, kept " << kept << " dB)";
  EXPECT_LT(left, input - 25) << "the echo of what plays goes (input " << input << " dB, left " << left << " dB)";
  // The levels a barge-in watch reads fall the same way.
  ASSERT_EQ(toldLevels.size(), quietLevels.size());
  double toldTop = -160, quietTop = -160;
  for (std::size_t i = 10; i < toldLevels.size(); ++i) {
    toldTop = std::max(toldTop, toldLevels[i]);
    quietTop = std::max(quietTop, quietLevels[i]);
  }
  EXPECT_LT(toldTop, quietTop - 15) << "told " << toldTop << " dBFS, nothing playing " << quietTop << " dBFS";
}

TEST_F(EchoOfSpeech, FollowsASeekOfWhatPlaysInAnM4a) {
  // A voice message as the deck plays it, AAC in MPEG-4.
  const QString m4a = dir.filePath("message.m4a");
  QProcess encode;
  encode.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), played,
                                          QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                          QStringLiteral("64k"), m4a});
  ASSERT_TRUE(encode.waitForFinished(60000) && encode.exitCode() == 0);
  played = m4a;
  speech = decoded(m4a);
  // At 2.5 s the user taps the bars back to 0.5 s.
  hear([](std::size_t i) { return i < 110250 ? i : i - 88200; }, speech.size());
  const std::vector<float> told = record(true, "seek.m4a");
  ASSERT_FALSE(told.empty());
  const double input = rmsDb(heard, 110250 + 22050, heard.size());
  const double left = rmsDb(told, 110250 + 22050, heard.size());
  // Not followed, it keeps about 6 dB off.
  EXPECT_LT(left, input - 20) << "input " << input << " dB, left " << left << " dB";
}

TEST_F(EchoOfSpeech, NothingWhatPlaysTellsBreaksARecording) {
  QFile text(dir.filePath("notes.mp3"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a sound at all, only text\n");
  text.close();
  QFile empty(dir.filePath("empty.m4a"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<std::optional<voice::Sounding>(double at)> playing;
  } cases[] = {
      {"text named .mp3", [&](double at) { return voice::Sounding{text.fileName(), at, 1}; }},
      {"empty m4a", [&](double at) { return voice::Sounding{empty.fileName(), at, 1}; }},
      {"missing file", [&](double at) { return voice::Sounding{dir.filePath("gone.wav"), at, 1}; }},
      {"NaN rate", [&](double at) { return voice::Sounding{played, at, nan}; }},
      {"1e300 rate", [&](double at) { return voice::Sounding{played, at, 1e300}; }},
      {"zero rate", [&](double at) { return voice::Sounding{played, at, 0}; }},
      {"negative position", [&](double at) { return voice::Sounding{played, -at - 5, 1}; }},
      {"NaN and infinite positions", [&](double at) { return voice::Sounding{played, int(at * 50) % 2 ? nan : inf, 1}; }},
      {"1.5x and a seek far past the end", [&](double at) { return voice::Sounding{played, at < 1 ? at : 1e6, 1.5}; }},
      {"files switching every piece",
       [&](double at) { return voice::Sounding{int(at * 50) % 2 ? played : text.fileName(), at, 1}; }},
  };
  for (const auto& c : cases) {
    const QString path = dir.filePath(QStringLiteral("case.m4a"));
    QString why;
    auto encoder = MicEncoder::open(path, {MicSample::f32, 44100, 1}, true, why);
    ASSERT_TRUE(encoder) << why.toStdString();
    const std::size_t piece = 882;
    for (std::size_t at = 0; at < heard.size(); at += piece) {
      const std::size_t count = std::min(piece, heard.size() - at);
      ASSERT_TRUE(encoder->push(reinterpret_cast<const char*>(heard.data() + at), qsizetype(count * sizeof(float)),
                                c.playing(double(at + count) / 44100)))
          << c.name;
    }
    ASSERT_TRUE(encoder->finish()) << c.name << ": " << encoder->error().toStdString();
    const std::vector<float> back = decoded(path);
    EXPECT_NEAR(double(back.size()) / 44100, double(heard.size()) / 44100, 0.1) << c.name;
    EXPECT_GT(rmsDb(back, 44100, back.size()), -60) << c.name << ": the recording still holds sound";
    QFile::remove(path);
  }
}

TEST(MicEncoder, RefusesWhatItCannotRecordAndWritesNothing) {
  QTemporaryDir dir;
  const QString path = dir.filePath("voice.m4a");
  struct Case {
    const char* name;
    MicFormat format;
    QString path;
  } cases[] = {
      {"unknown sample format", {MicSample::unknown, 44100, 1}, path},
      {"a sample format out of range", {MicSample(99), 44100, 1}, path},
      {"no rate", {MicSample::s16, 0, 1}, path},
      {"negative rate", {MicSample::s16, -44100, 1}, path},
      {"10 MHz", {MicSample::s16, 10'000'000, 1}, path},
      {"no channels", {MicSample::s16, 44100, 0}, path},
      {"a million channels", {MicSample::f32, 48000, 1'000'000}, path},
      {"a missing folder", {MicSample::s16, 44100, 1}, dir.filePath("gone/voice.m4a")},
  };
  for (const auto& c : cases) {
    for (const bool clean : {false, true}) {
      QString why;
      EXPECT_FALSE(MicEncoder::open(c.path, c.format, clean, why)) << c.name;
      EXPECT_FALSE(why.isEmpty()) << c.name;
      EXPECT_FALSE(startMicRecording(c.path, c.format, clean, why)) << c.name;
      EXPECT_TRUE(QDir(dir.path()).isEmpty()) << c.name;
    }
  }
  // Nothing pushed: nothing left.
  QString why;
  auto encoder = MicEncoder::open(path, {MicSample::s16, 44100, 1}, false, why);
  ASSERT_TRUE(encoder) << why.toStdString();
  const char half = 0;
  EXPECT_TRUE(encoder->push(&half, 1, std::nullopt));  // half a sample only
  EXPECT_TRUE(encoder->finish());
  EXPECT_EQ(encoder->samples(), 0);
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(MicRecording, FinishesOnItsThreadAndReportsOnceEvenWhenDropped) {
  QTemporaryDir dir;
  struct Report {
    std::mutex mutex;
    std::condition_variable came;
    bool done = false;
    QString why;
    qint64 samples = -1;
  };
  auto finished = [](Report& r) {
    return [&r](QString why, qint64 samples) {
      std::lock_guard lock(r.mutex);
      r.done = true;
      r.why = std::move(why);
      r.samples = samples;
      r.came.notify_all();
    };
  };
  QString why;
  auto recording = startMicRecording(dir.filePath("a.m4a"), {MicSample::s16, 16000, 1}, false, why);
  ASSERT_TRUE(recording) << why.toStdString();
  const QByteArray bytes = encodeAs(tone(16000, 1.0), {MicSample::s16, 16000, 1});
  recording->push(bytes.left(16000), std::nullopt);
  recording->push(bytes.mid(16000), std::nullopt);
  Report report;
  recording->finish(finished(report));
  {
    std::unique_lock lock(report.mutex);
    report.came.wait(lock, [&] { return report.done; });
  }
  EXPECT_TRUE(report.why.isEmpty()) << report.why.toStdString();
  EXPECT_NEAR(double(report.samples) / 44100, 1.0, 0.05);
  EXPECT_GT(recording->takePeak(), 0.2);
  EXPECT_EQ(recording->takePeak(), 0) << "taken";
  EXPECT_GT(QFile(dir.filePath("a.m4a")).size(), 1000);

  // Dropped right after asking to finish: the caller hears once, of the file or the drop.
  auto dropped = startMicRecording(dir.filePath("b.m4a"), {MicSample::s16, 16000, 1}, true, why);
  ASSERT_TRUE(dropped) << why.toStdString();
  Report gone;
  int calls = 0;
  dropped->push(bytes, std::nullopt);
  dropped->finish([&](QString w, qint64 n) {
    ++calls;
    finished(gone)(std::move(w), n);
  });
  dropped.reset();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(gone.done);
}

}  // namespace
