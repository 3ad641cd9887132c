// Diagram cards against the fake server, which draws DOT with the real `dot`.
#include "held_route.h"
#include "reply_cards/diagram.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>

#include "api/api_test_fixture.h"
#include "block_tree.h"
#include "fake_rich.h"
#include "markdown/md_build.h"
#include "reply/rich_elements.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

using reply_cards::DiagramBlockView;
using Shown = DiagramBlockView::Shown;

QByteArray png(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(0x2f, 0x8f, 0x5b));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

std::string answerOf(const QByteArray& bytes) {
  return "{\"ok\": true, \"data\": \"" + bytes.toBase64().toStdString() + "\"}";
}

TEST(DiagramSizes, PngSizeAndSkeletonHeights) {
  EXPECT_EQ(reply_cards::pngSize(png(40, 20)), QSize(40, 20));
  EXPECT_EQ(reply_cards::pngSize(QByteArray("GIF89a")), std::nullopt);
  QByteArray zero = png(4, 4);
  zero.replace(16, 4, QByteArray(4, '\0'));
  EXPECT_EQ(reply_cards::pngSize(zero), std::nullopt);
  EXPECT_EQ(reply_cards::diagramSkeletonHeight(std::nullopt, 800), 144);
  EXPECT_EQ(reply_cards::diagramSkeletonHeight(QSize(400, 200), 800), 100 + 66);   // in place at scale 1
  EXPECT_EQ(reply_cards::diagramSkeletonHeight(QSize(4000, 1200), 876), 600 * 0.6 + 66);  // cropped at 0.6
  EXPECT_EQ(reply_cards::diagramSkeletonHeight(QSize(200, 20000), 800), 626);  // held at the top
}

class DiagramTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    rich = std::make_unique<vtest::FakeRich>(*auth);
    env.api = std::shared_ptr<Api>(makeApi().release());
    signIn(*env.api);
    env.saveBytes = [this](QString name, QByteArray bytes) -> QCoro::Task<> {
      saved.emplace_back(name, bytes);
      co_return;
    };
    env.say = [this](const QString& text, bool) { said << text; };
  }
  void TearDown() override {
    rich->releaseAll();
    server.stop();
    env = {};
    ApiFixture::TearDown();
  }
  // A view laid out at a width until its answer has come.
  std::shared_ptr<DiagramBlockView> settled(const QString& kind, const QString& source, qreal width = 876) {
    auto view = std::make_shared<DiagramBlockView>(env, kind, source);
    view->size(width);
    EXPECT_TRUE(vtest::spinUntil([&] { return view->result().has_value(); }));
    view->size(width);
    return view;
  }
  std::unique_ptr<vtest::FakeRich> rich;
  feed::RichBlockContext env;
  std::vector<std::pair<QString, QByteArray>> saved;
  QStringList said;
};

