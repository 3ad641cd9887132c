// The slides card: the face's geometry, paging by keys with its glide, the
// dots, the deck file, the project pictures, the snapshot grid and the
// viewer that hands its slide back.

#include "reply_cards/slides_view.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTest>

#include "api/api_error.h"
#include "core/image_test_bytes.h"
#include "core/wiring.h"
#include "reply_cards/project_files.h"
#include "ui/blocks/block_pane.h"

using namespace reply_cards;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

Json deckOf(int slides, const Json& extra = Json::object()) {
  Json j = {{"title", "Итоги квартала"}, {"slides", Json::array()}};
  for (int i = 0; i < slides; ++i) {
    Json s = {{"title", "Слайд " + std::to_string(i + 1)}, {"bullets", {"Первое", "Второе"}}};
    if (i == 2) s["notes"] = "Сказать про рост";
    j["slides"].push_back(s);
  }
  for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
  return j;
}

QByteArray png() {
  QImage img(8, 8, QImage::Format_RGB32);
  img.fill(Qt::red);
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

QKeyEvent keyOf(Qt::Key key, bool repeat = false) {
  return QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
}

struct Card {
  core::ManualClock clock{1000};
  feed::RichBlockContext env;
  QStringList fetched, saved, opened;
  std::shared_ptr<SlidesBlockView> view;

  explicit Card(const Json& deck, bool snapshot = false, bool foreign = false) {
    env.threadId = QStringLiteral("c1");
    env.snapshot = snapshot;
    env.foreign = foreign;
    env.clock = &clock;
    env.openLink = [this](const QString& l) { opened << l; };
    auto wiring = std::make_shared<core::Wiring>();
    ProjectFiles& files = wiring->fill<ProjectFiles>();
    files.fetch = [this](QPointer<AppState>, QString path, std::optional<QString> chat) -> QCoro::Task<QByteArray> {
      fetched << path + u'@' + chat.value_or(QString());
      if (path.contains(QLatin1String("missing"))) throw ApiError(404, QStringLiteral("not_found"));
      if (path.contains(QLatin1String("huge"))) co_return imgtest::pngHeader(100000, 100000);
      co_return path.contains(QLatin1String("broken")) ? QByteArray("not a picture") : png();
    };
    files.save = [this](QWidget*, QPointer<AppState>, QString path, std::optional<QString>) { saved << path; };
    env.wiring = wiring;
    view = std::make_shared<SlidesBlockView>(
        env, std::make_shared<const SlidesBlock>(*SlidesBlock::parse(QString::fromStdString(deck.dump()))));
    view->size(640);
  }
  void paint(bool reduced = false) {
    QImage img(660, 600, QImage::Format_ARGB32);
    QPainter p(&img);
    feed::PaintEnv pe;
    pe.reducedMotion = reduced;
    pe.clock = &clock;
    view->size(640);
    view->paint(p, QPointF(0, 0), pe);
  }
};

TEST(SlideFace, PictureBesideFromFourHundredTwentyElseBelow) {
  const SlideFaceGeometry wide = slideFaceGeometry(640, 360, true);
  EXPECT_TRUE(wide.beside);
  EXPECT_DOUBLE_EQ(wide.pad, 28);
  const qreal innerW = 640 - 2 * 28 - 2;
  EXPECT_DOUBLE_EQ(wide.picture.width(), 0.38 * innerW);
  EXPECT_DOUBLE_EQ(wide.picture.right(), 28 + 1 + innerW);
  EXPECT_DOUBLE_EQ(wide.text.width(), innerW - 0.38 * innerW - 0.6 * 28);

  const SlideFaceGeometry narrow = slideFaceGeometry(400, 300, true);
  EXPECT_FALSE(narrow.beside);
  const qreal innerH = 300 - 2 * 20 - 2;
  EXPECT_DOUBLE_EQ(narrow.picture.height(), 0.36 * innerH);
  EXPECT_DOUBLE_EQ(narrow.text.height(), innerH - 0.36 * innerH - 0.6 * 20);
  EXPECT_TRUE(slideFaceGeometry(640, 360, false).picture.isEmpty());
  EXPECT_DOUBLE_EQ(slideFaceGeometry(100, 80, false).pad, 10) << "the margin's floor";
}

TEST(SlideFace, PagerAndViewerShapes) {
  EXPECT_DOUBLE_EQ(slidesPagerHeight(480), 270);
  EXPECT_DOUBLE_EQ(slidesPagerHeight(479), 479 * 3.0 / 4);
  const QSizeF low = slidesViewerFace(1400, 400);
  EXPECT_DOUBLE_EQ(low.height(), 392) << "a wide, low window: limited by the height";
  EXPECT_DOUBLE_EQ(low.width(), 16 * 392 / 9.0);
  const QSizeF narrow = slidesViewerFace(500, 900);
  EXPECT_DOUBLE_EQ(narrow.width(), 476);
  EXPECT_DOUBLE_EQ(narrow.height(), 476 * 3 / 4.0) << "under 504 px the face is 4:3";
  int columns = 0;
  slidesThumbSize(560, &columns);
  EXPECT_EQ(columns, 3);
  EXPECT_DOUBLE_EQ(slidesThumbSize(559, &columns).width(), (559 - 8) / 2.0);
  EXPECT_EQ(columns, 2);
}

TEST(SlidesCard, ArrowsPageOnceAndGlide) {
  Card c(deckOf(3));
  EXPECT_EQ(c.view->summary(), q("Презентация «Итоги квартала», слайдов: 3"));
  EXPECT_FALSE(c.view->press("slides-prev")) << "disabled at the first slide";
  c.paint();

  auto right = keyOf(Qt::Key_Right);
  EXPECT_TRUE(c.view->key(right));
  EXPECT_EQ(c.view->index(), 1);
  const qreal mid = [&] {
    c.clock.advance(100);
    return c.view->pagePosition();
  }();
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 1) << "gliding for 200 ms";
  c.clock.advance(100);
  EXPECT_DOUBLE_EQ(c.view->pagePosition(), 1);

  auto held = keyOf(Qt::Key_Right, true);
  EXPECT_TRUE(c.view->key(held));
  EXPECT_EQ(c.view->index(), 1) << "a held key pages once";
  auto other = keyOf(Qt::Key_Down);
  EXPECT_FALSE(c.view->key(other));

  c.paint(true);
  EXPECT_TRUE(c.view->press("slides-next"));
  EXPECT_EQ(c.view->index(), 2);
  EXPECT_DOUBLE_EQ(c.view->pagePosition(), 2) << "reduced motion jumps";
  c.view->size(640);
  EXPECT_FALSE(c.view->press("slides-next")) << "disabled at the last slide";
  auto left = keyOf(Qt::Key_Left);
  c.view->key(left);
  EXPECT_EQ(c.view->index(), 1);

  // The card is one keyboard stop whose keys page it.
  std::vector<feed::AccessibleNode> nodes;
  QImage img(660, 600, QImage::Format_ARGB32);
  QPainter p(&img);
  feed::PaintEnv pe;
  pe.accessible = &nodes;
  pe.clock = &c.clock;
  c.view->size(640);
  c.view->paint(p, QPointF(0, 0), pe);
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes.front().name, q("Презентация «Итоги квартала», слайдов: 3"));
  ASSERT_TRUE(nodes.front().keys);
  EXPECT_TRUE(nodes.front().keys(right));
  EXPECT_EQ(c.view->index(), 2);
}

