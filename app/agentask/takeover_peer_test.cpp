// The takeover screen on a real X display: xdotool clicks the picture of a
// wide JPEG page and the fake server records the page points.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

#include "agentask/agentask_test_fixture.h"
#include "agentask/takeover.h"
#include "ui/peer_test_util.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace agentask_test;
using agentask::BrowserTakeoverScreen;
using agentask::TakeoverApi;

constexpr char kChildFlag[] = "VELMORA_TAKEOVER_PEER_CHILD";
constexpr int kPageW = 2560, kPageH = 1600;

// The child: the screen as a window of its own over the fake server.
class TakeoverPeerChild : public AgentAskTest {};

TEST_F(TakeoverPeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  ask->openHandoff("c1", kPageW, kPageH);
  QPointer<BrowserTakeoverScreen> screen;
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    uitest::settle();
    if (line.startsWith(QLatin1String("show "))) {
      QFile f(line.mid(5));
      if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("unreadable");
      ask->setFrameAnswer("c1", FakeJson{{"image", f.readAll().toBase64().toStdString()},
                                         {"width", kPageW},
                                         {"height", kPageH}});
      screen = new BrowserTakeoverScreen(std::make_shared<TakeoverApi>(api, QStringLiteral("c1")),
                                         QStringLiteral("Войдите в аккаунт"));
      screen->setWindowTitle(QStringLiteral("takeover-peer"));
      AppMotion::setDisableAnimations(screen, true);
      screen->setGeometry(0, 0, 1200, 700);
      screen->show();
      QApplication::setActiveWindow(screen);
      if (!vtest::spinUntil([&] { return screen && screen->frame().has_value(); })) return QStringLiteral("no frame");
      uitest::settle();
      shot(screen, QStringLiteral("browser_takeover_wide"));
      return screen->picture()->decoded() ? QStringLiteral("decoded") : QStringLiteral("grey");
    }
    if (!screen) return QStringLiteral("closed");
    if (line == QLatin1String("place")) {
      // Where the picture widget stands on the screen, and its size.
      const QWidget* p = screen->picture();
      const QPoint g = p->mapToGlobal(QPoint(0, 0));
      return QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(p->width()).arg(p->height());
    }
    if (line == QLatin1String("continue")) {
      const auto* b = named<AppButton>(screen, QStringLiteral("takeover-continue"));
      const QPoint g = b->mapToGlobal(b->rect().center());
      return QStringLiteral("%1 %2").arg(g.x()).arg(g.y());
    }
    if (line == QLatin1String("idle")) return screen->busy() ? QStringLiteral("busy") : QStringLiteral("idle");
    if (line == QLatin1String("inputs")) {
      FakeJson list = FakeJson::array();
      for (const FakeJson& input : ask->browser("c1").inputs) list.push_back(input);
      return QString::fromStdString(list.dump());
    }
    return QStringLiteral("unknown");
  });
  commands.run();
  const bool closed = screen.isNull();
  delete screen.data();
  std::printf("handbacks %s %s\n", closed ? "closed" : "open",
              [&] {
                FakeJson list = FakeJson::array();
                for (const FakeJson& h : ask->browser("c1").handbacks) list.push_back(h);
                return list.dump();
              }()
                  .c_str());
  std::fflush(stdout);
}

class TakeoverPeer : public uitest::XvfbPeer {
 protected:
  std::vector<int> numbers(const QString& line) {
    std::vector<int> out;
    for (const QString& part : ask(line).value_or(QString()).split(u' ', Qt::SkipEmptyParts)) out.push_back(part.toInt());
    return out;
  }
  FakeJson inputs() { return FakeJson::parse(ask(QStringLiteral("inputs")).value_or(QStringLiteral("[]")).toStdString()); }
  void click(int x, int y) { ASSERT_TRUE(xdo({"mousemove", QString::number(x), QString::number(y), "click", "1"})); }
};

