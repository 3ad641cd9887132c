#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "fake_media.h"
#include "media/media_composer.h"
#include "media_studio/media_sheet.h"
#include "media_studio/song_editor.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/kit_label.h"
#include "state/sending_face.h"
#include "ui/kit/field.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::FakeMedia;
using vtest::runTask;

std::string u(const QString& s) { return s.toStdString(); }

struct WordsCase {
  const char* name;
  QString reply, words;
};

std::vector<WordsCase> wordsCases() {
  const QString verse = QStringLiteral("[Куплет]\nПо лужам бегут огни");
  const QString long160 = QString(160, u'x');
  return {
      {"opener, blank line, verses", QStringLiteral("Вот текст песни:\n\nПо лужам бегут огни\nИ город поёт"),
       QStringLiteral("По лужам бегут огни\nИ город поёт")},
      {"opener in capitals", QStringLiteral("  \n КОНЕЧНО! Держите\n \t\n\n  Куплет"), QStringLiteral("Куплет")},
      {"english opener", QStringLiteral("Here are the lyrics\n\nLa la"), QStringLiteral("La la")},
      {"opener is a prefix", QStringLiteral("Вотще\n\nстроки"), QStringLiteral("строки")},
      {"bracket right after", QStringLiteral("Sure, here you go:\n  ") + verse, QStringLiteral("[Куплет]\nПо лужам бегут огни")},
      {"verse right after stays", QStringLiteral("Отлично, слова:\nПо лужам\n\nИ город"),
       QStringLiteral("Отлично, слова:\nПо лужам\n\nИ город")},
      {"preamble of 160", QStringLiteral("Вот") + long160 + QStringLiteral("\n\nстроки"), QStringLiteral("строки")},
      {"preamble of 161 stays", QStringLiteral("Вот") + long160 + QStringLiteral("y\n\nстроки"),
       QStringLiteral("Вот") + long160 + QStringLiteral("y\n\nстроки")},
      {"opener not at the start", QStringLiteral("Песня. Вот она:\n\nстроки"), QStringLiteral("Песня. Вот она:\n\nстроки")},
      {"fence between verses",
       QStringLiteral("Куплет один\n```velmora-media\n{\"job\": \"j1\"}\n```\nКуплет два"),
       QStringLiteral("Куплет один\n\nКуплет два")},
      {"open fence at the end", QStringLiteral("Куплет\n```velmora-chart\n{\"a\": 1}\nещё"), QStringLiteral("Куплет")},
      {"other fences stay", QStringLiteral("```js\nx\n```\n```velmora-\nq\n```"),
       QStringLiteral("```js\nx\n```\n```velmora-\nq\n```")},
      {"fence before the opener", QStringLiteral("```velmora-a```Вот:\n\nстроки"), QStringLiteral("строки")},
      {"trailing blanks go", QStringLiteral("раз  \t\nдва\u00a0\n\n"), QStringLiteral("раз\nдва")},
      {"carriage returns stay inside", QStringLiteral("Вот:\r\n\r\nраз\r\nдва"), QStringLiteral("Вот:\n\nраз\nдва")},
      {"emoji count twice", QStringLiteral("Вот") + QString::fromUtf8("😀").repeated(80) + QStringLiteral("\n\nраз"),
       QStringLiteral("раз")},
      {"emoji past 160 units", QStringLiteral("Вот") + QString::fromUtf8("😀").repeated(81) + QStringLiteral("\n\nраз"),
       QStringLiteral("Вот") + QString::fromUtf8("😀").repeated(81) + QStringLiteral("\n\nраз")},
      {"unicode spaces lead", QStringLiteral("\u3000\ufeffsure\n\u2028\n[x]"), QStringLiteral("[x]")},
      {"empty", QString(), QString()},
  };
}

