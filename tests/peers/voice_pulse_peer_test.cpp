// Voice messages against a PulseAudio daemon of the test's own: sox tones and
// espeak-ng speech written into its pipe source reach the app's microphone;
// parec on its null sink's monitor hears what the deck plays.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "composer/voice_recorder.h"
#include "fake_voice.h"
#include "private_pulse.h"
#include "pulse_peer.h"
#include "run_task.h"
#include "ui/tokens/app_tokens.h"
#include "voice/voice_deck.h"
#include "voice/voice_views.h"

namespace {

using namespace std::chrono_literals;
using vtest::PrivatePulse;
using vtest::recordSink;
using vtest::runTask;
using vtest::spinUntil;
using vtest::windowPeaks;

constexpr int kRate = PrivatePulse::kRate;

QByteArray silence(double seconds) { return QByteArray(qsizetype(seconds * kRate) * 2, '\0'); }

// The longest run of levels at or below `quiet` between [from, to).
int longestQuiet(const std::vector<double>& levels, std::size_t from, std::size_t to, double quiet) {
  int best = 0, run = 0;
  for (std::size_t i = from; i < to && i < levels.size(); ++i) {
    run = levels[i] <= quiet ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

class PulsePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "espeak-ng", "ffmpeg", "parec"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
        GTEST_SKIP() << tool << " is not installed";
    if (!pulse().start()) GTEST_SKIP() << "no private PulseAudio: " << pulse().why().toStdString();
    ASSERT_TRUE(dir.isValid());
  }
  static PrivatePulse& pulse() { return vtest::privatePulse(); }
  QString file(const QString& name) const { return dir.filePath(name); }

  // Runs a tool to its end; its output when it fails.
  static void run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    ASSERT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAll().toStdString();
  }
  static QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // s16le mono at the pipe source's rate, no dither: zeros stay zeros.
  static QStringList rawOut(const QString& path) {
    return {QStringLiteral("-r"), QString::number(kRate), QStringLiteral("-c"), QStringLiteral("1"),
            QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"),
            QStringLiteral("-t"), QStringLiteral("raw"), path};
  }
  QByteArray tone(double seconds, const QString& dbfs) {
    const QString out = file(QStringLiteral("tone.raw"));
    run(QStringLiteral("sox"), QStringList{QStringLiteral("-D"), QStringLiteral("-n")} + rawOut(out) +
                                   QStringList{QStringLiteral("synth"), QString::number(seconds),
                                               QStringLiteral("sine"), QStringLiteral("440"),
                                               QStringLiteral("vol"), dbfs + QStringLiteral("dB")});
    return read(out);
  }
  // Speech with its loudest sample at `dbfs`.
  QByteArray speech(const QString& text, const QString& dbfs) {
    const QString wav = file(QStringLiteral("speech.wav")), out = file(QStringLiteral("speech.raw"));
    run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("ru"), QStringLiteral("-w"), wav, text});
    run(QStringLiteral("sox"), QStringList{QStringLiteral("-D"), wav} + rawOut(out) +
                                   QStringList{QStringLiteral("rate"), QString::number(kRate),
                                               QStringLiteral("norm"), dbfs});
    return read(out);
  }
  // An AAC voice message of a tone, as the chat sends them.
  QByteArray toneMessage(double seconds) {
    const QString wav = file(QStringLiteral("note.wav")), m4a = file(QStringLiteral("note.m4a"));
    run(QStringLiteral("sox"), {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"),
                                QString::number(kRate), QStringLiteral("-c"), QStringLiteral("1"),
                                QStringLiteral("-b"), QStringLiteral("16"), wav, QStringLiteral("synth"),
                                QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440"),
                                QStringLiteral("vol"), QStringLiteral("-12dB")});
    run(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                   QStringLiteral("-y"), QStringLiteral("-i"), wav, QStringLiteral("-c:a"),
                                   QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k"),
                                   QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-ac"),
                                   QStringLiteral("1"), m4a});
    return read(m4a);
  }

  QTemporaryDir dir;
};

