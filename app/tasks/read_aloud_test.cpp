#include "tasks/read_aloud.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QImage>
#include <QPainter>

#include "api/api_error.h"
#include "api/api_test_fixture.h"
#include "fake_rich.h"
#include "fake_tts.h"
#include "platform/async.h"
#include "run_task.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"
#include "voice/voice_test_players.h"

namespace {

using tasks::ReadAloud;
using tasks::readAloud;
using vtest::runTask;
using vtest::spinUntil;

QString q(const char* s) { return QString::fromUtf8(s); }

QByteArray wav(int samples = 80) {
  QByteArray out("RIFF");
  auto put32 = [&out](quint32 v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
  };
  auto put16 = [&out](quint16 v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
  };
  put32(36 + samples * 2);
  out.append("WAVEfmt ");
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  put32(16000);
  put16(2);
  put16(16);
  out.append("data");
  put32(samples * 2);
  out.append(QByteArray(samples * 2, '\0'));
  return out;
}

TEST(SpeakableText, CodeTablesAndBlocks) {
  const QString places = [] {
    QString items;
    for (int i = 1; i <= 40; ++i) items += QStringLiteral("%1{\"name\":\" М%2 \"}").arg(i > 1 ? "," : "").arg(i);
    return QStringLiteral("```velmora-places\n{\"title\":\"Где поесть\",\"places\":[%1]}\n```").arg(items);
  }();
  QStringList names;
  for (int i = 1; i <= 30; ++i) names << QStringLiteral("М%1").arg(i);
  struct Case {
    QString text, spoken;
  } cases[] = {
      {"```python\nprint(1)\n```", ""},
      {"До\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nПосле", "До\n\nПосле"},
      {"Раз\n-----\n***\nДва", "Раз\n***\nДва"},
      {"Вопрос:\n```velmora-choice\n{\"question\":\"Куда едем\",\"questions\":[\"Когда?\",{\"text\":\"С кем\"},"
       "{\"question\":5,\"text\":\"пропуск\"}]}\n```\nКонец",
       "Вопрос:\n\nКуда едем. Когда? С кем.\n\nКонец"},
      {"Начало\n```velmora-ui\n{\"fields\":[]}\n```\nконец", "Начало\n\nконец"},
      {"Текст\n~~~ js\nunclosed to the end", "Текст"},
      {"Текст\n```velmora-choice\nне json\n```", "Текст"},
      {places, QStringLiteral("Где поесть. ") + names.join(QStringLiteral(", ")) + u'.'},
      {"  **Жирный** и [ссылка](https://x)  ", "**Жирный** и [ссылка](https://x)"},
  };
  for (const Case& c : cases) EXPECT_EQ(tasks::speakableText(c.text), c.spoken) << c.text.toStdString();
}

TEST(SpeechChunks, SentencesCutsAndMerges) {
  QString commas(1000, u'ж');
  commas[150] = u',';
  commas[450] = u',';
  QStringList chunks = tasks::speechChunks(commas);
  ASSERT_EQ(chunks.size(), 2);
  EXPECT_EQ(chunks[0].size(), 451);
  EXPECT_TRUE(chunks[0].endsWith(u','));

  QString early(700, u'ж');
  early[100] = u' ';
  chunks = tasks::speechChunks(early);
  ASSERT_EQ(chunks.size(), 2);
  EXPECT_EQ(chunks[0].size(), 600);

  const QString s250 = QString(249, u'а') + u'.';
  chunks = tasks::speechChunks(s250 + u' ' + s250 + QStringLiteral("\n") + s250);
  ASSERT_EQ(chunks.size(), 2);
  EXPECT_EQ(chunks[0].size(), 501);
  EXPECT_EQ(chunks[1].size(), 250);

  EXPECT_EQ(tasks::speechChunks(q("Первое。Второе！ Третье? Четвёртое")), QStringList{q("Первое。 Второе！ Третье? Четвёртое")});
  EXPECT_TRUE(tasks::speechChunks(q("  \n \n")).isEmpty());

  // Ten thousand fences between words: bounded chunks, nothing of the code.
  QString fences;
  for (int i = 0; i < 10000; ++i) fences += QStringLiteral("слово %1.\n```\ncode\n```\n").arg(i);
  chunks = tasks::speechChunks(tasks::speakableText(fences));
  ASSERT_FALSE(chunks.isEmpty());
  for (const QString& c : chunks) {
    EXPECT_LE(c.size(), 600);
    EXPECT_FALSE(c.contains(QLatin1String("code")));
  }
}

TEST(SpeechChunks, RatesAndAudioChecks) {
  EXPECT_EQ(tasks::rateText(1.0), q("1×"));
  EXPECT_EQ(tasks::rateText(1.25), q("1,25×"));
  EXPECT_EQ(tasks::rateText(1.5), q("1,5×"));
  EXPECT_EQ(tasks::rateText(2.0), q("2×"));

  EXPECT_NO_THROW(tasks::checkSpeechAudio(wav()));
  EXPECT_NO_THROW(tasks::checkSpeechAudio(QByteArray("ID3\x04rest")));
  const QByteArray bad[] = {QByteArray(), QByteArray(9 << 20, 'a'), QByteArray("<html><body>502</body></html>"),
                            wav().left(60), QByteArray("RIFF")};
  for (const QByteArray& b : bad) EXPECT_THROW(tasks::checkSpeechAudio(b), std::exception) << b.left(20).toStdString();
}

// ---- The controller ---------------------------------------------------------------------------

class ReadAloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r().stop(true);
    while (r().rate() != 1.0) runTask(r().nextRate());
    if (r().maleVoice()) r().flipVoice();
    r().makeAudio = [this]() -> std::unique_ptr<voice::Players> {
      auto p = std::make_unique<voice::FakePlayer>(&log);
      player = p.get();
      return p;
    };
    r().synthesise = [this](QString text, QString voice) -> QCoro::Task<QByteArray> {
      asked.emplace_back(text, voice);
      const int n = int(asked.size());
      if (gate && gateAt == n) co_await gate->wait();
      if (failStatus && failAt == n) throw ApiError(failStatus, q("failed"));
      co_return QByteArray(answer);  // a copy: the member stays
    };
    env.threadId = q("c1");
    env.say = [this](const QString& text, bool bad) { said.emplace_back(text, bad); };
  }
  void TearDown() override {
    r().stop(true);
    r().synthesise = nullptr;
    r().makeAudio = &voice::systemAudio;
  }
  static ReadAloud& r() { return readAloud(); }
  // Sentences of 400 characters: one chunk each.
  static QString chunksText(int n) {
    QStringList s;
    for (int i = 0; i < n; ++i) s << QString(399, QChar(u'а' + i)) + u'.';
    return s.join(u' ');
  }
  void finishChunk() {
    ASSERT_TRUE(player && r().hasPlayer());
    const int at = r().index();
    player->onDone();
    ASSERT_TRUE(spinUntil([&] { return r().index() != at || !r().key(); }));
  }

  std::vector<QString> log;
  voice::FakePlayer* player = nullptr;
  std::vector<std::pair<QString, QString>> asked;
  std::vector<std::pair<QString, bool>> said;
  QByteArray answer = wav();
  std::shared_ptr<platform::Latch> gate;
  int gateAt = 0, failStatus = 0, failAt = 0;
  feed::RichBlockContext env;
};

