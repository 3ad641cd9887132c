// Text labels: typing, committing and cancelling.

#include "core/js_text.h"
#include "photo_editor/photo_state.h"

namespace photo {

void PhotoEditorState::newText() {
  if (photo.isNull()) return;
  type(turned().matrix.inverted().map(crop.center()), nullptr);
}

void PhotoEditorState::type(QPointF centre, MarkPtr label) {
  forget();
  typingAt = centre;
  typingMark = label;
  field = label ? label->text : QString();
  if (label) {
    for (size_t i = 0; i < kPalette.size(); ++i)
      if (label->color.rgba() == kPalette[i]) colorIndex = int(i);
    look = label->look;
    textSize = std::clamp(label->width / perPoint, 14.0, 80.0);
    editScale = label->width / textSize;
    sizeAtStart = textSize;
  }
  if (onTypingStart) onTypingStart();
  Q_EMIT changedState();
}

void PhotoEditorState::typed() {
  if (!typingAt) return;
  const QString t = jsTrim(field);
  const MarkPtr edited = typingMark;
  const QPointF centre = *typingAt;
  const qreal factor = edited ? editScale : perPoint;
  const qreal wrap = !edited || t != edited->text ? newTextWidth * factor
                                                   : edited->maxWidth * textSize / sizeAtStart;
  typingAt.reset();
  typingMark = nullptr;
  const qsizetype at = edited ? marks.indexOf(edited) : -1;
  if (t.isEmpty()) {
    if (at >= 0) {
      remember();
      Marks next = marks;
      next.removeAt(at);
      marks = std::move(next);
    }
  } else {
    auto m = std::make_shared<Mark>();
    m->kind = Kind::text;
    m->points = {centre};
    m->color = color();
    m->width = textSize * factor;
    m->text = t;
    m->turns = edited ? edited->turns : turns;
    m->flipped = edited ? edited->flipped : flipped;
    m->tilt = edited ? edited->tilt : tilt;
    m->look = look;
    m->angle = edited ? edited->angle : 0;
    m->maxWidth = wrap;
    m->font = QStringLiteral("Inter");
    remember();
    Marks next = marks;
    if (at >= 0)
      next[at] = m;
    else
      next.append(m);
    marks = std::move(next);
  }
  if (onTypingEnd) onTypingEnd();
  Q_EMIT changedState();
}

void PhotoEditorState::untype() {
  typingAt.reset();
  typingMark = nullptr;
  if (onTypingEnd) onTypingEnd();
  Q_EMIT changedState();
}

}  // namespace photo
