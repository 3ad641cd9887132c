#include "chat/new_chat/new_chat_hero.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/badge.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

QDateTime at(int hour, int minute, int second = 0) {
  return QDateTime(QDate(2026, 3, 1), QTime(hour, minute, second));
}

void save(QWidget* w, const QString& name) {
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  ASSERT_TRUE(w->grab().toImage().save(uitest::artifactDir() + "/" + name));
}

// ---- greetingFor ------------------------------------------------------------

TEST(GreetingFor, FollowsTheHourAndTakesTheFirstWordOfTheName) {
  struct Case {
    int hour, minute;
    const char* name;
    const char* want;
  } cases[] = {
      {4, 59, "Анна", "Доброй ночи, Анна"},
      {5, 0, "Анна", "Доброе утро, Анна"},
      {11, 59, "Анна", "Доброе утро, Анна"},
      {12, 0, "Анна", "Добрый день, Анна"},
      {17, 59, "Анна", "Добрый день, Анна"},
      {18, 0, "Анна", "Добрый вечер, Анна"},
      {22, 59, "Анна", "Добрый вечер, Анна"},
      {23, 0, "Анна", "Доброй ночи, Анна"},
      {0, 0, "Анна", "Доброй ночи, Анна"},
      {9, 0, "Анна Смирнова", "Доброе утро, Анна"},
      {9, 0, "   ", "Доброе утро"},
      {9, 0, "", "Доброе утро"},
      {9, 0, "\t\n Анна\t\nСмирнова \n", "Доброе утро, Анна"},
      {9, 0, "\u00A0\u3000Анна\u2003Смирнова", "Доброе утро, Анна"},
      {9, 0, "\uFEFF", "Доброе утро"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(greetingFor(at(c.hour, c.minute), QString::fromUtf8(c.name)), QString::fromUtf8(c.want))
        << c.hour << ":" << c.minute << " " << c.name;
  }
}

// The probe prints the greeting for the clock it runs under: faketime shifts that clock and TZ
// picks the zone the probe reads its local hour in.
TEST(GreetingFor, FollowsTheShiftedLocalClockOfAnotherProcess) {
  const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
  if (faketime.isEmpty()) GTEST_SKIP() << "faketime is not installed";
  const QString probe = QCoreApplication::applicationDirPath() + "/greeting_probe";
  ASSERT_TRUE(QFileInfo::exists(probe)) << probe.toStdString();
  struct Case {
    const char* clock;
    const char* want;
  } cases[] = {
      {"04:59:59", "Доброй ночи, Анна"},  {"05:00:00", "Доброе утро, Анна"},
      {"11:59:59", "Доброе утро, Анна"},  {"12:00:00", "Добрый день, Анна"},
      {"17:59:59", "Добрый день, Анна"},  {"18:00:00", "Добрый вечер, Анна"},
      {"22:59:59", "Добрый вечер, Анна"}, {"23:00:00", "Доброй ночи, Анна"},
  };
  for (const char* zone : {"Asia/Yekaterinburg", "America/New_York"}) {
    for (const Case& c : cases) {
      // A stopped clock (-f without "@"), read as wall time in the probe's own zone.
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("TZ"), QString::fromLatin1(zone));
      // The preloaded clock library comes before the sanitizer's runtime.
      const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
      env.insert(QStringLiteral("ASAN_OPTIONS"),
                 (asan.isEmpty() ? QString() : asan + ":") + "verify_asan_link_order=0");
      p.setProcessEnvironment(env);
      p.start(faketime, {QStringLiteral("-f"), QStringLiteral("2026-03-01 ") + c.clock, probe,
                         QStringLiteral("Анна Смирнова")});
      ASSERT_TRUE(p.waitForFinished(60000)) << zone << " " << c.clock;
      ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
      EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QString::fromUtf8(c.want))
          << zone << " " << c.clock;
    }
  }
}

// ---- The hero ---------------------------------------------------------------