TEST_F(ReadAloudTest, ChunksPlayInTurnWithTheNextOneFetchedAhead) {
  runTask(r().start(env, q("t1"), chunksText(3)));
  EXPECT_TRUE(r().isOn(q("t1")));
  EXPECT_TRUE(r().playing());
  EXPECT_EQ(r().chunks().size(), 3);
  EXPECT_EQ(asked.size(), 2u);  // chunk 1 is on its way while 0 plays
  EXPECT_EQ(asked[0].second, q("auto"));
  EXPECT_EQ(log, std::vector<QString>{q("play p0.wav")});
  const QString first = r().audioFolder();
  EXPECT_TRUE(QFileInfo::exists(first));

  finishChunk();
  EXPECT_EQ(r().index(), 1);
  EXPECT_FALSE(QFileInfo::exists(first));  // the previous chunk's folder went with its player
  EXPECT_EQ(asked.size(), 3u);
  finishChunk();
  const QString last = r().audioFolder();
  finishChunk();
  EXPECT_FALSE(r().key());
  EXPECT_FALSE(QFileInfo::exists(last));
  EXPECT_EQ(asked.size(), 3u);  // each chunk once
  EXPECT_EQ(log.back(), q("dispose"));

  answer = QByteArray("ID3 mp3 bytes");
  runTask(r().start(env, q("t2"), q("Коротко.")));
  EXPECT_EQ(log.back(), q("play p0.mp3"));
  runTask(r().start(env, q("t3"), q("```\nтолько код\n```")));
  EXPECT_EQ(said.back(), std::make_pair(q("Нечего читать вслух"), false));
  EXPECT_TRUE(r().isOn(q("t2")));
}

