#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using uitest::css;

class Fields : public uitest::KitWindow<QVBoxLayout> {
 protected:
  void SetUp() override {
    KitWindow::SetUp();
    AppMotion::setDisableAnimations(&window, true);
  }
};

TEST_F(Fields, ErrorWinsOverHelperAndFocus) {
  auto* plain = new AppTextField({.label = "Имя", .helper = QString("Как к вам обращаться")});
  auto* error = new AppTextField(
      {.label = "Пароль", .error = QString("Неверный пароль"), .helper = QString("Не видно")});
  layout->addWidget(plain);
  layout->addWidget(error);
  show();
  error->input()->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(plain->focused());
  EXPECT_TRUE(plain->messageLabel()->isVisible());
  EXPECT_EQ(plain->messageLabel()->text(), "Как к вам обращаться");
  EXPECT_EQ(css(plain->messageLabel()->color()), css(t.text3));
  EXPECT_EQ(css(plain->borderColor()), css(t.border));
  EXPECT_EQ(plain->borderWidth(), 1.0);

  EXPECT_EQ(error->messageLabel()->text(), "Неверный пароль");
  EXPECT_EQ(css(error->messageLabel()->color()), css(t.red));
  EXPECT_EQ(css(error->borderColor()), css(t.red));
  EXPECT_EQ(error->borderWidth(), 1.5);
  plain->input()->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(error->ringColor().alpha(), 0);
  EXPECT_EQ(css(error->borderColor()), css(t.red));

  plain->input()->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(plain->focused());
  EXPECT_EQ(css(plain->borderColor()), css(t.accent));
  EXPECT_EQ(css(plain->ringColor()), css(t.focusRing));
  error->input()->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(plain->focused());
  EXPECT_EQ(css(error->ringColor()), css(t.redTint));
  EXPECT_EQ(css(error->borderColor()), css(t.red));

  error->setError(std::nullopt);
  EXPECT_EQ(error->messageLabel()->text(), "Не видно");
  error->setHelper(std::nullopt);
  EXPECT_FALSE(error->messageLabel()->isVisible());
}

TEST_F(Fields, ModesAndSubmit) {
  QStringList submitted, changed;
  auto* one = new AppTextField({.onChanged = [&](const QString& s) { changed << s; },
                                .onSubmitted = [&](const QString& s) { submitted << s; }});
  auto* secret = new AppTextField({.obscure = true, .maxLines = 6});
  auto* many = new AppTextField({.maxLines = 6, .minHeight = 110});
  auto* off = new AppTextField({.enabled = false});
  for (QWidget* w : {one, secret, many, off}) layout->addWidget(w);
  show();
  EXPECT_FALSE(one->multiLine());
  EXPECT_FALSE(secret->multiLine());
  EXPECT_EQ(secret->lineEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(secret->lineEdit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter), 0x2022);
  EXPECT_EQ(secret->input()->geometry().top(), 12);  // the box keeps the multi-line inset
  EXPECT_TRUE(many->multiLine());
  EXPECT_GE(many->boxRect().height(), 110);
  EXPECT_EQ(css(off->fillColor()), css(t.fill));
  EXPECT_EQ(css(one->fillColor()), css(t.card));
  EXPECT_FALSE(off->input()->isEnabled());

  one->input()->setFocus();
  QTest::keyClicks(one->input(), "ok");
  QTest::keyClick(one->input(), Qt::Key_Return);
  EXPECT_EQ(changed, (QStringList{"o", "ok"}));
  EXPECT_EQ(submitted, QStringList{"ok"});

  // Tab leaves a multi-line field, both ways, and types nothing into it.
  QApplication::setActiveWindow(&window);
  many->input()->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), many->input());
  QTest::keyClick(many->input(), Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), many->input());
  many->input()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(many->input(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_NE(QApplication::focusWidget(), many->input());
  EXPECT_EQ(many->text(), "");
}

TEST_F(Fields, SearchClearButtonComesWithText) {
  QStringList changed;
  auto* search = new AppSearchField("Поиск", [&](const QString& s) { changed << s; }, true);
  layout->addWidget(search);
  show();
  EXPECT_FALSE(search->clearButton()->isVisible());
  search->lineEdit()->setFocus();
  QTest::keyClicks(search->lineEdit(), "a");
  EXPECT_TRUE(search->clearButton()->isVisible());
  QTest::mouseClick(search->clearButton(), Qt::LeftButton);
  EXPECT_EQ(search->lineEdit()->text(), "");
  EXPECT_FALSE(search->clearButton()->isVisible());
  EXPECT_EQ(changed, (QStringList{"a", ""}));
}

}  // namespace

namespace {

// A helper that wraps in a narrow column makes the field taller; the entry's
// box keeps its full height instead of being squeezed.
TEST(FieldsHeight, AWrappedHelperMakesTheFieldTallerNotTheBoxSmaller) {
  QWidget host;
  auto* col = new QVBoxLayout(&host);
  auto* wrapped = new AppTextField({.hint = "Можно пусто", .helper = QString("Personal Access Token GitLab с правом api (для чтения репозитория — read_repository)"), .obscure = true, .mono = true});
  auto* plain = new AppTextField({.hint = "Можно пусто", .mono = true});
  col->addWidget(wrapped);
  col->addWidget(plain);
  col->addStretch();
  host.resize(380, 400);
  host.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(wrapped->boxRect().height(), plain->boxRect().height());
  EXPECT_EQ(wrapped->height(), wrapped->heightForWidth(wrapped->width()));
  // An error that wraps further grows it again at the same width.
  wrapped->setError(QString("Токен не принят: проверьте, что у него есть право api и что он не просрочен"));
  QCoreApplication::processEvents();
  EXPECT_EQ(wrapped->height(), wrapped->heightForWidth(wrapped->width()));
  EXPECT_EQ(wrapped->boxRect().height(), plain->boxRect().height());
}

}  // namespace
