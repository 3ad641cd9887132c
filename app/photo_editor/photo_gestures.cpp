// The canvas's view mapping, gestures and tools, and the hit tests of marks.

#include <QLineF>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "photo_editor/photo_state.h"

namespace photo {

namespace {

constexpr qreal kGrabBand = 24;     // screen px around a crop edge that grab it
constexpr qreal kMinCrop = 48;      // screen px the crop never goes under
constexpr qreal kCropInset = 22;    // screen px around the frame in crop mode
constexpr qreal kPointStep = 1.5;   // screen px between kept stroke points
constexpr qreal kEraseSlack = 8;    // screen px
constexpr qreal kLabelSlack = 6;    // screen px
constexpr qreal kMinMark = 2;       // picture px
constexpr qreal kLabelMin = 7, kLabelMax = 240;  // screen px of a pinched label's size

qreal length(QPointF p) { return std::hypot(p.x(), p.y()); }

// The value held between lo and hi, with lo never above hi.
qreal bounded(qreal lo, qreal v, qreal hi) { return qBound(std::min(lo, hi), v, hi); }

}  // namespace

View View::make(const QRectF& area, QSizeF canvas, qreal inset) {
  View v;
  v.area = area;
  if (area.width() <= 0 || area.height() <= 0) return v;
  v.scale = std::min((canvas.width() - 2 * inset) / area.width(), (canvas.height() - 2 * inset) / area.height());
  if (!(v.scale > 0)) v.scale = 1e-6;
  v.origin = QPointF((canvas.width() - area.width() * v.scale) / 2, (canvas.height() - area.height() * v.scale) / 2);
  return v;
}

qreal toSegment(QPointF p, QPointF a, QPointF b) {
  const QPointF ab = b - a;
  const qreal len2 = QPointF::dotProduct(ab, ab);
  const qreal t = len2 == 0 ? 0 : std::clamp(QPointF::dotProduct(p - a, ab) / len2, 0.0, 1.0);
  return length(a + t * ab - p);
}

bool hits(const Mark& m, QPointF p, qreal slack) {
  const qreal reach = m.width / 2 + slack;
  switch (m.kind) {
    case Kind::pen:
    case Kind::marker:
    case Kind::arrow:
      if (m.points.size() == 1) return length(p - m.points[0]) <= reach;
      for (qsizetype i = 0; i + 1 < m.points.size(); ++i)
        if (toSegment(p, m.points[i], m.points[i + 1]) <= reach) return true;
      return false;
    case Kind::box:
      for (qsizetype i = 0; i < m.points.size(); ++i)
        if (toSegment(p, m.points[i], m.points[(i + 1) % m.points.size()]) <= reach) return true;
      return false;
    case Kind::squares:
    case Kind::blur:
      return QPolygonF(m.points).containsPoint(p, Qt::OddEvenFill);
    case Kind::text: {
      if (m.points.isEmpty()) return false;
      bool ok = false;
      const QPointF q = m.upright().inverted(&ok).map(p - m.points[0]);
      const QSizeF b = m.box();
      return ok && std::abs(q.x()) <= b.width() / 2 + slack && std::abs(q.y()) <= b.height() / 2 + slack;
    }
  }
  return false;
}

View PhotoEditorState::view(QSizeF canvas) const {
  if (mode == PhotoMode::crop) return View::make(QRectF(QPointF(), turned().size), canvas, kCropInset);
  return View::make(crop, canvas);
}

QPointF PhotoEditorState::picture(const View& v, QPointF screen) const {
  return turned().matrix.inverted().map(v.toFrame(screen));
}

qreal PhotoEditorState::perPointOf(const View& v) const { return 1 / (v.scale * turned().cover); }

QList<QPointF> PhotoEditorState::corners(const View& v, QPointF a, QPointF b) const {
  return {picture(v, a), picture(v, QPointF(b.x(), a.y())), picture(v, b), picture(v, QPointF(a.x(), b.y()))};
}

void PhotoEditorState::forget() {
  continuing = multiTouch = stepAdded = false;
  grabbed = grabbedAtStart = grabBase = nullptr;
  dragFrom.reset();
  cropGrab = 0;
}

void PhotoEditorState::pointerDown(int id) {
  if (pointers.isEmpty()) forget();
  pointers.insert(id);
}

void PhotoEditorState::pointerUp(int id) { pointers.remove(id); }

void PhotoEditorState::erase(QPointF p, qreal pp) {
  Marks kept;
  for (const MarkPtr& m : marks)
    if (!hits(*m, p, kEraseSlack * pp)) kept.append(m);
  if (kept.size() == marks.size()) return;
  marks = std::move(kept);
  erased = true;
}

MarkPtr PhotoEditorState::labelAt(QPointF p, qreal slack) const {
  for (qsizetype i = marks.size() - 1; i >= 0; --i)
    if (marks[i]->kind == Kind::text && hits(*marks[i], p, slack)) return marks[i];
  return nullptr;
}

void PhotoEditorState::start(const View& v, QPointF focal, int count) {
  if (mode == PhotoMode::text) {
    const QPointF p = picture(v, focal);
    if (!continuing) {
      grabbed = labelAt(p, kLabelSlack * perPointOf(v));
      if (grabbed) remember();
      stepAdded = grabbed != nullptr;
      grabbedAtStart = grabbed;
    }
    continuing = false;
    dragFrom = focal;
    grabBase = grabbed;
    grabFocus = focal;
    return;
  }
  continuing = false;
  if (count > 1 || multiTouch) {
    multiTouch = true;
    dragFrom.reset();
    return;
  }
  const qsizetype before = steps.size();
  dragFrom = focal;
  const QPointF p = picture(v, focal);
  const qreal pp = perPointOf(v);
  auto add = [this](Mark m) {
    Marks next = marks;
    next.append(std::make_shared<Mark>(std::move(m)));
    marks = std::move(next);
  };
  if (mode == PhotoMode::crop) {
    const QRectF r = v.screenOf(crop);
    const qreal x = focal.x(), y = focal.y();
    const bool vertical = r.top() - kGrabBand < y && y < r.bottom() + kGrabBand;
    const bool horizontal = r.left() - kGrabBand < x && x < r.right() + kGrabBand;
    cropGrab = 0;
    if (vertical && std::abs(x - r.left()) < kGrabBand) cropGrab |= 1;
    if (horizontal && std::abs(y - r.top()) < kGrabBand) cropGrab |= 2;
    if (vertical && std::abs(x - r.right()) < kGrabBand) cropGrab |= 4;
    if (horizontal && std::abs(y - r.bottom()) < kGrabBand) cropGrab |= 8;
    if (cropGrab == 0 && r.contains(focal)) cropGrab = 16;
    if (cropGrab != 0) remember();
  } else if (mode == PhotoMode::draw) {
    remember();
    Mark m;
    m.color = color();
    const qreal w = kStrokeSizes[size_t(sizeIndex)] * pp;
    m.width = w;
    switch (tool) {
      case Tool::eraser:
        erased = false;
        erase(p, pp);
        break;
      case Tool::box:
        m.kind = Kind::box;
        m.points = corners(v, focal, focal);
        add(std::move(m));
        break;
      case Tool::arrow:
        m.kind = Kind::arrow;
        m.points = {p, p};
        add(std::move(m));
        break;
      case Tool::marker:
        m.kind = Kind::marker;
        m.points = {p};
        m.width = 3 * w;
        add(std::move(m));
        break;
      case Tool::pen:
        m.kind = Kind::pen;
        m.points = {p};
        add(std::move(m));
        break;
    }
  } else if (mode == PhotoMode::hide) {
    remember();
    Mark m;
    m.kind = hideSquares ? Kind::squares : Kind::blur;
    m.points = corners(v, focal, focal);
    m.color = QColor(kPalette[0]);
    m.width = 4;
    add(std::move(m));
  }
  stepAdded = steps.size() > before;
  Q_EMIT changedState();
}

void PhotoEditorState::drag(const View& v, QPointF focal, QPointF movement, qreal scale, qreal rotation) {
  if (mode == PhotoMode::text) {
    if (!dragFrom || !grabbed || !grabBase) return;
    const qsizetype at = marks.indexOf(grabbed);
    if (at < 0) return;
    const qreal pp = perPointOf(v);
    const QPointF p = picture(v, focal);
    const qreal width = std::clamp(grabBase->width * scale, kLabelMin * pp, kLabelMax * pp);
    const QPointF centre = grabBase->points.value(0) + (p - picture(v, grabFocus));
    const MarkPtr moved = grabBase->copy({centre}, grabBase->angle + rotation, width);
    Marks next = marks;
    next[at] = moved;
    marks = std::move(next);
    grabbed = moved;
    Q_EMIT changedState();
    return;
  }
  if (!dragFrom) return;
  const QPointF p = picture(v, focal);
  const qreal pp = perPointOf(v);
  auto replaceLast = [this](MarkPtr m) {
    Marks next = marks;
    next.last() = std::move(m);
    marks = std::move(next);
  };
  if (mode == PhotoMode::hide) {
    if (!marks.isEmpty()) replaceLast(marks.last()->copy(corners(v, *dragFrom, focal)));
  } else if (mode == PhotoMode::draw) {
    if (tool == Tool::eraser) {
      erase(p, pp);
    } else if (!marks.isEmpty()) {
      const MarkPtr& last = marks.last();
      switch (tool) {
        case Tool::pen:
        case Tool::marker:
          // The running stroke is held by no step yet: it grows in place.
          if (length(p - last->points.last()) >= kPointStep * pp)
            const_cast<Mark&>(*last).points.append(p);
          break;
        case Tool::arrow:
          replaceLast(last->copy({last->points.first(), p}));
          break;
        case Tool::box:
          replaceLast(last->copy(corners(v, *dragFrom, focal)));
          break;
        case Tool::eraser:
          break;
      }
    }
  } else if (mode == PhotoMode::crop && cropGrab != 0) {
    const QPointF d = movement / v.scale;
    const QSizeF f = turned().size;
    if (cropGrab == 16) {
      const qreal left = bounded(0, crop.left() + d.x(), f.width() - crop.width());
      const qreal top = bounded(0, crop.top() + d.y(), f.height() - crop.height());
      crop = QRectF(left, top, crop.width(), crop.height());
    } else {
      // Bounds that never cross: an edge stops short of the opposite one.
      const qreal m = kMinCrop / v.scale;
      qreal left = crop.left(), top = crop.top(), right = crop.right(), bottom = crop.bottom();
      if (cropGrab & 1) left = bounded(0, left + d.x(), std::max(0.0, right - m));
      if (cropGrab & 2) top = bounded(0, top + d.y(), std::max(0.0, bottom - m));
      if (cropGrab & 4) right = bounded(left + m, right + d.x(), f.width());
      if (cropGrab & 8) bottom = bounded(top + m, bottom + d.y(), f.height());
      crop = QRectF(QPointF(left, top), QPointF(right, bottom));
    }
  }
  Q_EMIT changedState();
}

void PhotoEditorState::end(int count) {
  if (mode == PhotoMode::text) {
    if (count > 0 && grabbed) {
      continuing = true;
      return;
    }
    continuing = false;
    grabBase = nullptr;
    if (count == 0) multiTouch = false;
    if (stepAdded && count == 0) {
      const bool same = grabbed == grabbedAtStart ||
                        (grabbed && grabbedAtStart && grabbed->points.value(0) == grabbedAtStart->points.value(0) &&
                         grabbed->width == grabbedAtStart->width && grabbed->angle == grabbedAtStart->angle);
      if (same && !steps.isEmpty()) steps.removeLast();
    }
    stepAdded = false;
    grabbedAtStart = nullptr;
    dragFrom.reset();
    grabbed = nullptr;
    cropGrab = 0;
    Q_EMIT changedState();
    return;
  }
  continuing = false;
  grabBase = nullptr;
  multiTouch = count > 0;
  const bool q = stepAdded && dragFrom;
  stepAdded = false;
  grabbedAtStart = nullptr;
  if (mode == PhotoMode::draw && tool == Tool::eraser) {
    if (q && !erased && !steps.isEmpty()) steps.removeLast();
  }
  const bool shaped = mode == PhotoMode::hide || (mode == PhotoMode::draw && (tool == Tool::box || tool == Tool::arrow));
  if (q && shaped && !marks.isEmpty()) {
    const Mark& last = *marks.last();
    const qreal size = last.points.size() == 4 ? length(last.points[2] - last.points[0])
                                               : length(last.points.last() - last.points.first());
    if (size < kMinMark) {
      Marks next = marks;
      next.removeLast();
      marks = std::move(next);
      if (!steps.isEmpty()) steps.removeLast();
    }
  }
  dragFrom.reset();
  cropGrab = 0;
  grabbed = nullptr;
  Q_EMIT changedState();
}

void PhotoEditorState::tap(const View& v, QPointF screen) {
  if (mode != PhotoMode::text || typing()) return;
  const QPointF p = picture(v, screen);
  if (MarkPtr hit = labelAt(p, kLabelSlack * perPointOf(v))) {
    type(hit->points.value(0), hit);
  } else {
    type(p, nullptr);
  }
}

}  // namespace photo
