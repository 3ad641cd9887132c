// The floating date over the feed while it scrolls, and the count of new
// replies on the button back to the newest end.

#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

#include "chat/chat_float_date.h"
#include "chat/chat_state.h"
#include "ui/blocks/feed_view.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

// ---- The pill ---------------------------------------------------------------

DatePill::DatePill(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("float-date"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  _fade = new QVariantAnimation(this);
  connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { _setOpacity(v.toReal()); });
  // Faded out, it goes: the rows under it paint again, and nothing is left drawn over them.
  connect(_fade, &QVariantAnimation::finished, this, [this] {
    if (_opacity <= 0) hide();
  });
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, [this] {
    if (!_label.isEmpty()) _fit();
  });
  hide();
}

qreal DatePill::opacity() const { return _opacity; }

void DatePill::_setOpacity(qreal opacity) {
  if (opacity == _opacity) return;
  _opacity = opacity;
  update();
}

namespace {

TextStyle pillStyle() {
  TextStyle s = AppText::label();
  s.height = 1.3;
  return s;
}

}  // namespace

TextStyle DatePill::style() const { return AppTextScale::at(this, pillStyle()); }

QSize DatePill::sizeHint() const {
  // Measured as the line is laid, so no scale leaves it a pixel short and cut.
  const qreal w = textWidth(this, _label, pillStyle()) + 24;
  const qreal h = std::max<qreal>(26, lineHeightOf(style()) + 8);
  return QSize(int(std::ceil(w)) + 1, int(std::ceil(h)));
}

void DatePill::_fit() {
  const QSize size = sizeHint();
  if (size == this->size()) return;
  resize(size);
  if (QWidget* stack = parentWidget()) move((stack->width() - width()) / 2, y());
  update();
}

void DatePill::setNote(const std::optional<std::pair<QString, bool>>& note) {
  if (!note) {
    _fade->stop();
    _setOpacity(0);
    hide();
    return;
  }
  if (_label != note->first) {
    _label = note->first;
    update();
  }
  _fit();
  const qreal to = note->second ? 1.0 : 0.0;
  if (_opacity == to && _fade->state() != QAbstractAnimation::Running) {
    setVisible(to > 0);
    if (to > 0) raise();
    return;
  }
  show();
  raise();
  _fade->stop();
  const int ms = int(AppMotion::d(this, std::chrono::milliseconds(300)).count());
  if (ms <= 0) {
    _setOpacity(to);
    if (to <= 0) hide();
    return;
  }
  _fade->setDuration(ms);
  _fade->setStartValue(_opacity);
  _fade->setEndValue(to);
  _fade->start();
}

void DatePill::paintEvent(QPaintEvent*) {
  if (_opacity <= 0) return;
  const auto& t = AppTokens::of(this);
  const TextStyle shown = style();
  const qreal dpr = devicePixelRatioF();
  // The pill is drawn once per look and copied on every frame of a scroll.
  const QString look = QStringLiteral("%1|%2x%3|%4|%5|%6|%7|%8")
                           .arg(_label)
                           .arg(width())
                           .arg(height())
                           .arg(dpr)
                           .arg(t.card.rgba())
                           .arg(t.divider.rgba())
                           .arg(t.text2.rgba())
                           .arg(shown.font().key());
  if (look != _look || _drawn.isNull()) {
    _drawn = QPixmap(QSize(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr))));
    _drawn.setDevicePixelRatio(dpr);
    _drawn.fill(Qt::transparent);
    QPainter d(&_drawn);
    d.setRenderHint(QPainter::Antialiasing);
    QColor back = t.card;
    back.setAlphaF(0.85);
    d.setPen(QPen(t.divider, 0.5));
    d.setBrush(back);
    d.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 13, 13);
    drawLine(d, _label, shown, QRectF(rect()).adjusted(12, 0, -12, 0), Qt::AlignHCenter, t.text2);
    _look = look;
  }
  QPainter p(this);
  p.setOpacity(_opacity);
  p.drawPixmap(0, 0, _drawn);
}

// ---- The badge --------------------------------------------------------------

QString newBelowText(int count) { return count >= 100 ? QStringLiteral("99+") : QString::number(count); }

