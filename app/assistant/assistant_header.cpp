#include "assistant/assistant_header.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "assistant/bubbles.h"
#include "assistant/header_texts.h"
#include "assistant/tasks_chip.h"
#include "avatar/assistant_avatar.h"
#include "core/failures.h"
#include "dialogs/notify_mode_menu.h"
#include "dialogs/text_scale_control.h"
#include "platform/async.h"
#include "state/assistant_hub.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.assistant")

namespace assistant {

namespace {

struct HeaderStyle {
  qreal slack = 4;  // measured text and laid-out text differ by a fraction of a pixel
  qreal topLine = 38;
  qreal avatarLine = 28, avatarStacked = 36;
  qreal pillStackedTop = 39, pillStackedMax = 240;
  qreal stateMax = 190;
  qreal talkLine = 32, talkStacked = 34;
  QSize bell{34, 38}, more{36, 38};
  qreal stopGap = 6, bellGap = 2, chipGap = 6, groupGap = 8;
  qreal sidePad = 6, lineGap = 4, stripGap = 4, bottomPad = 6;
  qreal pillPadX = 10, pillPadY = 3;
  qreal stripFill = 0.10, stripBorder = 0.35, stripBorderWidth = 0.8;
  qreal stopFill = 0.08, stopBorder = 0.32;
  qreal minPill = 22;
};
const HeaderStyle& headerStyle() {
  static const HeaderStyle s;
  return s;
}

QColor alpha(QColor c, qreal a) {
  c.setAlphaF(a);
  return c;
}

TextStyle captionAt(const QWidget* w, double weight = 400) {
  return AppTextScale::at(w, weight == 400 ? AppText::caption() : AppText::weight(AppText::caption(), weight));
}

// The name in a fully rounded pill on the surface colour.
class NamePill : public QWidget {
 public:
  explicit NamePill(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("assistant-name")); }
  void setName(QString name) {
    if (name == _name) return;
    _name = std::move(name);
    setAccessibleName(_name);
    update();
  }
  const QString& name() const { return _name; }
  qreal naturalWidth() const {
    return textWidth(_name, AppTextScale::at(this, AppText::weight(AppText::label(), 600))) + 2 * headerStyle().pillPadX +
           headerStyle().slack;
  }
  qreal naturalHeight() const {
    return std::max(headerStyle().minPill,
                    lineHeightOf(AppTextScale::at(this, AppText::weight(AppText::label(), 600))) + 2 * headerStyle().pillPadY);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTokens& t = AppTokens::of(this);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath pill = roundedRect(r, r.height() / 2);
    p.fillPath(pill, t.card);
    p.setPen(QPen(t.border, 0.8));
    p.drawPath(pill);
    drawLine(p, _name, AppTextScale::at(this, AppText::weight(AppText::label(), 600)),
             r.adjusted(headerStyle().pillPadX, 0, -headerStyle().pillPadX, 0), Qt::AlignHCenter, t.text);
  }

 private:
  QString _name;
};

// One line of text, pressable only while it has an action.
class LineText : public Pressable {
 public:
  explicit LineText(QWidget* parent) : Pressable(parent) { setRadius(6); }
  void setText(QString text) {
    if (text == _text) return;
    _text = std::move(text);
    updateGeometry();
    update();
  }
  const QString& text() const { return _text; }
  qreal naturalWidth() const { return textWidth(_text, captionAt(this)) + headerStyle().slack; }

 protected:
  QSize contentSize() const override {
    return QSize(int(std::ceil(naturalWidth())), int(std::ceil(lineHeightOf(captionAt(this)))));
  }
  void paintContent(QPainter& p) override {
    drawLine(p, _text, captionAt(this), QRectF(contentRect()), Qt::AlignHCenter, AppTokens::of(this).text3);
  }

 private:
  QString _text;
};

// "Стоп всё": a pill in the danger colour with a stop sign.
class StopPill : public Pressable {
 public:
  explicit StopPill(QWidget* parent) : Pressable(parent) {
    setObjectName(QStringLiteral("assistant-stop-all"));
    setSemanticLabel(QStringLiteral("Стоп всё"));
    setToolTip(QStringLiteral("Остановить всё"));
    setRadius(11);
  }

