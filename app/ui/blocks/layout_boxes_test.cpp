#include "ui/blocks/layout_boxes.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/ui_test_util.h"

namespace {

// A child of a fixed height that remembers where it was pressed.
class Tall : public QWidget {
 public:
  explicit Tall(int h) : _h(h) {}
  void setTall(int h) {
    _h = h;
    updateGeometry();
  }
  QSize sizeHint() const override { return QSize(200, _h); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override { return _h; }
  QPoint pressed{-1, -1};

 protected:
  void mousePressEvent(QMouseEvent* e) override { pressed = e->position().toPoint(); }
  // Stripes, so a picture shows which part is in view and how it fades.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    for (int y = 0; y < height(); y += 20) p.fillRect(0, y, width(), 10, y < 100 ? Qt::darkBlue : Qt::darkRed);
  }

 private:
  int _h;
};

struct Reports {
  std::vector<bool> seen;
  std::function<void(bool)> fn() {
    return [this](bool v) { seen.push_back(v); };
  }
};

TEST(ClampBoxTest, ClampsOnlyPastItsHeightAndReportsOnceAfterLayout) {
  Reports r;
  auto* child = new Tall(100);
  ClampBox box(child, 100, false, 24, r.fn());
  box.resize(200, box.heightForWidth(200));
  box.show();
  EXPECT_TRUE(r.seen.empty());  // never during the layout
  uitest::settle();
  EXPECT_EQ(r.seen, (std::vector<bool>{false}));
  EXPECT_FALSE(box.clamped());
  EXPECT_EQ(box.height(), 100);

  child->setTall(101);
  uitest::settle();
  box.resize(200, box.heightForWidth(200));
  uitest::settle();
  EXPECT_TRUE(box.clamped());
  EXPECT_EQ(r.seen, (std::vector<bool>{false, true}));
  EXPECT_NE(child->graphicsEffect(), nullptr);
  // The same state again says nothing.
  box.resize(199, 100);
  uitest::settle();
  EXPECT_EQ(r.seen.size(), 2u);
}

TEST(ClampBoxTest, ShowingTheEndShiftsTheChildAndTapsReachIt) {
  AppTheme::install(kavriTheme(Brightness::light));
  Reports r;
  auto* child = new Tall(300);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* box = new ClampBox(child, 100, true, 24, r.fn());
  layout->addWidget(box);
  layout->addStretch();
  window.resize(200, 400);
  window.show();
  uitest::settle();
  ASSERT_EQ(box->height(), 100);
  EXPECT_EQ(box->shift(), -200);
  EXPECT_EQ(child->geometry(), QRect(0, -200, 200, 300));
  // A tap at the box's top lands on the child 200 px down.
  EXPECT_EQ(box->childAt(QPoint(10, 2)), child);
  QTest::mouseClick(child, Qt::LeftButton, {}, child->mapFrom(box, QPoint(10, 2)));
  EXPECT_EQ(child->pressed, QPoint(10, 202));
  // Without it the start shows.
  box->setShowEnd(false);
  EXPECT_EQ(child->geometry(), QRect(0, 0, 200, 300));
  EXPECT_NEAR(box->fadeStop(), 0.24, 1e-9);
  box->setShowEnd(true);
  box->setFade(60);
  uitest::settle();
  window.grab().save(uitest::artifactDir() + QStringLiteral("/clamp_box_end.png"));
  // A fade taller than the box fades all of it.
  box->setFade(500);
  EXPECT_EQ(box->fadeStop(), 1);
  AppTheme::uninstall();
}

TEST(CutTextTest, TellsWhetherItWasCutOncePerChange) {
  AppTheme::install(kavriTheme(Brightness::light));
  Reports r;
  QStringList lines;
  for (int i = 0; i < 20; ++i) lines << QStringLiteral("строка %1").arg(i);
  CutText text(lines.join(u'\n'), AppText::body(), Qt::black, 12, r.fn());
  text.resize(300, text.heightForWidth(300));
  text.show();
  uitest::settle();
  EXPECT_EQ(r.seen, (std::vector<bool>{true}));
  text.resize(300, text.heightForWidth(300) + 1);
  uitest::settle();
  EXPECT_EQ(r.seen.size(), 1u);
  text.setCutText(lines.mid(0, 5).join(u'\n'));
  uitest::settle();
  EXPECT_EQ(r.seen, (std::vector<bool>{true, false}));
  // Another text with the same state is told again.
  text.setCutText(lines.mid(1, 5).join(u'\n'));
  uitest::settle();
  EXPECT_EQ(r.seen, (std::vector<bool>{true, false, false}));
  AppTheme::uninstall();
}

}  // namespace
