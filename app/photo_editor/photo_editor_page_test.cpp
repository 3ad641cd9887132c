#include "photo_editor/photo_editor_page.h"

#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QRandomGenerator>
#include <QSlider>
#include <QPointingDevice>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>
#include <QtMath>

#include "photo_editor/photo_editor.h"
#include "run_task.h"
#include "ui/kit/buttons.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace photo {
namespace {

QByteArray picture(int w, int h, const char* format = "JPEG") {
  QImage i(w, h, QImage::Format_RGB32);
  i.fill(QColor(70, 130, 180));
  for (int y = 0; y < h; y += 40)
    for (int x = (y / 40) % 2 * 40; x < w; x += 80) i.setPixelColor(x, y, Qt::white);
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  i.save(&b, format, 90);
  return out;
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1000, 720);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
  }
  void TearDown() override {
    delete page;
    uitest::settle();
    AppTheme::uninstall();
  }
  PhotoEditorPage& make(const QString& name, const QByteArray& bytes, PhotoMode mode = PhotoMode::draw, bool wait = true) {
    page = new PhotoEditorPage(name, bytes, mode, {}, [this](std::shared_ptr<const EditedPhoto> r) {
      closed = true;
      result = std::move(r);
    }, &window);
    page->setGeometry(window.rect());
    page->show();
    if (wait) {
      EXPECT_TRUE(vtest::spinUntil([&] { return page->state().layersDone(); }));
    }
    uitest::settle();
    return *page;
  }
  template <class T = QWidget>
  T* find(const char* key) {
    return page->findChild<T*>(QString::fromUtf8(key));
  }
  void drag(QPoint a, QPoint b) {
    QWidget* c = page->canvas();
    QTest::mousePress(c, Qt::LeftButton, {}, a);
    for (int i = 1; i <= 8; ++i) QTest::mouseMove(c, a + (b - a) * i / 8);
    QTest::mouseRelease(c, Qt::LeftButton, {}, b);
    uitest::settle();
  }
  void shot(const char* name) {
    uitest::settle();
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    EXPECT_TRUE(window.grab().save(uitest::artifactDir() + "/photo_editor_" + name + ".png"));
  }

  QWidget window;
  PhotoEditorPage* page = nullptr;
  bool closed = false;
  std::shared_ptr<const EditedPhoto> result;
};