TEST_F(DiagramTest, DrawsInPlaceOrCroppedAndSavesBothFormats) {
  auto dot = settled(QStringLiteral("dot"), QStringLiteral("digraph { Заявка -> Оплата }"));
  ASSERT_TRUE(dot->result()->ok) << dot->result()->message.toStdString();
  EXPECT_EQ(dot->shown(), Shown::inPlace);
  // Drawn at twice the logical size: two boxes one above the other stand at
  // their natural size (about 155 logical pixels), their labels near 14 px.
  const auto drawn = reply_cards::pngSize(dot->result()->bytes);
  ASSERT_TRUE(drawn);
  EXPECT_GT(drawn->height() / 2, 140) << drawn->height();
  EXPECT_DOUBLE_EQ(dot->scale(), 1);
  dot->toggleSource();
  dot->size(876);
  EXPECT_EQ(dot->shown(), Shown::source);
  dot->save(QStringLiteral("png"));
  dot->save(QStringLiteral("svg"));
  ASSERT_TRUE(vtest::spinUntil([&] { return saved.size() == 2; }));
  EXPECT_EQ(saved[0].first, QStringLiteral("схема.png"));
  EXPECT_TRUE(reply_cards::pngSize(saved[0].second));
  EXPECT_EQ(saved[1].first, QStringLiteral("схема.svg"));
  EXPECT_TRUE(saved[1].second.contains("<svg"));

  // A drawn picture comes back at once, with no request.
  const std::size_t asked = server.requestCount("/v1/rich/diagram");
  auto again = std::make_shared<DiagramBlockView>(env, QStringLiteral("dot"), QStringLiteral("digraph { Заявка -> Оплата }"));
  again->size(876);
  EXPECT_TRUE(again->result() && again->result()->ok);
  EXPECT_EQ(server.requestCount("/v1/rich/diagram"), asked);
  {
    QImage shot(876, int(again->size(876).height()), QImage::Format_ARGB32);
    shot.fill(AppTokens::light().bg);
    QPainter p(&shot);
    feed::PaintEnv paintEnv;
    paintEnv.tokens = &AppTokens::light();
    again->paint(p, QPointF(), paintEnv);
    p.end();
    QDir().mkpath(uitest::artifactDir());
    EXPECT_TRUE(shot.save(uitest::artifactDir() + QStringLiteral("/diagram_dot.png")));
  }

  rich->diagramAnswer(answerOf(png(1600, 800)));
  auto fits = settled(QStringLiteral("dot"), QStringLiteral("digraph { a }"));
  EXPECT_EQ(fits->shown(), Shown::inPlace);
  EXPECT_DOUBLE_EQ(fits->scale(), 1);
  rich->diagramAnswer(answerOf(png(4000, 1200)));
  auto wide = settled(QStringLiteral("dot"), QStringLiteral("digraph { b }"));
  EXPECT_EQ(wide->shown(), Shown::cropped);
  EXPECT_DOUBLE_EQ(wide->scale(), 0.6);

  // A picture claiming 100000 × 100000 pixels is laid out and painted without being decoded.
  QByteArray huge = png(4, 4);
  const char dims[] = {0, 1, char(0x86), char(0xa0), 0, 1, char(0x86), char(0xa0)};
  huge.replace(16, 8, QByteArray(dims, 8));
  rich->diagramAnswer(answerOf(huge));
  auto claimed = settled(QStringLiteral("dot"), QStringLiteral("digraph { c }"));
  EXPECT_EQ(claimed->shown(), Shown::cropped);
  QImage canvas(876, int(claimed->lastSize().height()), QImage::Format_ARGB32);
  QPainter p(&canvas);
  claimed->paint(p, QPointF(), feed::PaintEnv{});
}

// Dropping the view while its drawing is held aborts the request at the server.
TEST_F(DiagramTest, DroppingTheViewAbortsItsDrawingAtTheServer) {
  vtest::HeldRoute held(server, "POST", "/v1/rich/diagram");
  auto view = std::make_shared<DiagramBlockView>(env, QStringLiteral("dot"), QStringLiteral("digraph { held }"));
  view->size(876);
  ASSERT_TRUE(vtest::spinUntil([&] { return held.arrived(); }));
  view.reset();
  EXPECT_TRUE(vtest::spinUntil([&] { return held.hungUp(); }));
}

TEST_F(DiagramTest, MermaidGetsTheServersPicture) {
  auto view = settled(QStringLiteral("mermaid"), QStringLiteral("graph TD; A-->B"));
  ASSERT_TRUE(view->result()->ok) << view->result()->message.toStdString();
  EXPECT_TRUE(reply_cards::pngSize(view->result()->bytes));
}

TEST_F(DiagramTest, FailuresOfferARetryOnlyWhereItHelps) {
  rich->failRoute(vtest::FakeRich::kDiagram, 413, "too_large", 1);
  auto big = settled(QStringLiteral("dot"), QStringLiteral("digraph { big }"));
  EXPECT_EQ(big->shown(), Shown::failed);
  EXPECT_FALSE(big->result()->retry);
  rich->failRoute(vtest::FakeRich::kDiagram, 503, "busy", 1);
  auto busy = settled(QStringLiteral("dot"), QStringLiteral("digraph { busy }"));
  ASSERT_TRUE(busy->result()->retry);
  busy->retry();
  EXPECT_FALSE(busy->result());
  ASSERT_TRUE(vtest::spinUntil([&] { return busy->result().has_value(); }));
  EXPECT_TRUE(busy->result()->ok);
}

