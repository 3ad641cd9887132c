#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QKeySequence>
#include <QTest>

#include "ui/kit/group.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

using Item = MacMenuItem<QString>;

MacMenuEntry row(bool hint = false) {
  MacMenuEntry e;
  if (hint) e.hint = QStringLiteral("hint");
  return e;
}

MacMenuEntry of(MacMenuKind kind, const QString& label = {}) {
  MacMenuEntry e;
  e.kind = kind;
  e.label = label;
  e.height = 74;
  return e;
}

TEST(MacMenuPlace, WorkedCases) {
  struct Case {
    const char* name;
    QSizeF window;
    QMarginsF insets;
    QPointF at;
    qreal estimate;
    bool up;
    MacMenuPlacement want;
  };
  const Case cases[] = {
      {"keeps the widest card off the right edge",
       {1000, 800},
       {},
       {900, 100},
       189,
       false,
       {656, 100, 189, 784}},
      {"flips above when it would pass the bottom",
       {1000, 800},
       {},
       {100, 700},
       189,
       false,
       {100, 511, 189, 784}},
      {"up puts the bottom edge at the point",
       {1000, 800},
       {},
       {100, 400},
       189,
       true,
       {100, 211, 189, 784}},
      {"taller than the window: capped, 8 px below the top",
       {1000, 600},
       {},
       {100, 100},
       2000,
       false,
       {100, 8, 584, 584}},
      {"the height limit is never under 120",
       {400, 100},
       {},
       {100, 10},
       300,
       false,
       {56, 8, 120, 120}},
      {"insets move the edges",
       {1000, 800},
       {20, 30, 40, 50},
       {0, 0},
       189,
       false,
       {28, 38, 189, 704}},
      {"a narrow window starts at the left margin",
       {300, 800},
       {},
       {200, 100},
       100,
       false,
       {8, 100, 100, 784}},
  };
  for (const Case& c : cases) {
    const MacMenuPlacement p = macMenuPlace(c.window, c.insets, c.at, c.estimate, c.up);
    EXPECT_EQ(p.left, c.want.left) << c.name;
    EXPECT_EQ(p.top, c.want.top) << c.name;
    EXPECT_EQ(p.height, c.want.height) << c.name;
    EXPECT_EQ(p.maxHeight, c.want.maxHeight) << c.name;
  }
}

TEST(MacMenuPlace, EstimateByKindAndClampedScale) {
  EXPECT_EQ(macMenuScale(2.5), 2);
  EXPECT_EQ(macMenuScale(0.8), 1);
  EXPECT_EQ(macMenuScale(1.3), 1.3);
  const QList<MacMenuEntry> five(5, row());
  EXPECT_EQ(macMenuEstimate(five, 1), 189);
  const QList<MacMenuEntry> mixed = {of(MacMenuKind::header, "H"), row(), row(true),
                                     of(MacMenuKind::divider), of(MacMenuKind::custom)};
  // The custom row's height is not scaled.
  EXPECT_EQ(macMenuEstimate(mixed, 2), 14 + 56 + 70 + 98 + 11 + 74);
}

TEST(MacMenuGroups, HeadersAndDividers) {
  const auto H = [](const char* s) { return of(MacMenuKind::header, s); };
  const MacMenuEntry D = of(MacMenuKind::divider), R = row(), C = of(MacMenuKind::custom);
  struct Case {
    const char* name;
    QList<MacMenuEntry> entries;
    QList<MacMenuGroup> want;
  };
  const Case cases[] = {
      {"a heading survives a divider", {H("A"), D, R}, {{QString("A"), {2}}}},
      {"the second of two headers wins", {H("A"), H("B"), R}, {{QString("B"), {2}}}},
      {"a divider at the end adds nothing", {R, R, D}, {{std::nullopt, {0, 1}}}},
      {"a divider splits rows", {R, D, C}, {{std::nullopt, {0}}, {std::nullopt, {2}}}},
      {"a header closes the rows before it",
       {R, H("B"), R},
       {{std::nullopt, {0}}, {QString("B"), {2}}}},
      {"a trailing header has no group", {R, H("B")}, {{std::nullopt, {0}}}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(macMenuGroups(c.entries), c.want) << c.name;
}

class MacMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1000, 800);
    window.show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    AppTextScale::instance().setValue(1);
    AppTheme::uninstall();
  }

  // Opens a menu; `result` is set when it resolves.
  MacMenuPopover* open(QList<Item> items, QPointF at = QPointF(100, 100), bool up = false) {
    result.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    [](MacMenu* self, QList<Item> items, QPointF at, bool up) -> QCoro::Task<> {
      auto task = showMacMenu<QString>(&self->window, at, std::move(items), up);
      std::optional<QString> value = co_await std::move(task);
      self->result = value;
    }(this, std::move(items), window.mapToGlobal(at), up);
    QCoreApplication::processEvents();
    return window.findChild<MacMenuPopover*>();
  }

  QWidget window;
  std::optional<std::optional<QString>> result;
};

