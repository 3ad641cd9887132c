#include "platform/platform_utils.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <limits>

TEST(PlatformUtils, WidthThresholds) {
  struct Case {
    double width;
    bool narrow;
    bool side;
  };
  for (const Case& c : {Case{599.9, true, false}, Case{600, false, false}, Case{1099, false, false},
                        Case{1100, false, true}, Case{std::numeric_limits<double>::quiet_NaN(), false, false}}) {
    EXPECT_EQ(isNarrowWidth(c.width), c.narrow) << c.width;
    EXPECT_EQ(supportsSidePanelWidth(c.width), c.side) << c.width;
  }
  QWidget window;
  auto* child = new QWidget(&window);
  window.resize(600, 400);
  EXPECT_FALSE(isNarrow(child));
  window.resize(599, 400);
  EXPECT_TRUE(isNarrow(child));
  window.resize(1100, 400);
  EXPECT_TRUE(supportsSidePanel(child));
  EXPECT_FALSE(isNarrow(nullptr));
}

TEST(PlatformUtils, ClockFormats) {
  const QDate day(2026, 12, 18);
  struct Case {
    QTime time;
    const char* h24;
    const char* h12;
  };
  for (const Case& c : {Case{QTime(0, 0), "00:00", "12:00 AM"}, Case{QTime(12, 0), "12:00", "12:00 PM"},
                        Case{QTime(7, 5), "07:05", "7:05 AM"}, Case{QTime(23, 59), "23:59", "11:59 PM"}}) {
    use24Override = true;
    const QString a = clockOf(QDateTime(day, c.time));
    use24Override = false;
    const QString b = clockOf(QDateTime(day, c.time));
    EXPECT_EQ(a, QString::fromLatin1(c.h24));
    EXPECT_EQ(b, QString::fromLatin1(c.h12));
  }
  use24Override = true;
  const QDateTime local(day, QTime(9, 30));
  EXPECT_EQ(clockOfIso(local.toUTC().toString(Qt::ISODate)), QStringLiteral("09:30"));
  EXPECT_EQ(clockOfIso(QString()), QString());
  EXPECT_EQ(clockOfIso(QStringLiteral("вчера")), QString());
  use24Override.reset();
  EXPECT_EQ(keyLabel(QStringLiteral("K")), QStringLiteral("Ctrl+K"));
  EXPECT_EQ(shortcut(Qt::Key_K), QKeySequence(QStringLiteral("Ctrl+K")));
}
