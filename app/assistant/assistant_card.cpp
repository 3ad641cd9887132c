#include "assistant/assistant_card.h"

#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <cmath>

#include "assistant/bubbles.h"
#include "avatar/assistant_avatar.h"
#include "platform/async.h"
#include "platform/first_frame.h"
#include "state/assistant_hub.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {
constexpr qreal kAvatar = 46, kPad = 10, kDot = 10, kRadius = 14;
}

AssistantCard::AssistantCard(QWidget* parent) : Pressable(parent) {
  setObjectName(QStringLiteral("assistant-card"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setRadius(kRadius);
  setFixedHeight(int(kAvatar + 2 * kPad));
  setSemanticLabel(_name);
  _avatar = new AssistantAvatar(kAvatar, this);
  _placeAvatar();
}

AssistantCard::~AssistantCard() { _detach(); }

void AssistantCard::_detach() {
  if (_hub && _hubAlive && *_hubAlive && _listening) _hub->unlisten(_listening);
  _hub = nullptr;
  _hubAlive.reset();
  _listening = 0;
}

void AssistantCard::setHub(AssistantHub* hub) {
  if (hub == _hub && (!hub || (_hubAlive && *_hubAlive))) return;
  _detach();
  _hub = hub;
  if (!hub) return;
  _hubAlive = hub->lifetime();
  QPointer<AssistantCard> self(this);
  _listening = hub->listen([self] {
    if (self) self->_follow();
  });
  _follow();
  if (!_reloaded && hub->enabled()) {
    _reloaded = true;
    // Asked once the window's first frame has painted, as the session's
    // other calls are.
    platform::FirstFrame::after(this, [hub, alive = _hubAlive] {
      if (*alive) platform::outliving([&] { return hub->loadTasks(); });
    });
  }
}

void AssistantCard::_follow() {
  if (!_hub || !_hubAlive || !*_hubAlive) return;
  _enabled = _hub->enabled();
  _activeTasks = _hub->activeTasks();
  _waitingTasks = _hub->waitingTasks();
  _name = _hub->name();
  setSemanticLabel(_name);
  // A reader hears the line under the name too («ждёт ответа»).
  if (const QString status = statusText(); accessibleDescription() != status) setAccessibleDescription(status);
  _avatar->setMood(avatarMoodFrom(mood()));
  _avatar->syncKind();
  update();
}

void AssistantCard::_placeAvatar() {
  const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  _avatar->move(int(std::round(r.left() + kPad)), int(std::round(r.center().y() - kAvatar / 2)));
}

void AssistantCard::resizeEvent(QResizeEvent* event) {
  Pressable::resizeEvent(event);
  _placeAvatar();
}

void AssistantCard::refresh(const QString& name, bool unread, bool active, bool narrow) {
  _name = name.isEmpty() ? QStringLiteral("Помощник") : name;
  _unread = unread;
  _active = active;
  _narrow = narrow;
  setSemanticLabel(_name);
  setSelected(active);
  _follow();
  update();
}

QString AssistantCard::statusText() const { return assistant::assistantCardStatus(_activeTasks, _enabled, _waitingTasks); }

bool AssistantCard::statusWarns() const { return _enabled && _waitingTasks >= 1; }

QString AssistantCard::mood() const {
  return _enabled && _activeTasks >= 1 ? QStringLiteral("working") : QStringLiteral("idle");
}

QSize AssistantCard::contentSize() const { return QSize(160, int(kAvatar + 2 * kPad)); }

void AssistantCard::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  const QPainterPath shape = roundedRect(r, kRadius);
  const QColor fill = _active ? t.selected : t.card;
  p.fillPath(shape, fill);
  // The avatar stands inside the card's fill: it paints that itself, and its
  // frames repaint it alone.
  _avatar->setBackdrop(fill);
  p.setPen(QPen(t.border, 0.5));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);

  // The avatar is its own child view; the texts start after its square.
  const QRectF avatar(r.left() + kPad, r.center().y() - kAvatar / 2, kAvatar, kAvatar);
  const qreal x = avatar.right() + 12;
  const qreal right = r.right() - kPad - (_unread ? kDot + 8 : 0);
  const TextStyle title = AppTextScale::at(this, AppText::weight(AppText::title(), 600));
  const TextStyle small = AppTextScale::at(this, AppText::caption());
  const qreal titleH = lineHeightOf(title), smallH = lineHeightOf(small);
  const qreal top = r.center().y() - (titleH + smallH) / 2;
  drawLine(p, _name, title, QRectF(x, top, right - x, titleH), Qt::AlignLeft, t.text);
  drawLine(p, statusText(), small, QRectF(x, top + titleH, right - x, smallH), Qt::AlignLeft,
           statusWarns() ? t.amber : t.text3);
  if (_unread) {
    p.setPen(Qt::NoPen);
    p.setBrush(t.accent);
    p.drawEllipse(QRectF(r.right() - kPad - kDot, r.center().y() - kDot / 2, kDot, kDot));
  }
}
