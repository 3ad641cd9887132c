#include "forms/block_parts.h"

#include <QApplication>
#include <QLayoutItem>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/blocks/painted_marks.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"

namespace forms {

namespace {

class RowBlock : public feed::ChildrenBlock {
 public:
  RowBlock(std::vector<feed::BlockPtr> children, qreal gap, int stretch) : _gap(gap), _stretch(stretch) {
    for (auto& c : children) addChild(std::move(c));
  }

 protected:
  QSizeF natural(std::size_t i, qreal room) {
    QSizeF s = _children[i]->size(room);
    if (auto* text = dynamic_cast<feed::TextBlock*>(_children[i].get()))
      s.setWidth(std::min(room, std::ceil(text->naturalWidth())));
    return s;
  }
  QSizeF layout(qreal width) override {
    _rects.assign(_children.size(), QRectF());
    qreal fixed = 0;
    std::vector<QSizeF> sizes(_children.size());
    for (std::size_t i = 0; i < _children.size(); ++i) {
      if (int(i) == _stretch) continue;
      sizes[i] = natural(i, std::max<qreal>(0, width - fixed));
      fixed += sizes[i].width() + _gap;
    }
    if (_stretch >= 0 && std::size_t(_stretch) < _children.size()) {
      const qreal room = std::max<qreal>(0, width - fixed);
      sizes[std::size_t(_stretch)] = QSizeF(room, _children[std::size_t(_stretch)]->size(room).height());
    }
    qreal x = 0, h = 0;
    for (std::size_t i = 0; i < _children.size(); ++i) {
      _rects[i] = QRectF(QPointF(x, 0), sizes[i]);
      x += sizes[i].width() + _gap;
      h = std::max(h, sizes[i].height());
    }
    for (QRectF& r : _rects) r.moveTop((h - r.height()) / 2);
    return QSizeF(std::min(width, std::max<qreal>(0, x - _gap)), h);
  }

 private:
  qreal _gap;
  int _stretch;
};

class EndBlock : public feed::WrapperBlock {
 public:
  explicit EndBlock(feed::BlockPtr child) : _child(std::move(child)) { adopt(*_child); }

 protected:
  QSizeF layout(qreal width) override {
    const QSizeF s = _child->size(width);
    _x = std::max<qreal>(0, width - s.width());
    return {width, s.height()};
  }
  feed::Block* inner() const override { return _child.get(); }
  QPointF innerAt() const override { return {_x, 0}; }

