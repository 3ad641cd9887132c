#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>

#include "photo_editor/photo_paint.h"
#include "photo_editor/photo_state.h"

namespace photo {
namespace {

// A state with an opened picture of w x h, as open() leaves it.
std::unique_ptr<PhotoEditorState> opened(int w, int h, PhotoMode mode = PhotoMode::draw) {
  auto s = std::make_unique<PhotoEditorState>(QStringLiteral("p.jpg"), QByteArray(), mode);
  s->photo = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
  s->photo.fill(Qt::gray);
  s->crop = QRectF(0, 0, w, h);
  return s;
}

void dragLine(PhotoEditorState& s, const View& v, QPointF a, QPointF b, int steps = 10) {
  s.pointerDown(1);
  s.start(v, a, 1);
  QPointF last = a;
  for (int i = 1; i <= steps; ++i) {
    const QPointF at = a + (b - a) * (qreal(i) / steps);
    s.drag(v, at, at - last);
    last = at;
  }
  s.pointerUp(1);
  s.end(0);
}

TEST(PhotoContract, EditableNamesAndTheSentinel) {
  struct Case {
    const char* name;
    bool editable;
  } cases[] = {{"Photo.PNG", true}, {"a.b.webp", true}, {"c.jpeg", true}, {"B.JPG", true}, {".bmp", true},
               {"anim.gif", false}, {"scan", false},    {"doc.pdf", false}, {"png", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(canEditPhoto(c.name), c.editable) << c.name;
}

TEST(PhotoDocument, FrameCoverScale) {
  const Frame f = frameOf(QSizeF(4000, 3000), 0, false, 30 * M_PI / 180);
  EXPECT_NEAR(f.cover, std::cos(M_PI / 6) + 4000.0 / 3000 * std::sin(M_PI / 6), 1e-9);
  EXPECT_NEAR(f.cover, 1.533, 1e-3);
  EXPECT_EQ(frameOf(QSizeF(4000, 3000), 0, false, 0).cover, 1);
  // An odd turn swaps the frame; the picture's corner lands on a frame corner.
  const Frame t = frameOf(QSizeF(4000, 3000), 1, false, 0);
  EXPECT_EQ(t.size, QSizeF(3000, 4000));
  EXPECT_EQ(t.matrix.map(QPointF(4000, 0)), QPointF(0, 0)) << "a left turn brings the top right to the top left";
  const Frame m = frameOf(QSizeF(400, 300), 0, true, 0);
  EXPECT_EQ(m.matrix.map(QPointF(0, 0)), QPointF(400, 0));
}

TEST(PhotoDocument, UndoTurnFlipTiltAndChanged) {
  auto s = opened(400, 300);
  s->undo();
  EXPECT_TRUE(s->steps.isEmpty());
  s->crop = QRectF(10, 20, 100, 50);
  s->remember();
  s->turnLeft();
  EXPECT_EQ(s->turns, 1);
  EXPECT_EQ(s->crop, QRectF(0, 0, 300, 400));
  s->undo();
  EXPECT_EQ(s->turns, 0);
  EXPECT_EQ(s->crop, QRectF(10, 20, 100, 50)) << "undo brings the crop back exactly";

  s->flip();
  EXPECT_EQ(s->crop, QRectF(290, 20, 100, 50));
  s->flip();
  EXPECT_EQ(s->crop, QRectF(10, 20, 100, 50));

  for (int i = 0; i < 4; ++i) s->turnLeft();
  EXPECT_EQ(s->turns, 0);
  EXPECT_FALSE(s->changed()) << "four turns reset the crop to the whole frame";

  s->tiltStart();
  s->tiltTo(0.4);
  EXPECT_EQ(s->tilt, 0);
  EXPECT_FALSE(s->changed());
  s->tiltTo(-12);
  EXPECT_NEAR(s->tilt, -12 * M_PI / 180, 1e-12);
  EXPECT_TRUE(s->changed());
  s->resetLook();
  EXPECT_FALSE(s->changed());
}

TEST(PhotoDocument, LabelsStayUprightAfterLaterTurns) {
  auto s = opened(400, 300, PhotoMode::text);
  s->turnLeft();
  s->type(QPointF(200, 150), nullptr);
  s->field = QStringLiteral("Hi");
  s->typed();
  ASSERT_EQ(s->marks.size(), 1);
  const Mark& m = *s->marks[0];
  EXPECT_EQ(m.turns, 1);
  // At the look it was placed at, the label's x axis runs along the frame's x axis.
  const QTransform seen = m.upright() * s->turned().matrix;
  const QLineF axis(seen.map(QPointF()), seen.map(QPointF(1, 0)));
  EXPECT_NEAR(axis.angle(), 0, 1e-9);
  // Later turns and a mirror leave it readable; undo brings back the label as it was.
  for (int i = 0; i < 3; ++i) {
    s->turnLeft();
    const Mark& now = *s->marks[0];
    const QTransform later = now.upright() * s->turned().matrix;
    EXPECT_NEAR(QLineF(later.map(QPointF()), later.map(QPointF(1, 0))).angle(), 0, 1e-9) << i;
    EXPECT_EQ(now.points, m.points) << "in the same place of the picture";
  }
  s->flip();
  const QTransform mirrored = s->marks[0]->upright() * s->turned().matrix;
  EXPECT_NEAR(QLineF(mirrored.map(QPointF()), mirrored.map(QPointF(1, 0))).angle(), 0, 1e-9);
  EXPECT_GT(mirrored.determinant(), 0) << "not mirrored";
  for (int i = 0; i < 4; ++i) s->undo();
  EXPECT_EQ(s->marks[0]->turns, 1);
}

TEST(PhotoGestures, CropGrabBands) {
  auto s = opened(1000, 800, PhotoMode::crop);
  const View v = s->view(QSizeF(1044, 844));  // scale 1 inside the 22 px inset
  ASSERT_DOUBLE_EQ(v.scale, 1);
  const QRectF r = v.screenOf(s->crop);
  struct Case {
    QPointF at;
    int grab;
  } cases[] = {{QPointF(r.left() - 20, r.center().y()), 1},
               {QPointF(r.left() - 30, r.center().y()), 0},
               {QPointF(r.left() + 5, r.top() + 5), 3},
               {QPointF(r.right() + 10, r.bottom() - 3), 12},
               {r.center(), 16}};
  for (const Case& c : cases) {
    s->start(v, c.at, 1);
    EXPECT_EQ(s->cropGrab, c.grab) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(s->stepAdded, c.grab != 0);
    s->end(0);
  }
}

TEST(PhotoGestures, CropEdgesStopAtTheMinimumAndTheFrame) {
  auto s = opened(1000, 800, PhotoMode::crop);
  const View v = s->view(QSizeF(1044, 844));
  const QRectF r = v.screenOf(s->crop);
  dragLine(*s, v, QPointF(r.right(), r.center().y()), QPointF(r.left() - 200, r.center().y()));
  EXPECT_DOUBLE_EQ(s->crop.width(), 48);
  dragLine(*s, v, s->crop.center() + v.origin, QPointF(5000, 5000));
  EXPECT_EQ(s->crop.right(), 1000);
  EXPECT_EQ(s->crop.bottom(), 800);

  // After the window shrank the crop is under the minimum: an edge never passes the other.
  s->crop = QRectF(500, 100, 20, 600);
  const View small = s->view(QSizeF(544, 444));  // scale 0.5: 48 screen px are 96 frame px
  for (QPointF d : {QPointF(300, 0), QPointF(-300, 0)}) {
    const QRectF before = s->crop;
    const QPointF left = small.toScreen(QPointF(before.left(), before.center().y()));
    s->start(small, left, 1);
    ASSERT_EQ(s->cropGrab & 1, 1);
    s->drag(small, left + d, d);
    s->end(0);
    EXPECT_GT(s->crop.width(), 0);
    EXPECT_LT(s->crop.left(), s->crop.right());
    EXPECT_GE(s->crop.left(), 0);
  }
  // A frame lower than the minimum keeps a crop of positive size too.
  auto thin = opened(65535, 1, PhotoMode::crop);
  const View tv = thin->view(QSizeF(1044, 844));
  const QPointF bottom = tv.toScreen(QPointF(30000, 1));
  thin->start(tv, bottom, 1);
  thin->drag(tv, bottom + QPointF(0, -40), QPointF(0, -40));
  thin->end(0);
  EXPECT_GT(thin->crop.height(), 0);
  EXPECT_LE(thin->crop.bottom(), 1);
}

TEST(PhotoGestures, StrokesArrowsFramesAndTheEraser) {
  auto s = opened(800, 600);
  const View v = s->view(QSizeF(400, 300));  // 2 picture px per screen px
  EXPECT_DOUBLE_EQ(s->perPointOf(v), 2);
  dragLine(*s, v, QPointF(10, 10), QPointF(110, 10), 100);
  ASSERT_EQ(s->marks.size(), 1);
  EXPECT_EQ(s->marks[0]->kind, Kind::pen);
  EXPECT_DOUBLE_EQ(s->marks[0]->width, 12) << "6 screen px at 2 picture px each";
  // Points 1 screen px apart are thinned to 1.5 px steps: every other one is kept.
  EXPECT_EQ(s->marks[0]->points.size(), 51);
  EXPECT_EQ(s->steps.size(), 1);

  s->tool = Tool::arrow;
  dragLine(*s, v, QPointF(200, 200), QPointF(200.4, 200));
  EXPECT_EQ(s->marks.size(), 1) << "an arrow under 2 picture px goes";
  EXPECT_EQ(s->steps.size(), 1) << "and so does its step";

  s->tool = Tool::box;
  dragLine(*s, v, QPointF(200, 100), QPointF(300, 200));
  ASSERT_EQ(s->marks.size(), 2);
  EXPECT_EQ(s->marks[1]->points.size(), 4);
  EXPECT_EQ(s->marks[1]->points[2], QPointF(600, 400));

  s->tool = Tool::eraser;
  const qsizetype steps = s->steps.size();
  dragLine(*s, v, QPointF(250, 150), QPointF(260, 160));
  EXPECT_EQ(s->marks.size(), 2) << "the inside of a frame is no hit";
  EXPECT_EQ(s->steps.size(), steps) << "an eraser drag that hits nothing leaves no step";
  // 12 px wide stroke at y = 20: its edge is at 26, and 8 screen px are 16 picture px.
  dragLine(*s, v, QPointF(50, 20.5), QPointF(60, 20.5));
  EXPECT_EQ(s->marks.size(), 1);
  EXPECT_EQ(s->marks[0]->kind, Kind::box);
  EXPECT_EQ(s->steps.size(), steps + 1);
  s->undo();
  EXPECT_EQ(s->marks.size(), 2);
}

TEST(PhotoGestures, MultiFingerLockout) {
  auto s = opened(800, 600);
  const View v = s->view(QSizeF(800, 600));
  s->pointerDown(1);
  s->pointerDown(2);
  s->start(v, QPointF(100, 100), 2);
  s->drag(v, QPointF(150, 150), QPointF(50, 50), 1.5);
  s->pointerUp(2);
  s->end(1);
  // The remaining finger moves on: still nothing until both are up.
  s->start(v, QPointF(150, 150), 1);
  s->drag(v, QPointF(250, 150), QPointF(100, 0));
  s->pointerUp(1);
  s->end(0);
  EXPECT_TRUE(s->marks.isEmpty());
  EXPECT_TRUE(s->steps.isEmpty());
  s->pointerDown(3);
  dragLine(*s, v, QPointF(10, 10), QPointF(50, 50));
  EXPECT_EQ(s->marks.size(), 1);
}

TEST(PhotoGestures, HiddenRegionsAndTheirHitTest) {
  auto s = opened(800, 600, PhotoMode::hide);
  const View v = s->view(QSizeF(800, 600));
  dragLine(*s, v, QPointF(100, 100), QPointF(300, 200));
  s->hideSquares = false;
  dragLine(*s, v, QPointF(400, 400), QPointF(401, 400));
  ASSERT_EQ(s->marks.size(), 1) << "a region under 2 picture px goes";
  EXPECT_EQ(s->marks[0]->kind, Kind::squares);
  EXPECT_TRUE(hits(*s->marks[0], QPointF(200, 150), 0));
  EXPECT_FALSE(hits(*s->marks[0], QPointF(301, 150), 0));
  EXPECT_DOUBLE_EQ(toSegment(QPointF(5, 5), QPointF(1, 1), QPointF(1, 1)), std::hypot(4, 4));
}

TEST(PhotoLabels, TypingCommitAndEdit) {
  auto s = opened(800, 600, PhotoMode::text);
  s->perPoint = 2;
  s->newText();
  ASSERT_TRUE(s->typing());
  EXPECT_EQ(*s->typingAt, QPointF(400, 300));
  s->field = QStringLiteral("   ");
  s->typed();
  EXPECT_TRUE(s->marks.isEmpty());
  EXPECT_TRUE(s->steps.isEmpty()) << "only spaces add nothing";

  s->newText();
  s->newTextWidth = 301;
  s->field = QStringLiteral("Привет");
  s->typed();
  ASSERT_EQ(s->marks.size(), 1);
  EXPECT_DOUBLE_EQ(s->marks[0]->width, 68) << "34 screen px at 2 picture px each";

  // A label of 100 px opened at 2 picture px a screen px shows at 50.
  auto big = s->marks[0]->copy({QPointF(400, 300)}, std::nullopt, 100.0);
  s->marks = {big};
  s->type(big->points[0], big);
  EXPECT_DOUBLE_EQ(s->textSize, 50);
  s->textSize = 25;
  s->typed();
  ASSERT_EQ(s->marks.size(), 1);
  EXPECT_DOUBLE_EQ(s->marks[0]->width, 50);
  EXPECT_DOUBLE_EQ(s->marks[0]->maxWidth, big->maxWidth / 2) << "the same text wraps at the same words";

  // Clearing a label removes it; one undo brings it back.
  const MarkPtr kept = s->marks[0];
  s->type(kept->points[0], kept);
  s->field.clear();
  s->typed();
  EXPECT_TRUE(s->marks.isEmpty());
  s->undo();
  ASSERT_EQ(s->marks.size(), 1);
  EXPECT_EQ(s->marks[0], kept);

  // Undo while typing only cancels the typing.
  const qsizetype steps = s->steps.size();
  s->newText();
  s->undo();
  EXPECT_FALSE(s->typing());
  EXPECT_EQ(s->steps.size(), steps);
}

TEST(PhotoLabels, GrabMovePinchAndTap) {
  auto s = opened(800, 600, PhotoMode::text);
  const View v = s->view(QSizeF(800, 600));
  s->perPoint = s->perPointOf(v);
  s->type(QPointF(400, 300), nullptr);
  s->field = QStringLiteral("Label");
  s->typed();
  const MarkPtr label = s->marks[0];
  const qsizetype steps = s->steps.size();

  s->start(v, QPointF(400, 300), 1);
  s->end(0);
  EXPECT_EQ(s->steps.size(), steps) << "grabbing without moving adds no step";

  s->start(v, QPointF(400, 300), 2);
  s->drag(v, QPointF(420, 300), QPointF(20, 0), 10, 0.3);
  s->end(0);
  EXPECT_EQ(s->steps.size(), steps + 1);
  EXPECT_DOUBLE_EQ(s->marks[0]->width, 240) << "a pinch stops at 240 screen px";
  EXPECT_EQ(s->marks[0]->points[0], QPointF(420, 300));
  EXPECT_DOUBLE_EQ(s->marks[0]->angle, 0.3);
  s->start(v, QPointF(420, 300), 2);
  s->drag(v, QPointF(420, 300), QPointF(), 0.001, 0);
  s->end(0);
  EXPECT_DOUBLE_EQ(s->marks[0]->width, 7);

  // Two labels overlap: a tap edits the one drawn last, also just outside its box.
  s->marks = {label, label->copy({QPointF(410, 300)})};
  const QSizeF box = s->marks[1]->box();
  s->tap(v, QPointF(410 + box.width() / 2 + 5, 300));
  ASSERT_TRUE(s->typing());
  EXPECT_EQ(s->typingMark, s->marks[1]);
  s->untype();
  s->tap(v, QPointF(410 + box.width() / 2 + 8, 300));
  EXPECT_EQ(s->typingMark, nullptr) << "8 px out is a new label";
}

TEST(PhotoPaint, LabelStylesAndContrast) {
  EXPECT_EQ(against(QColor(0xFFCC00)), QColor(Qt::black));
  EXPECT_EQ(against(QColor(0x0A84FF)), QColor(Qt::white));
  const QSizeF laid(100, 72);
  EXPECT_EQ(textBox(laid, TextLook::outline, 60), QSizeF(110, 82));
  EXPECT_EQ(outlineWidth(60), 10);
  const QSizeF plate = textBox(laid, TextLook::plate, 60);
  EXPECT_DOUBLE_EQ(plate.width(), 148);
  EXPECT_DOUBLE_EQ(plate.height(), 72 + 2 * 10.8);
  EXPECT_DOUBLE_EQ(plateRadius(60), 21);
  const LaidText two = layText(QStringLiteral("one two"), 20, 60);
  EXPECT_DOUBLE_EQ(two.size.height(), 2 * 24) << "wrapped at the space into two lines of 1.2 x 20";
  EXPECT_FALSE(two.path.isEmpty());
  EXPECT_FALSE(layText(QStringLiteral("Смотри"), 34, 300).path.isEmpty());
  const QRectF ink = two.path.boundingRect();
  EXPECT_GE(ink.left(), -1);
  EXPECT_LE(ink.right(), two.size.width() + 1) << "the glyphs lie inside the laid-out box";
}

TEST(PhotoPaint, MarksAsPainted) {
  QImage photo(100, 40, QImage::Format_ARGB32_Premultiplied);
  photo.fill(Qt::white);
  auto pen = std::make_shared<Mark>();
  pen->kind = Kind::pen;
  pen->color = Qt::red;
  pen->width = 10;
  pen->points = {QPointF(5, 10), QPointF(95, 10)};
  auto marker = pen->copy({QPointF(50, 0), QPointF(50, 40)});
  marker->kind = Kind::marker;
  marker->color = Qt::blue;
  auto squares = std::make_shared<Mark>();
  squares->kind = Kind::squares;
  squares->points = {QPointF(0, 20), QPointF(100, 20), QPointF(100, 40), QPointF(0, 40)};
  QImage layer(2, 1, QImage::Format_ARGB32_Premultiplied);
  layer.setPixelColor(0, 0, Qt::black);
  layer.setPixelColor(1, 0, Qt::green);
  QImage out(100, 40, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  paintScene(p, photo, &layer, &layer, {pen, marker, squares});
  p.end();
  // The marker lets the pen show through: 0.4 blue over red.
  const QColor mixed = out.pixelColor(50, 10);
  EXPECT_NEAR(mixed.redF(), 0.6, 0.02);
  EXPECT_NEAR(mixed.blueF(), 0.4, 0.02);
  // Squares stretch without filtering: hard edges at the middle.
  EXPECT_EQ(out.pixelColor(48, 35), QColor(Qt::black));
  EXPECT_EQ(out.pixelColor(51, 35), QColor(Qt::green));
}

}  // namespace
}  // namespace photo
