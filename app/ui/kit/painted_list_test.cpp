#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "ui/accessible_events_test_util.h"
#include "ui/kit/painted_list.h"
#include "ui/kit/reader_order.h"

namespace {

struct Tick {
  QString key;
  bool enabled = true;
  std::optional<bool> checked = false;  // none: a button
};

// One line of 40 px per item; a tap ticks a check box and counts a button.
class TickList : public PaintedList {
 public:
  TickList(Walk walk, QWidget* parent) : PaintedList(walk, parent) { layoutItems(); }

  void set(std::vector<Tick> ticks) {
    _ticks = std::move(ticks);
    contentsChanged();
  }
  QStringList activated;

  int itemCount() const override { return int(_ticks.size()); }
  QString keyOf(int i) const override { return i < 0 || i >= itemCount() ? QString() : _ticks[size_t(i)].key; }
  bool itemEnabled(int i) const override { return i >= 0 && i < itemCount() && _ticks[size_t(i)].enabled; }
  QRect itemRect(int i) const override {
    if (i < 0 || i >= itemCount()) return {};
    return QRect(0, lines()[size_t(i)].top, width(), lines()[size_t(i)].height);
  }
  int itemAt(QPoint pos) const override { return pos.x() < 0 || pos.x() >= width() ? -1 : lineAt(pos.y()); }
  Node nodeOf(int i) const override {
    Node n;
    n.name = _ticks[size_t(i)].key;
    n.checked = _ticks[size_t(i)].checked;
    if (!n.checked) n.role = QAccessible::Button;
    return n;
  }
  void activate(int i) override {
    if (!itemEnabled(i)) return;
    activated << keyOf(i);
    if (auto& c = _ticks[size_t(i)].checked) *c = !*c;
  }

 protected:
  void layoutItems() override {
    clearLines();
    for (int i = 0; i < itemCount(); ++i) addLine(0, i, 40);
  }

 private:
  std::vector<Tick> _ticks;
};

class PaintedListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  TickList* make(PaintedList::Walk walk, std::vector<Tick> ticks) {
    auto* list = new TickList(walk, &window);
    window.layout()->addWidget(list);
    list->set(std::move(ticks));
    list->setFocusPolicy(Qt::StrongFocus);
    QCoreApplication::processEvents();
    return list;
  }
  // Sends a key and says whether the list kept it.
  static bool press(QWidget* w, Qt::Key key) {
    QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
    return ev.isAccepted();
  }

  QWidget window;
  QLineEdit* before = new QLineEdit;
};

// The arrows skip disabled items and stop at the ends, which a list may
// leave to its parent; Home and End go to the first and last enabled items.
TEST_F(PaintedListTest, TheWalkSkipsDisabledItemsAndStopsOrPassesAtTheEnds) {
  const std::vector<Tick> ticks = {{"off-a", false}, {"a"}, {"off-b", false}, {"b"}, {"off-c", false}};
  const struct {
    const char* name;
    bool passEnds;
    std::vector<Qt::Key> keys;
    const char* focus;
    bool lastKept;
  } cases[] = {
      {"down from none", false, {Qt::Key_Down}, "a", true},
      {"up from none", false, {Qt::Key_Up}, "b", true},
      {"down skips", false, {Qt::Key_Down, Qt::Key_Down}, "b", true},
      {"down past the end stops", false, {Qt::Key_End, Qt::Key_Down}, "b", true},
      {"down past the end passes", true, {Qt::Key_End, Qt::Key_Down}, "b", false},
      {"up past the start passes", true, {Qt::Key_Home, Qt::Key_Up}, "a", false},
      {"home", false, {Qt::Key_End, Qt::Key_Home}, "a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TickList* list = make({.passEnds = c.passEnds}, ticks);
    list->setFocus(Qt::OtherFocusReason);
    bool kept = false;
    for (Qt::Key k : c.keys) kept = press(list, k);
    EXPECT_EQ(list->focusKey(), c.focus);
    EXPECT_TRUE(list->focusShown());
    EXPECT_EQ(kept, c.lastKept);
    delete list;
  }
}

// Space and Enter act on the focused item; Tab lands on the first enabled
// item, Shift+Tab on the last; a click acts without showing the ring.
TEST_F(PaintedListTest, KeysTabAndClicksActOnTheFocusedItem) {
  TickList* list = make({}, {{"off", false}, {"a"}, {"b", true, std::nullopt}, {"off-2", false}});
  list->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(list->focusKey(), "a");
  EXPECT_TRUE(list->focusShown());
  EXPECT_TRUE(press(list, Qt::Key_Space));
  press(list, Qt::Key_Down);
  EXPECT_TRUE(press(list, Qt::Key_Return));
  EXPECT_EQ(list->activated, QStringList({"a", "b"}));

  before->setFocus(Qt::OtherFocusReason);
  list->set({{"off", false}, {"a"}, {"c"}, {"off-2", false}});
  list->setFocus(Qt::BacktabFocusReason);
  EXPECT_EQ(list->focusKey(), "c");

  list->activated.clear();
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(5, 45));   // "a"
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(5, 125));  // disabled: nothing
  EXPECT_EQ(list->activated, QStringList({"a"}));
  EXPECT_EQ(list->focusKey(), "a");
  EXPECT_FALSE(list->focusShown());
}

