#include "voice/speech_text.h"
#include "voice/sounding.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "core/json.h"
#include "run_task.h"

namespace {

using voice::plainSpeech;
using voice::SpeechSplitter;
using vtest::runTask;

std::string u(const QString& s) { return s.toStdString(); }

TEST(PlainSpeech, CleansMarkdownForReadingAloud) {
  struct Case {
    QString in, out;
  } cases[] = {
      {"Смотри ![кот на окне](a.png) и [ссылку](https://x.ru/a).", "Смотри кот на окне и ссылку."},
      {"Код `ls -la` здесь", "Код ls -la здесь"},
      {"до\n```py\nprint(1)\n```\nпосле", "до после"},
      {"открыт ```js\nx()", "открыт"},
      {"| a | b |\n|---|---|\n| 1 | 2 |\nhttps://x.ru/page 😀🚀", ""},
      {"1) первый\n> цитата\n---\n * * *\n- пункт\n## Заголовок", "первый цитата пункт Заголовок"},
      {"**жирный** и *курсив* и _тоже_ и ~~зачёркнуто~~", "жирный и курсив и тоже и зачёркнуто"},
      {"snake_case_name и 2*3*4", "snakecasename и 234"},
      {"<b>тег</b> стрелка → и ⌚ часы ❤️", "тег стрелка и часы"},
      {"a\u00a0\u3000 b\n\n c ", "a b c"},
  };
  for (const Case& c : cases) EXPECT_EQ(plainSpeech(c.in), c.out) << u(c.in);
}

// Node runs the pipeline as written in ECMA-262 over the same texts.
const char* kNodeSpeech = R"JS(
const emoji = /[\u{1F000}-\u{1FAFF}\u{2190}-\u{21FF}\u{2300}-\u{23FF}\u{2600}-\u{27BF}\u{2B00}-\u{2BFF}\u{FE0F}\u{200D}\u{20E3}]/gu;
function plain(t) {
  t = t.replace(/```[\s\S]*?(```|$)/g, ' ').replace(/<[^>\n]{1,200}>/g, ' ')
       .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1').replace(/\[([^\]]+)\]\([^)]*\)/g, '$1')
       .replace(/https?:\/\/\S+/g, ' ').replace(/`([^`]*)`/g, '$1');
  const kept = [];
  for (const line of t.split('\n')) {
    const tr = line.trim();
    if (tr.startsWith('|') || /^[-:| ]{3,}$/.test(tr) || /^([-*_]\s*){3,}$/.test(tr)) continue;
    kept.push(line.replace(/^\s*#{1,6}\s+/, '').replace(/^\s*>+\s?/, '').replace(/^\s*[-*+•]\s+/, '')
                  .replace(/^\s*\d+[.)]\s+/, ''));
  }
  t = kept.join('\n').replace(/(\*\*|__)(.+?)\1/g, '$2')
      .replace(/(?<![\w*])([*_])([^*_\n]+?)\1(?![\w*])/g, '$2').replace(/~~(.+?)~~/g, '$1');
  return t.replace(emoji, '').replace(/[*_#`~]+/g, '').replace(/\s+/g, ' ').trim();
}
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const text = a => String.fromCharCode(...a);
const units = s => Array.from({length: s.length}, (_, i) => s.charCodeAt(i));
process.stdout.write(JSON.stringify(cases.map(c => units(plain(text(c))))));
)JS";

TEST(PlainSpeechPeer, NodeAgrees) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const QString texts[] = {
      "**a** __b__ ~~c~~ **d\ne** ***f*** ~~~~ ****",
      "x*y* *z*w _a_b_ (*c*) **_d_**",
      "`x` ``y`` a\u2028b\u2029c\rd",
      "  ### h\n\u2028# h2\n   > q\n>\nnext\n    > deep\n#нет",
      "| a |\n |---|\n:-: | x\n- - -\n___\n* *",
      "12. n\n3)m\n4.x\n• dot\n+ plus\n-nospace",
      "![](x)[a](b) [](c) [t](u\nv) <a\nb> <" + QString(201, 'x') + ">",
      "http://a.b/c\u00a0d https://e\u2003f ftp://g",
      "😀\u200d👍\ufe0f 1\u20e3 ⬛ ☀ \u2190\u21ff\u2300 ok",
      "```a``` b ```c\n``` d ``` e",
      "\uFEFF\u3000 word\u00A0 \u180E word ",
      "_под_черк_ __a__b **c**d",
  };
  Json cases = Json::array();
  for (const QString& t : texts) {
    Json codes = Json::array();
    for (QChar c : t) codes.push_back(int(c.unicode()));
    cases.push_back(codes);
  }
  QProcess proc;
  proc.start(node, {QStringLiteral("-e"), QString::fromUtf8(kNodeSpeech)});
  ASSERT_TRUE(proc.waitForStarted());
  proc.write(QByteArray::fromStdString(cases.dump()));
  proc.closeWriteChannel();
  ASSERT_TRUE(proc.waitForFinished(120000));
  ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
  const Json got = Json::parse(proc.readAllStandardOutput().toStdString());
  ASSERT_EQ(got.size(), std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    QString want;
    for (const Json& c : got[i]) want.append(QChar(char16_t(c.get<int>())));
    EXPECT_EQ(plainSpeech(texts[i]), want) << u(texts[i]);
  }
}

QStringList feed(SpeechSplitter& s, const QString& text, int step) {
  QStringList out;
  for (qsizetype i = 0; i < text.size(); i += step) out << s.add(text.mid(i, step));
  return out;
}

