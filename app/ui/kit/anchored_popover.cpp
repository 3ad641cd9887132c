#include "ui/kit/anchored_popover.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <algorithm>
#include <cmath>

#include "ui/kit/kit_paint.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_accessible.h"
#include "ui/kit/popup_place.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"

namespace {

// The card as assistive technology reads it: a dialog by its name. It takes the focus only
// when given it (no Tab stop of its own); its keys go on to the layer.
class PopoverCard : public QWidget, public KitAccessible {
 public:
  PopoverCard(QString name, QWidget* parent) : QWidget(parent), _name(std::move(name)) {
    if (!_name.isEmpty()) setFocusPolicy(Qt::ClickFocus);
  }
  KitSemantics semantics() const override {
    KitSemantics s;
    s.role = _name.isEmpty() ? QAccessible::Client : QAccessible::Dialog;
    s.name = _name;
    s.focusable = !_name.isEmpty();
    return s;
  }

 private:
  QString _name;
};

}  // namespace

AnchoredPopover::AnchoredPopover(QWidget* window, QRect anchorGlobal, Options options)
    : QWidget(window), _anchor(anchorGlobal), _options(std::move(options)) {
  if (_options.returnFocus)
    if (QWidget* focus = QApplication::focusWidget(); focus && window && window->isAncestorOf(focus)) _returnFocus = focus;
  setObjectName(_options.layerName);
  setAccessibleName(_options.accessibleName);
  setFocusPolicy(Qt::StrongFocus);
  _card = new PopoverCard(_options.dialogName, this);
  _card->setObjectName(_options.cardName);
  _scroll = new QScrollArea(_card);
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->installEventFilter(this);  // its arrows step the focus rather than scroll
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setAttribute(Qt::WA_TranslucentBackground);
  _scroll->viewport()->setAutoFillBackground(false);
}

void AnchoredPopover::open(QWidget* content) {
  _content = content;
  _content->setAutoFillBackground(false);
  _scroll->setWidget(_content);
  _content->installEventFilter(this);
  if (parentWidget()) parentWidget()->installEventFilter(this);
  _place();
  raise();
  const auto d = AppMotion::d(this, _options.fade);
  if (d.count() <= 0) return;
  auto* effect = new QGraphicsOpacityEffect(this);
  effect->setOpacity(0);
  setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", this);
  fade->setDuration(int(d.count()));
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  if (_options.fadeInCurve) fade->setEasingCurve(*_options.fadeInCurve);
  connect(fade, &QPropertyAnimation::finished, this, [this] {
    if (!_closing) setGraphicsEffect(nullptr);
  });
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

bool AnchoredPopover::claimAnswer() { return !std::exchange(_done, true); }

void AnchoredPopover::dismiss() {
  if (_done || _closing) return;
  _closing = true;
  if (parentWidget()) parentWidget()->removeEventFilter(this);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The answer comes once the popover is gone from view.
  AppMotion::fadeOut(this, _options.fade, [this] { _end(); });
}

void AnchoredPopover::_end() {
  if (!claimAnswer()) return;
  answered();
  if (QWidget* focus = QApplication::focusWidget(); focus && (focus == this || isAncestorOf(focus))) {
    if (_returnFocus && _returnFocus->isVisible())
      _returnFocus->setFocus(handBackFocusReason());
    else
      focus->clearFocus();
  }
  hide();
  deleteLater();
}

void AnchoredPopover::_place() {
  QWidget* window = parentWidget();
  if (!window || !_content) return;
  setGeometry(window->rect());
  const QRect anchor(window->mapFromGlobal(_anchor.topLeft()), _anchor.size());
  placeCard(window, anchor);
  const QRect placed = _card->geometry();
  const QRect kept = keepInside(placed, anchor, popupArea(window));
  if (kept != placed) {
    const QRect inner = _scroll->geometry();
    _card->setGeometry(kept);
    _scroll->setGeometry(inner.adjusted(0, 0, kept.width() - placed.width(), kept.height() - placed.height()));
  }
  update();
}

namespace {

// An arrow with no Ctrl, Alt or Meta: 1 for down or right, -1 for up or left, else 0.
int arrowStep(const QKeyEvent* key) {
  if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return 0;
  switch (key->key()) {
    case Qt::Key_Down:
    case Qt::Key_Right:
      return 1;
    case Qt::Key_Up:
    case Qt::Key_Left:
      return -1;
    default:
      return 0;
  }
}

}  // namespace

void AnchoredPopover::focusCard() {
  (_card->focusPolicy() != Qt::NoFocus ? _card : static_cast<QWidget*>(this))->setFocus(Qt::PopupFocusReason);
}

void AnchoredPopover::focusFirstStop() {
  const QList<QWidget*> stops = tabStopsIn(_card);
  if (stops.isEmpty()) {
    focusCard();
    return;
  }
  stops.first()->setFocus(handBackFocusReason());
  scrollIntoSight(stops.first());
}

bool AnchoredPopover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _scroll && event->type() == QEvent::KeyPress)
    if (const int step = arrowStep(static_cast<QKeyEvent*>(event))) {
      stepFocusIn(this, step > 0);
      return true;
    }
  if ((watched == parentWidget() && event->type() == QEvent::Resize) ||
      (watched == _content && event->type() == QEvent::LayoutRequest))
    _place();
  return QWidget::eventFilter(watched, event);
}

