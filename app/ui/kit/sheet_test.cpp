#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/ui_test_util.h"

namespace {

class Modal : public uitest::ModalWindow {
 protected:
  // Opens a sheet whose body is a fixed-height block; the result lands in `sheetResult`.
  void openSheet(int bodyHeight, AppSheetOptions options, bool dismissible = true) {
    AppModalBuilder build = [bodyHeight](AppModalHost* h) -> QWidget* {
      auto* body = new QWidget(h);
      body->setFixedHeight(bodyHeight);
      // The body keeps the title row's side inset.
      auto* column = new QVBoxLayout(body);
      column->setContentsMargins(20, 8, 20, 8);
      auto* pick = new AppButton(
          "Выбрать", [h] { h->close(QString("picked")); }, AppButtonKind::primary,
          AppButtonSize::lg, body);
      pick->setObjectName("pick");
      column->addWidget(pick, 0, Qt::AlignLeft | Qt::AlignTop);
      return body;
    };
    openBody(std::move(build), options, dismissible);
  }
  void openBody(AppModalBuilder build, AppSheetOptions options, bool dismissible = true) {
    sheetResult.reset();
    [](Modal* self, AppModalBuilder build, AppSheetOptions options,
       bool dismissible) -> QCoro::Task<> {
      auto task =
          showAppModal(&self->window, AppModalKind::sheet, dismissible, std::move(build), options);
      const std::optional<QVariant> v = co_await std::move(task);
      self->sheetResult = modalValue<QString>(v);
    }(this, std::move(build), options, dismissible);
    QCoreApplication::processEvents();
  }
  // Opens a dialog built by `build`; the answer is not kept.
  void openDialog(AppModalBuilder build) {
    [](QWidget* w, AppModalBuilder b) -> QCoro::Task<> {
      auto task = showAppDialog<bool>(w, std::move(b));
      co_await std::move(task);
    }(&window, std::move(build));
    QCoreApplication::processEvents();
  }

