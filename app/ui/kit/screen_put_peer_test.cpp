// Frames put straight on a real X display, past the backing store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

#include "ui/kit/screen_put.h"
#include "ui/peer_test_util.h"
#include "ui/ui_test_util.h"

namespace {

constexpr char kChildFlag[] = "VELMORA_SCREEN_PUT_PEER_CHILD";

class Filled : public QWidget {
 public:
  Filled(QColor colour, QWidget* parent) : QWidget(parent), _colour(colour) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), _colour); }

 private:
  QColor _colour;
};

QImage red() {
  QImage picture(10, 10, QImage::Format_RGB32);
  picture.fill(Qt::red);
  return picture;
}

// The colour the X server shows at a point of the window, as "rrggbb".
QString onScreen(QWidget& window, int x, int y) {
  auto* c = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(window.winId()), int16_t(x), int16_t(y), 1, 1, ~0u),
      nullptr);
  if (!reply) return QStringLiteral("none");
  const uint8_t* px = xcb_get_image_data(reply);
  const QString rgb = QStringLiteral("%1%2%3")
                          .arg(px[2], 2, 16, QLatin1Char('0'))
                          .arg(px[1], 2, 16, QLatin1Char('0'))
                          .arg(px[0], 2, 16, QLatin1Char('0'));
  std::free(reply);
  return rgb;
}

TEST(ScreenPutPeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  QWidget window;
  window.setGeometry(0, 0, 200, 150);
  auto* canvas = new Filled(Qt::white, &window);
  canvas->setGeometry(0, 0, 200, 150);
  // Stacked above the canvas, over its top right.
  (new Filled(Qt::blue, &window))->setGeometry(100, 0, 50, 50);
  window.show();
  uitest::settle();
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    const QStringList words = line.split(u' ');
    uitest::settle();
    if (words.size() == 3 && words[0] == QLatin1String("put"))
      return kit::putOnScreen(*canvas, QPoint(words[1].toInt(), words[2].toInt()), red()) ? "1" : "0";
    if (words.size() == 3 && words[0] == QLatin1String("screen")) {
      xcb_flush(qApp->nativeInterface<QNativeInterface::QX11Application>()->connection());
      return onScreen(window, words[1].toInt(), words[2].toInt());
    }
    if (line == QLatin1String("repaint")) {
      canvas->repaint();
      return QString();
    }
    return QStringLiteral("unknown");
  });
  commands.run();
}

class ScreenPutPeer : public uitest::XvfbPeer {};

TEST_F(ScreenPutPeer, AFrameShowsWhereNothingCoversItAndARepaintReplacesIt) {
  {
    // Offscreen there is no screen to put on: the caller repaints.
    QWidget w;
    w.resize(40, 40);
    w.show();
    uitest::settle();
    EXPECT_FALSE(kit::putOnScreen(w, QPoint(0, 0), red()));
  }
  if (!have({"Xvfb"})) GTEST_SKIP() << "Xvfb is missing";
  ASSERT_TRUE(startXvfb());
  ASSERT_TRUE(startChild(QStringLiteral("ScreenPutPeerChild.Serve"), QString::fromLatin1(kChildFlag)));
  ASSERT_EQ(ask("screen 15 15"), "ffffff");

  EXPECT_EQ(ask("put 10 10"), "1");
  EXPECT_EQ(ask("screen 10 10"), "ff0000");
  EXPECT_EQ(ask("screen 19 19"), "ff0000");
  EXPECT_EQ(ask("screen 20 20"), "ffffff") << "only the picture's own pixels change";

  struct Refused {
    const char* name;
    const char* put;
    const char* probe;
    const char* shows;
  } refused[] = {
      {"under a widget stacked above", "put 95 5", "screen 97 7", "ffffff"},
      {"past the widget's edge", "put 195 60", "screen 197 62", "ffffff"},
      {"left of the widget", "put -5 60", "screen 2 62", "ffffff"},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(ask(r.put), "0") << r.name;
    EXPECT_EQ(ask(r.probe), r.shows) << r.name << ": nothing was put";
  }

  ASSERT_TRUE(say("repaint"));
  EXPECT_EQ(ask("screen 15 15"), "ffffff") << "a repaint draws from the widget again";
}

}  // namespace