TEST(SongWords, CleansRepliesIntoLyrics) {
  for (const WordsCase& c : wordsCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(u(songWords(c.reply)), u(c.words));
  }
  // Lone surrogates and a long open fence do no harm.
  EXPECT_EQ(songWords(QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")).size(), 3);
  EXPECT_EQ(songWords(QStringLiteral("раз\n```velmora-media\n") + QString(1 << 20, u'x')), QStringLiteral("раз"));
}

// Node runs the rule as ECMAScript states it: the opener's line at most 160 units long.
constexpr const char* kNodeWords = R"JS(
const {fence, preamble, texts} = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = texts.map((t) => {
  t = t.replace(new RegExp(fence, 'g'), '');
  const m = t.match(new RegExp(preamble));
  if (m) t = t.slice(m[0].length);
  return t.split('\n').map((l) => l.trimEnd()).join('\n').trim();
});
process.stdout.write(JSON.stringify(out));
)JS";

TEST(SongWordsPeer, NodeAgreesOnTheCleanedReplies) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  QString preamble = songPreamblePattern();
  ASSERT_TRUE(preamble.contains(QStringLiteral("([^\\n]*)")));
  preamble.replace(QStringLiteral("([^\\n]*)"), QStringLiteral("([^\\n]{0,160})"));
  Json texts = Json::array();
  std::vector<QString> asked;
  auto add = [&](const QString& t) {
    texts.push_back(t.toStdString());
    asked.push_back(t);
  };
  for (const WordsCase& c : wordsCases()) add(c.reply);
  for (const char* t : {"ГОТОВО\n\n[Intro]", "держи\n\t\n\t\tстрока", "Here is\n[", "sure\nno", "here  is\n\nx",
                        "Вот\n\n\n\n   ", "```velmora-x```", "```velmora-X\nq\n```", "```velmora-ab\n```\n```velmora-c"})
    add(QString::fromUtf8(t));
  const Json input{{"fence", songFencePattern().toStdString()}, {"preamble", preamble.toStdString()}, {"texts", texts}};
  QProcess proc;
  proc.start(node, {QStringLiteral("-e"), QString::fromUtf8(kNodeWords)});
  ASSERT_TRUE(proc.waitForStarted());
  proc.write(QByteArray::fromStdString(input.dump()));
  proc.closeWriteChannel();
  ASSERT_TRUE(proc.waitForFinished(120000));
  ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
  const Json got = Json::parse(proc.readAllStandardOutput().toStdString());
  ASSERT_EQ(got.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i)
    EXPECT_EQ(u(songWords(asked[i])), got[i].get<std::string>()) << u(asked[i]);
}

class SongEditorTest : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    apptest::AppStateSendingTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    media = std::make_unique<FakeMedia>(*auth, *chats);
  }
  void TearDown() override {
    delete editor;
    composer.reset();
    AppTheme::uninstall();
    apptest::AppStateSendingTest::TearDown();
    media.reset();
  }
  AppState& open(Json profile = Json::object()) {
    AppState& s = started();
    composer = std::make_shared<MediaComposer>(s.api);
    runTask(composer->refresh());
    composer->bind(QStringLiteral("new:"), QString(), Json::array(), false);
    EXPECT_TRUE(composer->pick(SendingFace(&s), composer->knownModes().at("audio.song"), QStringLiteral("new:")));
    if (!profile.empty()) composer->setValues(profile);
    editor = new SongEditor(&s, composer, [this] { ++closed; });
    editor->resize(600, 900);
    editor->show();
    uitest::settle();
    return s;
  }
  QPlainTextEdit* input(const char* name) {
    auto* field = editor->findChild<AppTextField*>(QLatin1String(name));
    return field ? qobject_cast<QPlainTextEdit*>(field->input()) : nullptr;
  }
  QString audio(const char* key) { return jsonMemberText(composer->profileOf(QStringLiteral("audio")), key); }

  std::unique_ptr<FakeMedia> media;
  std::shared_ptr<MediaComposer> composer;
  QPointer<SongEditor> editor;
  int closed = 0;
};

TEST_F(SongEditorTest, KeystrokesSaveUntilAnotherChatIsBound) {
  open({{"lyrics", "Старые слова"}, {"style", "рок"}});
  QPlainTextEdit* lyrics = input("song-lyrics");
  ASSERT_TRUE(lyrics);
  EXPECT_EQ(lyrics->toPlainText(), QStringLiteral("Старые слова"));
  lyrics->moveCursor(QTextCursor::End);
  QTest::keyClick(lyrics, Qt::Key_Space);
  QTest::keyClick(lyrics, Qt::Key_Return);
  EXPECT_EQ(audio("lyrics"), QStringLiteral("Старые слова \n"));  // as typed, not trimmed
  // Pasting past the limit keeps the first 6000.
  lyrics->setPlainText(QString(7000, u'а'));
  EXPECT_EQ(audio("lyrics").size(), SongEditor::kMaxLyrics);
  EXPECT_EQ(lyrics->toPlainText().size(), SongEditor::kMaxLyrics);
  input("song-style")->setPlainText(QString(2500, u'б'));
  EXPECT_EQ(audio("style").size(), SongEditor::kMaxStyle);
  // Another chat bound: nothing is written and the buttons do nothing.
  composer->bind(QStringLiteral("c2"), QString(), Json::array(), false);
  lyrics->setPlainText(QStringLiteral("чужое"));
  editor->toRender();
  editor->stayWithWords();
  EXPECT_EQ(closed, 0);
  composer->bind(QStringLiteral("new:"), QString(), Json::array(), false);
  EXPECT_EQ(audio("lyrics").size(), SongEditor::kMaxLyrics);
}