TEST(SpeechSplitter, ShortSentencesWaitInTheCarry) {
  SpeechSplitter s;
  EXPECT_TRUE(s.add("Привет. Как дела?").isEmpty());
  EXPECT_EQ(s.flush(), QStringList{"Привет. Как дела?"});
  SpeechSplitter t;
  EXPECT_EQ(t.add("Это первое предложение. Да. Второе тоже длинное! "),
            (QStringList{"Это первое предложение.", "Да. Второе тоже длинное!"}));
  EXPECT_EQ(t.add("Ок"), QStringList{});
  EXPECT_EQ(t.flush(), QStringList{"Ок"});  // a carry left at the end goes out whatever its length
}

TEST(SpeechSplitter, LongRunsAreCutAtCommasThenSpaces) {
  const QString words = QString("слово ").repeated(80);  // no sentence end
  SpeechSplitter s;
  QStringList pieces = feed(s, words, 7);
  pieces << s.flush();
  ASSERT_GE(pieces.size(), 2);
  EXPECT_LE(pieces.front().size(), 301);
  EXPECT_EQ(pieces.join(' ').split(' ', Qt::SkipEmptyParts).size(), 80);
  const QString commas = QString(100, 'a') + ", " + QString(250, 'b');
  SpeechSplitter c;
  EXPECT_EQ(c.add(commas), QStringList{QString(100, 'a') + ','});
  // A comma below 12 is no cut; without spaces the cut is forced at 301.
  SpeechSplitter f;
  EXPECT_EQ(f.add("ab, " + QString(400, 'x')), QStringList{"ab, " + QString(297, 'x')});
}

TEST(SpeechSplitter, ASentenceInOneAddStaysWhole) {
  const QString sentence = QString("длинно ").repeated(60) + "конец. ";
  SpeechSplitter whole;
  EXPECT_EQ(whole.add(sentence).size(), 1);
  SpeechSplitter pieces;
  EXPECT_GE(feed(pieces, sentence, 5).size(), 2);
}

TEST(SpeechSplitter, CodeIsHeldBackAndNeverSpoken) {
  SpeechSplitter s;
  EXPECT_EQ(s.add("Смотрите пример ниже. ```py\nprint('a. b. c. ')"), QStringList{"Смотрите пример ниже."});
  EXPECT_EQ(s.add(" x. y. "), QStringList{});
  EXPECT_EQ(s.add("\n```\nА теперь итог работы. "), QStringList{"А теперь итог работы."});
  SpeechSplitter open;
  EXPECT_EQ(open.add("До кода всё ясно, ```sh\nrm -rf /. "), QStringList{});
  EXPECT_EQ(open.flush(), QStringList{"До кода всё ясно,"});
  SpeechSplitter nothing;
  nothing.add("| a | b |\n|---|---|\nhttps://x.ru 😀\n");
  EXPECT_TRUE(nothing.flush().isEmpty());
}

// ---- Speech player --------------------------------------------------------------------------

struct ClipPlayer : voice::Players {
  static inline std::vector<ClipPlayer*> made;
  QString path;
  bool disposed = false;
  ClipPlayer() { made.push_back(this); }
  QCoro::Task<> play(QString p) override {
    path = p;
    co_return;
  }
  QCoro::Task<> pause() override { co_return; }
  QCoro::Task<> resume() override { co_return; }
  QCoro::Task<> seek(std::chrono::milliseconds) override { co_return; }
  QCoro::Task<> rate(double) override { co_return; }
  void dispose() override { disposed = true; }
};

class Speech : public ::testing::Test {
 protected:
  void SetUp() override {
    ClipPlayer::made.clear();
  }
  static std::unique_ptr<voice::Players> clip() { return std::make_unique<ClipPlayer>(); }
};

TEST_F(Speech, ASecondPlayEndsTheFirstAndDeletesItsFolder) {
  voice::SpeechPlayer player(&clip);
  auto first = player.play("RIFFxxxx");
  ASSERT_EQ(ClipPlayer::made.size(), 1u);
  const QString firstPath = ClipPlayer::made[0]->path;
  EXPECT_EQ(QFileInfo(firstPath).fileName(), "voice.wav");
  EXPECT_TRUE(QFileInfo(firstPath).dir().dirName().startsWith("kavri-talk-"));
  auto second = player.play("RIF");
  runTask(std::move(first));
  EXPECT_FALSE(QFileInfo::exists(firstPath));
  ASSERT_EQ(ClipPlayer::made.size(), 2u);
  EXPECT_EQ(QFileInfo(ClipPlayer::made[1]->path).fileName(), "voice.mp3");
  ClipPlayer::made[1]->onDone();
  runTask(std::move(second));
  const QString secondFolder = QFileInfo(ClipPlayer::made[1]->path).absolutePath();
  runTask(player.stop());
  EXPECT_FALSE(QFileInfo::exists(secondFolder));
  runTask(player.stop());  // nothing playing: harmless
}

TEST_F(Speech, TheClipPlayingIsWhatSounds) {
  EXPECT_FALSE(voice::sounding());
  auto player = std::make_unique<voice::SpeechPlayer>(&clip);
  auto playing = player->play("RIFFxxxx");
  ASSERT_EQ(ClipPlayer::made.size(), 1u);
  const auto s = voice::sounding();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->path, ClipPlayer::made[0]->path);
  EXPECT_EQ(s->rate, 1);
  ClipPlayer::made[0]->onDone();
  runTask(std::move(playing));
  EXPECT_FALSE(voice::sounding()) << "ended";
  auto again = player->play("RIFFyyyy");
  EXPECT_TRUE(voice::sounding());
  runTask(player->stop());
  EXPECT_FALSE(voice::sounding()) << "stopped";
  runTask(std::move(again));
  auto third = player->play("RIFFzzzz");
  EXPECT_TRUE(voice::sounding());
  player.reset();
  EXPECT_FALSE(voice::sounding()) << "gone with its player";
  runTask(std::move(third));
}

}  // namespace
