// The main window's place: the first place, the kept frame and when it is
// not used, and the file it is kept in.

#include "main_placement.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

void write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

TEST(Placement, AKeptFrameIsUsedOnlyWhereItFits) {
  // Two monitors side by side; the right one is removed in the last rows.
  const QList<QRect> two{QRect(0, 0, 1920, 1050), QRect(1920, 0, 1280, 1000)};
  const QList<QRect> one{QRect(0, 0, 1920, 1050)};
  struct Case {
    const char* name;
    QRect normal;
    QList<QRect> areas;
    bool fits;
  } cases[] = {
      {"inside", QRect(100, 100, 800, 600), one, true},
      {"200 by 200", QRect(0, 0, 200, 200), one, true},
      {"199 wide", QRect(100, 100, 199, 600), one, false},
      {"199 high", QRect(100, 100, 600, 199), one, false},
      {"negative size", QRect(100, 100, -800, -600), one, false},
      {"title point above the area", QRect(100, -30, 800, 600), one, false},
      {"partly off, title point on", QRect(-300, 10, 800, 600), one, true},
      {"on the second monitor", QRect(2000, 50, 800, 600), two, true},
      {"on a monitor since removed", QRect(2000, 50, 800, 600), one, false},
      {"far away", QRect(1000000000, 1000000000, 800, 600), one, false},
  };
  for (const Case& c : cases) EXPECT_EQ(placementFits({c.normal, false}, c.areas), c.fits) << c.name;
}

TEST(Placement, TheFileIsReadWithCare) {
  const auto read = placementFromJson(placementJson({QRect(-20, 30, 900, 700), true}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->normal, QRect(-20, 30, 900, 700));
  EXPECT_TRUE(read->maximized);
  for (const char* bad : {"", "garbage", "[1,2]", R"({"x":1,"y":2,"width":300})",
                          R"({"x":1.5,"y":2,"width":300,"height":300})",
                          R"({"x":1e9,"y":2,"width":300,"height":300})",
                          R"({"x":"1","y":2,"width":300,"height":300})",
                          R"({"x":1,"y":2,"width":30000000000,"height":300})"})
    EXPECT_FALSE(placementFromJson(bad)) << bad;
  // A mistyped "maximized" is not maximised.
  const auto typed = placementFromJson(R"({"x":1,"y":2,"width":300,"height":300,"maximized":"yes"})");
  ASSERT_TRUE(typed);
  EXPECT_FALSE(typed->maximized);
}

TEST(Placement, TheAppsKeptFrameIsUnderstood) {
  QWidget window;
  window.move(40, 50);
  window.resize(700, 500);
  const auto kept = placementFromKeptFrame(QString::fromLatin1(window.saveGeometry().toBase64()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->normal.size(), QSize(700, 500));
  EXPECT_EQ(kept->normal.topLeft(), window.pos());
  EXPECT_FALSE(kept->maximized);
  for (const char* bad : {"", "!!!", "AAAA", "AdnQywADAAA="}) EXPECT_FALSE(placementFromKeptFrame(q(bad))) << bad;
  // Edges as far apart as qint32 goes: refused, the width never overflowing.
  QByteArray wide;
  QDataStream out(&wide, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_4_0);
  out << quint32(0x1D9D0CB) << quint16(3) << quint16(0);
  for (qint32 edge : {0, 0, 1919, 1079, -2147483647, 0, 2147483647, 899}) out << edge;
  out << qint32(0) << quint8(0) << quint8(0) << qint32(1920);
  for (qint32 edge : {0, 0, 1919, 1079}) out << edge;
  EXPECT_FALSE(placementFromKeptFrame(QString::fromLatin1(wide.toBase64())));
}

class MainPlacementTest : public ::testing::Test {
 protected:
  PlacementFiles files() const {
    return {dir.filePath(q("config/Velmora/window.json")), dir.filePath(q("prefs.json")), true};
  }
  QRect area() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
  QTemporaryDir dir;
};

TEST_F(MainPlacementTest, FirstStartThenTheKeptFrameComesBack) {
  {
    QWidget window;
    auto* placement = new MainPlacement(&window, files());
    EXPECT_EQ(window.pos(), QPoint(10, 10));
    EXPECT_EQ(window.size(), QSize(1280, 820));
    window.show();
    window.move(area().topLeft() + QPoint(30, 40));
    window.resize(400, 300);
    window.close();  // the file is written as it goes
    EXPECT_EQ(placement->current().normal, QRect(window.pos(), window.size()));
  }
  QWidget again;
  new MainPlacement(&again, files());
  EXPECT_EQ(again.size(), QSize(400, 300));
  EXPECT_EQ(again.pos(), area().topLeft() + QPoint(30, 40));
  EXPECT_FALSE(again.windowState() & Qt::WindowMaximized);
}

TEST_F(MainPlacementTest, MaximisedComesBackMaximisedAndBadFilesOpenAtTheFirstPlace) {
  QDir().mkpath(QFileInfo(files().path).absolutePath());
  const QRect normal(area().topLeft() + QPoint(20, 20), QSize(300, 250));
  write(files().path, placementJson({normal, true}));
  {
    QWidget window;
    new MainPlacement(&window, files());
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
  }
  for (const QByteArray& bad : {QByteArray("garbage"), placementJson({QRect(20, 20, 199, 600), false}),
                                placementJson({QRect(1000000, 1000000, 800, 600), false}),
                                placementJson({QRect(20, 20, -800, -600), false})}) {
    write(files().path, bad);
    QWidget window;
    new MainPlacement(&window, files());
    EXPECT_EQ(window.pos(), QPoint(10, 10)) << bad.toStdString();
    EXPECT_EQ(window.size(), QSize(1280, 820)) << bad.toStdString();
    EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
  }
}

TEST_F(MainPlacementTest, TheAppsOldPreferenceIsReadWhenTheRunnerHasNoFile) {
  QWidget old;
  old.move(area().topLeft() + QPoint(15, 25));
  old.resize(640, 480);
  const QString kept = QString::fromLatin1(old.saveGeometry().toBase64());
  write(files().legacyPrefs, QByteArray(R"({"kavri.server":"x","kavri.window":")") + kept.toLatin1() + "\"}");
  QWidget window;
  new MainPlacement(&window, files());
  EXPECT_EQ(window.size(), QSize(640, 480));
  EXPECT_EQ(window.pos(), old.pos());
}

TEST_F(MainPlacementTest, WithoutPositionsOnlyTheSizeIsRestored) {
  QDir().mkpath(QFileInfo(files().path).absolutePath());
  write(files().path, placementJson({QRect(area().topLeft() + QPoint(50, 60), QSize(500, 400)), false}));
  PlacementFiles sizeOnly = files();
  sizeOnly.positions = false;
  QWidget window;
  new MainPlacement(&window, sizeOnly);
  EXPECT_EQ(window.size(), QSize(500, 400));
  EXPECT_NE(window.pos(), area().topLeft() + QPoint(50, 60));
}

}  // namespace