TEST_F(SongEditorTest, StageButtonsNeedWordsForTheMusicModel) {
  AppState& s = open();
  editor->toRender();
  EXPECT_EQ(s.notice, QStringLiteral("Сначала добавьте слова"));
  EXPECT_EQ(closed, 0);
  EXPECT_NE(audio("stage"), QStringLiteral("render"));
  input("song-lyrics")->setPlainText(QStringLiteral("  \n "));
  editor->toRender();
  EXPECT_EQ(closed, 0);
  editor->stayWithWords();
  EXPECT_EQ(audio("stage"), QStringLiteral("lyrics"));
  EXPECT_EQ(closed, 1);
  input("song-lyrics")->setPlainText(QStringLiteral("Припев"));
  auto* go = editor->findChild<QWidget*>(QStringLiteral("song-to-render"));
  QTest::mouseClick(go, Qt::LeftButton, {}, go->rect().center());
  EXPECT_EQ(audio("stage"), QStringLiteral("render"));
  EXPECT_EQ(closed, 2);
  EXPECT_FALSE(composer->songWriting());
}

TEST_F(SongEditorTest, PresetsFillOnlyAnEmptyStyle) {
  open();
  auto chip = [&](const char* v) { return editor->findChild<MediaChoiceChip*>(QStringLiteral("song-preset-") + v); };
  EXPECT_EQ(chip("auto"), nullptr);  // no empty row
  ASSERT_TRUE(chip("jazz"));
  QTest::mouseClick(chip("jazz"), Qt::LeftButton, {}, chip("jazz")->rect().center());
  uitest::settle();
  EXPECT_EQ(composer->stylePreset(), QStringLiteral("jazz"));
  EXPECT_EQ(audio("style"), QStringLiteral("Джаз"));
  EXPECT_TRUE(chip("jazz")->isSelected());
  editor->tapPreset(QStringLiteral("rock"));
  EXPECT_EQ(audio("style"), QStringLiteral("Джаз"));  // the text stays
  // The preset already set goes; an empty field still gets its label.
  input("song-style")->setPlainText(QString());
  editor->tapPreset(QStringLiteral("rock"));
  EXPECT_EQ(composer->stylePreset(), QString());
  EXPECT_EQ(audio("style"), QStringLiteral("Рок"));
  editor->tapPreset(QStringLiteral("no-such-preset"));  // unknown ids write no label
  EXPECT_EQ(audio("style"), QStringLiteral("Рок"));
}

TEST_F(SongEditorTest, TheLastTextReplyBecomesTheLyrics) {
  AppState& s = open({{"lyrics", "прежние"}});
  const std::string words6000(6000, 'w');
  s.messages = Json::array(
      {{{"role", "assistant"}, {"text", "Вот слова:\n\nСтарый ответ"}},
       {{"role", "user"}, {"text", "напиши песню"}},
       {{"role", "assistant"}, {"text", "Держи!\n\n" + words6000}},
       {{"role", "assistant"}, {"provider", "media"}, {"text", "обложка"}},
       {{"role", "assistant"}, {"text", "Готово\n```velmora-media\n{\"job\": \"j\"}\n```"}},
       "not a message"});
  editor->takeLastReply();
  EXPECT_EQ(audio("lyrics").size(), 6000);
  EXPECT_EQ(input("song-lyrics")->toPlainText().size(), 6000);
  // One unit more is refused and changes nothing; so is a 1 MB reply.
  for (const std::string& text : {"Держи!\n\n" + words6000 + "w", std::string(1 << 20, 'z')}) {
    s.messages[2]["text"] = text;
    input("song-lyrics")->setPlainText(QStringLiteral("мои"));
    editor->takeLastReply();
    EXPECT_EQ(audio("lyrics"), QStringLiteral("мои"));
    EXPECT_EQ(s.notice, QStringLiteral("Ответ длиннее 6000 знаков: вставьте нужный фрагмент"));
  }
  // Nothing suitable, or a reply with no words left: no change, and the notice says so.
  for (const Json& messages : {Json::array({{{"role", "assistant"}, {"provider", "media"}, {"text", "x"}}}),
                               Json::array({{{"role", "assistant"}, {"text", "```velmora-media\n{}\n```"}}}),
                               Json::array()}) {
    s.notice.clear();
    s.messages = messages;
    editor->takeLastReply();
    EXPECT_EQ(audio("lyrics"), QStringLiteral("мои"));
    EXPECT_EQ(s.notice, QStringLiteral("В чате пока нет текстового ответа со словами")) << messages.dump();
    auto* note = editor->findChild<KitLabel*>(QStringLiteral("song-take-note"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisibleTo(editor.data()) && note->text() == s.notice) << "said in the sheet too";
  }
}

}  // namespace