NewBelowBadge::NewBelowBadge(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void NewBelowBadge::setCount(int count) {
  _count = std::max(0, count);
  setObjectName(_count > 0 ? QStringLiteral("new-below-count") : QStringLiteral("new-below-dot"));
  resize(sizeHint());
  update();
}

QSize NewBelowBadge::sizeHint() const {
  if (_count <= 0) return QSize(10, 10);
  TextStyle s = AppText::caption();
  s.size = 11;
  s.weight = 600;
  s.height = 1.0;
  const qreal w = std::max<qreal>(18, textWidth(newBelowText(_count), s) + 10);
  return QSize(int(std::ceil(w)), 18);
}

void NewBelowBadge::paintEvent(QPaintEvent*) {
  const auto& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_count <= 0) {
    p.setPen(QPen(t.bg, 1.5));
    p.setBrush(t.accent);
    p.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    return;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(t.accent);
  p.drawRoundedRect(QRectF(rect()), 9, 9);
  TextStyle s = AppText::caption();
  s.size = 11;
  s.weight = 600;
  s.height = 1.0;
  drawLine(p, newBelowText(_count), s, QRectF(rect()), Qt::AlignHCenter, QColor(Qt::white));
}

// ---- The screen's routines --------------------------------------------------

namespace {

// The message of the row keyed `id`: the list's entry tells where it is; a
// list made from other messages falls back to the last message with that id.
const Json* messageWithId(const Json& messages, const FeedList* list, const QString& id) {
  if (!messages.is_array()) return nullptr;
  if (list) {
    const int i = list->indexOf(id);
    const int at = i >= 0 ? list->entries[std::size_t(i)].message : -1;
    if (at >= 0 && std::size_t(at) < messages.size()) {
      const Json& m = messages[std::size_t(at)];
      // An id seen twice: the row under the key is the first message's.
      if (jsonString(m, "id") == id) return &m;
    }
  }
  const Json* found = nullptr;
  for (const Json& m : messages)
    if (jsonString(m, "id") == id) found = &m;
  return found;
}

}  // namespace

void ChatState::_scheduleFloatDate() {
  if (_floatScheduled || !_feedView) return;
  _floatScheduled = true;
  QPointer<ChatState> self(this);
  _feedView->afterFrame([self] {
    if (!self) return;
    self->_floatScheduled = false;
    if (!self->_mounted() || (self->_place && self->_place->_autoScrolling) ||
        (self->_anchor && self->_anchor->jumping))
      return;
    self->_floatDate(false);
  });
}

void ChatState::_floatDate(bool force) {
  AppState* state = _view.state;
  if (!state || !_feedView || !_feedView->hasPosition()) return;
  const qreal viewTop = _feedView->listHeight() - _feedView->offset() - _feedView->viewportHeight();
  const qreal viewHeight = _feedView->viewportHeight();
  // The topmost laid-out row that meets the viewport; rows come top first.
  std::optional<QString> chosen;
  for (const QString& key : _feedView->visibleKeys()) {
    if (key == QLatin1String("unread-line")) continue;
    const auto rect = _feedView->rowRect(key);
    if (!rect) continue;
    const qreal y = rect->top() - viewTop;
    if (y + rect->height() <= 0 || y >= viewHeight) continue;
    chosen = key;
    break;
  }
  if (!chosen) return;
  // A day line in view says the day itself: the chip does not say it again.
  const bool dayInView = chosen->startsWith(QLatin1String("day-"));
  // A day line stands for the message under it.
  if (dayInView) chosen = chosen->mid(4);
  const Json* message = messageWithId(state->messages, _feedView->list().get(), *chosen);
  if (!message) return;
  const auto day = _feedMemo.dayOf(*message);
  if (!day) return;
  const std::pair<QString, bool> note{dayLabel(*day, clock().date()), !dayInView};
  if (_datePillNote != note) {
    _datePillNote = note;
    if (_datePill) _datePill->setNote(_datePillNote);
  }
  const qint64 now = clock().toMSecsSinceEpoch();
  if (dayInView) return;
  if (force || now - _floatArmedAt > 349) {
    _floatArmedAt = now;
    _armFloatHide();
  }
}

void ChatState::_armFloatHide() {
  if (_floatHideTimer) {
    _floatHideTimer->stop();
    _floatHideTimer->deleteLater();
  }
  _floatHideTimer = new QTimer(this);
  _floatHideTimer->setSingleShot(true);
  QTimer* timer = _floatHideTimer;
  connect(timer, &QTimer::timeout, this, [this, timer] {
    if (_floatHideTimer == timer) _floatHideTimer = nullptr;
    timer->deleteLater();
    if (!_mounted() || !_datePillNote || !_datePillNote->second) return;
    _datePillNote->second = false;
    if (_datePill) _datePill->setNote(_datePillNote);
  });
  // Shown while the feed moves and a moment after: it never sits over rows
  // being read.
  timer->start(1000);
}

void ChatState::_restFloatDate() {
  if (_floatHideTimer) {
    _floatHideTimer->stop();
    _floatHideTimer->deleteLater();
    _floatHideTimer = nullptr;
  }
  if (!_datePillNote || !_datePillNote->second) return;
  _datePillNote->second = false;
  if (_datePill) _datePill->setNote(_datePillNote);
}

void ChatState::_pointerOverFeed(QPoint at) {
  if (!_datePill || !_datePill->isVisible() || !_datePillNote || !_datePillNote->second) return;
  if (!_datePill->geometry().adjusted(-8, -8, 8, 8).contains(at)) return;
  _datePillNote->second = false;
  _datePill->setNote(_datePillNote);
}

void ChatState::_resetFloatDate() {
  if (_floatHideTimer) {
    _floatHideTimer->stop();
    _floatHideTimer->deleteLater();
    _floatHideTimer = nullptr;
  }
  _datePillNote.reset();
  if (_datePill) _datePill->setNote(std::nullopt);
}
