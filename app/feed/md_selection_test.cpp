#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "ui/blocks/feed_view.h"
#include "feed/message_rows.h"
#include "reply/reply_body.h"
#include "markdown/md_view.h"
#include "reply/markdown_cache.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace md {
namespace {

using feed::Block;
using feed::BlockPtr;

class MarkdownSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    QDir().mkpath(uitest::artifactDir());
  }
  void TearDown() override {
    uitest::settle();
    AppTheme::uninstall();
  }

  static std::shared_ptr<rich::SharedMarkdownBody> body(const QString& text, bool chunked = false) {
    feed::RichBlockContext env;
    env.turnId = QStringLiteral("t1");
    auto b = feed::markdownBody(text, env, feed::replyBodyStyle(AppTokens::light(), false));
    if (chunked) {
      rich::MarkdownParams params = b->params();
      params.chunked = true;
      b->update(std::move(params));
    }
    b->size(520);
    return b;
  }

  static QImage paint(const Block& block, int width = 560) {
    QImage image(width, int(block.lastSize().height()) + 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    feed::PaintEnv env;
    env.tokens = &AppTokens::light();
    block.notePainted(env);
    block.paint(p, QPointF(10, 10), env);
    return image;
  }

  // The middle of the line of the character at `offset`.
  static QPointF pointAt(const Block& block, int offset) {
    const auto c = block.caretAt(offset, false);
    EXPECT_TRUE(c) << offset;
    return c ? c->bottom - QPointF(0, c->lineHeight / 2) : QPointF();
  }
};

const char kReply[] =
    "## Кошки\n\n"
    "Кошки — **домашние** животные с `мягкой` шерстью и [сайтом](https://example.org).\n\n"
    "- первый пункт\n- второй пункт\n\n"
    "> мудрая цитата\n\n"
    "| Порода | Вес |\n|---|---|\n| Сиамская | 4 кг |\n| Мейн-кун | 8 кг |\n\n"
    "```\nint\tx = 1;\nreturn x;\n```\n\n"
    "Формула $a^2+b^2=c^2$ и после неё.\n";

TEST_F(MarkdownSelection, EveryConstructMapsItsCharactersBothWays) {
  auto b = body(QString::fromUtf8(kReply));
  const QString text = b->plainText();
  ASSERT_EQ(b->selectionLength(), text.size());
  // A point at the caret of a character finds that character again, in every
  // kind of block (inside a list item, a quote, a table cell, after a tab).
  for (const char* piece : {"Кошки —", "домашние", "мягкой", "шерстью", "сайтом", "первый пункт", "второй",
                            "мудрая", "Сиамская", "4 кг", "Мейн-кун", "8 кг", "x = 1", "return", "Формула", "после"}) {
    const int at = int(text.indexOf(QString::fromUtf8(piece)));
    ASSERT_GE(at, 0) << piece << "\n" << text.toStdString();
    for (int k : {at, at + 2}) {
      EXPECT_EQ(b->selectionOffsetAt(pointAt(*b, k)), k) << piece << " +" << k - at;
    }
  }
  // A point over the inline formula reaches its start or its end, never inside it.
  const int formula = int(text.indexOf(QStringLiteral("Формула "))) + 8;
  const int after = int(text.indexOf(QStringLiteral(" и после")));
  ASSERT_GT(after, formula + 1);
  const QPointF line = pointAt(*b, formula);
  for (qreal x = line.x(); x < pointAt(*b, after).x(); x += 2) {
    const int k = b->selectionOffsetAt(QPointF(x, line.y()));
    EXPECT_TRUE(k == formula || k == after) << k << " at x " << x;
  }
  EXPECT_EQ(b->selectionOffsetAt(QPointF(5, -3)), 0);
  EXPECT_EQ(b->selectionOffsetAt(QPointF(5, b->lastSize().height() + 5)), text.size());
}

TEST_F(MarkdownSelection, APartOfAParagraphIsTintedAndTheRestIsNot) {
  auto b = body(QStringLiteral("Первое слово и второе слово в одной строке."));
  const QImage plain = paint(*b);
  const QString text = b->plainText();
  const int from = int(text.indexOf(QStringLiteral("второе")));
  b->setSelection(from, from + 6);
  EXPECT_FALSE(b->tintsSelection());
  const QImage selected = paint(*b);
  selected.save(uitest::artifactDir() + "/md_selection_part.png");
  // Changed pixels lie only between the carets of the range.
  const auto c1 = b->caretAt(from, false), c2 = b->caretAt(from + 6, true);
  ASSERT_TRUE(c1 && c2);
  int inside = 0, outside = 0;
  for (int y = 0; y < plain.height(); ++y)
    for (int x = 0; x < plain.width(); ++x) {
      if (plain.pixel(x, y) == selected.pixel(x, y)) continue;
      const qreal bx = x - 10;
      (bx >= c1->bottom.x() - 1 && bx <= c2->bottom.x() + 1 ? inside : outside) += 1;
    }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);
  // A cleared selection paints as before.
  b->setSelection(0, 0);
  EXPECT_EQ(paint(*b), plain);
}

