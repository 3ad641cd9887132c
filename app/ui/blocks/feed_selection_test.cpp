#include "ui/blocks/feed_selection.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QStringList>

#include "ui/blocks/feed_view.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace feed {
namespace {

// ---- the model ----------------------------------------------------------------

TEST(FeedSelectionModel, OrdersItsEndsInFeedOrder) {
  const QHash<QString, int> rows{{"a", 0}, {"b", 1}, {"c", 2}};
  const auto indexOf = [&](const QString& key) { return rows.value(key, -1); };
  struct Case {
    const char* name;
    TextPoint anchor, focus;
    std::optional<std::pair<TextPoint, TextPoint>> want;  // first, last
  };
  const Case cases[] = {
      {"forward", {"a", 3}, {"c", 1}, std::pair{TextPoint{"a", 3}, TextPoint{"c", 1}}},
      {"backward", {"c", 1}, {"a", 3}, std::pair{TextPoint{"a", 3}, TextPoint{"c", 1}}},
      {"one row backward", {"b", 9}, {"b", 2}, std::pair{TextPoint{"b", 2}, TextPoint{"b", 9}}},
      {"collapsed", {"b", 4}, {"b", 4}, std::nullopt},
      {"a row left the list", {"a", 0}, {"gone", 2}, std::nullopt},
  };
  for (const Case& c : cases) {
    FeedSelection sel;
    sel.set(c.anchor, QString(), c.focus, QString());
    const auto ends = sel.ordered(indexOf);
    ASSERT_EQ(ends.has_value(), c.want.has_value()) << c.name;
    if (!ends) continue;
    EXPECT_EQ(ends->first, c.want->first) << c.name;
    EXPECT_EQ(ends->last, c.want->second) << c.name;
  }
}

TEST(FeedSelectionModel, ExtractsRowsJoinedWithBlankLines) {
  const QStringList texts{"Первая строка", "", "Вторая", "Третья строка"};
  FeedSelection sel;
  sel.start({"r0", 7}, texts[0]);
  sel.extend({"r3", 6}, texts[3]);
  const auto ends = sel.ordered([](const QString& key) { return key.mid(1).toInt(); });
  ASSERT_TRUE(ends);
  // A row without text adds no empty paragraph.
  EXPECT_EQ(FeedSelection::extract(*ends, [&](int i) { return std::optional<QString>(texts[i]); }),
            QStringLiteral("строка\n\nВторая\n\nТретья"));
  // Rows that cannot be read: the end rows fall back to the texts they had,
  // middle rows are left out.
  EXPECT_EQ(FeedSelection::extract(*ends, [](int) { return std::optional<QString>(); }),
            QStringLiteral("строка\n\nТретья"));
  // An end offset beyond a text that has shrunk is clamped.
  sel.extend({"r3", 500}, texts[3]);
  const auto far = sel.ordered([](const QString& key) { return key.mid(1).toInt(); });
  EXPECT_EQ(FeedSelection::extract(*far, [&](int i) { return std::optional<QString>(texts[i]); }),
            QStringLiteral("строка\n\nВторая\n\nТретья строка"));
}

TEST(FeedSelectionModel, WordAtADoubleClick) {
  struct Case {
    const char* text;
    int offset;
    const char* want;
  };
  const Case cases[] = {
      {"Привет, мир!", 2, "Привет"},
      {"Привет, мир!", 6, "Привет"},  // just after the word
      {"Привет, мир!", 0, "Привет"},
      {"Привет, мир!", 8, "мир"},
      {"Привет, мир!", 11, "мир"},  // the cursor between "р" and "!"
      {"Привет, мир!", 12, "!"},
      {"a  b", 2, "  "},
      {"snake_case42 x", 5, "snake_case42"},
      {"😀😀", 0, "😀"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    const auto [from, to] = wordAt(text, c.offset);
    EXPECT_EQ(text.mid(from, to - from), QString::fromUtf8(c.want)) << c.text << " @" << c.offset;
  }
}

// ---- the view -----------------------------------------------------------------

QString rowText(int i) {
  static const QStringList texts{"Первая строка текста", "Вторая строка", "Третья строка тоже"};
  return i < texts.size() ? texts[i] : QStringLiteral("Сообщение %1").arg(i);
}

class FeedSelectionView : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    view = new FeedView;
    view->resize(600, 400);
  }
  void TearDown() override {
    delete view;
    uitest::settle();
    AppTheme::uninstall();
  }

