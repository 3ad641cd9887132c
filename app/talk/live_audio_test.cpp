#include "talk/live_audio.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include "composer/voice_recorder.h"
#include "platform/async.h"

namespace talk {
namespace {

using std::chrono::milliseconds;

// Logs what the player asks of it; a clip plays until the test ends it.
class LogSlot final : public WavSlot {
 public:
  LogSlot(int id, std::vector<std::string>& log) : _id(id), _log(log) {}
  QCoro::Task<> load(QByteArray wav) override {
    _log.push_back("load " + std::to_string(_id) + " " + std::to_string(wav.size() - 44));
    co_return;
  }
  QCoro::Task<> play() override {
    _log.push_back("play " + std::to_string(_id));
    auto end = std::make_shared<platform::Latch>();
    _end = end;
    co_await end->wait();
  }
  QCoro::Task<> stop() override {
    _log.push_back("stop " + std::to_string(_id));
    end();
    co_return;
  }
  QCoro::Task<> dispose() override {
    end();
    co_return;
  }
  void end() {
    if (auto e = std::exchange(_end, {})) e->set();
  }

 private:
  int _id;
  std::vector<std::string>& _log;
  std::shared_ptr<platform::Latch> _end;
};

struct Rig {
  std::vector<std::string> log;
  std::shared_ptr<LogSlot> a = std::make_shared<LogSlot>(0, log);
  std::shared_ptr<LogSlot> b = std::make_shared<LogSlot>(1, log);
  std::shared_ptr<platform::DrivenClock> clock = std::make_shared<platform::DrivenClock>();
  WavLivePlayer player{{a, b}, clock};
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

using Log = std::vector<std::string>;

TEST(WavLivePlayer, SmallAmountsWaitTheWakeDelayAndEnoughPlaysAtOnce) {
  Rig r;
  r.player.feed(QByteArray(4000, 'a'));
  r.clock->advance(milliseconds(99));
  EXPECT_EQ(r.take(), Log{});
  r.clock->advance(milliseconds(1));
  EXPECT_EQ(r.take(), (Log{"load 0 4000", "play 0"}));

  Rig s;
  s.player.feed(QByteArray(4000, 'a'));
  s.clock->advance(milliseconds(50));
  s.player.feed(QByteArray(800, 'b'));
  EXPECT_EQ(s.take(), (Log{"load 0 4800", "play 0"}));
  s.clock->advance(milliseconds(100));
  EXPECT_EQ(s.take(), Log{});
}

TEST(WavLivePlayer, OneSecondPlaysInClipsOfAtMost400MsOnAlternateSlots) {
  Rig r;
  r.player.feed(QByteArray(48000, 'a'));
  // The next clip is loaded while the first plays, and starts at its end.
  EXPECT_EQ(r.take(), (Log{"load 0 19200", "play 0", "load 1 19200"}));
  r.a->end();
  EXPECT_EQ(r.take(), (Log{"play 1", "load 0 9600"}));
  r.b->end();
  EXPECT_EQ(r.take(), (Log{"play 0"}));
  r.a->end();
  EXPECT_EQ(r.take(), Log{});
}

TEST(WavLivePlayer, ClipsDropAnOddLastByteAndTinyFeedsAreIgnored) {
  Rig r;
  r.player.feed(QByteArray(1, 'x'));
  r.clock->advance(milliseconds(200));
  EXPECT_EQ(r.take(), Log{});
  r.player.feed(QByteArray(4801, 'a'));
  EXPECT_EQ(r.take(), (Log{"load 0 4800", "play 0"}));
}

TEST(WavLivePlayer, ClearStopsAtOnceAndTheNextClipNeedNotWait) {
  Rig r;
  r.player.feed(QByteArray(48000, 'a'));
  r.take();
  platform::quietly(r.player.clear());
  EXPECT_EQ(r.take(), (Log{"stop 0", "stop 1"}));
  r.player.feed(QByteArray(4800, 'b'));
  // Slot 0 is next in turn (slot 1 held the second clip); nothing waits
  // for the stopped one.
  EXPECT_EQ(r.take(), (Log{"load 0 4800", "play 0"}));
}

TEST(WavLivePlayer, FeedingAfterDisposeDoesNothing) {
  Rig r;
  r.player.dispose();
  r.player.feed(QByteArray(48000, 'a'));
  r.clock->advance(milliseconds(200));
  EXPECT_EQ(r.take(), Log{});
}

TEST(PcmToWav, HeaderFieldsAndPeersReadIt) {
  const QByteArray pcm(4800, '\0');
  const QByteArray wav = pcmToWav(pcm);
  ASSERT_EQ(wav.size(), 4844);
  const auto* p = reinterpret_cast<const uchar*>(wav.constData());
  EXPECT_EQ(wav.left(4), "RIFF");
  EXPECT_EQ(qFromLittleEndian<quint32>(p + 4), 4836u);
  EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
  EXPECT_EQ(qFromLittleEndian<quint32>(p + 24), 24000u);
  EXPECT_EQ(qFromLittleEndian<quint32>(p + 28), 48000u);
  EXPECT_EQ(qFromLittleEndian<quint16>(p + 32), 2u);
  EXPECT_EQ(qFromLittleEndian<quint16>(p + 34), 16u);
  EXPECT_EQ(qFromLittleEndian<quint32>(p + 40), 4800u);

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("clip.wav"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(wav);
  f.close();
  QProcess py;
  py.start(QStringLiteral("/usr/bin/python3"),
           {QStringLiteral("-c"),
            QStringLiteral("import wave,sys; w=wave.open(sys.argv[1]); "
                           "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())"),
            path});
  ASSERT_TRUE(py.waitForFinished(30000));
  EXPECT_EQ(py.readAllStandardOutput().trimmed(), "1 2 24000 2400");
  if (!QFile::exists(QStringLiteral("/usr/bin/soxi"))) GTEST_SKIP() << "no sox";
  QProcess sox;
  sox.start(QStringLiteral("/usr/bin/soxi"), {QStringLiteral("-s"), path});
  ASSERT_TRUE(sox.waitForFinished(30000));
  EXPECT_EQ(sox.readAllStandardOutput().trimmed(), "2400");
}

TEST(PcmLevel, SilenceQuietAndFullScale) {
  EXPECT_EQ(pcmLevel(QByteArray()), 0);
  EXPECT_EQ(pcmLevel(QByteArray(1, 'x')), 0);
  EXPECT_EQ(pcmLevel(QByteArray(480, '\0')), 0);
  QByteArray loud;
  for (int i = 0; i < 100; ++i) loud.append("\xff\x7f\x00\x80", 4);
  EXPECT_NEAR(pcmLevel(loud), 1.0, 1e-3);
}

// A recorder that is never granted.
class RefusingIn final : public LiveIn {
 public:
  bool start(int, QString& why) override {
    why = QStringLiteral("refused");
    return false;
  }
  void stop() override {}
};

TEST(RecordLiveMic, NoMicrophoneAndAFailedStartThrowTheirKinds) {
  RecordLiveMic none(nullptr);
  int chunks = 0;
  QObject::connect(&none, &LiveMic::chunk, [&](const QByteArray&) { ++chunks; });
  bool missing = false;
  [](RecordLiveMic& m, bool& out) -> QCoro::Task<> {
    try {
      co_await m.start(24000);
    } catch (const MicMissing&) {
      out = true;
    }
  }(none, missing);
  EXPECT_TRUE(missing);
  EXPECT_EQ(chunks, 0);

  RecordLiveMic refusing(std::make_unique<RefusingIn>());
  bool threw = false;
  [](RecordLiveMic& m, bool& out) -> QCoro::Task<> {
    try {
      co_await m.start(24000);
    } catch (const std::runtime_error&) {
      out = true;
    }
  }(refusing, threw);
  EXPECT_TRUE(threw);
}

TEST(IoLiveVideoSource, StartsFailWithTheirTextsAndADisposedSourceKeepsIt) {
  IoLiveVideoSource v;
  int changes = 0;
  QObject::connect(&v, &LiveVideoSource::changed, [&] { ++changes; });
  platform::quietly([](IoLiveVideoSource& s) -> QCoro::Task<> { co_await s.startCamera(); }(v));
  EXPECT_EQ(v.error(), QStringLiteral("Камера не поддерживается на этом устройстве"));
  platform::quietly(v.dispose());
  platform::quietly([](IoLiveVideoSource& s) -> QCoro::Task<> { co_await s.startScreen(); }(v));
  EXPECT_EQ(v.error(), QStringLiteral("Камера не поддерживается на этом устройстве"));
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace talk