class NewChatHeroView : public uitest::KitWindow<QVBoxLayout> {
 protected:
  void SetUp() override {
    KitWindow::SetUp();
    AppMotion::setDisableAnimations(&window, true);
  }
  void TearDown() override {
    AppTextScale::instance().setValue(1);
    AppTextScale::instance().setPlatformFactor(1);
    KitWindow::TearDown();
  }
  NewChatHero* addHero(const QString& name, std::optional<QString> path) {
    auto* hero = new NewChatHero(name, std::move(path));
    hero->setClock([this] { return now; });
    hero->refresh();
    layout->addStretch(1);
    layout->addWidget(hero, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return hero;
  }

  QDateTime now = at(9, 30);
};

TEST_F(NewChatHeroView, GreetsFromItsClockOnEachRefresh) {
  NewChatHero* hero = addHero(QStringLiteral("Анна Смирнова"), std::nullopt);
  window.resize(900, 600);
  show();
  auto* greeting = window.findChild<KitLabel*>(QStringLiteral("greeting"));
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->text(), QStringLiteral("Доброе утро, Анна"));
  EXPECT_TRUE(greeting->heading());
  EXPECT_EQ(greeting->semantics().role, QAccessible::Heading);
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("greeting-project")));

  now = at(23, 0);
  EXPECT_EQ(greeting->text(), QStringLiteral("Доброе утро, Анна"));  // only when told
  hero->refresh();
  EXPECT_EQ(greeting->text(), QStringLiteral("Доброй ночи, Анна"));

  hero->setName(QStringLiteral("  "));
  EXPECT_EQ(greeting->text(), QStringLiteral("Доброй ночи"));
  EXPECT_EQ(window.findChild<KitLabel*>(QStringLiteral("greeting")), greeting);  // kept
}

TEST_F(NewChatHeroView, WideAndNarrowWindowsTakeTheirMarkGapAndStyle) {
  NewChatHero* hero = addHero(QStringLiteral("Анна"), std::nullopt);
  window.resize(900, 600);
  show();
  auto* greeting = window.findChild<KitLabel*>(QStringLiteral("greeting"));
  ASSERT_TRUE(greeting && hero->mark());
  EXPECT_FALSE(hero->narrow());
  EXPECT_EQ(hero->mark()->markSize(), 36);
  EXPECT_FALSE(hero->mark()->spinning());
  EXPECT_EQ(greeting->shownStyle(), AppText::desktop().display);
  QCoreApplication::processEvents();
  EXPECT_EQ(greeting->geometry().top() - hero->mark()->geometry().bottom() - 1, 14);
  save(&window, QStringLiteral("new_chat_hero_wide.png"));

  window.resize(599, 700);
  QCoreApplication::processEvents();
  EXPECT_TRUE(hero->narrow());
  EXPECT_EQ(hero->mark()->markSize(), 44);
  EXPECT_EQ(greeting->shownStyle(), AppText::display());
  EXPECT_EQ(greeting->geometry().top() - hero->mark()->geometry().bottom() - 1, 18);

  window.resize(600, 700);
  QCoreApplication::processEvents();
  EXPECT_FALSE(hero->narrow());
  EXPECT_EQ(hero->mark()->markSize(), 36);
}

TEST_F(NewChatHeroView, ShowsTheProjectLineOnlyWithAPath) {
  NewChatHero* hero = addHero(QStringLiteral("Анна"), QStringLiteral("Работа / Отчёты"));
  window.resize(900, 600);
  show();
  auto* line = window.findChild<ProjectPathLine*>(QStringLiteral("greeting-project"));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text(), QStringLiteral("Проект: Работа / Отчёты"));
  auto* greeting = window.findChild<KitLabel*>(QStringLiteral("greeting"));
  EXPECT_EQ(line->geometry().top() - greeting->geometry().bottom() - 1, 8);
  save(&window, QStringLiteral("new_chat_hero_project.png"));

  // Line breaks of a hostile path stay on one paragraph; a long one wraps within the width.
  hero->setProjectPath(QStringLiteral("a\nb\r\u2028c ") + QString(400, QLatin1Char('x')));
  EXPECT_EQ(line->path().left(6), QStringLiteral("a b  c"));
  window.resize(400, 600);
  QCoreApplication::processEvents();
  EXPECT_LE(hero->width(), 400);
  EXPECT_GT(line->height(), line->minimumSizeHint().height());

  hero->setProjectPath(std::nullopt);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("greeting-project")));
}

