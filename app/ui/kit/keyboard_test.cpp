#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/keyboard.h"

namespace {

TEST(TextFieldFocused, EditableEntriesAndConsumersCountAsTyping) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new QLineEdit;
  auto* readOnly = new QLineEdit;
  readOnly->setReadOnly(true);
  auto* button = new QPushButton("Кнопка");
  auto* terminal = new QWidget;
  auto* inside = new QPushButton("В терминале", terminal);
  setKeyboardConsumer(terminal);
  for (QWidget* w : QList<QWidget*>{edit, readOnly, button, terminal}) layout->addWidget(w);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  EXPECT_FALSE(textFieldFocused());
  const std::pair<QWidget*, bool> cases[] = {
      {edit, true}, {readOnly, false}, {button, false}, {inside, true}};
  for (const auto& [w, want] : cases) {
    w->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), w);
    EXPECT_EQ(textFieldFocused(), want) << w->metaObject()->className();
  }
}

}  // namespace