QList<Item> sample() {
  Item rename{.label = "Переименовать", .value = QString("rename"), .icon = "pencil"};
  Item off{.label = "Недоступно", .value = QString("off"), .enabled = false};
  Item none{.label = "Без значения"};
  Item del{.label = "Удалить", .value = QString("delete"), .destructive = true, .icon = "trash-2"};
  return {rename, off, Item::divider(), none, del};
}

// The sample under a header, with a row using every extra: the pictures' list.
QList<Item> showcase() {
  QList<Item> items = sample();
  items.insert(0, Item::header("Чат"));
  items.append(Item{.label = "Экспорт",
                    .value = QString("x"),
                    .checked = true,
                    .hint = QString("таблица со всеми сообщениями"),
                    .trailing = QString(".xlsx")});
  return items;
}

TEST_F(MacMenu, PickResolvesToTheValue) {
  MacMenuPopover* menu = open(sample());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->cardGeometry().topLeft(), QPoint(100, 100));
  EXPECT_GE(menu->cardGeometry().width(), kMacMenuMinWidth);
  QWidget* rename = menu->rowViews()[0];
  QTest::mouseClick(rename, Qt::LeftButton, {}, rename->rect().center());
  QCoreApplication::processEvents();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, QString("rename"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window.findChild<MacMenuPopover*>(), nullptr);
}

TEST_F(MacMenu, ARowCutByTheCardsWidthReadsWholeInItsTooltip) {
  const QString longHint = "Готовый документ с вёрсткой, таблицами, формулами и картинками";
  MacMenuPopover* menu = open({Item{.label = "PDF-документ", .value = QString("pdf"), .icon = "file-text",
                                    .hint = longHint, .trailing = QString(".pdf")},
                               Item{.label = "Word", .value = QString("docx"), .hint = QString("Со стилями")}});
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->cardGeometry().width(), kMacMenuMaxWidth);
  EXPECT_EQ(menu->rowViews()[0]->toolTip(), "PDF-документ\n" + longHint);
  EXPECT_EQ(menu->rowViews()[1]->toolTip(), QString());
  menu->dismiss();
  QCoreApplication::processEvents();
}

TEST_F(MacMenu, AnswersAfterFadingOut) {
  AppMotion::setDisableAnimations(&window, false);
  MacMenuPopover* menu = open(sample());
  QWidget* rename = menu->rowViews()[0];
  QTest::mouseClick(rename, Qt::LeftButton, {}, rename->rect().center());
  QCoreApplication::processEvents();
  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 1000));
  EXPECT_EQ(*result, QString("rename"));
}

TEST_F(MacMenu, DisabledRowIgnoresClicks) {
  MacMenuPopover* menu = open(sample());
  QWidget* off = menu->rowViews()[1];
  QTest::mouseClick(off, Qt::LeftButton, {}, off->rect().center());
  QCoreApplication::processEvents();
  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(menu->isVisible());
  menu->dismiss();
  QCoreApplication::processEvents();
}