  // Rows of a body text with a time under it that is not selectable; the row
  // "press" also has a pressable label.
  void show(int count, qreal estimate = 40) {
    auto list = std::make_shared<FeedList>();
    list->width = 560;
    for (int i = 0; i < count; ++i) list->entries.push_back({"r" + QString::number(i), FeedEntryKind::message, i});
    RowSource source;
    source.make = [this](const FeedEntry& e, const BlockPtr& old) -> BlockPtr {
      if (old) return old;
      ++made;
      const QColor ink = AppTokens::light().text;
      auto col = std::make_shared<ColumnBlock>(Cross::start, 4);
      col->add(std::make_shared<TextBlock>(rowText(e.message), AppText::body(), ink));
      col->add(std::make_shared<NoSelectBlock>(
          std::make_shared<TextBlock>(QStringLiteral("12:00"), AppText::caption(), ink)));
      if (e.message == 1) {
        col->add(std::make_shared<PressBlock>(
            std::make_shared<TextBlock>(QStringLiteral("Нажми"), AppText::caption(), ink),
            QStringLiteral("press"), QString(), [this](QPoint, QRect) { ++presses; }));
      }
      return col;
    };
    source.estimate = [estimate](const FeedEntry&, qreal) { return estimate; };
    view->setSource(std::move(source));
    view->setRowText([](const FeedEntry& e) { return rowText(e.message); });
    view->setList(list, {});
    view->show();
    view->layoutNow();
  }

  // The viewport point in the middle of the line of character `offset` of a
  // row's body text.
  QPointF at(int row, int offset) {
    const QString key = "r" + QString::number(row);
    const auto r = view->rowOnScreen(key);
    EXPECT_TRUE(r) << key.toStdString();
    if (!r) return {};
    const auto c = view->rowBlock(key)->caretAt(offset, false);
    EXPECT_TRUE(c);
    if (!c) return {};
    return r->topLeft() + c->bottom - QPointF(0, c->lineHeight / 2);
  }

  void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QWidget* vp = view->viewport();
    QMouseEvent e(type, pos, vp->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
  }
  void drag(QPointF from, QPointF to) {
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }

  FeedView* view = nullptr;
  int made = 0, presses = 0;
};