// ---- Scenario tiles ---------------------------------------------------------

class ScenarioTilesView : public NewChatHeroView {
 protected:
  void SetUp() override {
    NewChatHeroView::SetUp();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    input = new QPlainTextEdit;
    // As the chat screen's suggest does: the text replaces the composer's, the cursor at its end.
    chips = new SuggestionChips(
        [this](const QString& text) {
          suggested.append(text);
          input->setPlainText(text);
          input->moveCursor(QTextCursor::End);
          input->setFocus();
        },
        input);
  }
  void build(int width, bool withHero = false) {
    if (withHero) {
      addHero(QStringLiteral("Анна Смирнова"), std::nullopt);
    } else {
      layout->addStretch(1);
    }
    layout->addWidget(chips);
    layout->addWidget(input);
    input->setFixedHeight(60);
    window.resize(width, 560);
    show();
    QCoreApplication::processEvents();
  }
  QWidget* scenarios() { return window.findChild<QWidget*>(QStringLiteral("scenarios")); }
  bool none() { return window.findChild<QWidget*>(QStringLiteral("scenarios-none")); }
  Tile* tile(const QString& title) {
    return window.findChild<Tile*>(QStringLiteral("scenario-") + title);
  }
  void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QPlainTextEdit* input = nullptr;
  SuggestionChips* chips = nullptr;
  QStringList suggested;
};

TEST_F(ScenarioTilesView, PickingPutsThePromptInAndTheCursorAtTheMarker) {
  build(900);
  struct Case {
    const char* title;
    const char* text;
    int cursor;
  } cases[] = {
      {"Посчитать", "Посчитай: ", 10},
      {"Сравнить товары", "Сравни  — цены, плюсы и минусы, что лучше взять", 7},
      {"Где поесть рядом",
       "Найди, где вкусно поесть рядом с  — рейтинг Dianping, средний чек, на карте", 33},
  };
  for (const Case& c : cases) {
    input->clear();
    settle();
    Tile* t = tile(QString::fromUtf8(c.title));
    ASSERT_TRUE(t) << c.title;
    QTest::mouseClick(t, Qt::LeftButton, {}, t->rect().center());
    settle();
    const QString text = QString::fromUtf8(c.text);
    ASSERT_EQ(suggested.last(), text) << c.title;
    EXPECT_EQ(input->toPlainText(), text);
    EXPECT_EQ(input->textCursor().position(), c.cursor) << c.title;
    EXPECT_FALSE(input->textCursor().hasSelection());
    EXPECT_TRUE(input->hasFocus());
    EXPECT_TRUE(none());  // the composer holds text now
  }
  // Right after "Сравни" and its space.
  EXPECT_EQ(QString::fromUtf8(cases[1].text).left(cases[1].cursor), QStringLiteral("Сравни "));
}

TEST_F(ScenarioTilesView, FollowTheComposerTextAndBusy) {
  build(900);
  ASSERT_TRUE(scenarios());
  EXPECT_EQ(chips->tiles()->tiles().size(), 6);

  input->setFocus();
  QTest::keyClick(input, Qt::Key_A);
  settle();
  EXPECT_EQ(input->toPlainText(), QStringLiteral("a"));
  EXPECT_FALSE(scenarios());
  EXPECT_TRUE(none());
  EXPECT_EQ(chips->height(), 0);

  QTest::keyClick(input, Qt::Key_Backspace);
  settle();
  EXPECT_TRUE(scenarios());
  EXPECT_FALSE(none());

  input->setPlainText(QStringLiteral(" \n\t"));  // blank text still counts as empty
  settle();
  EXPECT_TRUE(scenarios());

  chips->setBusy(true);
  settle();
  EXPECT_TRUE(none());
  EXPECT_FALSE(scenarios());
  input->clear();
  settle();
  EXPECT_TRUE(none());  // still busy
  chips->setBusy(false);
  settle();
  EXPECT_TRUE(scenarios());
}