void AnchoredPopover::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  const CardLook look = cardLook(t);
  const QRect card = _card->geometry();
  const qreal dpr = devicePixelRatioF();
  // The shadows are many soft layers: drawn once for a place and a look, then
  // copied, so a frame that changes the card's content paints no shadow.
  if (_look.isNull() || _lookCard != card || _lookDpr != dpr || _lookShadows != look.shadows ||
      _lookFill != t.card || _lookBorder != look.border || _lookRadius != look.radius ||
      _lookBorderWidth != look.borderWidth) {
    qreal reach = 0;
    for (const BoxShadow& s : look.shadows)
      reach = std::max(reach, std::abs(s.offset.x()) + std::abs(s.offset.y()) + s.spreadRadius + s.blurRadius + 1);
    const int r = int(std::ceil(reach));
    const QRect area = card.adjusted(-r, -r, r, r) & rect();
    _look = QPixmap((QSizeF(area.size()) * dpr).toSize());
    _look.setDevicePixelRatio(dpr);
    _look.fill(Qt::transparent);
    _lookAt = area.topLeft();
    _lookCard = card;
    _lookDpr = dpr;
    _lookShadows = look.shadows;
    _lookFill = t.card;
    _lookBorder = look.border;
    _lookRadius = look.radius;
    _lookBorderWidth = look.borderWidth;
    if (!_look.isNull()) {
      QPainter p(&_look);
      p.setRenderHint(QPainter::Antialiasing);
      p.translate(-QPointF(_lookAt));
      const QRectF shape(card);
      paintShadows(p, shape, look.radius, look.shadows);
      p.fillPath(roundedRect(shape, look.radius), t.card);
      if (look.border.isValid()) {
        const qreal half = look.borderWidth / 2;
        p.setPen(QPen(look.border, look.borderWidth));
        p.drawPath(roundedRect(shape.adjusted(half, half, -half, -half), look.radius));
      }
    }
  }
  if (_look.isNull()) return;
  QPainter p(this);
  p.drawPixmap(_lookAt, _look);
}

void AnchoredPopover::mousePressEvent(QMouseEvent* event) {
  if (!_card->geometry().contains(event->pos())) dismiss();
}

void AnchoredPopover::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  if (const int step = arrowStep(event)) {
    stepFocusIn(this, step > 0);
    return;
  }
  QWidget::keyPressEvent(event);
}

bool AnchoredPopover::focusNextPrevChild(bool next) {
  stepFocusIn(this, next);
  return true;
}
