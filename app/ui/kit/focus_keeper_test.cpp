#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/buttons.h"
#include "ui/kit/focus_keeper.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"

namespace {

class Keeper : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    auto* column = new QVBoxLayout(&window);
    search->setObjectName("search");
    composer->setObjectName("composer");
    viewer->setObjectName("viewer");
    for (QWidget* w : QList<QWidget*>{button, search, viewer, composer}) column->addWidget(w);
    new FocusKeeper(&window);
    window.resize(600, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  void TearDown() override { AppTheme::uninstall(); }
  void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  QWidget window;
  AppButton* button = new AppButton("Меню", [] {}, AppButtonKind::text);
  QLineEdit* search = new QLineEdit;
  AppButton* viewer = new AppButton("Просмотр", [] {}, AppButtonKind::text);
  QLineEdit* composer = new QLineEdit;
};

// A focus lost inside the active window (its widget hidden, deleted, a screen swapped) lands
// on the home widget, else the first text field; inside an open modal, on the modal's own.
TEST_F(Keeper, LostFocusLandsOnTheHomeWidgetOrTheFirstFieldOrTheModal) {
  EXPECT_EQ(focusHomeIn(&window), search) << "no home: the first text field";
  setHomeFocus(composer);
  EXPECT_EQ(focusHomeIn(&window), composer);

  viewer->setFocus(Qt::TabFocusReason);
  QTest::keyClick(viewer, Qt::Key_Escape);  // the viewer closes from the keyboard
  delete viewer;
  viewer = nullptr;
  settle();
  EXPECT_EQ(QApplication::focusWidget(), composer);

  composer->clearFocus();
  composer->hide();
  settle();
  EXPECT_EQ(QApplication::focusWidget(), search) << "the home hidden: the first field";

  // With a modal open, the lost focus goes to the modal's first field.
  composer->show();
  [](QWidget* w) -> QCoro::Task<> {
    auto task = showAppDialog<bool>(w, [](AppModalHost* h) -> QWidget* {
      AppDialog::Options o;
      o.title = "Пароль";
      auto* field = new QLineEdit(h);
      field->setObjectName("dialog-field");
      o.content = field;
      return new AppDialog(std::move(o), h);
    });
    co_await std::move(task);
  }(&window);
  settle();
  auto* host = window.findChild<AppModalHost*>();
  ASSERT_NE(host, nullptr);
  auto* field = host->findChild<QLineEdit*>("dialog-field");
  ASSERT_EQ(QApplication::focusWidget(), field);
  field->clearFocus();
  settle();
  EXPECT_EQ(QApplication::focusWidget(), field);
  host->dismiss();
  settle();
}

// An inactive window is left alone: the focus comes back with its activation.
TEST_F(Keeper, NothingMovesWhileTheWindowIsInactive) {
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  settle();
  EXPECT_EQ(QApplication::focusWidget(), nullptr);
  QApplication::setActiveWindow(&window);
  settle();
  QWidget* f = QApplication::focusWidget();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->window(), &window);
}

}  // namespace