 protected:
  QSize contentSize() const override {
    const TextStyle s = captionAt(this, 500);
    return QSize(int(std::ceil(8 + 13 + 5 + textWidth(QStringLiteral("Стоп всё"), s) + 9 + headerStyle().slack)),
                 int(std::ceil(std::max(headerStyle().minPill, lineHeightOf(s) + 6))));
  }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const QRectF r = QRectF(contentRect()).adjusted(0.4, 0.4, -0.4, -0.4);
    const QPainterPath pill = roundedRect(r, r.height() / 2);
    p.fillPath(pill, alpha(t.red, headerStyle().stopFill));
    p.setPen(QPen(alpha(t.red, headerStyle().stopBorder), 0.8));
    p.drawPath(pill);
    const qreal icon = 13;
    const QRectF box(r.left() + 8, r.center().y() - icon / 2, icon, icon);
    p.setPen(QPen(t.red, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box.adjusted(0.75, 0.75, -0.75, -0.75));
    p.fillRect(QRectF(box.center().x() - 2.5, box.center().y() - 2.5, 5, 5), t.red);
    drawLine(p, QStringLiteral("Стоп всё"), captionAt(this, 500), QRectF(box.right() + 5, r.top(), r.right() - box.right() - 5, r.height()),
             Qt::AlignLeft, t.red);
  }
};

// The talk button: a filled accent circle with headphones.
class TalkButton : public Pressable {
 public:
  explicit TalkButton(QWidget* parent) : Pressable(parent) {
    setObjectName(QStringLiteral("assistant-talk"));
    setSemanticLabel(QStringLiteral("Разговор"));
    setToolTip(QStringLiteral("Разговор"));
  }
  void setSide(qreal side) {
    _side = side;
    setRadius(side / 2);
    updateGeometry();
  }

 protected:
  QSize contentSize() const override { return QSize(int(_side), int(_side)); }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const QRectF c = QRectF(contentRect());
    const QRectF r(c.center().x() - _side / 2, c.center().y() - _side / 2, _side, _side);
    p.setPen(Qt::NoPen);
    p.setBrush(t.accent);
    p.drawEllipse(r);
    const qreal icon = _side >= 34 ? 17 : 16;
    LucideIcon::paint(p, QRectF(r.center().x() - icon / 2, r.center().y() - icon / 2, icon, icon),
                      LucideIcon::pathOf(QStringLiteral("headphones")), Qt::white, 1.75);
  }

 private:
  qreal _side = 32;
};

// The menu's text-size entry: the kit's slider in a box 248 wide. It holds
// no value and never closes the menu.
QWidget* scalePopupEntry(platform::Prefs* keep) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("text-scale-menu-control"));
  box->setFixedWidth(248);
  auto* slider = new TextScaleMenuSlider(keep, box);
  slider->setGeometry(0, 0, 248, int(TextScaleMenuSlider::kMenuHeight));
  box->setFixedHeight(int(TextScaleMenuSlider::kMenuHeight));
  return box;
}

}  // namespace

// ---- Rules ------------------------------------------------------------------------

HeaderLayout headerLayout(qreal width, bool narrow, qreal textScale, int activeTasks, int waitingTasks, bool busy) {
  HeaderLayout l;
  const qreal s = std::isfinite(textScale) ? std::clamp<qreal>(textScale, 1, 2) : 1;
  const bool unbounded = !std::isfinite(width);
  l.stacked = narrow || (!unbounded && width < 520);
  l.hasTasks = activeTasks >= 1 || waitingTasks >= 1;
  qreal d = 164 + 98 * s;
  l.stopInTopRow = !l.stacked && (unbounded || width >= 2 * d + 200) && !l.hasTasks && busy;
  l.stopInChipLine = (l.hasTasks || busy) && !l.stopInTopRow;
  if (!l.stopInTopRow) d = 120;
  l.inset = d;
  return l;
}

QString effectiveNotifyMode(const QString& mode, bool muted) {
  if (mode == u"off" || mode == u"sound") return mode;
  return muted ? QStringLiteral("off") : QStringLiteral("silent");
}

