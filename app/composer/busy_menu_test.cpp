#include "composer/busy_menu.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "state/app_state_test_fixture.h"
#include "ui/kit/kit_accessible.h"
#include "ui/kit/mac_menu.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

class BusyMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1000, 800);
    screen = new QWidget(&window);
    screen->setGeometry(window.rect());
    steer = new QWidget(screen);
    steer->setGeometry(900, 740, 32, 36);
    window.show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    if (MacMenuPopover* menu = uitest::openMenu(window)) menu->dismiss();
    uitest::settle();
    AppTheme::uninstall();
  }

  // Asks; `result` is set once the answer comes.
  MacMenuPopover* ask(bool withFiles, QWidget* anchor) {
    result.reset();
    uitest::settle();
    [](BusyMenu* self, bool withFiles, QWidget* anchor) -> QCoro::Task<> {
      auto task = askBusyKind(self->screen, anchor, withFiles);
      std::optional<bool> answer = co_await std::move(task);
      self->result = answer;
    }(this, withFiles, anchor);
    QCoreApplication::processEvents();
    return uitest::openMenu(window);
  }

  static KitSemantics semanticsOf(QWidget* row) {
    auto* node = dynamic_cast<KitAccessible*>(row);
    EXPECT_NE(node, nullptr);
    return node ? node->semantics() : KitSemantics{};
  }

  QWidget window;
  QPointer<QWidget> screen, steer;
  std::optional<std::optional<bool>> result;
};

TEST_F(BusyMenu, TwoRowsAndTheFirstOnlyWithoutFiles) {
  struct Case {
    bool withFiles;
    const char* firstSubtitle;
  } cases[] = {
      {false, "Агент примет сразу в текущий ход"},
      {true, "С файлами — только новой задачей"},
  };
  for (const Case& c : cases) {
    MacMenuPopover* menu = ask(c.withFiles, steer);
    ASSERT_NE(menu, nullptr);
    const QList<QWidget*> rows = menu->rowViews();
    ASSERT_EQ(rows.size(), 2);
    const KitSemantics first = semanticsOf(rows[0]), second = semanticsOf(rows[1]);
    EXPECT_EQ(first.name, "Уточнение к текущей");
    EXPECT_EQ(first.description, QString::fromUtf8(c.firstSubtitle));
    EXPECT_EQ(first.enabled, !c.withFiles);
    EXPECT_EQ(second.name, "Новая задача");
    EXPECT_EQ(second.description, "В план — возьмётся после текущей");
    EXPECT_TRUE(second.enabled);
    for (QWidget* row : rows) {
      EXPECT_EQ(row->height(), 48);
      EXPECT_GE(row->width(), 240);
      EXPECT_LE(row->width(), 300);
    }
    EXPECT_EQ(rows[0]->cursor().shape(), c.withFiles ? Qt::ArrowCursor : Qt::PointingHandCursor);
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    window.grab().toImage().save(uitest::artifactDir() +
                                 (c.withFiles ? "/busy_menu_files.png" : "/busy_menu.png"));
    menu->dismiss();
    uitest::settle();
    EXPECT_EQ(*result, std::nullopt);
  }
}

TEST_F(BusyMenu, AChoiceGivesItsValueAndTheGreyedRowTakesNoClick) {
  struct Case {
    const char* name;
    bool withFiles;
    int row;
    std::optional<bool> want;  // none: the menu stays open
  } cases[] = {
      {"clarification", false, 0, true},
      {"new task", false, 1, false},
      {"clarification with files", true, 0, std::nullopt},
      {"new task with files", true, 1, false},
  };
  for (const Case& c : cases) {
    MacMenuPopover* menu = ask(c.withFiles, steer);
    ASSERT_NE(menu, nullptr) << c.name;
    uitest::click(menu->rowViews()[c.row]);
    if (c.want) {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(*result, c.want) << c.name;
      EXPECT_EQ(uitest::openMenu(window), nullptr) << c.name;
    } else {
      EXPECT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(uitest::openMenu(window), menu) << c.name;
      menu->dismiss();
      uitest::settle();
    }
  }
}

TEST_F(BusyMenu, ArrowsAndEnterSkipTheGreyedRow) {
  struct Case {
    const char* name;
    bool withFiles;
    std::vector<Qt::Key> keys;
    std::optional<bool> want;
  } cases[] = {
      {"enter takes the first, highlighted on opening", false, {Qt::Key_Return}, true},
      {"down the second", false, {Qt::Key_Down, Qt::Key_Enter}, false},
      {"up stays on the first", false, {Qt::Key_Up, Qt::Key_Return}, true},
      {"down stops at the end", false, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, false},
      {"with files the second is highlighted", true, {Qt::Key_Return}, false},
      {"with files up stays on the second", true, {Qt::Key_Up, Qt::Key_Return}, false},
  };
  for (const Case& c : cases) {
    MacMenuPopover* menu = ask(c.withFiles, steer);
    ASSERT_NE(menu, nullptr) << c.name;
    for (Qt::Key k : c.keys) QTest::keyClick(menu, k);
    uitest::settle();
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, c.want) << c.name;
  }
}