// The pager's hit, as the feed finds it under the pointer.
std::optional<feed::Hit> pagerHit(const SlidesBlockView& view) {
  for (qreal y = 0; y < view.lastSize().height(); y += 4)
    if (auto hit = view.hitTest(QPointF(view.lastSize().width() / 2, y)); hit && hit->dragX && hit->dragEnd) return hit;
  return std::nullopt;
}

TEST(SlidesCard, ADragFollowsThePointerAndSettlesOnOneSlide) {
  Card c(deckOf(6));
  c.paint();
  const qreal w = c.view->lastSize().width() - 2 * 14 - 2;  // the pager's width
  struct Case {
    const char* name;
    std::vector<qreal> moves;  // pointer travel in widths, one move each
    int want;
  } cases[] = {
      {"a long drag in small steps turns one slide", {-0.1, -0.1, -0.1, -0.1, -0.1, -0.1, -0.1, -0.1, -0.1}, 1},
      {"a nudge comes back", {-0.1}, 1},
      {"a fifth turns one on", {-0.25}, 2},
      {"and one back", {0.25}, 1},
      {"past two pages rests on the nearest", {-1.2, -1.1}, 3},
      {"over there and back again stays", {-0.6, 0.55}, 3},
      {"all the way back", {3.5}, 0},
      {"not before the first", {0.8}, 0},
      {"not past the last", {-3, -3, -3}, 5},
  };
  int at = 0;
  for (const Case& k : cases) {
    auto hit = pagerHit(*c.view);
    ASSERT_TRUE(hit) << k.name;
    qreal travel = 0;
    for (qreal m : k.moves) {
      hit->dragX(m * w);
      travel += m;
      EXPECT_NEAR(c.view->pagePosition(), std::clamp<qreal>(at - travel, 0, 5), 1e-6) << k.name << ": the page follows";
    }
    EXPECT_EQ(c.view->index(), at) << k.name << ": nothing pages while held";
    hit->dragEnd();
    EXPECT_EQ(c.view->index(), k.want) << k.name;
    EXPECT_NEAR(c.view->pagePosition(), std::clamp<qreal>(at - travel, 0, 5), 1e-6) << k.name << ": glides from the release";
    c.clock.advance(200);
    EXPECT_DOUBLE_EQ(c.view->pagePosition(), k.want) << k.name << ": settled after the glide";
    c.paint();
    at = k.want;
  }
  // A release without a drag changes nothing.
  pagerHit(*c.view)->dragEnd();
  EXPECT_EQ(c.view->index(), 5);
}