 private:
  feed::BlockPtr _child;
  qreal _x = 0;
};

// A button drawn as the kit draws it: a rounded fill, an icon and a label.
class ButtonBlock : public feed::Block {
 public:
  explicit ButtonBlock(ButtonSpec spec) : _spec(std::move(spec)) {}
  const ButtonSpec& spec() const { return _spec; }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    const AppTokens& t = env.tokens ? *env.tokens : tokens();
    const QRectF r(at, lastSize());
    QColor fill, ink, border;
    switch (_spec.kind) {
      case ButtonKind::primary: fill = t.ink; ink = t.onInk; break;
      case ButtonKind::tonal: fill = t.fill; ink = t.text; break;
      case ButtonKind::text: ink = t.accentText; break;
      case ButtonKind::outline: ink = t.text; border = t.border; break;
    }
    if (!_spec.enabled) {
      if (fill.isValid()) fill = t.fill;
      ink = t.text4;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (env.hoverKey == _spec.key && _spec.enabled && !fill.isValid()) fill = t.hover;
    if (fill.isValid()) {
      p.setPen(border.isValid() ? QPen(border, 1) : Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    } else if (border.isValid()) {
      p.setPen(QPen(border, 1));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
    const QFont font = style().font();
    const QFontMetricsF fm(font);
    const qreal icon = _spec.icon.isEmpty() && !_spec.busy ? 0 : 16 + 6;
    const qreal w = icon + fm.horizontalAdvance(_spec.label);
    qreal x = r.center().x() - w / 2;
    if (_spec.busy) {
      p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawArc(QRectF(x + 1, r.center().y() - 7, 14, 14), 90 * 16, 270 * 16);
    } else if (!_spec.icon.isEmpty()) {
      LucideIcon::paint(p, QRectF(x, r.center().y() - 8, 16, 16), LucideIcon::pathOf(_spec.icon), ink, 1.75);
    }
    x += icon;
    p.setPen(ink);
    p.setFont(font);
    p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, _spec.label);
    p.restore();
  }
  QString plainText() const override { return {}; }

 protected:
  // At the app's text scale; the button grows with its label.
  TextStyle style() const {
    return AppTextScale::apply(AppText::weight(AppText::desktop().label, 600), AppTextScale::instance().effective());
  }
  QSizeF layout(qreal width) override {
    const QFontMetricsF fm(style().font());
    const qreal icon = _spec.icon.isEmpty() && !_spec.busy ? 0 : 16 + 6;
    const qreal h = std::max<qreal>(_spec.small ? 30 : 38, std::ceil(fm.height()) + (_spec.small ? 12 : 18));
    const qreal w = std::ceil(icon + fm.horizontalAdvance(_spec.label)) + (_spec.small ? 20 : 32);
    return {_spec.fill ? width : std::min(width, w), h};
  }

 private:
  ButtonSpec _spec;
};

}  // namespace

const AppTokens& tokens() { return AppTokens::of(nullptr); }

feed::BlockPtr iconBlock(const QString& name, qreal size, QColor color, qreal stroke) {
  return feed::lucideMark(name, size, color, stroke);
}

feed::BlockPtr rowBlock(std::vector<feed::BlockPtr> children, qreal gap, int stretch) {
  return std::make_shared<RowBlock>(std::move(children), gap, stretch);
}

feed::BlockPtr textBlock(const QString& text, const TextStyle& style, QColor color, int maxLines) {
  return std::make_shared<feed::TextBlock>(text, style, color, maxLines);
}

feed::BlockPtr spaceBlock(qreal w, qreal h) { return std::make_shared<feed::SpaceBlock>(QSizeF(w, h)); }

feed::BlockPtr boxBlock(feed::BlockPtr child, const BoxLook& look) {
  feed::BoxBlock::Look box;
  box.padding = look.padding;
  box.maxWidth = look.maxWidth;
  box.minHeight = look.minHeight;
  box.fill = look.fill;
  box.border = look.border;
  box.borderWidth = look.borderWidth;
  box.radius = look.radius;
  box.stretch = look.stretch;
  return std::make_shared<feed::BoxBlock>(std::move(child), box);
}

feed::BlockPtr endBlock(feed::BlockPtr child) { return std::make_shared<EndBlock>(std::move(child)); }

// ---- ActionBlock ----------------------------------------------------------------------

bool ActionBlock::press(const QString& key) {
  auto it = _actions.find(key);
  if (it == _actions.end()) return false;
  const std::function<void()> action = it->second;  // a rebuild replaces the map
  action();
  return true;
}

std::vector<QString> ActionBlock::keys() const {
  std::vector<QString> out;
  for (const auto& [key, action] : _actions) out.push_back(key);
  return out;
}

QString ActionBlock::plainText() const { return _content ? _content->plainText() : QString(); }

void ActionBlock::_make() {
  _actions.clear();
  _content = build();
  if (_content) adopt(*_content);
}

void ActionBlock::rebuild() {
  _make();
  markDirty();
}

QSizeF ActionBlock::layout(qreal width) {
  if (!_content) _make();
  return _content ? _content->size(width) : QSizeF(width, 0);
}

feed::BlockPtr ActionBlock::pressable(feed::BlockPtr child, const QString& key, std::function<void()> action,
                                      const QString& tooltip, qreal radius, const QString& name) {
  if (!action) return child;
  _actions[key] = action;
  auto press = std::make_shared<feed::PressBlock>(std::move(child), key, tooltip,
                                                  [action](QPoint, QRect) { action(); }, radius);
  press->setName(name);
  return press;
}

feed::BlockPtr ActionBlock::button(const ButtonSpec& spec, std::function<void()> action) {
  auto block = std::make_shared<ButtonBlock>(spec);
  if (!spec.enabled || spec.busy) return block;
  return pressable(block, spec.key, std::move(action), {}, 10, spec.label);
}

// ---- WidgetSlot -------------------------------------------------------------------------

namespace {
// How many slots hold a widget: content built anew holds it before the old
// content lets go, so it stays shown (and focused) across rebuilds.
const char* const kSlots = "formsSlots";
}  // namespace

WidgetSlot::WidgetSlot(QWidget* widget, qreal height) : _widget(widget), _height(height) {
  if (_widget) _widget->setProperty(kSlots, _widget->property(kSlots).toInt() + 1);
}

WidgetSlot::~WidgetSlot() {
  if (!_widget) return;
  const int left = _widget->property(kSlots).toInt() - 1;
  _widget->setProperty(kSlots, left);
  if (left <= 0) _widget->hide();
}

void WidgetSlot::paint(QPainter&, QPointF, const feed::PaintEnv& env) const {
  if (!_widget) return;
  feed::AccessibleNode node;
  node.key = _widget->objectName().isEmpty() ? QStringLiteral("field") : _widget->objectName();
  node.role = QAccessible::EditableText;
  node.name = _widget->accessibleName();
  node.widget = _widget;
  env.noteAccessible(std::move(node), QRectF(QPointF(), lastSize()));
}

QSizeF WidgetSlot::layout(qreal width) {
  if (_height > 0 || !_widget) return {width, _height};
  const int w = int(width);
  const int h = _widget->hasHeightForWidth() ? _widget->heightForWidth(w) : _widget->sizeHint().height();
  return {width, qreal(std::max(h, _widget->minimumSizeHint().height()))};
}

void WidgetSlot::setHeight(qreal height) {
  if (qFuzzyCompare(height, _height)) return;
  _height = height;
  markDirty();
}

void WidgetSlot::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (!_widget) return;
  if (!rect) {
    if (!_widget->hasFocus() && !_widget->isAncestorOf(QApplication::focusWidget())) _widget->hide();
    return;
  }
  if (_widget->parentWidget() != viewport) _widget->setParent(viewport);
  // A kit control may reach beyond its box for its focus ring, as a layout
  // would place it: the box lines up with the painted content around it.
  const QRect box = QWidgetItem(_widget).geometry(), whole = _widget->geometry();
  const QMargins room(box.left() - whole.left(), box.top() - whole.top(), whole.right() - box.right(),
                      whole.bottom() - box.bottom());
  _widget->setGeometry(rect->toAlignedRect().marginsAdded(room));
  if (!_widget->isVisible()) _widget->show();
}

}  // namespace forms
