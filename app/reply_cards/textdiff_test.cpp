// Text revision blocks: the strict body rules and the file rule, and the
// card's modes, counts, fold, snapshot, copy and file opening.

#include "reply_cards/textdiff.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "core/wiring.h"
#include "reply/reply_registry.h"

using namespace reply_cards;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

QString body(const Json& j) { return QString::fromStdString(j.dump()); }

TEST(TextDiffBlock, StrictBodies) {
  const QString longText(12001, u'а');
  struct Case {
    Json body;
    bool valid;
  } cases[] = {
      {{{"after", "новый"}}, true},
      {{{"before", "старый"}}, true},
      {{{"before", "x"}, {"after", "x"}}, false},
      {{{"before", " \n"}, {"after", "\n\n "}}, false},
      {{{"before", longText.toStdString()}, {"after", "a"}}, false},
      {{{"before", QString(12000, u'а').toStdString()}, {"after", "a"}}, true},
      {{{"before", 5}, {"after", "a"}}, false},
      {{{"after", "a"}, {"title", std::string(201, 'x')}}, false},
      {{{"after", "a"}, {"title", 5}}, false},
      {{{"after", "a"}, {"title", nullptr}}, true},
      {{{"after", "a"}, {"note", std::string(501, 'x')}}, false},
      {{{"after", "a"}, {"file", "/work/docs/a.md"}}, true},
      {{{"after", "a"}, {"file", "https://example.ru/a.md"}}, true},
      {{{"after", "a"}, {"file", ""}}, true},
      {{{"after", "a"}, {"file", "   "}}, false},
      {{{"after", "a"}, {"file", 7}}, false},
      {Json::array(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(bool(TextDiffBlock::parse(body(c.body))), c.valid) << c.body.dump();
  EXPECT_FALSE(TextDiffBlock::parse(q("{")));
  EXPECT_FALSE(TextDiffBlock::parse(q(R"({"after": "a\ud800"})"))) << "a lone surrogate escape";
  const auto b = TextDiffBlock::parse(body({{"after", "a"}, {"title", "  Письмо  "}, {"note", " "}, {"file", ""}}));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->title, q("Письмо"));
  EXPECT_FALSE(b->note);
  EXPECT_FALSE(b->file);
}

TEST(TextDiffBlock, FileRule) {
  for (const char* ok : {"/work/docs/a.md", "/work/a", "https://example.ru", "https://a-b.example.ru:8443/x?y#z",
                         "https://x.ru/%2e%2e/a"})
    EXPECT_TRUE(textDiffFile(q(ok))) << ok;
  for (const char* bad : {"/work/", "/work//a.md", "/work/a/../b.md", "/work/./a.md", "/work/a/", "/work/a.md ",
                          "/work/a\\b.md", "/work/a\tb", "http://example.ru/a", "https://ex ample.ru", "https://пример.рф/",
                          "https://x.ru/a{b}", "https://x.ru/\u200b", "ftp://x.ru", "   "})
    EXPECT_FALSE(textDiffFile(q(bad))) << bad;
  EXPECT_FALSE(textDiffFile(QStringLiteral("https://x.ru/") + QString(600, u'a')));
}

struct Card {
  feed::RichBlockContext env;
  QStringList said, opened, files;
  std::shared_ptr<TextDiffBlockView> view;
  explicit Card(const Json& j, bool snapshot = false) {
    env.say = [this](const QString& s, bool) { said << s; };
    env.openLink = [this](const QString& l) { opened << l; };
    env.threadId = QStringLiteral("c1");
    env.snapshot = snapshot;
    auto wiring = std::make_shared<core::Wiring>();
    wiring->fill<rich::ReplyRegistry>().openProjectFile = [this](QWidget*, QPointer<AppState>, QString path,
                                                                 std::optional<QString> chat) {
      files << path + u'@' + chat.value_or(QString());
    };
    env.wiring = wiring;
    view = std::make_shared<TextDiffBlockView>(env, std::make_shared<const TextDiffBlock>(*TextDiffBlock::parse(body(j))));
    view->size(600);
  }
};

TEST(TextDiffBlockView, ModesCountsAndMarks) {
  Card card({{"before", "a\nb c, d "}, {"after", "a b c; d"}, {"title", "Абзац"}, {"file", "https://example.ru/t.md"}});
  EXPECT_EQ(card.view->bodyText(), q("a⏎ b c,; d")) << "a deleted break shows ⏎, a deleted space nothing";
  EXPECT_EQ(card.view->summary(), q("Правки текста: Абзац, добавлено 0, удалено 0 слов"));
  for (const char* key : {"textdiff-title", "textdiff-mode", "textdiff-count", "textdiff-body", "textdiff-copy", "textdiff-file"})
    EXPECT_TRUE(card.view->keys().contains(key)) << key;
  EXPECT_EQ(card.view->fileIcon(), q("external-link"));
  ASSERT_TRUE(card.view->press("textdiff-mode-1"));
  card.view->size(600);
  EXPECT_EQ(card.view->bodyText(), q("a b c; d"));
  ASSERT_TRUE(card.view->press("textdiff-mode-2"));
  card.view->size(600);
  EXPECT_EQ(card.view->bodyText(), q("a\nb c, d "));
  ASSERT_TRUE(card.view->press("textdiff-copy"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), q("a b c; d"));
  EXPECT_EQ(card.said, QStringList{q("Итог скопирован")});
  ASSERT_TRUE(card.view->press("textdiff-file"));
  EXPECT_EQ(card.opened, QStringList{"https://example.ru/t.md"});

  Card empty({{"after", "Новый текст"}, {"file", "/work/docs/a.md"}});
  EXPECT_EQ(empty.view->fileIcon(), q("file-text"));
  ASSERT_TRUE(empty.view->press("textdiff-file"));
  EXPECT_EQ(empty.files, QStringList{"/work/docs/a.md@c1"});
  ASSERT_TRUE(empty.view->press("textdiff-mode-2"));
  empty.view->size(600);
  EXPECT_TRUE(empty.view->keys().contains("textdiff-empty"));
  EXPECT_EQ(empty.view->bodyText(), q("Пусто"));
}

TEST(TextDiffBlockView, FoldsPastTwelveLinesExceptInSnapshots) {
  QString lines;
  for (int i = 0; i < 13; ++i) lines += QStringLiteral("строка %1\n").arg(i);
  const Json j = {{"before", "x"}, {"after", lines.toStdString()}};
  Card card(j);
  ASSERT_TRUE(card.view->keys().contains("textdiff-more"));
  EXPECT_TRUE(card.view->folded());
  const qreal folded = card.view->size(600).height();
  ASSERT_TRUE(card.view->press("textdiff-more"));
  const qreal open = card.view->size(600).height();
  EXPECT_GT(open, folded);
  EXPECT_TRUE(card.view->expanded());
  ASSERT_TRUE(card.view->press("textdiff-mode-1"));
  card.view->size(600);
  EXPECT_FALSE(card.view->expanded()) << "another mode folds again";
  EXPECT_TRUE(card.view->keys().contains("textdiff-more"));

  Card few({{"before", "x"}, {"after", "строка\nстрока"}});
  EXPECT_FALSE(few.view->keys().contains("textdiff-more"));

  Card snapshot(j, true);
  for (const char* key : {"textdiff-more", "textdiff-mode", "textdiff-copy"})
    EXPECT_FALSE(snapshot.view->keys().contains(key)) << key;
  EXPECT_FALSE(snapshot.view->folded()) << "a snapshot shows the whole body";

  QImage image(600, int(card.view->size(600).height()), QImage::Format_ARGB32);
  const AppTokens t = AppTokens::light();
  image.fill(t.bg);
  QPainter p(&image);
  feed::PaintEnv pe;
  pe.tokens = &t;
  Card marks({{"before", "Мы встретимся в пятницу в 10:00.\nЖду ответа."}, {"after", "Мы встретимся в четверг в 11:00. Жду."},
              {"title", "Письмо"}, {"note", "Короче и точнее"}});
  marks.view->paint(p, QPointF(0, 0), pe);
  p.end();
  image.save(QDir::current().absoluteFilePath("textdiff_card.png"));
}

}  // namespace