TEST(SlidesCard, DotsUpToTwelveSlides) {
  struct Row {
    int slides;
    bool dots;
  } rows[] = {{1, true}, {12, true}, {13, false}};
  for (const Row& r : rows) {
    Card c(deckOf(r.slides));
    EXPECT_EQ(c.view->keys().contains("slides-dot-0"), r.dots) << r.slides;
    EXPECT_TRUE(c.view->keys().contains("slides-counter"));
  }
  Card one(deckOf(1));
  auto right = keyOf(Qt::Key_Right);
  one.view->key(right);
  EXPECT_EQ(one.view->index(), 0);
  EXPECT_FALSE(one.view->press("slides-next"));
}

TEST(SlidesCard, DeckFileSavesOrOpens) {
  Card work(deckOf(2, {{"file", "/work/deck.KEY"}}));
  ASSERT_TRUE(work.view->press("slides-file"));
  EXPECT_EQ(work.saved, QStringList{"/work/deck.KEY"});
  Card web(deckOf(2, {{"file", "https://example.ru/talk.pdf"}}));
  ASSERT_TRUE(web.view->press("slides-file"));
  EXPECT_EQ(web.opened, QStringList{"https://example.ru/talk.pdf"});
  EXPECT_TRUE(web.saved.isEmpty());
  Card none(deckOf(2));
  EXPECT_FALSE(none.view->press("slides-file"));
}

TEST(SlidesCard, ProjectPicturesLoadOnceOrShowThePlate) {
  Json deck = deckOf(4);
  deck["slides"][0]["image"] = "/work/pics/a.png";
  deck["slides"][1]["image"] = "/work/pics/missing.png";
  deck["slides"][2]["image"] = "/work/pics/broken.png";
  deck["slides"][3]["image"] = "/work/pics/huge.png";
  Card c(deck);
  EXPECT_EQ(c.view->pictureOf(0), SlidesBlockView::Picture::empty) << "not shown yet";
  c.paint(true);
  c.paint(true);
  EXPECT_EQ(c.fetched, QStringList{"/work/pics/a.png@c1"}) << "fetched once, for the slide shown";
  EXPECT_EQ(c.view->pictureOf(0), SlidesBlockView::Picture::shown);
  c.view->go(1);
  c.paint(true);
  EXPECT_EQ(c.view->pictureOf(1), SlidesBlockView::Picture::plate) << "a failed fetch";
  c.view->go(2);
  c.paint(true);
  EXPECT_EQ(c.view->pictureOf(2), SlidesBlockView::Picture::plate) << "bytes that do not decode";
  c.view->go(3);
  c.paint(true);
  EXPECT_EQ(c.view->pictureOf(3), SlidesBlockView::Picture::plate) << "100000 x 100000 is not decoded";
}

TEST(SlidesCard, ForeignWebPicturesWaitBehindTheGate) {
  Json deck = deckOf(2);
  deck["slides"][0]["image"] = "https://example.ru/a.png";
  deck["slides"][1]["image"] = "/work/b.png";
  Card c(deck, false, true);
  c.paint(true);
  EXPECT_EQ(c.view->pictureOf(0), SlidesBlockView::Picture::gated);
  c.view->go(1);
  c.paint(true);
  EXPECT_EQ(c.view->pictureOf(1), SlidesBlockView::Picture::shown) << "project pictures need no consent";
}

TEST(SlidesCard, SnapshotShowsTheGridOfPlates) {
  Json deck = deckOf(4);
  deck["slides"][0]["image"] = "/work/a.png";
  Card c(deck, true);
  EXPECT_TRUE(c.view->keys().contains("slides-snapshot"));
  EXPECT_TRUE(c.view->keys().contains("slides-thumb-3"));
  EXPECT_FALSE(c.view->keys().contains("slides-pages"));
  auto right = keyOf(Qt::Key_Right);
  EXPECT_FALSE(c.view->key(right));
  c.paint();
  EXPECT_TRUE(c.fetched.isEmpty()) << "thumbnails show the plate";
}

