#include "ui/blocks/layout_boxes.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "ui/kit/after_layout.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text_scale.h"

// ---- ClampBox --------------------------------------------------------------

ClampBox::ClampBox(QWidget* child, qreal maxHeight, bool showEnd, qreal fade, std::function<void(bool)> onClamped,
                   QWidget* parent)
    : QWidget(parent), _child(child), _maxHeight(maxHeight), _showEnd(showEnd), _fade(fade),
      _onClamped(std::move(onClamped)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (_child) {
    _child->setParent(this);
    _child->show();
  }
  _place();
}

int ClampBox::_childHeight(int width) const {
  if (!_child) return 0;
  return _child->hasHeightForWidth() ? _child->heightForWidth(width) : _child->sizeHint().height();
}

int ClampBox::heightForWidth(int width) const {
  if (!_child) return 0;
  const int h = _childHeight(width);
  return std::max(0, std::min(h, int(std::floor(_maxHeight))));
}

QSize ClampBox::sizeHint() const {
  const int w = _child ? _child->sizeHint().width() : 0;
  return QSize(w, heightForWidth(w > 0 ? w : width()));
}

int ClampBox::shift() const {
  if (!_child || !_clamped || !_showEnd) return 0;
  return height() - _childHeight(width());
}

qreal ClampBox::fadeStop() const {
  if (!_clamped || height() <= 0) return 0;
  return std::min<qreal>(1, _fade / height());
}

void ClampBox::setMaxHeight(qreal maxHeight) {
  if (maxHeight == _maxHeight) return;
  _maxHeight = maxHeight;
  updateGeometry();
  _place();
}

void ClampBox::setShowEnd(bool showEnd) {
  if (showEnd == _showEnd) return;
  _showEnd = showEnd;
  _place();
}

void ClampBox::setFade(qreal fade) {
  if (fade == _fade) return;
  _fade = fade;
  _place();
}

void ClampBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
}

bool ClampBox::event(QEvent* event) {
  // The child's size changed.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    _place();
  }
  return QWidget::event(event);
}

// Lays the child out at its own height, moves it up to show its end when
// asked, and fades the cut edge; reports a change of the clamped state once
// the layout is done.
void ClampBox::_place() {
  if (!_child) return;
  const int childH = _childHeight(width());
  const bool clamped = childH > height() + 0.5;
  _clamped = clamped;
  _child->setGeometry(0, shift(), width(), childH);
  if (clamped) {
    if (!_mask) {
      _mask = new QGraphicsOpacityEffect(_child);
      _mask->setOpacity(1);
      _child->setGraphicsEffect(_mask);
    }
    // The mask is in the child's coordinates: the box's band sits at -shift.
    const qreal top = -shift(), h = height(), stop = fadeStop();
    QLinearGradient g;
    if (_showEnd) {
      g = QLinearGradient(0, top, 0, top + h);
      g.setColorAt(0, Qt::transparent);
      g.setColorAt(stop, Qt::black);
      g.setColorAt(1, Qt::black);
    } else {
      g = QLinearGradient(0, top + h, 0, top);
      g.setColorAt(0, Qt::transparent);
      g.setColorAt(stop, Qt::black);
      g.setColorAt(1, Qt::black);
    }
    _mask->setOpacityMask(QBrush(g));
  } else if (_mask) {
    _child->setGraphicsEffect(nullptr);
    _mask = nullptr;
  }
  if (_reported != clamped) {
    _reported = clamped;
    QPointer<ClampBox> self(this);
    afterLayout(this, [self, clamped] {
      if (self && self->_onClamped) self->_onClamped(clamped);
    });
  }
}

// ---- CutText -----------------------------------------------------------------

namespace {
// Line ends as the text layout breaks at them.
QString withLineBreaks(QString text) {
  text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
  text.replace(u'\n', QChar::LineSeparator);
  return text;
}
}  // namespace

CutText::CutText(const QString& text, const TextStyle& style, const QColor& color, int maxLines,
                 std::function<void(bool)> onCut, QWidget* parent)
    : KitLabel(withLineBreaks(text), style, color, maxLines, parent), _lines(maxLines), _onCut(std::move(onCut)) {}

void CutText::setCutText(const QString& text) {
  setText(withLineBreaks(text));
  QPointer<CutText> self(this);
  afterLayout(this, [self] {
    if (self) self->_check();
  });
}

bool CutText::cut() const {
  const int inner = contentsRect().width();  // inside the label's margins, as it paints
  if (_lines <= 0 || inner <= 0) return false;
  return layText(text(), shownStyle(), inner, 0).lines.size() > _lines;
}

void CutText::resizeEvent(QResizeEvent* event) {
  KitLabel::resizeEvent(event);
  QPointer<CutText> self(this);
  afterLayout(this, [self] {
    if (self) self->_check();
  });
}

void CutText::_check() {
  if (width() <= 0) return;
  const bool isCut = cut();
  if (_reportedCut == isCut && _reportedText == text()) return;
  _reportedCut = isCut;
  _reportedText = text();
  if (_onCut) _onCut(isCut);
}