TEST_F(FeedSelectionView, ADragSelectsBodyTextAcrossRowsAndCtrlCCopiesIt) {
  show(3);
  int changes = 0;
  view->selectionChanged = [&] { ++changes; };
  QStringList held;
  view->primaryHeld = [&](bool on) { held << (on ? "down" : "up"); };
  drag(at(0, 7), at(2, 6));
  // The pressable label is text of its row; the times under NoSelectBlock are not.
  const QString want = rowText(0).mid(7) + "\n\n" + rowText(1) + "\nНажми\n\n" + rowText(2).left(6);
  EXPECT_EQ(view->selectedText(), want);
  EXPECT_GT(changes, 0);
  EXPECT_EQ(held, QStringList({"down", "up"}));
  EXPECT_FALSE(view->selectedText().contains(QStringLiteral("12:00")));
  // Painting the selection goes through every row (a grab paints).
  const QImage shot = view->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  shot.save(uitest::artifactDir() + "/feed_selection.png");

  QString copied;
  view->copySelection = [&](const QString& text) { copied = text; };
  QKeyEvent key(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
  QApplication::sendEvent(view, &key);
  EXPECT_EQ(copied, want);

  // A plain click drops it.
  mouse(QEvent::MouseButtonPress, at(0, 2), Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at(0, 2), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(view->hasSelection());
  EXPECT_EQ(view->selectedText(), QString());
}

TEST_F(FeedSelectionView, ASmallMoveOnATargetIsStillAClickAndADoubleClickSelectsAWord) {
  show(3);
  const auto hit = view->hitAt(view->rowOnScreen("r1")->bottomLeft() + QPointF(10, -8));
  ASSERT_TRUE(hit);
  ASSERT_EQ(hit->key, "press");
  const QPointF p = hit->rect.center();
  mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, p + QPointF(1, 1), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, p + QPointF(1, 1), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(presses, 1);
  EXPECT_FALSE(view->hasSelection());

  // A drag that starts on the target selects instead of pressing.
  drag(p, at(2, 3));
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(view->hasSelection());

  const QPointF word = at(1, 9);  // inside "строка"
  mouse(QEvent::MouseButtonPress, word, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, word, Qt::LeftButton, Qt::NoButton);
  mouse(QEvent::MouseButtonDblClick, word, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, word, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(view->selectedText(), QStringLiteral("строка"));
}

TEST_F(FeedSelectionView, TheSelectionSurvivesItsRowsLeavingAndComingBack) {
  show(200);
  view->jumpTo(0);
  view->layoutNow();
  // The newest rows are at the bottom: select from r197 to r199.
  drag(at(197, 3), at(199, 4));
  const QString want = rowText(197).mid(3) + "\n\n" + rowText(198) + "\n\n" + rowText(199).left(4);
  ASSERT_EQ(view->selectedText(), want);
  const auto ends = view->selectionEnds();
  ASSERT_TRUE(ends);

  view->jumpTo(view->maxOffset());
  view->layoutNow();
  ASSERT_FALSE(view->laidOut("r199"));
  EXPECT_EQ(view->selectedText(), want);

  const int before = made;
  view->jumpTo(0);
  view->layoutNow();
  ASSERT_GT(made, before);  // made again
  view->grab();
  EXPECT_EQ(view->selectedText(), want);
  const auto again = view->selectionEnds();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->start, ends->start);
  EXPECT_EQ(again->end, ends->end);
}

TEST_F(FeedSelectionView, HeldBeyondTheTopEdgeItScrollsAndExtendsToOlderRows) {
  show(60);
  view->jumpTo(0);
  view->layoutNow();
  const QPointF from = at(59, 2);
  mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, from - QPointF(0, 40), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, QPointF(from.x(), -30), Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(view->selectionScrolling());
  const qreal offset = view->offset();
  for (int i = 0; i < 20; ++i) view->selectionScrollStep();
  EXPECT_GT(view->offset(), offset);
  const auto ends = view->selection().ordered([&](const QString& key) { return view->list()->indexOf(key); });
  ASSERT_TRUE(ends);
  EXPECT_LT(ends->firstRow, 50);
  EXPECT_EQ(ends->last, (TextPoint{"r59", 2}));
  // Back inside, the scroll stops; the release keeps the selection.
  mouse(QEvent::MouseMove, QPointF(from.x(), 100), Qt::NoButton, Qt::LeftButton);
  EXPECT_FALSE(view->selectionScrolling());
  mouse(QEvent::MouseButtonRelease, QPointF(from.x(), 100), Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(view->hasSelection());
  EXPECT_FALSE(view->selectionScrolling());
}

TEST_F(FeedSelectionView, ASelectionOverTwoThousandRowsCopiesEveryRowOnce) {
  show(2000);
  view->jumpTo(0);
  view->layoutNow();
  view->setSelection({"r0", 0}, {"r1999", int(rowText(1999).size())});
  const QString text = view->selectedText();
  const QStringList parts = text.split(QStringLiteral("\n\n"));
  ASSERT_EQ(parts.size(), 2000);
  EXPECT_EQ(parts.front(), rowText(0));
  EXPECT_EQ(parts[1000], rowText(1000));
  EXPECT_EQ(parts.back(), rowText(1999));
  EXPECT_LT(made, 100);  // read without making the rows
}

// A block of some other part of the app that only wraps its child, 30 px in.
class Inset : public Block {
 public:
  explicit Inset(BlockPtr child) : _child(std::move(child)) { adopt(*_child); }
  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override {
    _child->paint(p, at + QPointF(30, 0), env.shifted(QPointF(30, 0)));
  }
  QString plainText() const override { return _child->plainText(); }

 protected:
  QSizeF layout(qreal width) override {
    const QSizeF s = _child->size(width - 30);
    return {s.width() + 30, s.height()};
  }

 private:
  BlockPtr _child;
};

TEST_F(FeedSelectionView, TextInsideABlockThatOnlyWrapsItIsSelectedByCharacter) {
  auto list = std::make_shared<FeedList>();
  list->width = 560;
  list->entries.push_back({"r0", FeedEntryKind::message, 0});
  RowSource source;
  source.make = [](const FeedEntry&, const BlockPtr& old) -> BlockPtr {
    if (old) return old;
    auto col = std::make_shared<ColumnBlock>();
    col->add(std::make_shared<TextBlock>(rowText(0), AppText::body(), AppTokens::light().text));
    return std::make_shared<Inset>(col);
  };
  view->setSource(std::move(source));
  view->setList(list, {});
  view->show();
  view->layoutNow();
  view->grab();  // a paint tells where the text sits
  drag(at(0, 3), at(0, 8));
  EXPECT_EQ(view->selectedText(), rowText(0).mid(3, 5));
  EXPECT_FALSE(view->rowBlock("r0")->tintsSelection());
}

TEST(FeedSelectionBlocks, ContainersMapPointsAndRangesOntoTheirChildren) {
  AppTheme::install(kavriTheme(Brightness::light));
  const QColor ink = AppTokens::light().text;
  auto a = std::make_shared<TextBlock>(QStringLiteral("один"), AppText::body(), ink);
  auto b = std::make_shared<TextBlock>(QStringLiteral("два"), AppText::body(), ink);
  auto col = std::make_shared<ColumnBlock>(Cross::start, 10);
  col->add(a);
  col->add(std::make_shared<NoSelectBlock>(std::make_shared<TextBlock>(QStringLiteral("x"), AppText::body(), ink)));
  col->add(std::make_shared<BoxBlock>(b, BoxBlock::Look{.padding = QMarginsF(8, 8, 8, 8)}));
  col->size(300);
  EXPECT_EQ(col->plainText(), QStringLiteral("один\nдва"));
  EXPECT_EQ(col->selectionLength(), col->plainText().size());
  EXPECT_EQ(col->selectionOffsetAt(QPointF(0, -5)), 0);
  EXPECT_EQ(col->selectionOffsetAt(QPointF(0, 1000)), col->selectionLength());
  // The start of "два", inside the box's padding.
  const QRectF boxRect = col->childRect(2);
  EXPECT_EQ(col->selectionOffsetAt(boxRect.topLeft() + QPointF(8, 12)), 5);
  // A caret round trip through the containers.
  const auto caret = col->caretAt(6, false);
  ASSERT_TRUE(caret);
  EXPECT_EQ(col->selectionOffsetAt(caret->bottom - QPointF(0, caret->lineHeight / 2)), 6);
  AppTheme::uninstall();
}

}  // namespace
}  // namespace feed