  std::optional<std::optional<QString>> sheetResult;
};

TEST_F(Modal, ConfirmIsTrueOnlyForTheConfirmButton) {
  struct Case {
    const char* name;
    std::function<void(AppModalHost*)> act;
    bool want;
  };
  const auto click = [](const char* name) {
    return [name](AppModalHost* h) {
      auto* b = h->findChild<QWidget*>(name);
      ASSERT_NE(b, nullptr);
      QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    };
  };
  const Case cases[] = {
      {"confirm", click("confirm-ok"), true},
      {"cancel", click("confirm-cancel"), false},
      {"barrier",
       [](AppModalHost* h) {
         QTest::mouseClick(h, Qt::LeftButton, {}, {5, 5});
       },
       false},
      {"Escape", [](AppModalHost* h) { QTest::keyClick(h, Qt::Key_Escape); }, false},
  };
  for (const Case& c : cases) {
    std::optional<bool> answer;
    [](QWidget* w, std::optional<bool>* out) -> QCoro::Task<> {
      auto task = AppDialog::confirm(w, "Удалить чат?", "Удалить", "Удаление", "Отмена", true);
      *out = co_await std::move(task);
    }(&window, &answer);
    QCoreApplication::processEvents();
    ASSERT_NE(host(), nullptr) << c.name;
    c.act(host());
    settle();
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(*answer, c.want) << c.name;
    EXPECT_EQ(host(), nullptr) << c.name;
  }
}

TEST_F(Modal, DialogActionsRowOnWideWindowsReversedColumnOnNarrow) {
  for (int width : {479, 480}) {
    window.resize(width, 700);
    QCoreApplication::processEvents();
    AppModalBuilder build = [](AppModalHost* h) -> QWidget* {
      QList<QWidget*> actions;
      for (const char* label : {"Один", "Два", "Три"}) {
        actions << new AppButton(
            label, [h] { h->dismiss(); }, AppButtonKind::secondary);
      }
      return new AppDialog({.title = "Выбор", .actions = actions}, h);
    };
    [](QWidget* w, AppModalBuilder b) -> QCoro::Task<> {
      auto task = showAppDialog<bool>(w, std::move(b));
      co_await std::move(task);
    }(&window, std::move(build));
    QCoreApplication::processEvents();
    auto* dialog = dynamic_cast<AppDialog*>(host()->page());
    ASSERT_NE(dialog, nullptr);
    const QList<AppButton*> b = dialog->actionArea()->findChildren<AppButton*>();
    ASSERT_EQ(b.size(), 3);
    const QWidget* area = dialog->actionArea();
    if (width == 479) {
      EXPECT_LT(b[2]->y(), b[1]->y());
      EXPECT_LT(b[1]->y(), b[0]->y());
      EXPECT_EQ(b[0]->width(), area->width());
    } else {
      EXPECT_LT(b[0]->x(), b[1]->x());
      EXPECT_LT(b[1]->x(), b[2]->x());
      EXPECT_EQ(b[2]->geometry().right(), area->rect().right());
      EXPECT_EQ(b[0]->y(), b[2]->y());
    }
    host()->dismiss();
    settle();
  }
}

TEST_F(Modal, NonDismissibleDialogIgnoresTheBarrierAndCarriesItsRouteName) {
  std::optional<std::optional<QString>> got;
  AppModalBuilder build = [](AppModalHost* h) -> QWidget* {
    auto* ok = new AppButton("Да", [h] { h->close(QString("yes")); });
    ok->setObjectName("ok");
    return new AppDialog({.title = "Решение", .actions = {ok}}, h);
  };
  [](QWidget* w, AppModalBuilder b, std::optional<std::optional<QString>>* out) -> QCoro::Task<> {
    auto task = showAppDialog<QString>(w, std::move(b), false, "velmora-decision");
    *out = co_await std::move(task);
  }(&window, std::move(build), &got);
  QCoreApplication::processEvents();
  AppModalHost* h = window.findChild<AppModalHost*>("velmora-decision");
  ASSERT_NE(h, nullptr);
  QTest::mouseClick(h, Qt::LeftButton, {}, {5, 5});
  QTest::keyClick(h, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(got.has_value());
  auto* ok = h->findChild<QWidget*>("ok");
  QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
  settle();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, QString("yes"));
}

TEST_F(Modal, DialogBlockAndActionAreaOnlyWhenGiven) {
  AppDialog contentOnly({.title = "Просто", .content = new QWidget});
  EXPECT_EQ(contentOnly.actionArea(), nullptr);
  EXPECT_NE(contentOnly.block(), nullptr);
  AppDialog titleOnly({.title = "Просто"});
  EXPECT_EQ(titleOnly.block(), nullptr);
}

TEST_F(Modal, SheetWidthAndHeightLimit) {
  struct Case {
    int windowWidth, body;
    QRect want;
  };
  // Handle 20 px, no title: the sheet is 20 + body tall, at most 0.88 of 800 = 704.
  const Case cases[] = {
      {1280, 200, QRect(360, 580, 560, 220)},
      {400, 200, QRect(0, 580, 400, 220)},
      {1280, 2000, QRect(360, 96, 560, 704)},
  };
  for (const Case& c : cases) {
    window.resize(c.windowWidth, 800);
    QCoreApplication::processEvents();
    openSheet(c.body, {});
    ASSERT_NE(host(), nullptr);
    EXPECT_EQ(host()->pageGeometry(), c.want) << c.windowWidth << " " << c.body;
    host()->dismiss();
    settle();
    ASSERT_TRUE(sheetResult.has_value());
    EXPECT_EQ(*sheetResult, std::nullopt);
  }
}

TEST_F(Modal, SheetSlidesInAndAnswersAfterSlidingOut) {
  AppMotion::setDisableAnimations(&window, false);
  openSheet(200, {});
  AppModalHost* h = host();
  EXPECT_GT(h->pageGeometry().top(), 580);  // still below its place
  EXPECT_TRUE(QTest::qWaitFor([&] { return h->pageGeometry().top() == 580; }, 2000));
  h->dismiss();
  QCoreApplication::processEvents();
  EXPECT_FALSE(sheetResult.has_value());
  EXPECT_TRUE(QTest::qWaitFor([&] { return sheetResult.has_value(); }, 2000));
  EXPECT_EQ(*sheetResult, std::nullopt);
}

TEST_F(Modal, SheetTitleRowAndCloseButton) {
  openSheet(100, {.closable = true});
  auto* sheet = dynamic_cast<AppSheet*>(host()->page());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleRow(), nullptr);
  EXPECT_EQ(sheet->closeButton(), nullptr);
  host()->dismiss();
  settle();

