#include "platform/window_place.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "platform/prefs.h"

namespace {

const QString kKey = QStringLiteral("kavri.window");

TEST(WindowPlaceTest, AClosedWindowComesBackWithItsFrame) {
  platform::MemoryPrefs prefs;
  {
    QWidget first;
    first.resize(1200, 800);
    platform::keepWindowPlace(&first, prefs, kKey);
    first.show();
    first.setGeometry(140, 90, 930, 610);
    first.close();
  }
  ASSERT_TRUE(prefs.getString(kKey).has_value());

  QWidget second;
  second.resize(1200, 800);
  platform::keepWindowPlace(&second, prefs, kKey);
  second.show();
  EXPECT_EQ(second.size(), QSize(930, 610));
  EXPECT_EQ(second.geometry().topLeft(), QPoint(140, 90));
}

TEST(WindowPlaceTest, AnUnreadableFrameLeavesTheWindowAsMade) {
  for (const QString& kept : {QStringLiteral("not base64 !!"), QStringLiteral("AAAA"), QString(2000, u'A')}) {
    SCOPED_TRACE(kept.left(20).toStdString());
    platform::MemoryPrefs prefs;
    prefs.setString(kKey, kept);
    QWidget window;
    window.resize(1200, 800);
    platform::keepWindowPlace(&window, prefs, kKey);
    EXPECT_EQ(window.size(), QSize(1200, 800));
  }
}

}  // namespace