TEST_F(TakeoverPeer, PointerClicksLandOnThePagePointsOfAWideJpeg) {
  if (!have({"Xvfb", "xdotool", "convert"})) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick is missing";
  QTemporaryDir dir;
  const QString jpeg = dir.filePath(QStringLiteral("page.jpg"));
  {
    // A page of bands and text, as a browser's screenshot at quality 60.
    QProcess convert;
    convert.start(QStringLiteral("convert"),
                  {"-size", QStringLiteral("%1x%2").arg(kPageW).arg(kPageH), "gradient:white-navy", "-fill", "black",
                   "-draw", "rectangle 200,300 2360,420", "-quality", "60", jpeg});
    ASSERT_TRUE(convert.waitForFinished(60000));
    ASSERT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
    QFile f(jpeg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ASSERT_TRUE(f.read(3).startsWith("\xFF\xD8\xFF"));
  }
  ASSERT_TRUE(startXvfb(QStringLiteral("1280x800x24")));
  ASSERT_TRUE(startChild(QStringLiteral("TakeoverPeerChild.Serve"), QString::fromLatin1(kChildFlag)));
  ASSERT_EQ(ask(QStringLiteral("show ") + jpeg), QStringLiteral("decoded"));

  // The picture keeps the page's ratio, fitted into the widget and centred.
  const std::vector<int> place = numbers(QStringLiteral("place"));
  ASSERT_EQ(place.size(), 4u);
  const double gx = place[0], gy = place[1], w = place[2], h = place[3];
  const double scale = std::min(w / kPageW, h / kPageH);
  const double bw = kPageW * scale, bh = kPageH * scale;
  const double ox = (w - bw) / 2, oy = (h - bh) / 2;
  ASSERT_GT(ox, 20) << "the widget leaves no margin beside the picture";
  const auto expect = [&](int lx, int ly) {
    return std::pair(std::round((lx - ox) / bw * kPageW), std::round((ly - oy) / bh * kPageH));
  };
  // Widget-local points: the centre, inner points and the four edges.
  const int left = int(std::ceil(ox)), right = int(std::floor(ox + bw));
  const int top = int(std::ceil(oy)), bottom = std::min(int(h) - 1, int(std::floor(oy + bh)));
  const std::vector<std::pair<int, int>> points = {
      {int(w / 2), int(h / 2)},
      {int(ox + bw / 4), int(oy + bh / 4)},
      {int(ox + bw * 0.8), int(oy + bh * 0.3)},
      {left, int(h / 2)},
      {right, int(h / 2)},
      {int(w / 2), top},
      {int(w / 2), bottom},
  };

  // A click in the margin beside the picture sends nothing; the first
  // recorded point is the centre's.
  ASSERT_EQ(ask(QStringLiteral("idle")), QStringLiteral("idle"));
  click(int(gx + ox / 2), int(gy + h / 2));
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto [lx, ly] = points[i];
    click(int(gx) + lx, int(gy) + ly);
    ASSERT_TRUE(vtest::spinUntil([&] { return inputs().size() == i + 1; }, 20s)) << "click " << i;
    ASSERT_TRUE(vtest::spinUntil([&] { return ask(QStringLiteral("idle")) == QStringLiteral("idle"); }, 20s));
  }
  const FakeJson got = inputs();
  ASSERT_EQ(got.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto [px, py] = expect(points[i].first, points[i].second);
    EXPECT_EQ(got[i]["type"], "tap") << i;
    EXPECT_NEAR(got[i]["x"].get<double>(), px, 1) << "click " << i;
    EXPECT_NEAR(got[i]["y"].get<double>(), py, 1) << "click " << i;
  }
  EXPECT_NEAR(got[3]["x"].get<double>(), 0, 4);
  EXPECT_NEAR(got[4]["x"].get<double>(), kPageW, 4);

  // "Продолжай" hands the browser back and closes the screen.
  const std::vector<int> cont = numbers(QStringLiteral("continue"));
  ASSERT_EQ(cont.size(), 2u);
  click(cont[0], cont[1]);
  EXPECT_TRUE(vtest::spinUntil([&] { return ask(QStringLiteral("idle")) == QStringLiteral("closed"); }, 20s));
  say(QStringLiteral("quit"));
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString rest = QString::fromUtf8(child.readAllStandardOutput());
  EXPECT_TRUE(rest.contains(QStringLiteral("handbacks closed [{\"ok\":true}]"))) << rest.toStdString();
}

}  // namespace