  openSheet(100, {.title = QString("Маршрут откуда?"), .closable = true});
  sheet = dynamic_cast<AppSheet*>(host()->page());
  ASSERT_NE(sheet->closeButton(), nullptr);
  QWidget* close = sheet->closeButton();
  QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
  settle();
  ASSERT_TRUE(sheetResult.has_value());
  EXPECT_EQ(*sheetResult, std::nullopt);
}

TEST_F(Modal, SheetResolvesToTheValueItClosesWith) {
  openSheet(100, {.title = QString("Выбор")});
  auto* pick = host()->findChild<QWidget*>("pick");
  ASSERT_NE(pick, nullptr);
  QTest::mouseClick(pick, Qt::LeftButton, {}, pick->rect().center());
  settle();
  ASSERT_TRUE(sheetResult.has_value());
  EXPECT_EQ(*sheetResult, QString("picked"));
}

TEST_F(Modal, PageCoversTheWindowAndClosesWithItsValueOrWithNothing) {
  std::optional<std::optional<QString>> result;
  auto open = [this, &result](bool takesEscape) {
    result.reset();
    AppModalBuilder build = [takesEscape](AppModalHost* h) -> QWidget* {
      // A page that keeps Escape for itself, or one that lets it go.
      class Page : public QWidget {
       public:
        Page(bool keep, QWidget* parent) : QWidget(parent), _keep(keep) { setFocusPolicy(Qt::StrongFocus); }
        void keyPressEvent(QKeyEvent* e) override {
          if (_keep && e->key() == Qt::Key_Escape) return;
          QWidget::keyPressEvent(e);
        }
        bool _keep;
      };
      auto* page = new Page(takesEscape, h);
      auto* done = new AppButton("Готово", [h] { h->close(QString("done")); }, AppButtonKind::primary,
                                 AppButtonSize::md, page);
      done->setObjectName("done");
      return page;
    };
    [](QWidget* w, AppModalBuilder b, std::optional<std::optional<QString>>* out) -> QCoro::Task<> {
      auto task = showAppPage<QString>(w, std::move(b), "full-page");
      *out = co_await std::move(task);
    }(&window, std::move(build), &result);
    settle();
  };
  open(false);
  ASSERT_NE(host(), nullptr);
  EXPECT_EQ(host()->objectName(), "full-page");
  EXPECT_EQ(host()->kind(), AppModalKind::page);
  EXPECT_EQ(host()->pageGeometry(), window.rect());
  window.resize(900, 640);
  settle();
  EXPECT_EQ(host()->pageGeometry(), window.rect()) << "it follows the window";
  uitest::click(host()->findChild<QWidget*>("done"));
  settle();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, QString("done"));

  open(true);
  QTest::keyClick(host()->page(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(result.has_value()) << "the page kept Escape";
  host()->dismiss();
  settle();
  ASSERT_EQ(host(), nullptr);

  open(false);
  QTest::keyClick(host()->page(), Qt::Key_Escape);
  settle();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value()) << "Escape that the page lets go closes it with nothing";
}

TEST_F(Modal, TabGoesRoundTheSheetAndNeverLeavesIt) {
  auto* outside = new AppButton("Под листом", [] {}, AppButtonKind::secondary, AppButtonSize::md, &window);
  outside->show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  AppModalBuilder build = [](AppModalHost* h) -> QWidget* {
    auto* body = new QWidget(h);
    auto* column = new QVBoxLayout(body);
    for (const char* name : {"one", "two"}) {
      auto* b = new AppButton(name, [] {}, AppButtonKind::primary, AppButtonSize::md, body);
      b->setObjectName(name);
      column->addWidget(b);
    }
    return body;
  };
  openBody(std::move(build), {.title = QString("Лист"), .closable = true});
  settle();
  AppModalHost* h = host();
  ASSERT_NE(h, nullptr);
  // Opened with no field: the body's first control has the focus, and the arrows move on.
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "one");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "two");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "one");
  QStringList seen;
  for (int i = 0; i < 8; ++i) {
    QWidget* f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr);
    QTest::keyClick(f, i < 4 ? Qt::Key_Tab : Qt::Key_Backtab, i < 4 ? Qt::NoModifier : Qt::ShiftModifier);
    f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f == h || h->isAncestorOf(f)) << f->metaObject()->className();
    EXPECT_NE(f, outside);
    seen << f->objectName();
  }
  EXPECT_TRUE(seen.contains("one") && seen.contains("two")) << seen.join(',').toStdString();
}