TEST_F(MacMenu, HoverHighlightsEnabledRowsOnly) {
  MacMenuPopover* menu = open(sample());
  const auto hovered = [](QWidget* row) {
    const QImage before = row->grab().toImage();
    const QPointF at(row->rect().center());
    QEnterEvent enter(at, at, row->mapToGlobal(at));
    QCoreApplication::sendEvent(row, &enter);
    const QImage during = row->grab().toImage();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    const bool cleared = row->grab().toImage() == before;
    EXPECT_TRUE(cleared);
    return during != before;
  };
  EXPECT_TRUE(hovered(menu->rowViews()[0]));
  EXPECT_FALSE(hovered(menu->rowViews()[1]));
  EXPECT_EQ(menu->rowViews()[0]->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(menu->rowViews()[1]->cursor().shape(), Qt::ArrowCursor);
  menu->dismiss();
  QCoreApplication::processEvents();
}

// One row is highlighted at a time: the pointer takes the keyboard's row, and the arrows go on
// from where the pointer left it.
TEST_F(MacMenu, TheHoverMovesTheKeyboardsRow) {
  MacMenuPopover* menu = open(sample());
  ASSERT_NE(menu, nullptr);
  const QImage plain4 = menu->rowViews()[4]->grab().toImage();
  menu->setCurrent(4);
  QWidget* rename = menu->rowViews()[0];
  const QPointF at(rename->rect().center());
  QEnterEvent enter(at, at, rename->mapToGlobal(at));
  QCoreApplication::sendEvent(rename, &enter);
  EXPECT_EQ(menu->current(), 0);
  EXPECT_EQ(menu->rowViews()[4]->grab().toImage(), plain4) << "the keyboard's old row is plain again";
  QTest::keyClick(menu, Qt::Key_Down);
  EXPECT_EQ(menu->current(), 3);
  // Leaving a row that is no longer current keeps the keyboard's row.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(rename, &leave);
  EXPECT_EQ(menu->current(), 3);
  QWidget* off = menu->rowViews()[1];
  QEnterEvent onDisabled(at, at, off->mapToGlobal(at));
  QCoreApplication::sendEvent(off, &onDisabled);
  EXPECT_EQ(menu->current(), 3) << "a disabled row takes nothing";
  menu->dismiss();
  QCoreApplication::processEvents();
}

TEST_F(MacMenu, ArrowsAndTabMoveOverEnabledRowsRoundTheEndsAndEnterPicks) {
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  MacMenuPopover* menu = open(sample());
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->hasFocus());
  EXPECT_EQ(menu->current(), -1);
  // sample(): 0 rename, 1 disabled, 2 divider, 3 no value, 4 delete.
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int want;
  } steps[] = {{Qt::Key_Down, {}, 0}, {Qt::Key_Down, {}, 3},    {Qt::Key_Down, {}, 4},
               {Qt::Key_Down, {}, 0}, {Qt::Key_Up, {}, 4},      {Qt::Key_Home, {}, 0},
               {Qt::Key_End, {}, 4},  {Qt::Key_Tab, {}, 0},     {Qt::Key_Backtab, Qt::ShiftModifier, 4}};
  for (const auto& s : steps) {
    QTest::keyClick(QApplication::focusWidget(), s.key, s.mods);
    EXPECT_EQ(menu->current(), s.want) << QKeySequence(s.key).toString().toStdString();
    // Tab stays inside the open menu.
    EXPECT_TRUE(menu->hasFocus());
  }
  const QImage keyed = menu->rowViews()[4]->grab().toImage();
  menu->setCurrent(-1);
  EXPECT_NE(menu->rowViews()[4]->grab().toImage(), keyed);  // the keyboard's row is highlighted
  menu->setCurrent(4);
  QTest::keyClick(menu, Qt::Key_Return);
  QCoreApplication::processEvents();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, QString("delete"));
}

TEST_F(MacMenu, DismissAndAbsentValueResolveToNothing) {
  struct Case {
    const char* name;
    std::function<void(MacMenuPopover*)> act;
  };
  const Case cases[] = {
      {"click outside the card",
       [](MacMenuPopover* m) { QTest::mouseClick(m, Qt::LeftButton, {}, QPoint(900, 700)); }},
      {"Escape", [](MacMenuPopover* m) { QTest::keyClick(m, Qt::Key_Escape); }},
      {"row without value",
       [](MacMenuPopover* m) {
         QWidget* r = m->rowViews()[3];
         QTest::mouseClick(r, Qt::LeftButton, {}, r->rect().center());
       }},
      {"the window goes away", [](MacMenuPopover* m) { delete m; }},
  };
  for (const Case& c : cases) {
    MacMenuPopover* menu = open(sample());
    ASSERT_NE(menu, nullptr) << c.name;
    c.act(menu);
    QCoreApplication::processEvents();
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, std::nullopt) << c.name;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(MacMenu, CheckColumnOnlyWhenSomeRowIsChecked) {
  Item a{.label = "Один", .value = QString("1")};
  Item b{.label = "Два", .value = QString("2")};
  MacMenuPopover* plain = open({a, b});
  const int plainWidth = plain->rowViews()[0]->sizeHint().width();
  plain->dismiss();
  QCoreApplication::processEvents();
  b.checked = true;
  MacMenuPopover* checked = open({a, b});
  EXPECT_EQ(checked->rowViews()[0]->sizeHint().width(), plainWidth + 20);
  checked->dismiss();
  QCoreApplication::processEvents();
}

TEST_F(MacMenu, FlipsNearTheBottomAndFollowsResize) {
  QList<Item> five;
  for (int i = 0; i < 5; ++i) five.append(Item{.label = "Пункт", .value = QString::number(i)});
  MacMenuPopover* menu = open(five, QPointF(900, 700));
  EXPECT_EQ(menu->cardGeometry().topLeft(), QPoint(656, 511));
  window.resize(800, 800);
  QCoreApplication::processEvents();
  EXPECT_EQ(menu->cardGeometry().left(), 800 - 336 - 8);
  menu->dismiss();
  QCoreApplication::processEvents();
}

TEST_F(MacMenu, FollowsTheTextScaleWhileOpen) {
  QList<Item> five;
  for (int i = 0; i < 4; ++i) five.append(Item{.label = "Пункт", .value = QString::number(i)});
  five.append(Item{.label = "С подписью", .value = QString("h"), .hint = QString("подпись")});
  // 14 + 4 x 35 + 49 = 203: fits below y 560 in an 800 px window.
  MacMenuPopover* menu = open(five, QPointF(100, 560));
  EXPECT_EQ(menu->cardGeometry().top(), 560);
  const QSize rowAt1 = menu->rowViews()[0]->sizeHint();
  const QSize hintRowAt1 = menu->rowViews()[4]->sizeHint();
  // At 1.5: 14 + 4 x 52.5 + 73.5 = 297.5 passes the bottom, so the menu flips above.
  AppTextScale::instance().setValue(1.5);
  EXPECT_EQ(menu->cardGeometry().top(), qRound(560 - 297.5));
  EXPECT_GT(menu->rowViews()[0]->sizeHint().width(), rowAt1.width());
  EXPECT_EQ(menu->rowViews()[0]->sizeHint().height(), 35);  // the minimum still holds
  EXPECT_GT(menu->rowViews()[4]->sizeHint().height(), hintRowAt1.height());
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  window.grab().toImage().save(uitest::artifactDir() + "/mac_menu_scaled.png");
  AppTextScale::instance().setValue(1);
  EXPECT_EQ(menu->cardGeometry().top(), 560);
  EXPECT_EQ(menu->rowViews()[4]->sizeHint(), hintRowAt1);
  menu->dismiss();
  QCoreApplication::processEvents();
}

TEST_F(MacMenu, RendersToPng) {
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    AppTheme::install(kavriTheme(b));
    window.resize(520, 420);
    MacMenuPopover* menu = open(showcase(), QPointF(40, 30));
    QTest::qWait(50);
    const QImage image = window.grab().toImage();
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    const QString path = uitest::artifactDir() +
                         (b == Brightness::dark ? "/mac_menu_dark.png" : "/mac_menu_light.png");
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    menu->dismiss();
    QCoreApplication::processEvents();
  }
}

