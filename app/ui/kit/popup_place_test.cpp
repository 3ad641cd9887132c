// Pop-up cards kept on the screen.

#include "ui/kit/popup_place.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

TEST(PopupPlace, CardsStayInsideTheArea) {
  const QRect area(0, 0, 1000, 800);
  struct Case {
    const char* name;
    QRect card, anchor, kept;
  };
  const Case cases[] = {
      {"fits as placed", {100, 100, 300, 200}, {100, 320, 40, 30}, {100, 100, 300, 200}},
      // Opened above a chip near the top: below has more room.
      {"flips below", {600, -392, 380, 400}, {700, 16, 120, 28}, {600, 52, 380, 400}},
      // Opened above, little room below either: shorter, still above.
      {"shorter above", {10, -187, 200, 600}, {10, 420, 50, 20}, {10, 0, 200, 413}},
      {"flips above", {100, 750, 200, 300}, {100, 720, 40, 22}, {100, 412, 200, 300}},
      {"shifted in from the right", {900, 100, 300, 200}, {}, {700, 100, 300, 200}},
      {"cut to the area", {-50, -50, 1200, 900}, {}, {0, 0, 1000, 800}},
  };
  for (const Case& c : cases) {
    const QRect kept = keepInside(c.card, c.anchor, area);
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_TRUE(area.contains(kept)) << c.name;
  }
}

TEST(PopupPlace, TheAreaIsThePartOfTheWindowOnItsScreen) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  const QRect avail = window.screen()->availableGeometry();
  window.move(avail.left() + 20, avail.top() + 20);
  EXPECT_EQ(popupArea(&window), window.rect());
  EXPECT_EQ(popupArea(&window, 8), window.rect().adjusted(8, 8, -8, -8));
  // Half above the screen's top: only the lower part counts.
  window.move(avail.left() + 20, avail.top() - 150);
  EXPECT_EQ(window.mapToGlobal(popupArea(&window).topLeft()).y(), avail.top());
  EXPECT_EQ(popupArea(&window).bottom(), window.rect().bottom());
}

}  // namespace