// A sheet and a dialog open with their first field focused, Tab stops only on what can be
// seen and used, and the opener has the focus again once each closes.
TEST_F(Modal, FirstFieldTakesTheFocusAndTheOpenerGetsItBack) {
  auto* opener = new AppButton("Открыть", [] {}, AppButtonKind::secondary, AppButtonSize::md, &window);
  opener->setObjectName("opener");
  opener->show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // A label and a button come before the field: the field still takes the focus.
  auto body = [](AppModalHost* h) -> QWidget* {
    auto* page = new QWidget(h);
    auto* column = new QVBoxLayout(page);
    column->addWidget(new KitLabel("Введите код", AppText::body(), Qt::black, 0, page));
    auto* other = new AppButton("Другой способ", [] {}, AppButtonKind::text, AppButtonSize::md, page);
    other->setObjectName("other");
    column->addWidget(other);
    auto* field = new AppTextField({.label = "Код"}, page);
    field->setObjectName("field");
    column->addWidget(field);
    return page;
  };
  for (const bool sheet : {true, false}) {
    SCOPED_TRACE(sheet ? "sheet" : "dialog");
    opener->setFocus(Qt::TabFocusReason);
    if (sheet) {
      openBody(body, {.title = QString("Код"), .closable = true});
    } else {
      openDialog([body](AppModalHost* h) -> QWidget* {
        AppDialog::Options o;
        o.title = "Код";
        o.content = body(h);
        o.actions = {new AppButton("Готово", [h] { h->close(true); }, AppButtonKind::primary)};
        return new AppDialog(std::move(o), h);
      });
    }
    settle();
    AppModalHost* h = host();
    ASSERT_NE(h, nullptr);
    auto* field = h->findChild<AppTextField*>("field");
    ASSERT_NE(field, nullptr);
    QWidget* f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f == field || field->isAncestorOf(f)) << f->metaObject()->className();
    // Every stop is a control the user sees: no scroll view, no bare container.
    for (int i = 0; i < 6; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      f = QApplication::focusWidget();
      ASSERT_NE(f, nullptr);
      EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(f)) << i;
      EXPECT_TRUE(f != h && h->isAncestorOf(f)) << f->metaObject()->className();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(host(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), opener);
  }
}