// A -20 dBFS tone, silence and speech peaking at -20 dBFS, written in real
// time into the pipe source, recorded through the app's microphone.
TEST_F(PulsePeers, ToneGapAndSpeechGiveTheirLevelsAndBars) {
  const QByteArray toneSamples = tone(1.0, QStringLiteral("-20"));
  const QByteArray speechSamples = speech(QStringLiteral("Проверка микрофона: раз, два, три."), QStringLiteral("-20"));
  ASSERT_FALSE(toneSamples.isEmpty());
  ASSERT_FALSE(speechSamples.isEmpty());
  const QByteArray fed = silence(0.5) + toneSamples + silence(1.5) + speechSamples + silence(1.0);

  MicVoice mic;
  ASSERT_TRUE(runTask(mic.start()));
  {
    vtest::PipeFeeder feeder(pulse().fifo(), fed);
    ASSERT_TRUE(feeder.opened());
    ASSERT_TRUE(spinUntil([&] { return feeder.done(); }, 120s));
    ASSERT_TRUE(feeder.complete());
  }
  // The last samples reach the recorder a few level reports later.
  const std::size_t fedLevels = mic.levels().size();
  ASSERT_TRUE(spinUntil([&] { return mic.levels().size() >= fedLevels + 5; }));
  const std::optional<QByteArray> bytes = runTask(mic.stop(), 150s);
  ASSERT_TRUE(bytes && !bytes->isEmpty());

  const std::vector<double> levels = mic.levels();
  ASSERT_GT(levels.size(), 40u);
  // Tone and speech: from the first loud report to the last.
  const auto loud = [](double l) { return l > -40; };
  const std::size_t first = std::find_if(levels.begin(), levels.end(), loud) - levels.begin();
  const std::size_t last = levels.rend() - std::find_if(levels.rbegin(), levels.rend(), loud) - 1;
  ASSERT_LT(first, last);
  EXPECT_NEAR(*std::max_element(levels.begin(), levels.end()), -20.0, 0.3);
  // The 1.5 s gap between them is silent.
  EXPECT_GE(longestQuiet(levels, first, last, -90), 8);
  // Both halves peak at -20 dBFS.
  std::size_t gapEnd = first;
  for (std::size_t i = first, run = 0; i <= last; ++i) {
    run = levels[i] <= -90 ? run + 1 : 0;
    if (run >= 8) gapEnd = i;
  }
  ASSERT_GT(gapEnd, first);
  EXPECT_NEAR(*std::max_element(levels.begin(), levels.begin() + gapEnd), -20.0, 0.3);
  EXPECT_NEAR(*std::max_element(levels.begin() + gapEnd, levels.end()), -20.0, 0.3);

  // -20 dBFS is bar 19 (of 0..31); the gap and the edges are 0.
  const std::optional<std::vector<int>> bars = Voice::barsOf(levels);
  ASSERT_TRUE(bars);
  ASSERT_EQ(bars->size(), 48u);
  EXPECT_EQ(*std::max_element(bars->begin(), bars->end()), 19);
  EXPECT_EQ(bars->front(), 0);
  EXPECT_EQ(bars->back(), 0);
  const auto high = [](int b) { return b >= 15; };
  const std::size_t b1 = std::find_if(bars->begin(), bars->end(), high) - bars->begin();
  const std::size_t b2 = bars->rend() - std::find_if(bars->rbegin(), bars->rend(), high) - 1;
  int zeros = 0;
  for (std::size_t i = b1, run = 0; i <= b2 && i < bars->size(); ++i) {
    run = (*bars)[i] == 0 ? run + 1 : 0;
    zeros = std::max(zeros, int(run));
  }
  EXPECT_GE(zeros, 3);
}

// The deck's playback of a 3 s message on the null sink lasts 3 s at 1x and
// two thirds of that at 1.5x.
TEST_F(PulsePeers, TheDeckPlaysAMessageForItsLengthAndFasterAtOneAndAHalf) {
  const QByteArray note = toneMessage(3.0);
  ASSERT_FALSE(note.isEmpty());
  std::map<double, double> sounded;
  for (double rate : {1.0, 1.5}) {
    voice::VoiceDeck deck;
    deck.rate = rate;
    voice::VoiceItem item{QStringLiteral("note"), QStringLiteral("note.m4a"),
                          [note]() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray(note); },
                          3.0, std::nullopt};
    const QByteArray heard = recordSink(file(QStringLiteral("heard-%1.raw").arg(rate)), [&] {
      runTask(deck.play(item));
      ASSERT_FALSE(deck.failedId) << "the platform player did not start";
      ASSERT_TRUE(spinUntil([&] { return !deck.current; }, 60s));
    });
    // 10 ms windows holding the tone (-12 dBFS), so a stall of a busy
    // machine does not count as sound.
    const std::vector<double> peaks = windowPeaks(heard);
    sounded[rate] = std::count_if(peaks.begin(), peaks.end(), [](double p) { return p > -30; }) / 100.0;
  }
  EXPECT_NEAR(sounded[1.0], 3.0, 0.3);
  EXPECT_NEAR(sounded[1.5], 2.0, 0.3);
  EXPECT_NEAR(sounded[1.5] / sounded[1.0], 2.0 / 3.0, 0.08) << sounded[1.5] << " s against " << sounded[1.0] << " s";
}

