#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/after_layout.h"
#include "ui/kit/keyed_children.h"

namespace {

TEST(KeyedChildren, KeepsMatchingKeysAndDropsTheRest) {
  QWidget parent;
  KeyedChildren keyed(&parent);
  const auto label = [](const char* text) {
    return std::function<QLabel*()>([text] { return new QLabel(text); });
  };
  keyed.begin();
  QLabel* a = keyed.child<QLabel>("row-a", label("A"));
  QLabel* b = keyed.child<QLabel>("row-b", label("B"));
  keyed.end();
  EXPECT_EQ(a->parentWidget(), &parent);
  EXPECT_EQ(a->objectName(), "row-a");

  QPointer<QLabel> gone = b;
  keyed.begin();
  QLabel* c = keyed.child<QLabel>("row-c", label("C"));
  QLabel* a2 = keyed.child<QLabel>("row-a", label("A again"));
  const QList<QWidget*> order = keyed.end();
  EXPECT_EQ(a2, a);
  EXPECT_EQ(a2->text(), "A");
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(order, (QList<QWidget*>{c, a}));

  // The same key with another type makes a new child.
  QPointer<QLabel> old = a;
  keyed.begin();
  auto* button = keyed.child<QPushButton>("row-a", [] { return new QPushButton("A"); });
  keyed.end();
  EXPECT_TRUE(old.isNull());
  EXPECT_EQ(button->objectName(), "row-a");
  EXPECT_EQ(parent.findChildren<QWidget*>().size(), 1);
}

TEST(AfterLayout, RunsOnceLaidOutAndNotForAGoneWidget) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* first = new QLabel("Первая строка");
  layout->addWidget(first);
  window.resize(300, 200);
  window.show();
  QCoreApplication::processEvents();
  auto* label = new QLabel("Новая строка");
  layout->addWidget(label);
  int seenY = -1;
  afterLayout(label, [&] { seenY = label->y(); });
  EXPECT_EQ(seenY, -1);
  QCoreApplication::processEvents();
  EXPECT_GT(seenY, first->geometry().bottom());

  auto* doomed = new QLabel("x", &window);
  bool ran = false;
  afterLayout(doomed, [&] { ran = true; });
  delete doomed;
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