// A code dialog as the settings build them: a scroll frame round the fields, a control with
// no room and one cut away by its parent. Tab visits only the seen controls, and the focus
// never reaches the button behind the dialog: not by Tab, not when the focused field is
// disabled or hidden, not when something behind asks for it. A layer over the dialog (a
// popover it opened) may take it.
TEST_F(Modal, TabVisitsOnlyWhatIsSeenAndNeverLeavesTheDialog) {
  auto* behind = new AppButton("Переименовать", [] {}, AppButtonKind::secondary, AppButtonSize::md, &window);
  behind->setObjectName("behind");
  behind->show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  behind->setFocus(Qt::TabFocusReason);
  openDialog([](AppModalHost* h) -> QWidget* {
    auto* content = new QWidget(h);
    auto* column = new QVBoxLayout(content);
    auto* scroll = new QScrollArea(content);
    scroll->setObjectName("scroll");
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* inner = new QVBoxLayout(body);
    for (const char* name : {"password", "code"}) {
      auto* field = new AppTextField({.label = name}, body);
      field->setObjectName(name);
      inner->addWidget(field);
    }
    auto* empty = new AppButton("Пусто", [] {}, AppButtonKind::text, AppButtonSize::md, body);
    empty->setObjectName("empty");
    empty->setFixedSize(0, 0);
    inner->addWidget(empty);
    scroll->setWidget(body);
    column->addWidget(scroll);
    auto* clip = new QWidget(content);
    clip->setFixedSize(40, 10);
    auto* cut = new AppButton("Вне", [] {}, AppButtonKind::text, AppButtonSize::md, clip);
    cut->setObjectName("cut");
    cut->move(200, 200);
    column->addWidget(clip);
    AppDialog::Options o;
    o.title = "Код";
    o.content = content;
    auto* ok = new AppButton("Готово", [h] { h->close(true); }, AppButtonKind::primary);
    ok->setObjectName("ok");
    o.actions = {ok};
    return new AppDialog(std::move(o), h);
  });
  settle();
  AppModalHost* h = host();
  ASSERT_NE(h, nullptr);
  const auto focusName = [] {
    QWidget* f = QApplication::focusWidget();
    for (QWidget* w = f; w; w = w->parentWidget())
      if (!w->objectName().isEmpty() && !w->objectName().startsWith("field-") && !w->objectName().startsWith("qt_"))
        return w->objectName();
    return QString("none");
  };
  ASSERT_EQ(focusName(), "password");
  QStringList seen;
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    seen << focusName();
  }
  EXPECT_EQ(seen, QStringList({"code", "ok", "password", "code", "ok", "password"}));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focusName(), "ok");

  // A step disables the focused field and hides the next: the focus stays in the dialog.
  auto* password = h->findChild<AppTextField*>("password");
  auto* code = h->findChild<AppTextField*>("code");
  password->setFocus(Qt::TabFocusReason);
  password->setEnabled(false);
  code->hide();
  settle();
  settle();
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
  EXPECT_EQ(focusName(), "ok");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(focusName(), "ok") << "the only stop left";
  // Lost altogether (the focused control deleted): back inside, not behind.
  password->setEnabled(true);
  password->setFocus(Qt::TabFocusReason);
  delete password;
  settle();
  settle();
  EXPECT_EQ(focusName(), "ok");
  // Something behind asks for the focus: the dialog keeps it.
  behind->setFocus(Qt::OtherFocusReason);
  EXPECT_EQ(focusName(), "ok");
  EXPECT_FALSE(behind->hasFocus());
  // A layer placed over the dialog may have it.
  auto* over = new AppButton("Поверх", [] {}, AppButtonKind::text, AppButtonSize::md, &window);
  over->setObjectName("over");
  over->show();
  over->raise();
  over->setFocus(Qt::OtherFocusReason);
  EXPECT_EQ(focusName(), "over");
  delete over;
  settle();
  settle();
  EXPECT_EQ(focusName(), "ok");
  // Closed from the keyboard: the opener behind gets it back with its ring.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(host(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), behind);
  EXPECT_TRUE(behind->focusShown()) << "handed back after a key: the ring shows";
}

// Closed with a click on the scrim, the focus comes back without the keyboard's ring.
TEST_F(Modal, FocusHandedBackAfterAClickShowsNoRing) {
  auto* opener = new AppButton("Открыть", [] {}, AppButtonKind::secondary, AppButtonSize::md, &window);
  opener->show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  opener->setFocus(Qt::TabFocusReason);
  openSheet(120, {});
  settle();
  ASSERT_NE(host(), nullptr);
  QTest::mouseClick(host(), Qt::LeftButton, {}, QPoint(5, 5));
  settle();
  settle();
  ASSERT_EQ(host(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), opener);
  EXPECT_FALSE(opener->focusShown());
}

TEST(SheetDrag, ClosesAfterADownwardFlingOrPastHalfItsHeight) {
  struct Case {
    const char* name;
    qreal dragged, height, velocity;
    bool closes;
  };
  const Case cases[] = {
      {"resting", 0, 200, 0, false},
      {"exactly half", 100, 200, 0, false},
      {"past half", 101, 200, 0, true},
      {"short fling down", 10, 200, 701, true},
      {"at the fling speed", 10, 200, 700, false},
      {"past half, flung back up", 150, 200, -701, false},
      {"past half, slowly up", 150, 200, -300, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sheetDragCloses(c.dragged, c.height, c.velocity), c.closes) << c.name;
  }
}

// A pointer drag with its own clock: events go to `target` and propagate up as the window's
// would; positions are global, fixed where the drag began.
struct Drag {
  QWidget* target;
  QPoint global;
  quint64 ms = 1'000'000;