TEST_F(ScenarioTilesView, TheTilesInOrderAndTheirLooks) {
  build(900);
  const QList<Tile*> tiles = chips->tiles()->tiles();
  ASSERT_EQ(tiles.size(), 6);
  const QStringList icons{"utensils", "navigation", "shopping-bag", "sun", "hash", "bar-chart-3"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(tiles[i]->scenario().icon, icons[i]);
    EXPECT_EQ(tiles[i]->scenario().prompt.count(QLatin1Char('|')), 1) << i;
    EXPECT_FALSE(LucideIcon::pathOf(icons[i]).isEmpty()) << icons[i].toStdString();
    const KitSemantics s = tiles[i]->semantics();
    EXPECT_EQ(s.role, QAccessible::Button);
    EXPECT_EQ(s.name, tiles[i]->scenario().title);
  }
  EXPECT_EQ(tiles[0]->scenario().title, QStringLiteral("Где поесть рядом"));
  EXPECT_EQ(tiles[5]->scenario().title, QStringLiteral("График из данных"));
  EXPECT_EQ(tiles[2]->radius(), 999);
}

TEST_F(ScenarioTilesView, WideLinesAndTheNarrowStrip) {
  build(1000, true);
  QWidget* wide = scenarios();
  ASSERT_TRUE(wide);
  EXPECT_FALSE(qobject_cast<QScrollArea*>(wide));
  EXPECT_LE(wide->width(), 820);
  // Centred in the window.
  EXPECT_NEAR(wide->geometry().center().x(), chips->width() / 2, 2);
  Tile* first = tile(QStringLiteral("Где поесть рядом"));
  ASSERT_TRUE(first && first->wide());
  EXPECT_EQ(first->height(), 36);
  EXPECT_EQ(first->mapTo(wide, QPoint()).y(), 4);
  for (Tile* t : chips->tiles()->tiles()) EXPECT_GE(t->mapTo(wide, QPoint()).x(), 20);
  // Two lines at most 820 wide, and the second one shows whole.
  const QList<Tile*> tiles = chips->tiles()->tiles();
  EXPECT_GT(tiles.last()->y(), tiles.first()->y());
  EXPECT_EQ(wide->height(), 4 + 36 + 8 + 36 + 4);
  EXPECT_EQ(chips->height(), wide->height());
  save(&window, QStringLiteral("new_chat_tiles_wide.png"));

  window.resize(599, 700);
  settle();
  auto* strip = qobject_cast<QScrollArea*>(scenarios());
  ASSERT_TRUE(strip);
  EXPECT_EQ(chips->tiles()->form(), ScenarioTiles::Form::narrow);
  first = tile(QStringLiteral("Где поесть рядом"));
  ASSERT_TRUE(first && !first->wide());
  EXPECT_EQ(first->size(), QSize(132, 72));
  EXPECT_EQ(strip->height(), 76);
  EXPECT_EQ(first->mapTo(strip->widget(), QPoint()).x(), 16);
  Tile* second = tile(QStringLiteral("Маршрут на день"));
  EXPECT_EQ(second->x() - first->geometry().right() - 1, 10);
  EXPECT_EQ(first->radius(), 14);
  save(&window, QStringLiteral("new_chat_tiles_narrow.png"));

  // The right end fades into the page; what lies under the fade still takes clicks.
  const QImage shot = window.grab().toImage();
  const QPoint mid = strip->mapTo(&window, QPoint(0, strip->height() / 2));
  EXPECT_EQ(shot.pixelColor(strip->width() - 1, mid.y()), AppTokens::light().bg);
  EXPECT_EQ(shot.pixelColor(first->mapTo(&window, QPoint(60, 30))), AppTokens::light().card);
  Tile* fourth = tile(QStringLiteral("Погода и что надеть"));
  const QPoint faded = strip->mapTo(&window, QPoint(strip->width() - 30, strip->height() / 2));
  ASSERT_GT(faded.x(), fourth->mapTo(&window, QPoint()).x());
  EXPECT_EQ(window.childAt(faded), fourth);

  // Six cards do not fit: the strip scrolls sideways, a vertical wheel too.
  QScrollBar* bar = strip->horizontalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  QWheelEvent wheel(QPointF(50, 30), strip->mapToGlobal(QPointF(50, 30)), {}, QPoint(0, -120),
                    Qt::NoButton, {}, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(strip->viewport(), &wheel);
  EXPECT_GT(bar->value(), 0);

  window.resize(600, 700);
  settle();
  EXPECT_EQ(chips->tiles()->form(), ScenarioTiles::Form::wide);
  EXPECT_FALSE(qobject_cast<QScrollArea*>(scenarios()));
}

TEST_F(ScenarioTilesView, GrowWithTheTextSizeBetweenOnceAndTwice) {
  build(1000);
  struct Case {
    qreal chosen, platform;
    int wide, narrow;
  } cases[] = {
      {0.8, 1, 36, 72},
      {1, 1, 36, 72},
      {1.5, 1, 54, 108},
      {1, 2.5, 72, 144},  // the largest the platform and user together give: capped at twice
  };
  for (const Case& c : cases) {
    AppTextScale::instance().setPlatformFactor(c.platform);
    AppTextScale::instance().setValue(c.chosen);
    window.resize(1000, 700);
    settle();
    Tile* t = tile(QStringLiteral("Посчитать"));
    ASSERT_TRUE(t);
    EXPECT_EQ(Tile::wideHeight(t), c.wide) << c.chosen << " " << c.platform;
    EXPECT_EQ(t->height(), c.wide) << c.chosen << " " << c.platform;

    window.resize(500, 700);
    settle();
    t = tile(QStringLiteral("Посчитать"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->height(), c.narrow) << c.chosen << " " << c.platform;
    EXPECT_EQ(t->width(), 132);
    EXPECT_EQ(scenarios()->height(), c.narrow + 4);
    if (c.platform == 2.5) save(&window, QStringLiteral("new_chat_tiles_narrow_large_text.png"));
  }
}

TEST_F(ScenarioTilesView, WithoutAnActionTheTilesAreInert) {
  delete chips;
  chips = new SuggestionChips({}, input);
  build(900);
  Tile* t = tile(QStringLiteral("Посчитать"));
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->active());
  QTest::mouseClick(t, Qt::LeftButton, {}, t->rect().center());
  settle();
  EXPECT_TRUE(input->toPlainText().isEmpty());
}

TEST_F(ScenarioTilesView, DarkTheme) {
  AppTheme::setOn(&window, kavriTheme(Brightness::dark));
  build(1000, true);
  save(&window, QStringLiteral("new_chat_tiles_wide_dark.png"));
  window.resize(420, 700);
  settle();
  save(&window, QStringLiteral("new_chat_tiles_narrow_dark.png"));
  auto* greeting = window.findChild<KitLabel*>(QStringLiteral("greeting"));
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->color(), AppTokens::dark().text);
}