QString bellIcon(const QString& mode) {
  if (mode == u"off") return QStringLiteral("bell-off");
  if (mode == u"sound") return QStringLiteral("bell-ring");
  return QStringLiteral("bell");
}

QString bellTooltip(const QString& mode) {
  if (mode == u"off") return QStringLiteral("Уведомления: выключены");
  if (mode == u"sound") return QStringLiteral("Уведомления: со звуком");
  return QStringLiteral("Уведомления: без звука");
}

QString googleStripText(const QString& fix) {
  if (fix == u"calendar") return QStringLiteral("Нет доступа к Google Календарю — события не проверяются");
  if (fix == u"gmail") return QStringLiteral("Нет доступа к Gmail — письма не проверяются");
  return QStringLiteral("Нет доступа к Google — почта и календарь не проверяются");
}

QList<MacMenuItem<QString>> headerMenuItems(const HeaderInputs& in, const QString& name) {
  const QString mode = effectiveNotifyMode(in.notifyMode, in.muted);
  QList<MacMenuItem<QString>> items;
  const auto row = [&](const QString& value, const QString& label, const QString& icon) {
    MacMenuItem<QString> item;
    item.value = value;
    item.label = label;
    item.icon = icon;
    items << item;
  };
  row(QStringLiteral("refresh"), QStringLiteral("Обновить чат"), QStringLiteral("refresh-cw"));
  if (in.onMarkUnread) row(QStringLiteral("unread"), QStringLiteral("Не прочитано"), QStringLiteral("circle-dot"));
  if (in.onNotifyMode || in.onToggleMute) {
    QString label;
    if (in.onNotifyMode)
      label = QStringLiteral("Уведомления: ") + (mode == u"off"     ? QStringLiteral("Выкл.")
                                                 : mode == u"sound" ? QStringLiteral("Со звуком")
                                                                    : QStringLiteral("Без звука"));
    else
      label = mode == u"off" ? QStringLiteral("Включить уведомления") : QStringLiteral("Без уведомлений");
    row(QStringLiteral("mute"), label, bellIcon(mode));
  }
  row(QStringLiteral("activity"), QStringLiteral("Что делал ") + name, QStringLiteral("list-checks"));
  row(QStringLiteral("settings"), QStringLiteral("Настройки помощника"), QStringLiteral("settings"));
  items << MacMenuItem<QString>::divider();
  items << MacMenuItem<QString>::custom([keep = in.looks] { return scalePopupEntry(keep); },
                                        TextScaleMenuSlider::kMenuHeight);
  return items;
}

// ---- The strip ---------------------------------------------------------------------

HeaderStrip::HeaderStrip(QString text, QString action, const QString& label, std::function<void()> onTap,
                         QWidget* parent)
    : Pressable(parent), _text(std::move(text)), _action(std::move(action)) {
  setSemanticLabel(label);
  setRadius(11);
  setOnTap(std::move(onTap));
}

void HeaderStrip::setTexts(QString text, QString action) {
  if (text == _text && action == _action) return;
  _text = std::move(text);
  _action = std::move(action);
  updateGeometry();
  update();
}

QSize HeaderStrip::contentSize() const {
  const qreal w = 10 + textWidth(_text, captionAt(this, 500)) + 6 + textWidth(_action, captionAt(this, 600)) + 3 + 12 + 10 +
                  2 * headerStyle().slack;
  return QSize(int(std::ceil(w)), int(std::ceil(std::max(headerStyle().minPill, lineHeightOf(captionAt(this, 500)) + 6))));
}