TEST_F(BusyMenu, DismissingGivesNone) {
  struct Case {
    const char* name;
    std::function<void(MacMenuPopover*)> act;
  } cases[] = {
      {"Escape", [](MacMenuPopover* m) { QTest::keyClick(m, Qt::Key_Escape); }},
      {"a click outside", [](MacMenuPopover* m) { QTest::mouseClick(m, Qt::LeftButton, {}, QPoint(40, 40)); }},
  };
  for (const Case& c : cases) {
    MacMenuPopover* menu = ask(false, steer);
    ASSERT_NE(menu, nullptr) << c.name;
    c.act(menu);
    uitest::settle();
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, std::nullopt) << c.name;
  }
}

TEST_F(BusyMenu, AScreenClosedMeanwhileDropsTheAnswer) {
  MacMenuPopover* menu = ask(false, steer);
  ASSERT_NE(menu, nullptr);
  QWidget* row = menu->rowViews()[1];
  delete screen;
  uitest::click(row);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
}

TEST_F(BusyMenu, AnchoredAtTheSteerButtonElseNearTheBottomRight) {
  auto* hidden = new QWidget(screen);
  hidden->setGeometry(100, 100, 32, 36);
  hidden->hide();
  auto* empty = new QWidget(screen);
  empty->setGeometry(100, 100, 0, 0);
  QWidget elsewhere;
  elsewhere.resize(50, 50);
  elsewhere.show();
  const QRectF corner(1000 - 24, 800 - 96, 0, 0);
  struct Case {
    const char* name;
    QWidget* button;
    QRectF want;
  } cases[] = {
      {"the steer button", steer, QRectF(900, 740, 32, 36)},
      {"no button", nullptr, corner},
      {"a hidden button", hidden, corner},
      {"a button not laid out", empty, corner},
      {"a button of another window", &elsewhere, corner},
  };
  for (const Case& c : cases) EXPECT_EQ(busyMenuAnchor(&window, c.button), c.want) << c.name;

  // The card opens above its anchor, right edges lined up.
  const int rowWidth = qCeil(busyMenuRowWidth(&window, false));
  for (QWidget* button : {static_cast<QWidget*>(steer), static_cast<QWidget*>(nullptr)}) {
    MacMenuPopover* menu = ask(false, button);
    ASSERT_NE(menu, nullptr);
    const QRect card = menu->cardGeometry();
    const QRectF anchor = busyMenuAnchor(&window, button);
    const qreal gap = button ? 8 : 0;
    EXPECT_EQ(card.width(), rowWidth + 12);
    // The kit keeps a card its widest plus 8 px from the window's right edge.
    const qreal rightmost = 1000 - 8 - kMacMenuMaxWidth + card.width();
    EXPECT_EQ(card.x() + card.width(), std::min(anchor.right(), rightmost));
    EXPECT_LE(card.y() + card.height(), anchor.top() - gap);
    EXPECT_GE(card.y() + card.height(), anchor.top() - gap - 4);
    menu->dismiss();
    uitest::settle();
  }
}

class BusyFiles : public apptest::AppStateTest {};

TEST_F(BusyFiles, AttachmentsAndUploadsNotStoppedCount) {
  auto running = std::make_shared<Upload>(QStringLiteral("a.png"));
  auto failed = std::make_shared<Upload>(QStringLiteral("b.png"));
  failed->failed = true;
  auto stopped = std::make_shared<Upload>(QStringLiteral("c.png"));
  stopped->stopped = true;
  struct Case {
    const char* name;
    Json attachments;
    std::vector<UploadPtr> uploads;
    bool want;
  } cases[] = {
      {"nothing", Json::array(), {}, false},
      {"a ready picture", Json::array({{{"id", "a1"}, {"name", "a.png"}}}), {}, true},
      {"a running upload", Json::array(), {running}, true},
      {"a failed upload", Json::array(), {failed}, true},
      {"only a stopped upload", Json::array(), {stopped}, false},
  };
  AppState& s = makeState();
  for (const Case& c : cases) {
    s.composerAttachments = c.attachments;
    s.composerUploads = c.uploads;
    EXPECT_EQ(busyWithFiles(s), c.want) << c.name;
  }
  s.composerUploads.clear();
}

TEST_F(BusyFiles, TheQuestionClosesWhenItsReplyEnds) {
  AppTheme::install(kavriTheme(Brightness::light));
  AppState& s = makeState();
  s.liveTurn = Json{{"id", "t1"}};
  QWidget window;
  AppMotion::setDisableAnimations(&window, true);
  window.resize(1000, 800);
  auto* screen = new QWidget(&window);
  screen->setGeometry(window.rect());
  window.show();
  std::optional<std::optional<bool>> result;
  [](QWidget* screen, AppState* s, std::optional<std::optional<bool>>* result) -> QCoro::Task<> {
    auto task = askBusyKind(screen, nullptr, false, s);
    *result = co_await std::move(task);
  }(screen, &s, &result);
  QCoreApplication::processEvents();
  ASSERT_NE(uitest::openMenu(window), nullptr);
  Q_EMIT s.changed();  // still streaming
  uitest::settle();
  EXPECT_FALSE(result.has_value());
  ASSERT_NE(uitest::openMenu(window), nullptr);
  s.liveTurn = Json();
  Q_EMIT s.changed();
  ASSERT_TRUE(eventually([&] { return result.has_value(); }));
  EXPECT_EQ(*result, std::nullopt);
  uitest::settle();
  AppTheme::uninstall();
}

}  // namespace
