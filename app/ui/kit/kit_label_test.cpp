// Label colours across a switch of the theme.

#include "ui/kit/kit_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

TEST(KitLabel, TokenColoursFollowTheThemeAndOthersStay) {
  AppTheme::install(kavriTheme(Brightness::light));
  QWidget page;
  auto* col = new QVBoxLayout(&page);
  const AppTokens& light = AppTokens::light();
  const AppTokens& dark = AppTokens::dark();
  const QColor own(12, 34, 56);
  auto* title = new KitLabel("Внешний вид", AppText::display(), light.text, 2);
  auto* muted = new KitLabel("подпись", AppText::caption(), light.text3, 1);
  auto* fixed = new KitLabel("своё", AppText::caption(), own, 1);
  for (auto* l : {title, muted, fixed}) col->addWidget(l);
  // A pane themed dark on its own keeps its dark colours when the app goes dark.
  auto* pane = new QWidget;
  col->addWidget(pane);
  AppTheme::setOn(pane, kavriTheme(Brightness::dark));
  auto* inPane = new KitLabel("тёмная панель", AppText::caption(), dark.text2, 1, pane);
  // An owner that colours its label again on the switch keeps what it gave.
  struct Owner : QWidget {
    KitLabel* label = new KitLabel("своя забота", AppText::caption(), AppTokens::light().text, 1, this);
    void changeEvent(QEvent* e) override {
      if (e->type() == QEvent::PaletteChange) label->setColor(AppTokens::of(this).text);
      QWidget::changeEvent(e);
    }
  };
  auto* owner = new Owner;
  col->addWidget(owner);
  page.show();

  AppTheme::install(kavriTheme(Brightness::dark));
  QApplication::processEvents();
  EXPECT_EQ(title->color(), dark.text);
  EXPECT_EQ(muted->color(), dark.text3);
  EXPECT_EQ(fixed->color(), own);
  EXPECT_EQ(inPane->color(), dark.text2);
  EXPECT_EQ(owner->label->color(), dark.text);

  AppTheme::install(kavriTheme(Brightness::light));
  QApplication::processEvents();
  EXPECT_EQ(title->color(), light.text);
  EXPECT_EQ(muted->color(), light.text3);
  AppTheme::uninstall();
}

}  // namespace