class MenuSheet : public MacMenu {
 protected:
  void openSheet(QList<Item> items) {
    result.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    [](MenuSheet* self, QList<Item> items) -> QCoro::Task<> {
      auto task = showMenuSheet<QString>(&self->window, std::move(items), QString("Маршрут"));
      std::optional<QString> value = co_await std::move(task);
      self->result = value;
    }(this, std::move(items));
    QCoreApplication::processEvents();
  }
  void click(const QString& name) {
    auto* row = window.findChild<QWidget*>(name);
    ASSERT_NE(row, nullptr) << name.toStdString();
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

TEST_F(MenuSheet, GroupsRowsAndResolvesToTheValue) {
  QList<Item> items = sample();  // rename, off, divider, none, delete
  items.insert(0, Item::header("Чат"));
  openSheet(items);
  const QList<AppGroup*> groups = window.findChildren<AppGroup*>();
  ASSERT_EQ(groups.size(), 2);
  EXPECT_EQ(groups[0]->rows().size(), 2);
  EXPECT_EQ(groups[1]->rows().size(), 2);
  click("menu-sheet-row-2");  // disabled
  EXPECT_FALSE(result.has_value());
  click("menu-sheet-row-5");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, QString("delete"));

  openSheet(items);
  click("menu-sheet-row-4");  // no value
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
}

TEST_F(MenuSheet, RowReadsWhatItShowsBesideItsLabel) {
  Item laptop{.label = "Ноутбук", .value = QString("laptop"), .hint = QString("Москва"), .trailing = QString("занята")};
  laptop.leading = [] {
    auto* dot = new QWidget;
    dot->setAccessibleName("не в сети");
    return dot;
  };
  openSheet({laptop, Item{.label = "Сервер", .value = QString("server")}});
  auto* row = window.findChild<QWidget*>("menu-sheet-row-0");
  ASSERT_NE(row, nullptr);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(row);
  EXPECT_EQ(node->text(QAccessible::Name), "Ноутбук");
  EXPECT_EQ(node->text(QAccessible::Description), "не в сети · Москва · занята");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(window.findChild<QWidget*>("menu-sheet-row-1"))
                ->text(QAccessible::Description),
            "");
  window.findChild<AppModalHost*>()->dismiss();
  QCoreApplication::processEvents();
}

TEST_F(MenuSheet, RendersToPng) {
  window.resize(520, 560);
  openSheet(showcase());
  QTest::qWait(50);
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  const QString path = uitest::artifactDir() + "/menu_sheet_light.png";
  ASSERT_TRUE(window.grab().toImage().save(path)) << path.toStdString();
  window.findChild<AppModalHost*>()->dismiss();
  QCoreApplication::processEvents();
  ASSERT_TRUE(result.has_value());
}

}  // namespace