void HeaderStrip::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  const HeaderStyle& s = headerStyle();
  const QRectF r = QRectF(contentRect()).adjusted(0.4, 0.4, -0.4, -0.4);
  const QPainterPath pill = roundedRect(r, r.height() / 2);
  p.fillPath(pill, alpha(t.amber, s.stripFill));
  p.setPen(QPen(alpha(t.amber, s.stripBorder), s.stripBorderWidth));
  p.drawPath(pill);
  const qreal actionW = textWidth(_action, captionAt(this, 600)) + s.slack;
  const qreal chevron = 12;
  const qreal right = r.right() - 10;
  const QRectF chevronBox(right - chevron, r.center().y() - chevron / 2, chevron, chevron);
  const QRectF actionBox(chevronBox.left() - 3 - actionW, r.top(), actionW, r.height());
  drawLine(p, _text, captionAt(this, 500), QRectF(r.left() + 10, r.top(), std::max<qreal>(0, actionBox.left() - 6 - r.left() - 10), r.height()),
           Qt::AlignLeft, t.amber);
  drawLine(p, _action, captionAt(this, 600), actionBox, Qt::AlignLeft, t.amber);
  LucideIcon::paint(p, chevronBox, LucideIcon::pathOf(QStringLiteral("chevron-right")), t.amber, 1.75);
}

// ---- The header ----------------------------------------------------------------------

AssistantHeader::AssistantHeader(AssistantHub& hub, QWidget* leading, HeaderInputs in, QWidget* parent)
    : QWidget(parent), _hub(hub), _hubAlive(hub.lifetime()), _in(std::move(in)), _leading(leading) {
  setObjectName(QStringLiteral("assistant-header"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  QPointer<AssistantHeader> self(this);
  if (_leading) _leading->setParent(this);
  _avatar = new AssistantAvatar(headerStyle().avatarLine, this);
  _name = new NamePill(this);
  _state = new LineText(this);
  _stop = new StopPill(this);
  _stop->setOnTap([self] {
    if (self) platform::outliving([&] { return self->stopAll(); });
  });
  _bell = new AppIconButton(QStringLiteral("bell"), [self] {
    if (self) platform::outliving([&] { return self->chooseNotifyMode(); });
  }, QString(), this);
  _bell->setObjectName(QStringLiteral("assistant-notify-mode"));
  _bell->setTapSize(headerStyle().bell.width(), headerStyle().bell.height());
  _talk = new TalkButton(this);
  _talk->setOnTap([self] {
    if (self && self->_in.onTalk) self->_in.onTalk();
  });
  _more = new AppIconButton(QStringLiteral("ellipsis"), [self] {
    if (self) platform::outliving([&] { return self->openMenu(); });
  }, QStringLiteral("Ещё"), this);
  _more->setObjectName(QStringLiteral("assistant-more"));
  _more->setTapSize(headerStyle().more.width(), headerStyle().more.height());
  _chip = new TasksChip(hub, [self] {
    if (!self || !*self->_hubAlive) return;
    TaskCalls calls;
    calls.openTask = self->_in.onOpenTask;
    calls.say = self->_in.say;
    calls.openActivity = [self] {
      if (self) self->_activity();
    };
    platform::outliving([&] { return showTasksSheet(self, self->_hub, std::move(calls)); });
  }, this);
  _google = new HeaderStrip(QString(), QStringLiteral("Подключить"), QStringLiteral("Подключить Google заново"), [self] {
    if (self && self->_in.onReconnectGoogle) self->_in.onReconnectGoogle();
  }, this);
  _google->setObjectName(QStringLiteral("google-reauth-strip"));
  _skills = new HeaderStrip(QString(), QStringLiteral("Посмотреть"), QStringLiteral("Посмотреть навыки, ожидающие одобрения"), [self] {
    if (self && self->_in.onSkills) self->_in.onSkills();
  }, this);
  _skills->setObjectName(QStringLiteral("skills-pending-strip"));
  _listening = hub.listen([self] {
    if (self) self->_refresh();
  });
  _refresh();
}

AssistantHeader::~AssistantHeader() {
  _stopWatching();
  if (*_hubAlive && _listening) _hub.unlisten(_listening);
}

void AssistantHeader::_stopWatching() {
  if (!_unwatch) return;
  auto stop = std::exchange(_unwatch, {});
  if (*_hubAlive) stop();
}

void AssistantHeader::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!_unwatch && *_hubAlive) _unwatch = _hub.watch();
}

void AssistantHeader::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _stopWatching();
}

void AssistantHeader::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) _refresh();
}

void AssistantHeader::setInputs(HeaderInputs in) {
  const bool ended = _in.busy && !in.busy;
  _in = std::move(in);
  _refresh();
  if (ended && *_hubAlive) platform::outliving([&] { return _hub.loadTasks(); });
}

