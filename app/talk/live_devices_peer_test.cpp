// The live devices on a PulseAudio daemon of the test's own: what the player
// plays reaches the null sink (parec records its monitor) as it was sent, and
// the microphone streams what the pipe source hears.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

#include "platform/async.h"
#include "private_pulse.h"
#include "run_task.h"
#include "composer/voice_recorder.h"
#include "talk/live_audio.h"

namespace talk {
namespace {

QByteArray tone(int rate, double seconds, double hz) {
  const int n = int(rate * seconds);
  QByteArray out(qsizetype(n) * 2, Qt::Uninitialized);
  for (int i = 0; i < n; ++i)
    qToLittleEndian(qint16(std::lround(0.4 * 32767 * std::sin(2 * M_PI * hz * i / rate))), out.data() + 2 * i);
  return out;
}

std::vector<double> samples(const QByteArray& pcm) {
  std::vector<double> out(std::size_t(pcm.size() / 2));
  const auto* p = reinterpret_cast<const uchar*>(pcm.constData());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = qFromLittleEndian<qint16>(p + 2 * i) / 32768.0;
  return out;
}

TEST(LiveDevicesPeer, ThePlayerPlaysWhatItIsFedOnTheNullSink) {
  if (!vtest::privatePulse().start()) GTEST_SKIP() << "no private PulseAudio: " << vtest::privatePulse().why().toStdString();
  std::unique_ptr<LivePlayer> player = makeLivePlayer();
  ASSERT_TRUE(player) << "no live output";
  QTemporaryDir dir;
  QProcess parec;
  parec.setStandardOutputFile(dir.filePath(QStringLiteral("monitor.raw")));
  parec.start(QStringLiteral("parec"), {QStringLiteral("-d"), QStringLiteral("velmora_null.monitor"), QStringLiteral("--raw"),
                                        QStringLiteral("--format=s16le"), QStringLiteral("--rate=24000"),
                                        QStringLiteral("--channels=1")});
  ASSERT_TRUE(parec.waitForStarted());
  vtest::spin(std::chrono::milliseconds(400));
  const QByteArray sent = tone(kLiveRate, 1.0, 440);
  // In odd pieces, as reply frames come.
  for (qsizetype at = 0; at < sent.size(); at += 4802) player->feed(sent.mid(at, 4802));
  vtest::spin(std::chrono::milliseconds(3500));
  parec.terminate();
  parec.waitForFinished();
  player->dispose();
  QFile f(dir.filePath(QStringLiteral("monitor.raw")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const std::vector<double> got = samples(f.readAll());
  const std::vector<double> want = samples(sent);
  std::size_t first = 0;
  while (first < got.size() && std::abs(got[first]) < 0.05) ++first;
  ASSERT_LT(first + want.size(), got.size()) << "the tone did not play whole";
  // Aligned at its start (within a period), the recording follows the tone.
  double best = 0;
  for (std::size_t shift = first > 60 ? first - 60 : 0; shift < first + 60 && shift + want.size() <= got.size(); ++shift) {
    double dot = 0, a = 0, b = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      dot += got[shift + i] * want[i];
      a += got[shift + i] * got[shift + i];
      b += want[i] * want[i];
    }
    best = std::max(best, dot / std::sqrt(a * b));
  }
  EXPECT_GT(best, 0.95);
}

TEST(LiveDevicesPeer, TheMicrophoneStreamsWhatThePipeSourceHears) {
  if (!vtest::privatePulse().start()) GTEST_SKIP() << "no private PulseAudio: " << vtest::privatePulse().why().toStdString();
  std::unique_ptr<LiveMic> mic = makeLiveMic();
  qsizetype bytes = 0;
  double loudest = 0;
  QObject::connect(mic.get(), &LiveMic::chunk, [&](const QByteArray& pcm) {
    bytes += pcm.size();
    loudest = std::max(loudest, pcmLevel(pcm));
  });
  ASSERT_TRUE(vtest::runTask(mic->start(kLiveRate)));
  vtest::PipeFeeder feeder(vtest::privatePulse().fifo(), tone(vtest::PrivatePulse::kRate, 1.5, 300));
  ASSERT_TRUE(feeder.opened());
  ASSERT_TRUE(vtest::spinUntil([&] { return feeder.done(); }));
  vtest::spin(std::chrono::milliseconds(300));
  vtest::runTask(mic->stop());
  EXPECT_GT(bytes, kLiveRate);  // at least half a second of 24 kHz samples
  EXPECT_GT(loudest, 0.3);
}

// The turn-by-turn talk's recorder: its levels follow the pipe source, and
// ffprobe reads what it recorded (the bytes sent to "hear").
TEST(LiveDevicesPeer, TheTalkRecorderHearsThePipeSource) {
  if (!vtest::privatePulse().start()) GTEST_SKIP() << "no private PulseAudio: " << vtest::privatePulse().why().toStdString();
  VoicePtr mic = micVoice();
  ASSERT_TRUE(vtest::runTask(mic->start()));
  {
    vtest::PipeFeeder feeder(vtest::privatePulse().fifo(), tone(vtest::PrivatePulse::kRate, 1.5, 300));
    ASSERT_TRUE(feeder.opened());
    ASSERT_TRUE(vtest::spinUntil([&] { return feeder.done(); }));
  }
  vtest::spin(std::chrono::milliseconds(300));
  const std::optional<QByteArray> bytes = vtest::runTask(mic->stop());
  const std::vector<double> levels = mic->levels();
  mic->dispose();
  ASSERT_TRUE(bytes);
  ASSERT_FALSE(levels.empty());
  EXPECT_GT(*std::max_element(levels.begin(), levels.end()), -30.0);
  QTemporaryDir dir;
  QFile f(dir.filePath(QStringLiteral("heard.m4a")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(*bytes);
  f.close();
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                          QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                          QStringLiteral("csv=p=0"), f.fileName()});
  ASSERT_TRUE(probe.waitForFinished(30000));
  EXPECT_EQ(probe.readAllStandardOutput().trimmed(), "aac");
}

}  // namespace
}  // namespace talk
