#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include "ui/accessible_events_test_util.h"
#include "ui/kit/field.h"
#include "ui/kit/reader_order.h"

namespace {

// A sign-in's two fields; what a reader is told passes the order keeper first.
class ReaderOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(login);
    layout->addWidget(password);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    login->input()->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    events.clear();
  }
  // Where the first event of `type` about `w` itself stands among those seen; -1: none.
  int firstOf(QAccessible::Event type, QWidget* w) const {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
    for (size_t i = 0; i < events.seen.size(); ++i)
      if (events.seen[i].type == type && events.seen[i].node == node) return int(i);
    return -1;
  }

  QWidget window;
  AppTextField* login = new AppTextField({.label = QStringLiteral("Логин")});
  AppTextField* password = new AppTextField({.label = QStringLiteral("Пароль"), .obscure = true});
  uitest::AccessibleEvents events;
  ReaderOrder order;
};

// Orca takes a caret event of a field it was not told of as a silent move: the field's name
// was never said.
TEST_F(ReaderOrderTest, AFieldIsToldFocusedBeforeItsCaretMoves) {
  for (const Qt::FocusReason why : {Qt::TabFocusReason, Qt::OtherFocusReason}) {
    for (AppTextField* to : {password, login}) {
      if (to == password) password->setText(QStringLiteral("старый"));
      events.clear();
      to->input()->setFocus(why);
      if (why == Qt::OtherFocusReason) to->focusSelected();
      QCoreApplication::processEvents();
      const int focus = firstOf(QAccessible::Focus, to->input());
      ASSERT_GE(focus, 0) << to->label().toStdString();
      for (const QAccessible::Event moved : {QAccessible::TextCaretMoved, QAccessible::TextSelectionChanged}) {
        const int at = firstOf(moved, to->input());
        if (at >= 0) {
          EXPECT_LT(focus, at) << to->label().toStdString() << " " << int(why);
        }
      }
      const auto told = events.of(QAccessible::Focus);
      EXPECT_EQ(told.size(), 1u) << "once, not again after Qt's own word";
      EXPECT_EQ(told.back().name, to->label());
    }
  }
  // Text put in a field without the focus moves a caret no reader is to follow.
  events.clear();
  password->setText(QStringLiteral("новый"));
  password->lineEdit()->selectAll();
  EXPECT_EQ(firstOf(QAccessible::TextCaretMoved, password->input()), -1);
  EXPECT_EQ(firstOf(QAccessible::TextSelectionChanged, password->input()), -1);
}

// Typed, erased and replaced text of a password field goes out as the dots it shows; shown, as
// it is.
TEST_F(ReaderOrderTest, AHiddenEntryTellsItsCharactersAsDots) {
  QLineEdit* line = password->lineEdit();
  const QChar dot(line->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, line));
  line->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  const auto changes = [&] {
    QString told;
    for (const auto& e : events.seen)
      if (e.type == QAccessible::TextInserted || e.type == QAccessible::TextRemoved || e.type == QAccessible::TextUpdated)
        told += QStringLiteral("+%1-%2 ").arg(e.inserted, e.removed);
    return told.trimmed();
  };
  events.clear();
  QTest::keyClicks(line, QStringLiteral("se"));
  QTest::keyClick(line, Qt::Key_Backspace);
  line->selectAll();
  QTest::keyClicks(line, QStringLiteral("w"));
  const QString d(dot);
  EXPECT_EQ(changes().toStdString(), QStringLiteral("+%1- +%1- +-%1 +-%1 +%1-").arg(d).toStdString());
  line->setEchoMode(QLineEdit::Normal);
  events.clear();
  QTest::keyClicks(line, QStringLiteral("x"));
  EXPECT_EQ(changes().toStdString(), "+x-");
}

}  // namespace
