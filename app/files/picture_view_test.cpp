// The picture viewer: lazy loads in prefetch order, pages that fail and
// retry, paging with its zoom lock, notices, copy, ask and the extra actions.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoroSignal>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

#include "files/picture_view.h"
#include "run_task.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lightbox_zoom.h"

namespace {

using files::PictureView;

QByteArray pngOf(QSize size, QColor colour = Qt::darkCyan) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// A PNG header that claims a size and holds no pixels.
QByteArray claimedPng(quint32 side) {
  QByteArray png = pngOf({4, 4}).left(33);
  const char be[4] = {char(side >> 24), char(side >> 16), char(side >> 8), char(side)};
  png.replace(16, 4, be, 4);
  png.replace(20, 4, be, 4);
  return png;
}

// Pictures whose loads are logged; a held load waits for its gate.
struct Album {
  std::vector<int> calls;
  int resumed = 0;
  std::vector<std::shared_ptr<QTimer>> gates;

  // Held loads end with the test, so no load outlives it.
  ~Album() {
    for (auto& gate : gates) gate->start(0);
    vtest::spinUntil([&] { return resumed == int(calls.size()); });
  }

  QList<feed::ShownPicture> of(int n, std::function<QByteArray(int)> bytes = {}, bool held = false) {
    QList<feed::ShownPicture> out;
    for (int i = 0; i < n; ++i) {
      auto gate = std::make_shared<QTimer>();
      gate->setSingleShot(true);
      gates.push_back(gate);
      out.append(feed::ShownPicture{
          QStringLiteral("p%1.png").arg(i),
          [this, i, bytes, held, gate]() -> QCoro::Task<std::optional<QByteArray>> {
            calls.push_back(i);
            if (held) co_await qCoro(gate.get(), &QTimer::timeout);
            ++resumed;
            co_return bytes ? bytes(i) : pngOf({40 + i, 30});
          }});
    }
    return out;
  }
};

struct Viewer {
  std::unique_ptr<PictureView> view;
  int closes = 0;
  Viewer(QList<feed::ShownPicture> pictures, int at, QList<files::PictureAction> actions = {},
         files::SavePicture save = {}, files::AskPicture ask = {}) {
    view = std::make_unique<PictureView>(std::move(pictures), at, std::move(save), std::move(actions),
                                         [this] { ++closes; }, nullptr, std::move(ask));
    view->resize(800, 600);
    view->show();
  }
  PictureView* operator->() const { return view.get(); }
  template <class T = QWidget>
  T* child(const QString& key) const {
    return view->findChild<T*>(key);
  }
  bool visible(const QString& key) const {
    QWidget* w = child(key);
    return w && w->isVisibleTo(view.get());
  }
};

TEST(PictureViewer, LoadsTheShownPictureThenItsNeighbours) {
  Album album;
  Viewer v(album.of(10, {}, true), 5);
  EXPECT_EQ(album.calls, (std::vector<int>{5, 6, 4}));
  EXPECT_TRUE(v->isLoading(5));
  EXPECT_TRUE(v.child(QStringLiteral("picture-loading-5")));
  // Bytes count as loaded only once they are decoded.
  album.gates[5]->start(0);
  ASSERT_TRUE(vtest::spinUntil([&] { return v->isLoaded(5); }));
  EXPECT_EQ(v->imageOf(5).size(), QSize(45, 30));
  EXPECT_TRUE(v.child(QStringLiteral("picture-page-5")));
  // Turning loads the next neighbour once.
  QTest::keyClick(v.view.get(), Qt::Key_Right);
  EXPECT_EQ(v->at(), 6);
  EXPECT_EQ(album.calls, (std::vector<int>{5, 6, 4, 7}));
  EXPECT_EQ(v.child<KitLabel>(QStringLiteral("picture-count"))->text(), QStringLiteral("7 / 10"));
}

TEST(PictureViewer, StartIndexIsClampedAndOnePictureHasNoPaging) {
  struct Case {
    int count, at, shown;
    bool prev, next;
  };
  for (const Case& c : {Case{5, 9, 4, true, false}, Case{5, -3, 0, false, true}, Case{1, 0, 0, false, false},
                        Case{5, 2, 2, true, true}}) {
    Album album;
    Viewer v(album.of(c.count), c.at);
    SCOPED_TRACE(testing::Message() << c.count << " at " << c.at);
    EXPECT_EQ(v->at(), c.shown);
    EXPECT_EQ(v.visible(QStringLiteral("picture-prev")), c.prev);
    EXPECT_EQ(v.visible(QStringLiteral("picture-next")), c.next);
    EXPECT_EQ(v.visible(QStringLiteral("picture-count")), c.count > 1);
    QTest::keyClick(v.view.get(), Qt::Key_Left);
    QTest::keyClick(v.view.get(), Qt::Key_Right);
    QTest::keyClick(v.view.get(), Qt::Key_Left);
    EXPECT_EQ(v->at(), c.count == 1 ? 0 : std::max(0, c.shown - 1));
  }
}

TEST(PictureViewer, BytesThatDoNotDecodeFailAndRetryLoadsAgain) {
  struct Case {
    const char* name;
    std::function<QByteArray()> bytes;
  };
  const Case cases[] = {
      {"empty", [] { return QByteArray(); }},
      {"an HTML page", [] { return QByteArray("<html><body>502 Bad Gateway</body></html>"); }},
      {"a 30000 x 30000 header", [] { return claimedPng(30000); }},
      {"a loader that throws", []() -> QByteArray { throw std::runtime_error("offline"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Album album;
    int tries = 0;
    Viewer v(album.of(2, [&](int i) {
      if (i == 0 && tries++ == 0) return c.bytes();
      return pngOf({20, 20});
    }), 0);
    ASSERT_TRUE(vtest::spinUntil([&] { return v->isFailed(0) && v->isLoaded(1); }));
    EXPECT_FALSE(v->isLoaded(0));
    QTest::keyClick(v.view.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(v->notice(), QStringLiteral("Картинка не загрузилась"));
    // Not retried by coming back to it.
    v->go(1);
    v->go(0);
    EXPECT_EQ(std::count(album.calls.begin(), album.calls.end(), 0), 1);
    ASSERT_TRUE(vtest::spinUntil([&] { return v.child(QStringLiteral("picture-retry-0")) != nullptr; }));
    auto* retry = v.child<AppButton>(QStringLiteral("picture-retry-0"));
    QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
    ASSERT_TRUE(vtest::spinUntil([&] { return v->isLoaded(0); }));
    EXPECT_EQ(std::count(album.calls.begin(), album.calls.end(), 0), 2);
  }
}

TEST(PictureViewer, AFailedPageNamesThePicture) {
  Album album;
  Viewer v(album.of(1, [](int) { return QByteArray(); }), 0);
  ASSERT_TRUE(vtest::spinUntil([&] { return v.child(QStringLiteral("picture-failed-0")) != nullptr; }));
  auto* text = v.child(QStringLiteral("picture-failed-0"))->findChild<KitLabel*>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), QStringLiteral("Не удалось загрузить «p0.png»"));
}

TEST(PictureViewer, AZoomedPageLocksSwipingAndIsAtFitWhenRevisited) {
  Album album;
  Viewer v(album.of(3), 0);
  ASSERT_TRUE(vtest::spinUntil([&] { return v->isLoaded(0); }));
  auto swipeLeft = [&] {
    QWidget* page = v->pageOf(v->at());
    QTest::mousePress(page, Qt::LeftButton, {}, QPoint(600, 300));
    for (int x = 560; x >= 200; x -= 40) QTest::mouseMove(page, QPoint(x, 300));
    QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(200, 300));
  };
  v->zoomOf(0)->setValue(QTransform::fromScale(2, 2));
  EXPECT_TRUE(v->zoomed());
  swipeLeft();
  EXPECT_EQ(v->at(), 0) << "a zoomed page pans instead";
  // The arrows still turn, and turning ends the zoom.
  QTest::keyClick(v.view.get(), Qt::Key_Right);
  EXPECT_EQ(v->at(), 1);
  EXPECT_FALSE(v->zoomed());
  EXPECT_EQ(v->zoomOf(0)->value(), QTransform());
  // A change on a page not shown is ignored.
  v->zoomOf(2)->setValue(QTransform::fromScale(3, 3));
  EXPECT_FALSE(v->zoomed());
  ASSERT_TRUE(vtest::spinUntil([&] { return v->isLoaded(1) && v->pageOf(1) && v->offset() == 1; }));
  swipeLeft();
  EXPECT_EQ(v->at(), 2);
  // The wheel zooms up to 6 times, no further.
  ASSERT_TRUE(vtest::spinUntil([&] { return v->isLoaded(2) && v->pageOf(2); }));
  QWheelEvent wheel(QPointF(400, 300), v.view->mapToGlobal(QPointF(400, 300)), {}, QPoint(0, 120 * 20),
                    Qt::NoButton, {}, Qt::NoScrollPhase, false);
  QApplication::sendEvent(v->pageOf(2), &wheel);
  EXPECT_NEAR(zoom::largestScale(v->zoomOf(2)->value()), PictureView::kMaxZoom, 1e-6);
  EXPECT_TRUE(v->zoomed());
}

TEST(PictureViewer, NoticesReplaceEachOtherAndClear) {
  Album album;
  Viewer v(album.of(2, {}, true), 0);
  QTest::keyClick(v.view.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(v->notice(), QStringLiteral("Картинка ещё загружается"));
  EXPECT_EQ(v->noticeTimer()->interval(), PictureView::kNoticeMs);
  album.gates[0]->start(0);
  ASSERT_TRUE(vtest::spinUntil([&] { return v->isLoaded(0); }));
  // The second notice restarts the time; when it runs out the notice goes.
  QTest::keyClick(v.view.get(), Qt::Key_C, Qt::MetaModifier);
  ASSERT_TRUE(vtest::spinUntil([&] { return v->notice() == QStringLiteral("Картинка скопирована"); }));
  EXPECT_TRUE(v->noticeTimer()->isActive());
  EXPECT_TRUE(vtest::spinUntil([&] { return !v->notice(); }));
}

TEST(PictureViewer, CopyPutsThePictureOnTheClipboard) {
  Album album;
  Viewer v(album.of(1, [](int) { return pngOf({64, 48}, Qt::red); }), 0);
  ASSERT_TRUE(vtest::spinUntil([&] { return v->isLoaded(0); }));
  QApplication::clipboard()->clear();
  vtest::runTask(v->copy());
  const QImage copied = QApplication::clipboard()->image();
  EXPECT_EQ(copied.size(), QSize(64, 48));
  EXPECT_EQ(QColor(copied.pixel(3, 3)), QColor(Qt::red));
  EXPECT_THROW(vtest::runTask(files::copyPictureBytes(QByteArray("<html>"))), std::exception);
}

TEST(PictureViewer, AskClosesAndHandsThePictureToTheScreensAsk) {
  Album album;
  {
    Viewer none(album.of(1), 0);
    EXPECT_FALSE(none.child(QStringLiteral("picture-ask"))) << "no chat screen, no ask";
  }
  // The ask is the screen's: found from inside it, not from beside it, gone once released.
  QWidget screen, beside;
  auto* card = new QWidget(new QWidget(&screen));
  std::vector<std::pair<QString, qsizetype>> asked;
  int closesAtAsk = -1;
  Viewer* current = nullptr;
  files::PictureAsk::hold(&screen, [&](QString name, QByteArray bytes) -> QCoro::Task<> {
    closesAtAsk = current->closes;
    asked.emplace_back(name, bytes.size());
    co_return;
  });
  EXPECT_TRUE(files::PictureAsk::near(card));
  EXPECT_FALSE(files::PictureAsk::near(&beside));
  Viewer v(album.of(3), 1, {}, {}, files::PictureAsk::near(card));
  current = &v;
  ASSERT_TRUE(v.child(QStringLiteral("picture-ask")));
  ASSERT_TRUE(vtest::spinUntil([&] { return v->isLoaded(1); }));
  vtest::runTask(v->ask());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, QStringLiteral("p1.png"));
  EXPECT_EQ(asked[0].second, pngOf({41, 30}).size());
  EXPECT_EQ(closesAtAsk, 1) << "the viewer closes first";
  files::PictureAsk::release(&beside);
  EXPECT_TRUE(files::PictureAsk::near(card));
  files::PictureAsk::release(&screen);
  EXPECT_FALSE(files::PictureAsk::near(card));
}

TEST(PictureViewer, AnActionGetsTheShownIndexAfterTheViewerClosed) {
  Album album;
  std::vector<std::pair<int, int>> taps;  // index, closes so far
  Viewer* current = nullptr;
  QList<files::PictureAction> actions{{QStringLiteral("Изменить"), QStringLiteral("wand-sparkles"),
                                       QStringLiteral("picture-action-edit"),
                                       [&](int i) { taps.emplace_back(i, current->closes); }}};
  Viewer v(album.of(4), 1, actions);
  current = &v;
  ASSERT_TRUE(v.visible(QStringLiteral("picture-actions")));
  v->go(2);
  auto* pill = v.child<AppButton>(QStringLiteral("picture-action-edit"));
  ASSERT_TRUE(pill);
  QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
  EXPECT_EQ(taps, (std::vector<std::pair<int, int>>{{2, 1}}));
}

TEST(PictureViewer, SaveHandsTheShownNameAndBytes) {
  Album album;
  std::vector<QString> saved;
  Viewer v(album.of(2), 1, {}, [&](QString name, QByteArray bytes) -> QCoro::Task<> {
    saved.push_back(name + QStringLiteral(":") + QString::number(bytes.size()));
    co_return;
  });
  ASSERT_TRUE(vtest::spinUntil([&] { return v->isLoaded(1); }));
  auto* save = v.child<AppIconButton>(QStringLiteral("picture-save"));
  ASSERT_TRUE(save);
  QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
  ASSERT_TRUE(vtest::spinUntil([&] { return !saved.empty(); }));
  EXPECT_EQ(saved[0], QStringLiteral("p1.png:") + QString::number(pngOf({41, 30}).size()));
  EXPECT_EQ(v.closes, 0) << "the viewer stays open";
  QTest::keyClick(v.view.get(), Qt::Key_Escape);
  EXPECT_EQ(v.closes, 1);
  const QString screens = QStringLiteral(VELMORA_BIN_DIR) + QStringLiteral("/../screens");
  QDir().mkpath(screens);
  v.view->grab().save(screens + QStringLiteral("/picture-view.png"));
}

TEST(PictureViewer, ResultsAfterClosingAreDropped) {
  Album album;
  auto v = std::make_unique<Viewer>(album.of(2, {}, true), 0);
  v.reset();
  album.gates[0]->start(0);
  album.gates[1]->start(0);
  // The loads resume into a viewer that is gone and touch nothing of it.
  EXPECT_TRUE(vtest::spinUntil([&] { return album.resumed == 2; }));
}

}  // namespace