  void send(QEvent::Type type, int dy, Qt::MouseButtons buttons) {
    const QPoint g = global + QPoint(0, dy);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(target->mapFromGlobal(g)), QPointF(g), button, buttons,
                  Qt::NoModifier);
    e.setTimestamp(ms);
    QApplication::sendEvent(target, &e);
  }
  void press() { send(QEvent::MouseButtonPress, 0, Qt::LeftButton); }
  // Moves to `dy` below the start in `steps` even moves over `duration` ms.
  void moveTo(int from, int to, int steps, int duration) {
    for (int i = 1; i <= steps; ++i) {
      ms += quint64(duration / steps);
      send(QEvent::MouseMove, from + (to - from) * i / steps, Qt::LeftButton);
    }
  }
  void release(int dy, int rest = 0) {
    ms += quint64(rest);
    send(QEvent::MouseButtonRelease, dy, Qt::NoButton);
  }
};

TEST_F(Modal, DraggingTheSheetDownFollowsAndClosesOrSpringsBack) {
  // The sheet rests at y 580, 220 tall in an 800 px window.
  struct Case {
    const char* name;
    std::function<void(Drag&)> gesture;
    bool closes;
  };
  const Case cases[] = {
      {"a short slow drag springs back",
       [](Drag& d) {
         d.moveTo(40, 60, 2, 200);
         d.release(60);
       },
       false},
      {"past half its height closes",
       [](Drag& d) {
         d.moveTo(40, 150, 10, 1000);
         d.release(150, 200);
       },
       true},
      {"a short fast fling closes",
       [](Drag& d) {
         d.moveTo(40, 70, 3, 18);
         d.release(70);
       },
       true},
      {"flung back up keeps it open",
       [](Drag& d) {
         d.moveTo(40, 180, 7, 700);
         d.moveTo(180, 150, 3, 15);
         d.release(150);
       },
       false},
  };
  for (const Case& c : cases) {
    openSheet(200, {});
    ASSERT_EQ(host()->pageGeometry().top(), 580) << c.name;
    auto* handle = host()->findChild<QWidget*>("sheet-handle");
    ASSERT_NE(handle, nullptr);
    Drag d{handle, handle->mapToGlobal(handle->rect().center())};
    d.press();
    d.moveTo(0, 40, 4, 400);
    EXPECT_EQ(host()->pageGeometry().top(), 620) << c.name << ": follows the pointer";
    c.gesture(d);
    settle();
    if (c.closes) {
      ASSERT_TRUE(sheetResult.has_value()) << c.name;
      EXPECT_EQ(*sheetResult, std::nullopt) << c.name;
      EXPECT_EQ(host(), nullptr) << c.name;
    } else {
      EXPECT_FALSE(sheetResult.has_value()) << c.name;
      ASSERT_NE(host(), nullptr) << c.name;
      EXPECT_EQ(host()->pageGeometry().top(), 580) << c.name;
      host()->dismiss();
      settle();
    }
  }
}

TEST_F(Modal, SheetDragNeedsADismissibleSheetAndAFreeSpot) {
  openSheet(200, {}, false);
  auto* handle = host()->findChild<QWidget*>("sheet-handle");
  Drag d{handle, handle->mapToGlobal(handle->rect().center())};
  d.press();
  d.moveTo(0, 150, 5, 500);
  EXPECT_EQ(host()->pageGeometry().top(), 580);
  d.release(150);
  settle();
  EXPECT_FALSE(sheetResult.has_value());
  host()->close(QString());
  settle();

  // A button inside the sheet keeps its press to itself.
  openSheet(200, {});
  auto* pick = host()->findChild<QWidget*>("pick");
  Drag onButton{pick, pick->mapToGlobal(pick->rect().center())};
  onButton.press();
  onButton.moveTo(0, 150, 5, 500);
  EXPECT_EQ(host()->pageGeometry().top(), 580);
  onButton.release(150);
  settle();
  EXPECT_FALSE(sheetResult.has_value());
  host()->dismiss();
  settle();
}