TEST_F(ReadAloudTest, VoiceSwitchRefetchesLaterChunksAndRatesCycle) {
  runTask(r().start(env, q("t1"), chunksText(6)));
  finishChunk();
  finishChunk();  // chunk 3 plays, 4 fetched with the old voice
  ASSERT_EQ(r().index(), 2);
  EXPECT_EQ(r().fetched(), (std::vector<int>{0, 1, 2, 3}));
  r().flipVoice();
  EXPECT_EQ(r().fetched(), (std::vector<int>{0, 1, 2}));
  finishChunk();
  EXPECT_EQ(asked.back().first.front(), QChar(u'а' + 4));  // 4 again, then 5 ahead
  EXPECT_EQ(asked[asked.size() - 2].first.front(), QChar(u'а' + 3));
  EXPECT_EQ(asked[asked.size() - 2].second, q("m"));
  EXPECT_EQ(asked[3].second, q("auto"));

  std::vector<QString> rates;
  for (int i = 0; i < 4; ++i) {
    runTask(r().nextRate());
    rates.push_back(tasks::rateText(r().rate()));
  }
  EXPECT_EQ(rates, (std::vector<QString>{q("1,25×"), q("1,5×"), q("2×"), q("1×")}));
  EXPECT_EQ(log.back(), q("rate 1"));
  runTask(r().nextRate());
  finishChunk();  // the next chunk starts at the chosen rate
  EXPECT_EQ(log.back(), q("rate 1.25"));
}

TEST_F(ReadAloudTest, FailuresSayWhyAndStop) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {{429, "Слишком часто — подождите"}, {503, "Озвучка сейчас недоступна"}, {500, "Не удалось озвучить"}};
  for (const Case& c : cases) {
    asked.clear();
    failStatus = c.status;
    failAt = 2;  // the prefetched chunk fails when its turn comes
    runTask(r().start(env, q("t1"), chunksText(3)));
    EXPECT_TRUE(said.empty());
    finishChunk();
    EXPECT_EQ(said.back(), std::make_pair(q(c.text), true));
    EXPECT_FALSE(r().key());
    said.clear();
  }
  failStatus = 0;

  // A failure of a reading already stopped is silent.
  asked.clear();
  gate = std::make_shared<platform::Latch>();
  gateAt = 1;
  failStatus = 429;
  failAt = 1;
  auto starting = r().start(env, q("t1"), chunksText(2));
  r().stop();
  gate->set();
  runTask(std::move(starting));
  EXPECT_TRUE(said.empty());
}

// With nowhere to play, the reading says so at once and asks for no speech.
TEST_F(ReadAloudTest, NoSoundOutputIsSaidBeforeAnySpeechIsAsked) {
  r().makeAudio = [this]() -> std::unique_ptr<voice::Players> {
    auto p = std::make_unique<voice::FakePlayer>(&log);
    p->output = false;
    return p;
  };
  runTask(r().start(env, q("t1"), q("Текст.")));
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(), std::make_pair(q("Нет звука: звуковой сервер не найден"), true));
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(r().key());
}