// ---- Sidebar placeholder ----------------------------------------------------

class SidebarSkeletonView : public uitest::KitWindow<QVBoxLayout> {};

TEST_F(SidebarSkeletonView, RowsCycleTheirBarWidths) {
  layout->setContentsMargins(0, 0, 0, 0);
  auto* skeleton = new SidebarSkeleton(9);
  layout->addWidget(skeleton);
  window.resize(280, 460);
  show();
  QCoreApplication::processEvents();
  const QList<SkeletonBar*> bars = skeleton->bars();
  ASSERT_EQ(bars.size(), 9);
  const int widths[] = {150, 190, 120, 170, 140, 180, 110, 150, 190};
  for (int i = 0; i < 9; ++i) {
    const QPoint at = bars[i]->mapTo(skeleton, QPoint());
    EXPECT_EQ(bars[i]->size(), QSize(widths[i], 14)) << i;
    EXPECT_EQ(at.x(), 12) << i;
    EXPECT_EQ(at.y(), i * 44 + 15) << i;  // centred in its 44 px row
  }
  EXPECT_EQ(skeleton->semantics().name, QStringLiteral("Загружаем чаты"));
  EXPECT_TRUE(bars[0]->semantics().hidden);
  EXPECT_EQ(SidebarSkeleton(6).bars().size(), 6);
  save(&window, QStringLiteral("sidebar_skeleton.png"));

  AppTheme::setOn(&window, kavriTheme(Brightness::dark));
  window.setAutoFillBackground(true);
  save(&window, QStringLiteral("sidebar_skeleton_dark.png"));
}

}  // namespace