TEST_F(Modal, SheetFollowsItsBodySize) {
  QPointer<QWidget> inner;
  openBody(
      [&inner](AppModalHost* h) -> QWidget* {
        auto* body = new QWidget(h);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        inner = new QWidget(body);
        inner->setFixedHeight(100);
        layout->addWidget(inner);
        return body;
      },
      {});
  EXPECT_EQ(host()->pageGeometry().height(), 120);
  inner->setFixedHeight(300);
  settle();
  QCoreApplication::processEvents();
  EXPECT_EQ(host()->pageGeometry(), QRect(360, 480, 560, 320));
  host()->dismiss();
  settle();
}

TEST_F(Modal, SheetStandsAboveTheKeyboardWhileTyping) {
  uitest::FakeKeyboard keyboard;
  KeyboardGuard guard(&window, std::chrono::milliseconds(350), &keyboard);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QPointer<QLineEdit> entry;
  openBody(
      [&entry](AppModalHost* h) -> QWidget* {
        auto* body = new QWidget(h);
        body->setFixedHeight(600);
        entry = new QLineEdit(body);
        auto* done = new AppButton("Готово", [] {}, AppButtonKind::text, AppButtonSize::md, body);
        done->setObjectName("done");
        done->move(0, 100);
        return body;
      },
      {});
  // The sheet's field took the focus as it opened; typing starts below. (A focus lost inside
  // the sheet comes back to its field: the button takes it instead.)
  ASSERT_TRUE(entry && entry->hasFocus());
  auto* done = host()->findChild<AppButton*>("done");
  ASSERT_NE(done, nullptr);
  done->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  keyboard.set(300);
  // Nothing typed: the keyboard is ignored.
  EXPECT_EQ(host()->pageGeometry(), QRect(360, 180, 560, 620));
  entry->setFocus();
  QCoreApplication::processEvents();
  ASSERT_TRUE(textFieldFocused());
  // Lifted by 300 and at most 800 - 300 tall.
  EXPECT_EQ(host()->pageGeometry(), QRect(360, 0, 560, 500));
  done->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  EXPECT_EQ(host()->pageGeometry(), QRect(360, 180, 560, 620));
  host()->dismiss();
  settle();
}

TEST_F(Modal, DialogScalesInUnlessMotionIsReduced) {
  AppMotion::setDisableAnimations(&window, false);
  const auto build = [](AppModalHost* h) -> QWidget* {
    return new AppDialog({.title = "Готово", .message = QString("Файл сохранён.")}, h);
  };
  openDialog(build);
  AppModalHost* h = host();
  EXPECT_LT(h->pageScale(), 1);
  EXPECT_GE(h->pageScale(), 0.95);
  EXPECT_LT(h->pageOpacity(), 1);
  EXPECT_NE(h->page()->graphicsEffect(), nullptr);
  QTest::qWait(40);
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  window.grab().toImage().save(uitest::artifactDir() + "/dialog_scale_in.png");
  ASSERT_TRUE(QTest::qWaitFor([&] { return h->progress() == 1; }, 2000));
  EXPECT_EQ(h->pageScale(), 1);
  // Fully shown, the page is painted as it is.
  EXPECT_EQ(h->page()->graphicsEffect(), nullptr);
  h->dismiss();
  ASSERT_TRUE(QTest::qWaitFor([&] { return host() == nullptr; }, 2000));

  AppMotion::setDisableAnimations(&window, true);
  openDialog(build);
  EXPECT_EQ(host()->progress(), 1);
  EXPECT_EQ(host()->pageScale(), 1);
  host()->dismiss();
  settle();
}