TEST_F(ReadAloudTest, BadAudioLeavesNoFolderBehind) {
  // A temporary folder of this test's own: other tests read aloud at the same time.
  QTemporaryDir own;
  ASSERT_TRUE(own.isValid());
  const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
  const QByteArray tmp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(own.path()));
  const auto restore = qScopeGuard([&] {
    if (hadTmp)
      qputenv("TMPDIR", tmp);
    else
      qunsetenv("TMPDIR");
  });
  ASSERT_EQ(QDir::tempPath(), QDir(own.path()).canonicalPath());
  for (const QByteArray& bytes : {QByteArray(), QByteArray(9 << 20, 'x'), QByteArray("<!doctype html><p>ok</p>"),
                                  wav(4000).left(3000)}) {
    answer = bytes;
    runTask(r().start(env, q("t1"), q("Текст.")));
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), std::make_pair(q("Не удалось озвучить"), true));
    EXPECT_FALSE(r().key());
  }
  EXPECT_EQ(QDir(own.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(ReadAloudTest, ToolBarAndOtherChats) {
  rich::ReplyInfo info;
  info.turnKey = q("t1");
  info.text = q("Ответ.");
  info.env = env;
  info.idle = false;
  EXPECT_FALSE(tasks::readAloudToolFor(nullptr, info));
  info.idle = true;
  auto tool = tasks::readAloudToolFor(nullptr, info);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->label, q("Прочитать вслух"));
  tool->action();
  ASSERT_TRUE(r().isOn(q("t1")));
  info.idle = false;
  tool = tasks::readAloudToolFor(nullptr, info);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->icon, q("square"));

  auto bar = tasks::readAloudBar(q("t1"));
  auto other = tasks::readAloudBar(q("t2"));
  EXPECT_GT(bar->size(600).height(), 40);
  EXPECT_EQ(other->size(600).height(), 0);
  QStringList keys;
  const QSizeF s = bar->size(600);
  for (qreal x = 1; x < s.width(); x += 4)
    if (auto hit = bar->hitTest({x, s.height() / 2}); hit && !hit->key.isEmpty() && !keys.contains(hit->key))
      keys << hit->key;
  EXPECT_EQ(keys, QStringList({q("read-aloud-toggle"), q("read-aloud-rate"), q("read-aloud-voice"), q("read-aloud-close")}));
  {
    QImage img(QSize(640, int(s.height()) + 20), QImage::Format_ARGB32);
    img.fill(AppTokens::of(nullptr).bg);
    QPainter p(&img);
    feed::PaintEnv penv;
    penv.tokens = &AppTokens::of(nullptr);
    bar->paint(p, QPointF(10, 10), penv);
    p.end();
    QDir().mkpath(uitest::artifactDir());
    img.save(uitest::artifactDir() + QStringLiteral("/tasks_read_aloud_bar.png"));
  }

  // Another chat's replies shown: the reading stops after the build.
  info.env.threadId = q("c2");
  tasks::readAloudToolFor(nullptr, info);
  EXPECT_TRUE(r().key());
  ASSERT_TRUE(spinUntil([] { return !readAloud().key(); }));
  EXPECT_EQ(bar->size(600).height(), 0);
}

// ---- Against the local server ------------------------------------------------------------------

class ReadAloudWire : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    rich = std::make_unique<vtest::FakeRich>(*auth);
    readAloud().makeAudio = [this] { return std::make_unique<voice::FakePlayer>(&log); };
    readAloud().stop(true);
  }
  void TearDown() override {
    readAloud().stop(true);
    readAloud().makeAudio = &voice::systemAudio;
    rich->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  std::shared_ptr<Api> shared;
  std::unique_ptr<vtest::FakeRich> rich;
  std::vector<QString> log;
};

TEST_F(ReadAloudWire, TheServerSpeaksAndItsRefusalsAreSaid) {
  feed::RichBlockContext env;
  env.api = shared;
  env.threadId = QStringLiteral("c1");
  std::vector<QString> said;
  env.say = [&said](const QString& text, bool) { said.push_back(text); };
  runTask(readAloud().start(env, QStringLiteral("t1"), QStringLiteral("Привет.")));
  EXPECT_TRUE(readAloud().playing());
  EXPECT_EQ(log, std::vector<QString>{QStringLiteral("play p0.wav")});
  const auto body = Json::parse(server.requests().back().body);
  EXPECT_EQ(body["voice"], "auto");
  EXPECT_EQ(body["speed"], 1.0);
  readAloud().stop();

  rich->failRoute(vtest::FakeRich::kSpeech, 429, "too_many", 1);
  runTask(readAloud().start(env, QStringLiteral("t2"), QStringLiteral("Ещё раз.")));
  EXPECT_EQ(said, std::vector<QString>{QString::fromUtf8("Слишком часто — подождите")});
  EXPECT_FALSE(readAloud().key());
}

}  // namespace

namespace {

// The local server's speech is espeak-ng's: real WAV bytes that play.
TEST_F(ReadAloudWire, EspeakSpeechPlaysChunkByChunk) {
  if (!vtest::espeakWav("проба", "auto")) GTEST_SKIP() << "espeak-ng is not installed";
  vtest::fakeSpeechMaker() = [](const std::string& text, const std::string& voice) { return vtest::espeakWav(text, voice); };
  feed::RichBlockContext env;
  env.api = shared;
  env.threadId = QStringLiteral("c1");
  const QString two = QString(300, u'а') + QStringLiteral(". ") + QString(320, u'б') + u'.';
  runTask(readAloud().start(env, QStringLiteral("t1"), QStringLiteral("Первая часть текста. ") + two));
  vtest::fakeSpeechMaker() = nullptr;
  EXPECT_TRUE(readAloud().playing());
  EXPECT_EQ(readAloud().chunks().size(), 2);
  EXPECT_EQ(log, std::vector<QString>{QStringLiteral("play p0.wav")});
  EXPECT_EQ(readAloud().voiceBytes(0).left(4), QByteArray("RIFF"));
  EXPECT_NO_THROW(tasks::checkSpeechAudio(readAloud().voiceBytes(0)));
}

}  // namespace
