#include "reply_cards/live_code_card.h"

#include <QGuiApplication>
#include <QPainter>

#include "reply/rich_blocks.h"
#include "reply_cards/card_parts.h"
#include "settings_kit/tools_common.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"

namespace reply_cards {

LiveCodeCard::LiveCodeCard(feed::RichBlockContext env, QString link, bool placeholder)
    : _env(std::move(env)), _link(std::move(link)), _placeholder(placeholder), _hooks(std::make_unique<QObject>()) {
  _paused = QGuiApplication::applicationState() != Qt::ApplicationActive;
}

LiveCodeCard::~LiveCodeCard() = default;

void LiveCodeCard::_listen() {
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, _hooks.get(),
                   [weak = _weakAs<LiveCodeCard>()](Qt::ApplicationState state) {
                     if (auto self = weak.lock()) self->setActive(state == Qt::ApplicationActive);
                   });
}

bool LiveCodeCard::press(const QString& key) {
  _ensure();
  const auto it = _actions.find(key);
  if (it == _actions.end() || !it->second) return false;
  const auto fn = it->second;  // the press may rebuild the parts
  fn();
  return true;
}

QStringList LiveCodeCard::pressKeys() const {
  QStringList out;
  for (const auto& [k, fn] : _ensure()._actions)
    if (fn) out << k;
  return out;
}

bool LiveCodeCard::visible() const {
  if (!_viewport || !_placed || !_viewport->isVisible()) return false;
  return _placed->bottom() > 0 && _placed->top() < _viewport->height();
}

void LiveCodeCard::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  _viewport = viewport;
  _placed = rect;
  feed::WrapperBlock::place(viewport, rect);
  const bool now = visible();
  if (now && !std::exchange(_wasVisible, true)) {
    _backOnScreen();
  } else if (!now) {
    _wasVisible = false;
  }
}

QSizeF LiveCodeCard::layout(qreal width) {
  _ensure();
  return _content->size(width);
}

LiveCodeCard& LiveCodeCard::_ensure() const {
  auto* self = const_cast<LiveCodeCard*>(this);
  if (_stale || !_content) {
    self->_stale = false;
    self->_builtWith = &AppTokens::of(nullptr);
    self->_clearParts();
    self->_rebuild();
  }
  return *self;
}

void LiveCodeCard::_invalidate() {
  _stale = true;
  markDirty(true);
}

void LiveCodeCard::_followTheme() {
  if (_builtWith && _builtWith != &AppTokens::of(nullptr)) _invalidate();
}

void LiveCodeCard::_show(feed::BlockPtr content, QString look) {
  _content = std::move(content);
  _look = std::move(look);
  adopt(*_content);
}

std::function<void()> LiveCodeCard::_act(const QString& key, std::function<void()> fn) {
  _actions[key] = fn;
  return fn;
}

const QString& LiveCodeCard::_say(const QString& text) {
  _texts << text;
  return _texts.back();
}

void LiveCodeCard::_clearParts() {
  _actions.clear();
  _texts.clear();
}

namespace code_parts {

using codehost::GhTone;

QColor toneColor(const AppTokens& t, GhTone tone) {
  switch (tone) {
    case GhTone::ok:
      return t.green;
    case GhTone::warn:
      return t.amber;
    case GhTone::danger:
      return t.red;
    case GhTone::neutral:
      break;
  }
  return t.text2;
}

QColor toneFill(const AppTokens& t, GhTone tone) {
  switch (tone) {
    case GhTone::ok:
      return t.greenTint;
    case GhTone::warn:
      return t.amberTint;
    case GhTone::danger:
      return t.redTint;
    case GhTone::neutral:
      break;
  }
  return t.inset();
}

namespace {
// A style at the text scale in force, as the reply round the card is.
TextStyle shown(const TextStyle& style) { return AppTextScale::apply(style, AppTextScale::instance().effective()); }
}  // namespace

feed::BlockPtr line(const QString& s, const TextStyle& style, const QColor& color, int maxLines) {
  return std::make_shared<feed::TextBlock>(s, shown(style), color, maxLines);
}

feed::BlockPtr indent(feed::BlockPtr child, qreal left) {
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(left, 0, 0, 0);
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(std::move(child), look);
}

namespace {

class StateDot : public feed::Block {
 public:
  StateDot(QColor color, bool breathing) : _color(color) {
    if (breathing) _pulse = std::make_unique<rich::Pulse>(this);
  }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setOpacity(_pulse ? _pulse->opacity(env) : 1);
    p.setBrush(_color);
    p.drawEllipse(QRectF(at + QPointF(0, kTop), QSizeF(kSize, kSize)));
    p.restore();
  }
  static constexpr qreal kSize = 10;
  static constexpr qreal kTop = 3;