qreal AssistantHeader::_scale() const { return AppTextScale::of(this); }

HeaderLayout AssistantHeader::_layoutAt(int width) const {
  const int active = *_hubAlive ? _hub.activeTasks() : 0, waiting = *_hubAlive ? _hub.waitingTasks() : 0;
  return headerLayout(width > 0 ? qreal(width) : kUnbounded, _in.narrow, _scale(), active, waiting, _in.busy);
}

QString AssistantHeader::mood() const {
  if (_in.busy) return QStringLiteral("thinking");
  if (!*_hubAlive || _hub.activeTasks() < 1) return QStringLiteral("idle");
  return QStringLiteral("working");
}

QString AssistantHeader::stateText() const { return static_cast<const LineText*>(_state)->text(); }

void AssistantHeader::_refresh() {
  if (!*_hubAlive) return;
  const AppTokens& t = AppTokens::of(this);
  auto* avatar = static_cast<AssistantAvatar*>(_avatar);
  avatar->setMood(avatarMoodFrom(mood()));
  avatar->syncKind();
  static_cast<NamePill*>(_name)->setName(_hub.name());
  auto* state = static_cast<LineText*>(_state);
  QPointer<AssistantHeader> self(this);
  if (_in.offline && !_in.busy) {
    state->setText(QStringLiteral("ожидание сети…"));
    state->setObjectName(QStringLiteral("offline-chat"));
    state->setSemanticLabel(QStringLiteral("Обновить чат"));
    state->setOnTap([self] {
      if (self && self->_in.onRefresh) self->_in.onRefresh();
    });
  } else {
    state->setText(assistantStatusText(_hub.activeTasks(), _in.busy));
    state->setObjectName(QStringLiteral("assistant-status"));
    state->setSemanticLabel(state->text());
    state->setOnTap({});
  }
  const QString mode = effectiveNotifyMode(_in.notifyMode, _in.muted);
  _bell->setIcon(bellIcon(mode));
  _bell->setTooltip(bellTooltip(mode));
  _bell->setColor(mode == u"off" ? t.text3 : mode == u"sound" ? t.accent : t.text2);
  _bell->setVisible(bool(_in.onNotifyMode) || bool(_in.onToggleMute));

  const std::optional<AssistantInfo>& info = _hub.info();
  const bool google = info && info->state.googleReauth();
  const qint64 pending = info ? info->state.skillsPending() : 0;
  if (google) _google->setTexts(googleStripText(info->state.googleFix().value_or(QString())), QStringLiteral("Подключить"));
  if (pending > 0) _skills->setTexts(skillsPendingText(_hub.name(), pending), QStringLiteral("Посмотреть"));
  _google->setVisible(google);
  _skills->setVisible(pending > 0);

  const int h = _place(width(), true);
  if (h != _lastHeight) {
    _lastHeight = h;
    updateGeometry();
  }
  update();
}

int AssistantHeader::heightForWidth(int width) const { return _place(width, false); }

QSize AssistantHeader::sizeHint() const { return QSize(480, _place(width() > 0 ? width() : 480, false)); }

QSize AssistantHeader::minimumSizeHint() const { return QSize(0, _place(width() > 0 ? width() : 480, false)); }

void AssistantHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int h = _place(event->size().width(), true);
  if (h != _lastHeight) {
    _lastHeight = h;
    updateGeometry();
  }
}