TEST_F(DiagramTest, ALiveBodyIsAskedOnceItRests) {
  env.live = true;
  const std::size_t before = server.requestCount("/v1/rich/diagram");
  auto view = std::make_shared<DiagramBlockView>(env, QStringLiteral("dot"), QStringLiteral("digraph { live }"));
  view->size(876);
  // The body grew again before its wait ended: the older generation is dropped.
  auto grown = std::make_shared<DiagramBlockView>(env, QStringLiteral("dot"), QStringLiteral("digraph { live; more }"));
  view.reset();
  grown->size(876);
  EXPECT_EQ(server.requestCount("/v1/rich/diagram"), before);
  ASSERT_TRUE(vtest::spinUntil([&] { return grown->result().has_value(); }));
  EXPECT_EQ(server.requestCount("/v1/rich/diagram"), before + 1);
}

void paintOnce(const DiagramBlockView& view, bool reducedMotion = false, core::Clock* clock = nullptr) {
  QImage canvas(900, int(view.lastSize().height()) + 1, QImage::Format_ARGB32);
  QPainter p(&canvas);
  feed::PaintEnv paintEnv;
  paintEnv.reducedMotion = reducedMotion;
  paintEnv.clock = clock;
  view.paint(p, QPointF(), paintEnv);
}

// The header's words and chips grow with the app's text scale; the picture moves down under them.
TEST(DiagramPicture, TheHeaderGrowsWithTheTextScale) {
  const auto header = [](qreal scale) {
    AppTextScale::instance().setValue(scale);
    auto view = std::make_shared<DiagramBlockView>(feed::RichBlockContext{}, QStringLiteral("dot"), QStringLiteral("digraph { z }"));
    view->size(900);
    view->answered(view->generation(), DiagramResult::drawn(png(400, 200)));
    view->size(900);
    const auto chip = vtest::hitKeyed(*view, QStringLiteral("diagram-png"));
    const auto picture = vtest::hitKeyed(*view, QStringLiteral("diagram-zoom"));
    AppTextScale::instance().setValue(1);
    EXPECT_TRUE(chip && picture);
    return chip && picture ? std::pair(chip->rect, picture->rect.top()) : std::pair(QRectF(), 0.0);
  };
  const auto [plainChip, plainTop] = header(1);
  const auto [largeChip, largeTop] = header(1.4);
  EXPECT_EQ(plainChip.height(), 28);
  const QFontMetricsF caption(rich::shown(AppText::caption()).font());  // at 100 % again
  EXPECT_GE(largeChip.height(), caption.height() * 1.4 + 8);
  EXPECT_GT(largeChip.width(), plainChip.width());
  EXPECT_GE(largeTop - plainTop, largeChip.height() - plainChip.height());
}