TEST_F(PageTest, LoadingThenEachModeAsDrawn) {
  PhotoEditorPage& p = make(QStringLiteral("shot.jpg"), picture(1600, 1200), PhotoMode::draw, false);
  if (p.state().photo.isNull()) {  // a fast machine may have opened it already
    EXPECT_FALSE(find<AppButton>("photo-done")->isActive()) << "not while loading";
    EXPECT_FALSE(find("photo-mode-crop")->isVisible());
  }
  ASSERT_TRUE(vtest::spinUntil([&] { return p.state().layersDone(); }));
  uitest::settle();
  EXPECT_TRUE(find<AppButton>("photo-done")->isActive());
  EXPECT_FALSE(find<AppIconButton>("photo-undo")->active()) << "a fresh picture has nothing to undo";
  const QRect c = p.canvas()->rect();
  drag(c.center() - QPoint(200, 100), c.center() + QPoint(150, 60));
  EXPECT_TRUE(find<AppIconButton>("photo-undo")->active());
  ASSERT_EQ(p.state().marks.size(), 1);
  shot("draw");

  uitest::click(find("photo-mode-hide"));
  uitest::click(find("photo-hide-blur"));
  drag(c.center() + QPoint(-300, 80), c.center() + QPoint(-120, 200));
  ASSERT_EQ(p.state().marks.size(), 2);
  EXPECT_EQ(p.state().marks[1]->kind, Kind::blur);
  shot("hide");

  uitest::click(find("photo-mode-crop"));
  uitest::click(find("photo-turn"));
  EXPECT_EQ(p.state().turns, 1);
  const QRectF r = p.state().view(c.size()).screenOf(p.state().crop);
  drag(QPointF(r.left(), r.center().y()).toPoint(), QPointF(r.left() + 60, r.center().y()).toPoint());
  EXPECT_GT(p.state().crop.left(), 0);
  shot("crop");

  // The text tab opens typing at once on a picture without labels.
  uitest::click(find("photo-mode-text"));
  ASSERT_TRUE(p.state().typing());
  EXPECT_FALSE(find("photo-mode-text")->isVisible()) << "no tabs while typing";
  EXPECT_FALSE(find("photo-done")->isVisible());
  EXPECT_TRUE(find("photo-text-ok")->isVisible());
  const qsizetype steps = p.state().steps.size();
  QTest::keyClick(p.field(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(p.state().steps.size(), steps) << "Ctrl+Z does not undo while typing";
  EXPECT_TRUE(p.state().typing());
  p.field()->insertPlainText(QStringLiteral("Смотри"));
  uitest::click(find("photo-text-look"));
  EXPECT_EQ(p.state().look, TextLook::plate) << "after the outline comes the plate";
  uitest::click(find("photo-color-1"));
  shot("typing");
  EXPECT_EQ(p.state().field, QStringLiteral("Смотри"));
  // After a tap on a swatch the keys still go to the text: Enter commits.
  ASSERT_EQ(QApplication::focusWidget(), p.field());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(p.state().typing());
  ASSERT_EQ(p.state().marks.last()->kind, Kind::text);
  EXPECT_EQ(p.state().marks.last()->text, QStringLiteral("Смотри"));
  shot("text");

  // Choosing the text tab again, with a label there, does not open typing.
  uitest::click(find("photo-mode-draw"));
  uitest::click(find("photo-mode-text"));
  EXPECT_FALSE(p.state().typing());

  // A narrow window: the rows scroll sideways instead of widening the page.
  uitest::click(find("photo-mode-crop"));
  window.resize(420, 720);
  p.setGeometry(window.rect());
  uitest::settle();
  EXPECT_LE(p.minimumSizeHint().width(), 420);
  EXPECT_LE(find("photo-done")->geometry().right(), 420);
  shot("narrow");
}

TEST_F(PageTest, FingersOnTheCanvas) {
  PhotoEditorPage& p = make(QStringLiteral("p.jpg"), picture(800, 600));
  QWidget* c = p.canvas();
  const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
  QPointingDevice* touch = device.get();
  const QPoint m = c->rect().center();
  // A pinch in draw mode draws nothing, also while the last finger moves on alone.
  QTest::touchEvent(c, touch).press(0, m - QPoint(40, 0)).press(1, m + QPoint(40, 0));
  QTest::touchEvent(c, touch).move(0, m - QPoint(80, 10)).move(1, m + QPoint(80, 10));
  QTest::touchEvent(c, touch).release(1, m + QPoint(80, 10)).stationary(0);
  QTest::touchEvent(c, touch).move(0, m - QPoint(150, 40));
  QTest::touchEvent(c, touch).release(0, m - QPoint(150, 40));
  uitest::settle();
  EXPECT_TRUE(p.state().marks.isEmpty());
  EXPECT_TRUE(p.state().pointers.isEmpty());
  // One finger draws.
  QTest::touchEvent(c, touch).press(0, m);
  for (int i = 1; i <= 10; ++i) QTest::touchEvent(c, touch).move(0, m + QPoint(10 * i, 5 * i));
  QTest::touchEvent(c, touch).release(0, m + QPoint(100, 50));
  uitest::settle();
  ASSERT_EQ(p.state().marks.size(), 1);
  EXPECT_GE(p.state().marks[0]->points.size(), 5);

  // In text mode two fingers turn and size the label under them.
  uitest::click(find("photo-mode-text"));
  ASSERT_TRUE(p.state().typing());
  p.field()->insertPlainText(QStringLiteral("Hi"));
  // A tap on the scrim beside the text commits it.
  QWidget* layer = find("photo-typing");
  QWidget* under = layer->childAt(QPoint(layer->width() - 10, 10));
  ASSERT_NE(under, nullptr);
  QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(layer, QPoint(layer->width() - 10, 10)));
  EXPECT_FALSE(p.state().typing());
  ASSERT_EQ(p.state().marks.last()->kind, Kind::text);
  const qreal before = p.state().marks.last()->width;
  QTest::touchEvent(c, touch).press(0, m - QPoint(20, 0)).press(1, m + QPoint(20, 0));
  QTest::touchEvent(c, touch).move(0, m - QPoint(30, 0)).move(1, m + QPoint(30, 0));
  QTest::touchEvent(c, touch).move(0, m - QPoint(40, 0)).move(1, m + QPoint(40, 0));
  QTest::touchEvent(c, touch).release(0, m - QPoint(40, 0)).release(1, m + QPoint(40, 0));
  uitest::settle();
  EXPECT_NEAR(p.state().marks.last()->width, 2 * before, 0.01) << "fingers twice as far apart";
}

TEST_F(PageTest, QualityToggleAndKeys) {
  PhotoEditorPage& p = make(QStringLiteral("p.png"), picture(400, 300, "PNG"), PhotoMode::text);
  ASSERT_TRUE(p.state().typing()) << "opened in text mode, typing starts once the picture is open";
  QTest::keyClick(p.field(), Qt::Key_Escape);
  EXPECT_FALSE(p.state().typing());
  EXPECT_FALSE(closed) << "the first Escape only cancels the typing";
  QWidget* q = find("photo-quality");
  EXPECT_TRUE(q->toolTip().startsWith(QStringLiteral("В полном качестве")));
  uitest::click(q);
  EXPECT_FALSE(p.state().hd);
  EXPECT_TRUE(q->toolTip().startsWith(QStringLiteral("Уменьшено до 1600 px")));
  shot("sd");
  p.setFocus();
  QTest::keyClick(&p, Qt::Key_Escape);
  EXPECT_TRUE(closed);
  EXPECT_EQ(result, nullptr) << "Escape leaves without a result";
}

// A label is shaped with the wheel where there are no fingers; Esc after
// changes asks before throwing them away.
TEST_F(PageTest, TheWheelShapesALabelAndEscapeAsksBeforeDroppingTheChanges) {
  PhotoEditorPage& p = make(QStringLiteral("p.png"), picture(400, 300, "PNG"), PhotoMode::text);
  ASSERT_TRUE(p.state().typing());
  p.field()->insertPlainText(QStringLiteral("Метка"));
  QTest::keyClick(p.field(), Qt::Key_Return);
  ASSERT_EQ(p.state().marks.size(), 1);
  const qreal width = p.state().marks[0]->width, angle = p.state().marks[0]->angle;
  QWidget* c = p.canvas();
  const QPointF at = p.state().view(c->size()).screenOf(QRectF(p.state().marks[0]->points[0], QSizeF())).topLeft();
  auto wheel = [&](Qt::KeyboardModifiers mods) {
    QWheelEvent e(at, c->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(c, &e);
    uitest::settle();
  };
  wheel(Qt::NoModifier);
  EXPECT_NEAR(p.state().marks[0]->width, width * 1.1, 1e-6);
  wheel(Qt::ShiftModifier);
  EXPECT_NEAR(p.state().marks[0]->angle - angle, qDegreesToRadians(15.0), 1e-6);
  for (QLabel* l : p.findChildren<QLabel*>()) EXPECT_FALSE(l->text().contains(QStringLiteral("пальц"))) << "no fingers on a desktop";

  p.setFocus();
  QTest::keyClick(&p, Qt::Key_Escape);
  AppModalHost* asked = uitest::openModal(window);
  ASSERT_TRUE(asked) << "changes are not thrown away unasked";
  EXPECT_FALSE(closed);
  uitest::click(asked->findChild<QWidget*>(QStringLiteral("confirm-cancel")));
  EXPECT_FALSE(closed);
  EXPECT_EQ(p.state().marks.size(), 1);
  QTest::keyClick(&p, Qt::Key_Escape);
  asked = uitest::openModal(window);
  ASSERT_TRUE(asked);
  uitest::click(asked->findChild<QWidget*>(QStringLiteral("confirm-ok")));
  EXPECT_TRUE(vtest::spinUntil([&] { return closed; }));
  EXPECT_EQ(result, nullptr);
}

TEST_F(PageTest, BrokenPictureClosesWithTheSentinel) {
  PhotoEditorPage& p = make(QStringLiteral("page.png"), QByteArray("<html>not a picture</html>"));
  EXPECT_FALSE(find("photo-tool-pen")->isVisible());
  EXPECT_FALSE(find("photo-mode-crop")->isVisible());
  EXPECT_TRUE(find("photo-broken-why")->isVisible());
  shot("broken");
  auto* done = find<AppButton>("photo-done");
  ASSERT_TRUE(done->isActive());
  uitest::click(done);
  ASSERT_TRUE(vtest::spinUntil([&] { return closed; }));
  EXPECT_EQ(result, unchangedPhoto());
  Q_UNUSED(p);
}

TEST_F(PageTest, AnExportOverTheLimitShowsAHint) {
  // Noise does not compress: a PNG of it passes 20 MB.
  QImage noise(3000, 2400, QImage::Format_RGB32);
  auto* rng = QRandomGenerator::global();
  for (int y = 0; y < noise.height(); ++y) {
    auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
    for (int x = 0; x < noise.width(); ++x) line[x] = 0xFF000000 | rng->generate();
  }
  QByteArray png;
  QBuffer b(&png);
  b.open(QIODevice::WriteOnly);
  noise.save(&b, "PNG", 0);
  PhotoEditorPage& p = make(QStringLiteral("noise.png"), png);
  auto dot = std::make_shared<Mark>();
  dot->points = {QPointF(10, 10)};
  dot->color = Qt::red;
  p.state().marks = {dot};
  vtest::runTask(p.done());
  EXPECT_FALSE(closed);
  EXPECT_FALSE(p.state().busy);
  EXPECT_EQ(p.notice(), QStringLiteral("Получилось больше 20 МБ — переключите на SD и нажмите «Готово» ещё раз"));
}

TEST(PhotoEntry, EditPhotoFromAWindow) {
  AppTheme::install(kavriTheme(Brightness::light));
  QWidget window;
  AppMotion::setDisableAnimations(&window, true);
  window.resize(900, 700);
  window.show();
  QApplication::setActiveWindow(&window);
  using Out = std::optional<std::optional<EditedPhoto>>;
  auto open = [&window](Out* out, QString name, QByteArray bytes) {
    [](QWidget* w, Out* out, QString name, QByteArray bytes) -> QCoro::Task<> {
      auto edit = editPhoto(w, name, bytes);
      *out = co_await std::move(edit);
    }(&window, out, std::move(name), std::move(bytes));
  };
  auto pageOf = [&window]() -> PhotoEditorPage* {
    uitest::settle();
    PhotoEditorPage* p = nullptr;
    EXPECT_TRUE(vtest::spinUntil([&] {
      p = window.findChild<PhotoEditorPage*>();
      return p && p->state().layersDone();
    }));
    uitest::settle();
    return p;
  };
  auto press = [](PhotoEditorPage* p, const char* key) {
    auto* w = p->findChild<QWidget*>(QString::fromUtf8(key));
    ASSERT_NE(w, nullptr) << key;
    uitest::click(w);
  };
  QByteArray webp;
  {
    QImage i(800, 600, QImage::Format_RGB32);
    i.fill(Qt::darkGreen);
    QBuffer b(&webp);
    b.open(QIODevice::WriteOnly);
    ASSERT_TRUE(i.save(&b, "WEBP", 90));
  }
  Out cancelled, unchanged, cropped, reduced;
  open(&cancelled, QStringLiteral("shot.webp"), webp);
  press(pageOf(), "photo-close");
  ASSERT_TRUE(vtest::spinUntil([&] { return cancelled.has_value(); }));
  EXPECT_FALSE(cancelled->has_value());

  open(&unchanged, QStringLiteral("shot.webp"), webp);
  PhotoEditorPage* keys = pageOf();
  ASSERT_EQ(QApplication::focusWidget(), keys) << "the page's keys have the focus";
  QTest::keyClick(keys, Qt::Key_Return);
  ASSERT_TRUE(vtest::spinUntil([&] { return unchanged.has_value(); }));
  EXPECT_FALSE(unchanged->has_value()) << "nothing changed in HD";

  open(&cropped, QStringLiteral("shot.webp"), webp);
  PhotoEditorPage* p = pageOf();
  p->state().crop = QRectF(100, 100, 400, 300);
  press(p, "photo-done");
  ASSERT_TRUE(vtest::spinUntil([&] { return cropped.has_value(); }));
  ASSERT_TRUE(cropped->has_value());
  EXPECT_EQ((*cropped)->name, "shot.jpg");
  EXPECT_EQ(QImage::fromData((*cropped)->bytes).size(), QSize(400, 300));

  open(&reduced, QStringLiteral("big.jpg"), picture(3200, 2000));
  p = pageOf();
  press(p, "photo-quality");
  press(p, "photo-done");
  ASSERT_TRUE(vtest::spinUntil([&] { return reduced.has_value(); }));
  ASSERT_TRUE(reduced->has_value());
  EXPECT_EQ(QImage::fromData((*reduced)->bytes).size(), QSize(1600, 1000));
  uitest::settle();
  EXPECT_EQ(window.findChild<PhotoEditorPage*>(), nullptr) << "the page goes when it closes";
  AppTheme::uninstall();
}

TEST(PhotoEntry, EditPickedKeepsWhatDidNotChange) {
  AppTheme::install(kavriTheme(Brightness::light));
  QWidget window;
  window.resize(900, 700);
  window.show();
  std::optional<std::optional<PickedEdit>> out;
  [](QWidget* w, std::optional<std::optional<PickedEdit>>* out) -> QCoro::Task<> {
    auto edit = editPicked(w, QStringLiteral("p.jpg"), QByteArray("broken"), PhotoMode::crop, {});
    *out = co_await std::move(edit);
  }(&window, &out);
  PhotoEditorPage* p = nullptr;
  ASSERT_TRUE(vtest::spinUntil([&] { return (p = window.findChild<PhotoEditorPage*>()) && p->state().layersDone(); }));
  uitest::settle();
  uitest::click(p->findChild<QWidget*>(QStringLiteral("photo-done")));
  ASSERT_TRUE(vtest::spinUntil([&] { return out.has_value(); }));
  ASSERT_TRUE(out->has_value()) << "«Готово» gives a record";
  EXPECT_FALSE((*out)->edited.has_value()) << "and the picked picture stays";
  AppTheme::uninstall();
}

}  // namespace
}  // namespace photo
