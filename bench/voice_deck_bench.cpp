// Tap to playing of a 60 s voice message held in the disk cache: a tap on the
// row's play button through the deck (the cache read, the temporary file,
// the platform player) until the position first moves, against a bare
// QMediaPlayer with its QAudioOutput opening the same cached file until its
// position first moves. Both play on the null sink of a PulseAudio daemon of
// the benchmark's own, in one process; one warm-up play of each first.
// Target: at most 1.5.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMediaPlayer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "bench_report.h"
#include "private_pulse.h"
#include "run_task.h"
#include "ui/theme/app_theme.h"
#include "voice/disk_cache.h"
#include "voice/voice_deck.h"
#include "voice/voice_views.h"

namespace {

constexpr auto kKey = "voice-bench-60s";

QTemporaryDir& work() {
  static QTemporaryDir dir;
  return dir;
}

bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// 60 s of espeak-ng speech (padded with silence) as AAC-LC, 64 kbit/s, mono.
std::optional<QByteArray> sixtySeconds() {
  const QString wav = work().filePath(QStringLiteral("speech.wav")), m4a = work().filePath(QStringLiteral("note.m4a"));
  QString text;
  for (int i = 0; i < 8; ++i)
    text += QStringLiteral("Привет! Это длинное голосовое сообщение о планах на неделю, о погоде и о дороге. ");
  if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("ru"), QStringLiteral("-w"), wav, text}))
    return std::nullopt;
  if (!run(QStringLiteral("ffmpeg"),
           {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
            QStringLiteral("-i"), wav, QStringLiteral("-af"), QStringLiteral("apad"), QStringLiteral("-t"),
            QStringLiteral("60"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
            QStringLiteral("64k"), QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-ac"),
            QStringLiteral("1"), m4a}))
    return std::nullopt;
  QFile f(m4a);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.readAll();
}

struct Setup {
  QString why;  // empty when ready
  voice::VoiceItem item;
  QString cachedFile;
};

Setup& setup() {
  static Setup s = [] {
    Setup out;
    auto& pulse = vtest::privatePulse();
    if (!pulse.start()) {
      out.why = QStringLiteral("no private PulseAudio: ") + pulse.why();
      return out;
    }
    voice::setMediaCacheRoot(work().filePath(QStringLiteral("cache")));
    const std::optional<QByteArray> bytes = sixtySeconds();
    if (!bytes) {
      out.why = QStringLiteral("espeak-ng or ffmpeg did not make the message");
      return out;
    }
    const QString key = QString::fromLatin1(kKey);
    // Into the disk cache, as a played message leaves it.
    const QByteArray copy = *bytes;
    vtest::runTask(voice::platformAudioCache().getOrFetch(
        key, [copy]() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray(copy); }));
    out.cachedFile = voice::platformAudioCache().fileOf(key);
    if (!QFile::exists(out.cachedFile)) {
      out.why = QStringLiteral("the message did not reach the disk cache");
      return out;
    }
    // Loaded as a chat row loads it: the cache first, the server never.
    out.item = {QStringLiteral("bench"), QStringLiteral("Голосовое.m4a"),
                [key]() -> QCoro::Task<std::optional<QByteArray>> {
                  auto cached = voice::platformAudioCache().getOrFetch(
                      key, []() -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; });
                  co_return co_await std::move(cached);
                },
                60.0, std::nullopt};
    return out;
  }();
  return s;
}

// Runs the loop until `done` says so, at most a minute.
template <class Source, class Signal, class Done>
bool waitFor(Source* source, Signal signal, Done done) {
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(source, signal, &loop, [&] {
    if (done()) loop.quit();
  });
  if (done()) return true;
  limit.start(60000);
  loop.exec();
  return done();
}

// Through the deck: the tap on the row's play button until the position moves.
double deckOnce() {
  Setup& s = setup();
  voice::VoiceDeck& deck = voice::deck();
  QWidget page;
  page.resize(360, 80);
  voice::VoicePlayer::Params p;
  p.name = s.item.name;
  p.id = s.item.id;
  p.load = s.item.load;
  p.seconds = s.item.seconds;
  auto* row = new voice::VoicePlayer(p, deck, &page);
  row->setGeometry(0, 0, 360, row->heightFor(360));
  page.show();
  QWidget* play = row->findChild<QWidget*>(QStringLiteral("voice-play"));
  if (!play) return -1;
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());
  const bool moved = waitFor(&deck, &voice::VoiceDeck::changed,
                             [&] { return deck.failedId || (deck.isOn(p.id.value()) && deck.position.count() > 0); });
  const double seconds = double(clock.nsecsElapsed()) / 1e9;
  const bool ok = moved && !deck.failedId;
  deck.close();
  return ok ? seconds : -1;
}

// The bare player opening the cached file until its position moves.
double bareOnce() {
  QAudioOutput output;
  QMediaPlayer player;
  player.setAudioOutput(&output);
  bool failed = false;
  QObject::connect(&player, &QMediaPlayer::errorOccurred, [&] { failed = true; });
  QElapsedTimer clock;
  clock.start();
  player.setSource(QUrl::fromLocalFile(setup().cachedFile));
  player.play();
  const bool moved = waitFor(&player, &QMediaPlayer::positionChanged, [&] { return failed || player.position() > 0; });
  const double seconds = double(clock.nsecsElapsed()) / 1e9;
  player.stop();
  return moved && !failed ? seconds : -1;
}

void measure(benchmark::State& state, double (*once)()) {
  if (!setup().why.isEmpty()) {
    state.SkipWithError(setup().why.toStdString().c_str());
    return;
  }
  for (auto _ : state) {
    const double t = once();
    if (t < 0) {
      state.SkipWithError("the message did not play");
      break;
    }
    state.SetIterationTime(t);
  }
}

void BM_DeckTapToPlaying(benchmark::State& state) { measure(state, deckOnce); }
void BM_BarePlayer(benchmark::State& state) { measure(state, bareOnce); }

BENCHMARK(BM_DeckTapToPlaying)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_BarePlayer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  if (!setup().why.isEmpty()) {
    std::printf("voice deck: %s\n", qPrintable(setup().why));
  } else {
    // The first play of each side pays for loading the sound libraries.
    deckOnce();
    bareOnce();
  }
  return runAndReport(argc, argv, [](const KeepingReporter& r) {
    const double deck = r.of("BM_DeckTapToPlaying").realTime;
    const double bare = r.of("BM_BarePlayer").realTime;
    std::printf("tap to playing of a cached 60 s message: deck %.1f ms, bare player %.1f ms\n", deck, bare);
    reportRatio("voice-tap-to-playing/bare-player", deck, bare, Want::AtMost, 1.5);
  });
}
