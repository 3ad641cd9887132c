#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/ui_test_util.h"

namespace {

class Modal : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1280, 800);
    window.show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    settle();
    AppTheme::uninstall();
  }

  void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  AppModalHost* host() { return window.findChild<AppModalHost*>(); }

  // Opens a sheet whose body is a fixed-height block; the result lands in `sheetResult`.
  void openSheet(int bodyHeight, AppSheetOptions options) {
    sheetResult.reset();
    AppModalBuilder build = [bodyHeight](AppModalHost* h) -> QWidget* {
      auto* body = new QWidget(h);
      body->setFixedHeight(bodyHeight);
      auto* pick = new AppButton(
          "Выбрать", [h] { h->close(QString("picked")); }, AppButtonKind::primary,
          AppButtonSize::lg, body);
      pick->setObjectName("pick");
      return body;
    };
    [](Modal* self, AppModalBuilder build, AppSheetOptions options) -> QCoro::Task<> {
      auto task = showAppSheet<QString>(&self->window, std::move(build), options);
      std::optional<QString> v = co_await std::move(task);
      self->sheetResult = v;
    }(this, std::move(build), options);
    QCoreApplication::processEvents();
  }

  QWidget window;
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

TEST_F(Modal, DialogWithoutActionsHasNoActionArea) {
  AppDialog dialog({.title = "Просто", .content = new QWidget});
  EXPECT_EQ(dialog.actionArea(), nullptr);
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

TEST_F(Modal, RendersToPng) {
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    AppTheme::install(kavriTheme(b));
    window.resize(900, 560);
    QCoreApplication::processEvents();
    openSheet(120, {.title = QString("Открыть в картах"), .closable = true});
    window.grab().toImage().save(uitest::artifactDir() +
                                 (b == Brightness::dark ? "/sheet_dark.png" : "/sheet_light.png"));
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