// Focus handed back by neither Tab nor a click shows the ring again only in
// a list that keeps it.
TEST_F(PaintedListTest, OnlyAKeepingListShowsItsRingAgainWhenFocusComesBack) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    TickList* list = make({.keepRing = keep}, {{"a"}, {"b"}});
    list->setFocus(Qt::TabFocusReason);
    press(list, Qt::Key_Down);
    before->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(list->focusShown());
    list->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(list->focusKey(), "b");
    EXPECT_EQ(list->focusShown(), keep);
    delete list;
  }
}

// New contents keep the focus and the nodes of keys still there, wherever
// they moved, and drop the rest; the first item of a repeated key wins.
TEST_F(PaintedListTest, NewContentsKeepTheFocusAndNodesOfKeysStillThere) {
  TickList* list = make({}, {{"a"}, {"b"}, {"c"}});
  list->setFocus(Qt::TabFocusReason);
  press(list, Qt::Key_End);
  ASSERT_EQ(list->focusKey(), "c");
  QAccessibleInterface* kept = list->accessibleItem(2);
  const QAccessible::Id goneId = QAccessible::uniqueId(list->accessibleItem(0));

  list->set({{"c"}, {"b"}, {"c"}});
  EXPECT_EQ(list->focusKey(), "c");
  EXPECT_EQ(list->indexOf("c"), 0);
  EXPECT_EQ(list->accessibleItem(0), kept);
  EXPECT_EQ(QAccessible::accessibleInterface(goneId), nullptr);

  list->set({{"b"}});
  EXPECT_EQ(list->focusKey(), "");
  EXPECT_FALSE(list->focusShown());
  EXPECT_EQ(list->indexOf("c"), -1);
}

// The list answers as a list of its items' nodes; a check box toggles, a
// button presses, a disabled item offers nothing.
TEST_F(PaintedListTest, TheListAnswersWithANodePerItem) {
  TickList* list = make({}, {{"box", true, true}, {"button", true, std::nullopt}, {"off", false}});
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->role(), QAccessible::List);
  ASSERT_EQ(root->childCount(), 3);
  EXPECT_EQ(root->indexOfChild(root->child(1)), 1);
  EXPECT_EQ(root->childAt(list->mapToGlobal(QPoint(5, 45)).x(), list->mapToGlobal(QPoint(5, 45)).y()),
            root->child(1));

  QAccessibleInterface* box = root->child(0);
  EXPECT_EQ(box->role(), QAccessible::CheckBox);
  EXPECT_EQ(box->text(QAccessible::Name), "box");
  EXPECT_TRUE(box->state().checkable);
  EXPECT_TRUE(box->state().checked);
  EXPECT_EQ(box->actionInterface()->actionNames(),
            QStringList({QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()}));
  box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(box->state().checked);

  QAccessibleInterface* button = root->child(1);
  EXPECT_EQ(button->role(), QAccessible::Button);
  EXPECT_FALSE(button->state().checkable);
  EXPECT_EQ(button->actionInterface()->actionNames(), QStringList({QAccessibleActionInterface::pressAction()}));

  QAccessibleInterface* off = root->child(2);
  EXPECT_TRUE(off->state().disabled);
  EXPECT_TRUE(off->actionInterface()->actionNames().isEmpty());
  off->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(list->activated, QStringList({"box"}));
}

// Tab into the list: a reader's last word of the focus is the item it lands on, not the list
// Qt tells of after the list's focus-in, and Down moves it.
TEST_F(PaintedListTest, AReaderIsToldTheItemTheFocusLandsOn) {
  TickList* list = make({}, {{"a"}, {"b"}});
  uitest::AccessibleEvents events;
  ReaderOrder order;
  const auto lastFocus = [&] {
    const auto told = events.of(QAccessible::Focus);
    return told.empty() ? QString() : told.back().name;
  };
  list->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(lastFocus(), "a");
  press(list, Qt::Key_Down);
  EXPECT_EQ(lastFocus(), "b");
  before->setFocus(Qt::TabFocusReason);
  list->setFocus(Qt::BacktabFocusReason);
  EXPECT_EQ(lastFocus(), "b");
}

}  // namespace