int AssistantHeader::_place(int width, bool apply) const {
  const HeaderStyle& s = headerStyle();
  const HeaderLayout l = _layoutAt(width);
  const qreal w = std::max(width, 0);
  const auto put = [apply](QWidget* v, qreal x, qreal y, qreal vw, qreal vh) {
    if (!apply || !v) return;
    v->setGeometry(QRect(int(std::round(x)), int(std::round(y)), int(std::round(vw)), int(std::round(vh))));
  };
  const auto shown = [apply](QWidget* v, bool on) {
    if (apply && v) v->setVisible(on);
  };
  const auto hint = [](QWidget* v) { return v->sizeHint(); };

  // The right-hand row, from the right edge.
  qreal x = w - s.sidePad;
  const QSize moreSize = s.more;
  x -= moreSize.width();
  put(_more, x, 0, moreSize.width(), moreSize.height());
  auto* talk = static_cast<TalkButton*>(_talk);
  const qreal talkSide = l.stacked ? s.talkStacked : s.talkLine;
  if (apply) talk->setSide(talkSide);
  const qreal talkBox = talkSide + 4;
  x -= talkBox;
  put(_talk, x, (s.topLine - talkBox) / 2, talkBox, talkBox);
  const bool bell = bool(_in.onNotifyMode) || bool(_in.onToggleMute);
  if (bell) {
    x -= s.bellGap + s.bell.width();
    put(_bell, x, 0, s.bell.width(), s.bell.height());
  }
  const QSize stopSize = hint(_stop);
  if (l.stopInTopRow) {
    x -= s.stopGap + stopSize.width();
    put(_stop, x, (s.topLine - stopSize.height()) / 2, stopSize.width(), stopSize.height());
  }
  shown(_stop, l.stopInTopRow || l.stopInChipLine);

  // The leading view, centred in the first 38 pixels.
  qreal leadRight = s.sidePad;
  if (_leading) {
    const QSize lh = _leading->sizeHint();
    put(_leading, s.sidePad, std::max<qreal>(0, (s.topLine - lh.height()) / 2), lh.width(), lh.height());
    leadRight = s.sidePad + lh.width();
  }

  auto* name = static_cast<NamePill*>(_name);
  auto* state = static_cast<LineText*>(_state);
  const qreal stateH = std::ceil(lineHeightOf(captionAt(this)));
  qreal y = 0;
  if (l.stacked) {
    const qreal a = s.avatarStacked;
    if (apply) static_cast<AssistantAvatar*>(_avatar)->setSize(a);
    put(_avatar, (w - a) / 2, 1, a, a);
    const qreal pillW = std::min({name->naturalWidth(), s.pillStackedMax, std::max<qreal>(0, w - 2 * s.sidePad)});
    const qreal pillH = name->naturalHeight();
    put(_name, (w - pillW) / 2, 1 + s.pillStackedTop, pillW, pillH);
    const qreal stateW = std::min(state->naturalWidth(), std::max<qreal>(0, w - 2 * s.sidePad));
    put(_state, (w - stateW) / 2, 1 + s.pillStackedTop + pillH + 2, stateW, stateH);
    y = 1 + s.pillStackedTop + pillH + 2 + stateH + 2;
  } else {
    const qreal a = s.avatarLine;
    const qreal left = std::max(l.inset, leadRight + s.groupGap), right = w - l.inset;
    const qreal room = std::max<qreal>(0, right - left - a - 2 * s.groupGap);
    const qreal pillW = std::min(name->naturalWidth(), room * 3 / 5);
    const qreal stateW = std::min({state->naturalWidth(), s.stateMax, room * 2 / 5});
    const qreal total = a + s.groupGap + pillW + s.groupGap + stateW;
    qreal gx = left + std::max<qreal>(0, (right - left - total) / 2);
    if (apply) static_cast<AssistantAvatar*>(_avatar)->setSize(a);
    put(_avatar, gx, (s.topLine - a) / 2, a, a);
    gx += a + s.groupGap;
    const qreal pillH = name->naturalHeight();
    put(_name, gx, (s.topLine - pillH) / 2, pillW, pillH);
    gx += pillW + s.groupGap;
    put(_state, gx, (s.topLine - stateH) / 2, stateW, stateH);
    y = s.topLine;
  }

  // The chip line.
  const bool chip = l.hasTasks;
  shown(_chip, chip);
  if (l.hasTasks || l.stopInChipLine) {
    y += s.lineGap;
    const QSize chipSize = chip ? hint(_chip) : QSize();
    const QSize stop = l.stopInChipLine ? stopSize : QSize();
    const qreal gap = chip && l.stopInChipLine ? s.chipGap : 0;
    const qreal lineH = std::max(chipSize.height(), stop.height());
    const qreal chipW = std::min<qreal>(chipSize.width(), std::max<qreal>(0, w - 2 * s.sidePad - stop.width() - gap));
    qreal cx = (w - chipW - gap - stop.width()) / 2;
    if (chip) put(_chip, cx, y + (lineH - chipSize.height()) / 2, chipW, chipSize.height());
    cx += chipW + gap;
    if (l.stopInChipLine) put(_stop, cx, y + (lineH - stop.height()) / 2, stop.width(), stop.height());
    y += lineH;
  }

  // The strips.
  for (HeaderStrip* strip : {_google, _skills}) {
    if (!strip->isVisibleTo(this)) continue;
    y += s.stripGap;
    const QSize sh = hint(strip);
    const qreal sw = std::min<qreal>(sh.width(), std::max<qreal>(0, w - 4 * s.sidePad));
    put(strip, (w - sw) / 2, y, sw, sh.height());
    y += sh.height();
  }
  return int(std::ceil(y + s.bottomPad));
}