// A seeded voice message plays in its row and the mini bar through the
// platform player: the clock runs, the chip steps, a tap on the bars seeks.
TEST_F(PulsePeers, ASeededMessagePlaysInItsRowAndTheMiniBar) {
  const auto& voices = vtest::demoVoices();
  if (voices.empty()) GTEST_SKIP() << "the build made no demo voice messages";
  const vtest::DemoVoice& v = voices.front();
  ASSERT_GT(v.seconds, 3.0);
  voice::VoiceDeck deck;
  QWidget page;
  page.resize(420, 130);
  page.setAutoFillBackground(true);
  QPalette pal = page.palette();
  pal.setColor(QPalette::Window, AppTokens::of(&page).bg);
  page.setPalette(pal);
  std::vector<QString> opened;
  auto* bar = new voice::VoiceMiniBar([&](const voice::VoiceItem& i) { opened.push_back(i.id); }, {}, deck, &page);
  voice::VoicePlayer::Params p;
  p.name = QString::fromStdString(v.name);
  p.id = QString::fromStdString(v.id);
  const QByteArray bytes = QByteArray::fromStdString(v.bytes);
  p.load = [bytes]() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray(bytes); };
  p.bars = v.bars;
  p.seconds = v.seconds;
  auto* row = new voice::VoicePlayer(p, deck, &page);
  bar->setGeometry(0, 0, 420, 44);
  row->setGeometry(16, 60, 320, row->heightFor(320));
  page.show();
  const auto tap = [](QWidget* w, QPoint at = {}) {
    QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
  };

  tap(row->findChild<QWidget*>(QStringLiteral("voice-play")));
  ASSERT_TRUE(spinUntil([&] { return deck.failedId || (deck.playing && deck.position >= 1200ms); }, 60s));
  ASSERT_FALSE(deck.failedId) << "the platform player did not start";
  EXPECT_EQ(bar->titleText(), voice::VoiceMiniBar::title(p.name));
  EXPECT_EQ(row->clockText(), bar->clockText());
  EXPECT_NE(row->clockText(), "0:00");
  EXPECT_GT(row->progress(), 0.0);
  EXPECT_GT(bar->progress(), 0.0);
  QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS));
  EXPECT_TRUE(page.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/voice_views_pulse.png")));

  tap(bar, QPoint(80, 22));
  EXPECT_EQ(opened, std::vector<QString>{p.id.value()});

  auto* chip = row->findChild<voice::RateChip*>(QStringLiteral("voice-rate"));
  ASSERT_TRUE(chip);
  tap(chip);
  EXPECT_EQ(deck.rate, 1.5);
  EXPECT_EQ(chip->text(), "1.5x");
  // A tap at three quarters of the bars moves the message there, and it plays on.
  QWidget* barsArea = row->findChild<QWidget*>(QStringLiteral("voice-bars"));
  ASSERT_TRUE(barsArea);
  tap(barsArea, QPoint(barsArea->width() * 3 / 4, barsArea->height() / 2));
  const auto seekedTo = deck.position;
  EXPECT_NEAR(double(seekedTo.count()), 0.75 * double(deck.length.count()), 0.05 * double(deck.length.count()));
  ASSERT_TRUE(spinUntil([&] { return !deck.current || deck.position > seekedTo + 200ms; }, 60s));
  ASSERT_TRUE(deck.current) << "the message ended instead of playing on";
  tap(bar->findChild<QWidget*>(QStringLiteral("voice-mini-close")));
  EXPECT_FALSE(deck.current);
  EXPECT_EQ(bar->height(), 0);
}

}  // namespace