 protected:
  QSizeF layout(qreal) override { return {kSize, kSize + 2 * kTop}; }

 private:
  QColor _color;
  std::unique_ptr<rich::Pulse> _pulse;
};

class Skeleton : public feed::Block {
 public:
  Skeleton() : _pulse(this) {}
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setOpacity(_pulse.opacity(env));
    p.setBrush(t.inset());
    p.drawRoundedRect(QRectF(at + QPointF(0, kGap), QSizeF(lastSize().width(), kHeight)), kRadius, kRadius);
    p.restore();
  }
  static constexpr qreal kHeight = 72;
  static constexpr qreal kGap = 4;
  static constexpr qreal kRadius = 14;

 protected:
  QSizeF layout(qreal width) override { return {width, kHeight + 2 * kGap}; }

 private:
  rich::Pulse _pulse;
};

}  // namespace

feed::BlockPtr stateDot(QColor color, bool breathing) { return std::make_shared<StateDot>(color, breathing); }

feed::BlockPtr skeleton() { return std::make_shared<Skeleton>(); }

feed::BlockPtr tonePill(const QString& s, GhTone tone, const AppTokens& t, bool dot) {
  PillLook look;
  look.fill = toneFill(t, tone);
  look.text = tone == GhTone::neutral ? t.text3 : toneColor(t, tone);
  look.radius = 12;
  look.padding = QMarginsF(8, 3, 8, 3);
  const TextStyle style = shown(AppText::weight(AppText::caption(), 600));
  if (!dot) return pillBlock({}, s, style, look);
  feed::BoxBlock::Look box;
  box.padding = look.padding;
  box.fill = look.fill;
  box.radius = look.radius;
  auto text = std::make_shared<feed::TextBlock>(s, style, look.text, 1);
  text->setSingleLine(true);
  return std::make_shared<feed::BoxBlock>(rowBlock({stateDot(look.text, false), text}, 6), box);
}

feed::BlockPtr statusPill(const QString& text, GhTone tone) {
  const settings::Tone shown = tone == GhTone::ok       ? settings::Tone::ok
                               : tone == GhTone::warn   ? settings::Tone::warn
                               : tone == GhTone::danger ? settings::Tone::danger
                                                        : settings::Tone::neutral;
  return std::make_shared<feed::PaintedBlock>(
      [text](qreal width) {
        const QSizeF s = settings::StatusPill::measure(text, true);
        return QSizeF(std::min(s.width(), std::max<qreal>(width, 0)), s.height());
      },
      [text, shown](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        settings::StatusPill::paint(p, r, text, shown, true, env.tokens ? *env.tokens : AppTokens::of(nullptr));
      },
      nullptr, text);
}

feed::BlockPtr smallButton(const QString& icon, const QString& label, const QString& key, std::function<void()> press,
                           const AppTokens& t) {
  PillLook look;
  look.border = t.border;
  look.text = press ? t.text : t.text4;
  look.radius = 8;
  look.padding = label.isEmpty() ? QMarginsF(6, 5, 6, 5) : QMarginsF(10, 5, 10, 5);
  return pillBlock(icon, label, shown(AppText::label()), look, key, std::move(press));
}

feed::BlockPtr cardBox(feed::BlockPtr child, QColor fill, const AppTokens& t) {
  feed::BoxBlock::Look look;
  look.fill = fill;
  look.border = t.border;
  look.radius = 14;
  look.padding = QMarginsF(14, 12, 14, 12);
  look.stretch = true;
  look.maxWidth = 680;
  feed::BoxBlock::Look outer;
  outer.padding = QMarginsF(0, 4, 0, 4);
  outer.stretch = true;
  return std::make_shared<feed::BoxBlock>(std::make_shared<feed::BoxBlock>(std::move(child), look), outer);
}

}  // namespace code_parts

}  // namespace reply_cards
