// Live reply audio: 60 s of reply PCM fed in 20 ms frames at the pace it
// streams in, played through WavLivePlayer (clips of at most 400 ms, two
// slots over the live output), against the same PCM written straight to one
// QAudioSink. Both play on the null sink of a PulseAudio daemon of the
// benchmark's own, in one run; parec records its monitor, and a side's
// played duration is the span from its first to its last sound. Target: the
// player's span at most 1.02 of the sink's.

#include <benchmark/benchmark.h>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <functional>

#include "bench_report.h"
#include "private_pulse.h"
#include "talk/live_audio.h"

namespace {

constexpr int kRate = 24000;
constexpr int kSeconds = 60;
constexpr int kFrame = kRate * 2 / 50;  // 20 ms

// A tone that never falls silent, so a gap shows as a longer span.
const QByteArray& replyPcm() {
  static const QByteArray pcm = [] {
    QByteArray out(qsizetype(kRate) * kSeconds * 2, Qt::Uninitialized);
    for (int i = 0; i < kRate * kSeconds; ++i) {
      const double v = 0.3 * std::sin(2 * M_PI * 330 * i / kRate) + 0.1 * std::sin(2 * M_PI * 1.3 * i / kRate);
      qToLittleEndian(qint16(std::lround(v * 32767)), out.data() + 2 * i);
    }
    return out;
  }();
  return pcm;
}

void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Feeds the frames at the pace they are due, then waits `tail` ms.
void stream(const std::function<void(QByteArray)>& feed, int tail) {
  const QByteArray& pcm = replyPcm();
  QElapsedTimer clock;
  clock.start();
  qsizetype at = 0;
  QEventLoop loop;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    const qsizetype due = std::min<qsizetype>(pcm.size(), clock.elapsed() * kRate * 2 / 1000 / kFrame * kFrame);
    while (at < due) {
      feed(pcm.mid(at, kFrame));
      at += kFrame;
    }
    if (at >= pcm.size()) loop.quit();
  });
  tick.start(5);
  loop.exec();
  spin(tail);
}

// The seconds from the first to the last sound the monitor recorded while
// `play` ran; negative when nothing was heard.
double playedSpan(const std::function<void()>& play) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("monitor.raw"));
  QProcess parec;
  parec.setStandardOutputFile(file);
  parec.start(QStringLiteral("parec"),
              {QStringLiteral("-d"), QString::fromLatin1(vtest::PrivatePulse::kSink) + QStringLiteral(".monitor"),
               QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=24000"),
               QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
  if (!parec.waitForStarted(10000)) return -1;
  spin(500);
  play();
  parec.terminate();
  parec.waitForFinished(10000);
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray rec = f.readAll();
  const auto* p = reinterpret_cast<const uchar*>(rec.constData());
  const qsizetype n = rec.size() / 2;
  qsizetype first = -1, last = -1;
  for (qsizetype i = 0; i < n; ++i)
    if (std::abs(qFromLittleEndian<qint16>(p + 2 * i)) > 300) {
      if (first < 0) first = i;
      last = i;
    }
  return first < 0 ? -1 : double(last - first) / kRate;
}

void BM_WavLivePlayer(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<talk::LivePlayer> player = talk::makeLivePlayer();
    if (!player) {
      state.SkipWithError("no live output");
      return;
    }
    const double span = playedSpan([&] { stream([&](QByteArray f) { player->feed(std::move(f)); }, 1500); });
    player->dispose();
    if (span <= 0) {
      state.SkipWithError("nothing played");
      return;
    }
    state.SetIterationTime(span);
  }
}

void BM_OneSink(benchmark::State& state) {
  for (auto _ : state) {
    QAudioFormat f;
    f.setSampleRate(kRate);
    f.setChannelCount(1);
    f.setSampleFormat(QAudioFormat::Int16);
    QAudioSink sink(QMediaDevices::defaultAudioOutput(), f);
    sink.setBufferSize(f.bytesForDuration(120'000));
    QIODevice* io = sink.start();
    if (!io) {
      state.SkipWithError("no sink");
      return;
    }
    QByteArray pending;
    auto drain = [&] {
      const qsizetype n = std::min<qsizetype>(sink.bytesFree(), pending.size());
      if (n > 0) pending.remove(0, io->write(pending.constData(), n));
    };
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, drain);
    pump.start(10);
    const double span = playedSpan([&] {
      stream([&](QByteArray frame) {
        pending.append(frame);
        drain();
      }, 1500);
    });
    sink.stop();
    if (span <= 0) {
      state.SkipWithError("nothing played");
      return;
    }
    state.SetIterationTime(span);
  }
}

BENCHMARK(BM_WavLivePlayer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OneSink)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto& pulse = vtest::privatePulse();
  if (!pulse.start()) std::printf("live player: %s\n", qPrintable(pulse.why()));
  return runAndReport(argc, argv, [](const KeepingReporter& r) {
    const double player = r.of("BM_WavLivePlayer").realTime;
    const double sink = r.of("BM_OneSink").realTime;
    std::printf("played span of 60 s of reply PCM: live player %.0f ms, one sink %.0f ms\n", player, sink);
    reportRatio("live-player/one-sink", player, sink, Want::AtMost, 1.02);
  });
}