TEST_F(MarkdownSelection, ALayerIsNotRepaintedForASelectionAndHoldsNone) {
  QString text;
  for (int i = 0; i < 14; ++i) text += QStringLiteral("Абзац номер %1 с текстом.\n\n").arg(i);
  auto b = body(text, true);
  rich::RepaintBoundary* first = nullptr;
  for (const BlockPtr& c : b->blocks())
    if ((first = dynamic_cast<rich::RepaintBoundary*>(c.get()))) break;
  ASSERT_TRUE(first);
  const QImage plain = paint(*b);
  ASSERT_EQ(first->layerPaints(), 1);
  const int at = int(b->plainText().indexOf(QStringLiteral("номер 1 ")));
  b->setSelection(at, at + 7);
  const QImage selected = paint(*b);
  EXPECT_NE(selected, plain);
  EXPECT_EQ(first->layerPaints(), 1);  // painted directly while selected
  b->setSelection(0, 0);
  EXPECT_EQ(paint(*b), plain);
  EXPECT_EQ(first->layerPaints(), 1);  // the kept layer serves again
}

TEST_F(MarkdownSelection, ListAndTableRangesReachTheirItemsAndCells) {
  auto b = body(QString::fromUtf8(kReply));
  const QString text = b->plainText();
  // From inside the first item to inside the second cell of the last row.
  const int from = int(text.indexOf(QStringLiteral("пункт")));
  const int to = int(text.indexOf(QStringLiteral("8 кг"))) + 1;
  b->setSelection(from, to);
  const QImage shot = paint(*b);
  shot.save(uitest::artifactDir() + "/md_selection_blocks.png");
  b->setSelection(0, 0);
  EXPECT_NE(shot, paint(*b));
  // Day lines and notes between messages are not message text.
  EXPECT_EQ(feed::dayLineRow(QStringLiteral("Сегодня"))->selectionLength(), 0);
  EXPECT_EQ(feed::noteRow(QStringLiteral("Ждут решения"))->plainText(), QString());
}

// ---- in the feed ------------------------------------------------------------------

Json message(const char* id, const char* role, const char* text) {
  return Json{{"id", id}, {"role", role}, {"text", text}, {"model", "auto"}, {"created_at", "2026-12-19T10:15:00Z"}};
}

TEST_F(MarkdownSelection, ADragFromAUserMessageIntoAReplyCopiesExactlyTheCharacters) {
  const std::vector<Json> messages = {
      message("m1", "user", "Привет, расскажи про кошек"),
      message("m2", "assistant", "## Кошки\n\nКошки — **домашние** животные с `мягкой` шерстью."),
  };
  feed::RowContext context;
  context.chat = Json{{"id", "c1"}, {"title", "Чат"}};
  context.copy = [](const QString&) {};
  context.startEdit = [](const Json&, const QString&) {};
  context.pictureWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
  auto list = std::make_shared<FeedList>();
  list->width = 640;
  list->entries.push_back({"d", FeedEntryKind::day, -1});
  list->entries.push_back({"m1", FeedEntryKind::message, 0});
  list->entries.push_back({"m2", FeedEntryKind::message, 1});
  feed::RowSource source;
  source.make = [&](const FeedEntry& e, const BlockPtr& old) -> BlockPtr {
    if (old) return old;
    if (e.message < 0) return feed::dayLineRow(QStringLiteral("Сегодня"));
    return feed::messageRow(messages[std::size_t(e.message)], context);
  };
  source.estimate = [](const FeedEntry&, qreal) { return 60.0; };
  feed::FeedView view;
  view.resize(680, 520);
  view.setSource(std::move(source));
  view.setList(list, {});
  view.show();
  view.layoutNow();
  view.grab();  // a paint tells where the text sits

  auto at = [&](const QString& key, const QString& piece, int plus) {
    Block* row = view.rowBlock(key);
    const auto r = view.rowOnScreen(key);
    EXPECT_TRUE(row && r) << key.toStdString();
    if (!row || !r) return QPointF();
    const int k = int(row->plainText().indexOf(piece));
    EXPECT_GE(k, 0) << piece.toStdString() << " in " << row->plainText().toStdString();
    return r->topLeft() + pointAt(*row, k + plus);
  };
  auto mouse = [&](QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QWidget* vp = view.viewport();
    QMouseEvent e(type, pos, vp->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
  };
  const QPointF from = at("m1", QStringLiteral("расскажи"), 0);
  const QPointF to = at("m2", QStringLiteral("домашние"), 4);
  // From above the day line the drag starts at the user message's text.
  mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(view.selectedText(), QStringLiteral("расскажи про кошек\n\nКошки\nКошки — дома"));
  EXPECT_FALSE(view.rowBlock("m2")->tintsSelection());
  const QImage shot = view.grab().toImage();
  shot.save(uitest::artifactDir() + "/md_selection_feed.png");

  // A selection from the day line above takes no text of it.
  view.setSelection({"d", 0}, {"m1", 6});
  EXPECT_EQ(view.selectedText(), QStringLiteral("Привет"));
}

}  // namespace
}  // namespace md