TEST(SlidesViewer, HandsItsSlideBackEveryWayItCloses) {
  QWidget window;
  window.resize(1000, 700);
  window.show();
  enum class Way { escape, button, back };
  for (Way way : {Way::escape, Way::button, Way::back}) {
    Card c(deckOf(6));
    c.paint(true);
    c.view->go(2);
    auto* viewer = qobject_cast<SlidesFullScreen*>(c.view->openFullScreen(&window));
    ASSERT_TRUE(viewer);
    QPointer<SlidesFullScreen> alive(viewer);
    EXPECT_EQ(viewer->at(), 2) << "opens at the card's slide";
    EXPECT_TRUE(viewer->notes()->isVisibleTo(viewer)) << "slide 3 has notes";
    QApplication::processEvents();
    QTest::keyClick(viewer, Qt::Key_Right);
    QTest::keyClick(viewer, Qt::Key_Right);
    EXPECT_EQ(viewer->at(), 4);
    EXPECT_FALSE(viewer->notes()->isVisibleTo(viewer));
    EXPECT_TRUE(viewer->nav()->pressKey(QStringLiteral("slides-prev")));
    EXPECT_TRUE(viewer->nav()->pressKey(QStringLiteral("slides-next")));
    if (way == Way::escape) QTest::keyClick(viewer, Qt::Key_Escape);
    if (way == Way::button) QTest::mouseClick(viewer->findChild<QWidget*>("slides-close"), Qt::LeftButton);
    if (way == Way::back) QTest::keyClick(viewer, Qt::Key_Back);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive) << int(way);
    EXPECT_EQ(c.view->index(), 4) << int(way);
  }
}

TEST(SlidesViewer, TheDraggedPageSettlesOnRelease) {
  QWidget window;
  window.resize(1000, 700);
  window.show();
  Card c(deckOf(6));
  c.paint(true);
  auto* viewer = qobject_cast<SlidesFullScreen*>(c.view->openFullScreen(&window));
  ASSERT_TRUE(viewer);
  QApplication::processEvents();
  QWidget* pages = viewer->findChild<QWidget*>(QStringLiteral("slides-full-pages"));
  ASSERT_TRUE(pages);
  const int w = pages->width();
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, pages->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(pages, &e);
  };
  // One drag across most of the width in many small moves: one slide on.
  const QPoint from(w - 20, pages->height() / 2);
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  QPoint at = from;
  for (int i = 0; i < 20; ++i) {
    at -= QPoint(w / 30, 0);
    send(QEvent::MouseMove, at, Qt::LeftButton);
  }
  EXPECT_EQ(viewer->at(), 0) << "nothing pages while held";
  send(QEvent::MouseButtonRelease, at, Qt::NoButton);
  EXPECT_EQ(viewer->at(), 1);
  c.clock.advance(200);
  // A short drag back comes back to the same slide.
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  send(QEvent::MouseMove, from + QPoint(w / 10, 0), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, from + QPoint(w / 10, 0), Qt::NoButton);
  EXPECT_EQ(viewer->at(), 1);
  viewer->close();
  EXPECT_EQ(c.view->index(), 1);
}

TEST(SlidesViewer, ShotOfCardAndViewer) {
  QWidget window;
  window.resize(900, 600);
  window.show();
  Json deck = deckOf(5);
  deck["slides"][1]["image"] = "/work/pics/a.png";
  deck["slides"][1]["bullets"] = {"Выручка выросла на 18 %", "Новые клиенты: 240", "Отток снизился"};
  Card c(deck);
  c.paint(true);
  c.view->go(1);
  c.view->size(640);
  QImage card(660, int(c.view->lastSize().height()) + 10, QImage::Format_ARGB32);
  card.fill(Qt::white);
  {
    QPainter p(&card);
    feed::PaintEnv pe;
    pe.reducedMotion = true;
    pe.clock = &c.clock;
    c.view->paint(p, QPointF(10, 5), pe);
  }
  auto* viewer = c.view->openFullScreen(&window);
  ASSERT_TRUE(viewer);
  QApplication::processEvents();
  const QImage shot = viewer->grab().toImage();
  const QString dir = QDir::currentPath() + QStringLiteral("/shots");
  QDir().mkpath(dir);
  EXPECT_TRUE(card.save(dir + QStringLiteral("/slides-card.png")));
  EXPECT_TRUE(shot.save(dir + QStringLiteral("/slides-viewer.png")));
  viewer->close();
}

}  // namespace