// ---- Actions ----------------------------------------------------------------------

void AssistantHeader::_activity() {
  if (_in.onActivity) return _in.onActivity();
}

QCoro::Task<> AssistantHeader::stopAll() {
  QPointer<AssistantHeader> self(this);
  // The notice bar is taken first: the result shows even once the header went.
  const auto say = _in.say;
  const auto alive = _hubAlive;
  AssistantHub* hub = &_hub;
  bool yes = false;
  if (askStopAll) {
    auto asked = askStopAll(this);
    yes = co_await std::move(asked);
  } else {
    auto asked = AppDialog::confirm(this, QStringLiteral("Остановить все поручения и дежурство на 2 часа?"),
                                    QStringLiteral("Остановить"), QStringLiteral("Стоп всё?"));
    yes = co_await std::move(asked);
  }
  if (!yes || !*alive) co_return;
  QString text;
  try {
    auto call = hub->stopAll();
    const Json answer = co_await std::move(call);
    text = stopAllSummary(answer);
  } catch (...) {
    logDropped(lcArea(), "stopping all runs");
    text = QStringLiteral("Не удалось остановить. Попробуйте ещё раз.");
  }
  if (say) say(text, {});
}

QCoro::Task<> AssistantHeader::chooseNotifyMode() {
  QPointer<AssistantHeader> self(this);
  if (!_in.onNotifyMode) {
    if (_in.onToggleMute) _in.onToggleMute();
    co_return;
  }
  const QString current = effectiveNotifyMode(_in.notifyMode, _in.muted);
  std::optional<QString> mode;
  try {
    auto picked = pickMode ? pickMode(_bell, current) : showNotifyModeMenu(_bell, current);
    mode = co_await std::move(picked);
  } catch (...) {
    logDropped(lcArea(), "the notification menu");
  }
  if (!self || !self->isVisible() || !mode || *mode == current || !self->_in.onNotifyMode) co_return;
  const auto set = self->_in.onNotifyMode;
  set(*mode);
}

QCoro::Task<> AssistantHeader::openMenu() {
  QPointer<AssistantHeader> self(this);
  if (!*_hubAlive) co_return;
  QList<MacMenuItem<QString>> items = headerMenuItems(_in, _hub.name());
  std::optional<QString> value;
  try {
    if (menu) {
      auto shown = menu(_more, items);
      value = co_await std::move(shown);
    } else {
      const QPointF at = _more->mapToGlobal(QPointF(_more->width(), _more->height()));
      auto shown = showMacMenu<QString>(_more, at, items);
      value = co_await std::move(shown);
    }
  } catch (...) {
    logDropped(lcArea(), "the header menu");
  }
  if (!self || !value) co_return;
  const HeaderInputs in = self->_in;
  if (*value == u"refresh") {
    if (in.onRefresh) in.onRefresh();
  } else if (*value == u"unread") {
    if (in.onMarkUnread) in.onMarkUnread();
  } else if (*value == u"mute") {
    auto choose = self->chooseNotifyMode();
    co_await std::move(choose);
  } else if (*value == u"activity") {
    self->_activity();
  } else if (*value == u"settings") {
    if (in.onSettings) in.onSettings();
  }
}

}  // namespace assistant