TEST(DiagramPicture, CtrlWheelZoomsAboutThePointerAndDragMoves) {
  // No server: the picture is handed in.
  auto view = std::make_shared<DiagramBlockView>(feed::RichBlockContext{}, QStringLiteral("dot"), QStringLiteral("digraph { z }"));
  view->size(900);
  view->answered(view->generation(), DiagramResult::drawn(png(1600, 800)));
  view->size(900);
  ASSERT_EQ(view->shown(), Shown::inPlace);
  auto hit = vtest::hitKeyed(*view, QStringLiteral("diagram-zoom"));
  ASSERT_TRUE(hit && hit->zoom);
  EXPECT_FALSE(hit->scrollY);  // the plain wheel scrolls the chat past it
  EXPECT_FALSE(hit->press);  // in place: no full screen
  EXPECT_FALSE(hit->drag);   // nothing to move before a zoom
  EXPECT_FALSE(hit->zoom(-120));  // at 1 there is nothing to zoom out
  const QRectF area = hit->rect;
  // Zooming in about the area's centre keeps the centre in place.
  ASSERT_TRUE(view->zoomAt(200, area.center()));
  EXPECT_NEAR(view->zoom(), std::exp(1.0), 1e-9);
  const QPointF centred = (area.center() - area.topLeft()) * (1 - view->zoom());
  EXPECT_NEAR(view->zoomShift().x(), centred.x(), 1e-6);
  EXPECT_NEAR(view->zoomShift().y(), centred.y(), 1e-6);
  EXPECT_TRUE(view->zoomAt(2000, area.center()));
  EXPECT_DOUBLE_EQ(view->zoom(), 6);
  EXPECT_FALSE(view->zoomAt(120, area.center()));
  // A drag moves the picture, never past the area's edges.
  hit = vtest::hitKeyed(*view, QStringLiteral("diagram-zoom"));
  ASSERT_TRUE(hit && hit->drag);
  hit->drag(QPointF(100000, -100000));
  EXPECT_EQ(view->zoomShift(), QPointF(0, area.height() * -5));
  paintOnce(*view);
}

TEST(DiagramSkeleton, BreathesOnTheTestsClockUnlessMotionIsReduced) {
  core::ManualClock clock(0);
  feed::RichBlockContext env;
  env.live = true;  // waits before asking: the skeleton stays
  const int before = rich::RichPlaceholder::alive();
  auto view = std::make_shared<DiagramBlockView>(env, QStringLiteral("dot"), QStringLiteral("digraph { s }"));
  view->size(900);
  ASSERT_EQ(view->shown(), Shown::waiting);
  EXPECT_EQ(rich::RichPlaceholder::alive(), before + 1);
  paintOnce(*view, false, &clock);
  EXPECT_DOUBLE_EQ(view->pulseOpacity(), 1);
  clock.setMs(rich::RichPlaceholder::kPeriodMs / 2);
  paintOnce(*view, false, &clock);
  EXPECT_NEAR(view->pulseOpacity(), 0.55, 1e-9);
  clock.setMs(0);
  paintOnce(*view, true, &clock);  // held where it stopped
  EXPECT_NEAR(view->pulseOpacity(), 0.55, 1e-9);
  view->answered(view->generation(), DiagramResult::drawn(png(400, 200)));
  EXPECT_EQ(rich::RichPlaceholder::alive(), before);

  auto still = std::make_shared<DiagramBlockView>(env, QStringLiteral("dot"), QStringLiteral("digraph { r }"));
  still->size(900);
  paintOnce(*still, true);  // never ran: full
  EXPECT_DOUBLE_EQ(still->pulseOpacity(), 1);
}

TEST(DiagramBuilders, RefuseBlankAndLongSources) {
  feed::RichBlockContext env;
  const md::BuildContext context;
  EXPECT_FALSE(reply_cards::buildDotBlock(context, env, QStringLiteral("  \n ")));
  EXPECT_FALSE(reply_cards::buildMermaidBlock(context, env, QString(20001, u'a')));
  EXPECT_TRUE(reply_cards::buildMermaidBlock(context, env, QString(20000, u'a')));
}

}  // namespace

namespace {

TEST(DiagramScreenPlace, FitsThePictureToThePage) {
  QWidget window;
  window.resize(1000, 700);
  window.show();
  struct Case {
    int w, h;  // pixels
    qreal scale;
  };
  // 400×200 logical fits 1.6 times at most; 3000×2000 logical is far too big: 0.8.
  const Case cases[] = {{800, 400, 1.6}, {6000, 4000, 0.8}, {1800, 1200, (1000.0 - 32) / 900}};
  for (const Case& c : cases) {
    reply_cards::DiagramScreen screen(png(c.w, c.h), [] {}, &window);
    screen.show();
    screen.resize(1000, 700);
    QCoreApplication::processEvents();
    EXPECT_NEAR(screen.scale(), c.scale, 1e-9) << c.w;
    if (c.scale == 0.8) {
      EXPECT_EQ(screen.offset(), QPointF(16, 56));
    }
  }
}

}  // namespace
