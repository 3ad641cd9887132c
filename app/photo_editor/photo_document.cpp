// The document: frame geometry, the look operations and undo.

#include <QtMath>
#include <cmath>

#include "photo_editor/photo_state.h"

namespace photo {

Frame frameOf(QSizeF picture, int turns, bool flipped, qreal tilt) {
  const qreal W = picture.width(), H = picture.height();
  const QSizeF f = turns % 2 ? QSizeF(H, W) : QSizeF(W, H);
  qreal c = 1;
  if (tilt != 0 && f.width() > 0 && f.height() > 0) {
    const qreal a = std::abs(tilt);
    c = std::max(std::cos(a) + f.height() / f.width() * std::sin(a),
                 std::cos(a) + f.width() / f.height() * std::sin(a));
  }
  const QTransform m = QTransform::fromTranslate(-W / 2, -H / 2) * QTransform().rotate(-90.0 * turns) *
                       QTransform::fromScale(flipped ? -c : c, c) * QTransform().rotateRadians(tilt) *
                       QTransform::fromTranslate(f.width() / 2, f.height() / 2);
  return {f, m, c};
}

QTransform Mark::upright() const {
  QTransform t = QTransform().rotateRadians(angle) * QTransform().rotateRadians(-tilt);
  if (flipped) t = t * QTransform::fromScale(-1, 1);
  return t * QTransform().rotate(90.0 * turns);
}

std::shared_ptr<Mark> Mark::copy(QList<QPointF> at, std::optional<qreal> newAngle,
                                 std::optional<qreal> newWidth) const {
  auto m = std::make_shared<Mark>(*this);
  m->_box.reset();
  m->points = std::move(at);
  if (newAngle) m->angle = *newAngle;
  if (newWidth) {
    if (width > 0) m->maxWidth = maxWidth * (*newWidth / width);
    m->width = *newWidth;
  }
  return m;
}

void PhotoEditorState::remember() { steps.append({marks, lookState()}); }

void PhotoEditorState::undo() {
  if (typing()) {
    untype();
    return;
  }
  if (steps.isEmpty()) return;
  const Step s = steps.takeLast();
  marks = s.marks;
  turns = s.look.turns;
  flipped = s.look.flipped;
  tilt = s.look.tilt;
  crop = s.look.crop;
  Q_EMIT changedState();
}

void PhotoEditorState::resetLook() {
  remember();
  turns = 0;
  flipped = false;
  tilt = 0;
  crop = QRectF(QPointF(), size());
  Q_EMIT changedState();
}

// Labels stay readable: each takes the picture's new turn and mirror, so it
// stands upright in the new look as it did in the old.
void PhotoEditorState::_keepLabelsUpright() {
  Marks next;
  for (const MarkPtr& m : marks) {
    if (m->kind != Kind::text || (m->turns == turns && m->flipped == flipped)) {
      next.append(m);
      continue;
    }
    auto upright = m->copy(m->points);
    upright->turns = turns;
    upright->flipped = flipped;
    next.append(upright);
  }
  marks = std::move(next);
}

void PhotoEditorState::turnLeft() {
  remember();
  turns = (turns + 1) % 4;
  crop = QRectF(QPointF(), turned().size);
  _keepLabelsUpright();
  Q_EMIT changedState();
}

void PhotoEditorState::flip() {
  remember();
  flipped = !flipped;
  _keepLabelsUpright();
  const qreal W = turned().size.width();
  crop = QRectF(W - crop.right(), crop.top(), crop.width(), crop.height());
  Q_EMIT changedState();
}

void PhotoEditorState::tiltStart() { remember(); }

void PhotoEditorState::tiltTo(qreal degrees) {
  const qreal v = std::clamp(degrees, -45.0, 45.0);
  tilt = std::abs(v) < 0.5 ? 0 : v * M_PI / 180;
  Q_EMIT changedState();
}

bool PhotoEditorState::changed() const {
  return !marks.isEmpty() || turns != 0 || flipped || tilt != 0 || crop != QRectF(QPointF(), turned().size);
}

}  // namespace photo

bool canEditPhoto(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return false;
  const QString ext = name.mid(dot + 1).toLower();
  return ext == u"png" || ext == u"jpg" || ext == u"jpeg" || ext == u"webp" || ext == u"bmp";
}