TEST_F(Modal, WideDialogWrapsItsActionsIntoRightAlignedRows) {
  window.resize(600, 700);
  QCoreApplication::processEvents();
  openDialog([](AppModalHost* h) -> QWidget* {
    QList<QWidget*> actions;
    for (const char* label : {"Сохранить как черновик", "Отправить позже", "Удалить навсегда"}) {
      actions << new AppButton(
          label, [h] { h->dismiss(); }, AppButtonKind::secondary);
    }
    return new AppDialog({.title = "Письмо", .actions = actions}, h);
  });
  auto* dialog = dynamic_cast<AppDialog*>(host()->page());
  ASSERT_NE(dialog, nullptr);
  const QWidget* area = dialog->actionArea();
  QList<QRect> b;
  for (AppButton* button : area->findChildren<AppButton*>()) b << button->geometry();
  ASSERT_EQ(b.size(), 3);
  // They do not fit one row of 360 px: in order, rows flush right, 8 px apart both ways.
  ASSERT_GT(b[0].width() + b[1].width() + b[2].width() + 16, area->width());
  int rows = 1;
  for (int i = 1; i < 3; ++i) {
    if (b[i].top() == b[i - 1].top()) {
      EXPECT_EQ(b[i].left(), b[i - 1].right() + 1 + 8) << i;
    } else {
      ++rows;
      EXPECT_EQ(b[i].top(), b[i - 1].bottom() + 1 + 8) << i;
      EXPECT_EQ(b[i - 1].right(), area->rect().right()) << i;
    }
  }
  EXPECT_EQ(b[2].right(), area->rect().right());
  EXPECT_GE(rows, 2);
  EXPECT_EQ(area->height(), b[2].bottom() + 1);
  // The card makes room for every row.
  EXPECT_EQ(area->geometry().bottom() + 1 + 20, dialog->height());
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  window.grab().toImage().save(uitest::artifactDir() + "/dialog_wrapped_actions.png");
  host()->dismiss();
  settle();
}

TEST_F(Modal, DialogMessageScrollsWhenTheWindowIsTooShort) {
  QString text;
  for (int i = 0; i < 40; ++i) text += "Все сообщения этого чата будут удалены без возврата. ";
  for (int height : {400, 2000}) {
    window.resize(600, height);
    QCoreApplication::processEvents();
    openDialog([text](AppModalHost* h) -> QWidget* {
      auto* ok = new AppButton("Понятно", [h] { h->dismiss(); });
      return new AppDialog({.title = "Удаление", .message = text, .actions = {ok}}, h);
    });
    auto* dialog = dynamic_cast<AppDialog*>(host()->page());
    ASSERT_NE(dialog->block(), nullptr);
    const int natural = dialog->heightForWidth(dialog->width());
    const QScrollBar* bar = dialog->block()->verticalScrollBar();
    if (height == 400) {
      EXPECT_EQ(dialog->height(), 400 - 48);
      EXPECT_LT(dialog->height(), natural);
      EXPECT_GT(bar->maximum(), 0);
    } else {
      EXPECT_EQ(dialog->height(), natural);
      EXPECT_EQ(bar->maximum(), 0);
    }
    // The title and the actions stay in full view.
    EXPECT_EQ(dialog->actionArea()->geometry().bottom() + 1 + 20, dialog->height()) << height;
    EXPECT_EQ(dialog->titleLabel()->y(), 20);
    if (height == 400) {
      ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
      window.grab().toImage().save(uitest::artifactDir() + "/dialog_scrolling.png");
    }
    host()->dismiss();
    settle();
  }
}

TEST_F(Modal, RendersToPng) {
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    AppTheme::install(kavriTheme(b));
    window.resize(900, 560);
    QCoreApplication::processEvents();
    openSheet(120, {.title = QString("Открыть в картах"), .closable = true});
    window.grab().toImage().save(uitest::artifactDir() +
                                 (b == Brightness::dark ? "/sheet_dark.png" : "/sheet_light.png"));
    // The body's rows sit inside the sheet, as far in as the title.
    auto* pick = host()->findChild<QWidget*>("pick");
    auto* sheet = dynamic_cast<AppSheet*>(host()->page());
    ASSERT_NE(sheet, nullptr);
    const QRect row(pick->mapTo(sheet, QPoint()), pick->size());
    EXPECT_TRUE(sheet->rect().contains(row));
    EXPECT_GT(row.left(), 0) << "off the sheet's edge";
    host()->dismiss();
    settle();
    [](QWidget* w) -> QCoro::Task<> {
      auto task = AppDialog::confirm(w, "Чат и все его сообщения будут удалены.", "Удалить",
                                     "Удалить чат?", "Отмена", true);
      co_await std::move(task);
    }(&window);
    QCoreApplication::processEvents();
    const QString path =
        uitest::artifactDir() + (b == Brightness::dark ? "/dialog_dark.png" : "/dialog_light.png");
    ASSERT_TRUE(window.grab().toImage().save(path)) << path.toStdString();
    host()->dismiss();
    settle();
  }
}

}  // namespace
