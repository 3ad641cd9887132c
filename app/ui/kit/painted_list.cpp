#include "ui/kit/painted_list.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

#include <algorithm>

#include "ui/kit/keyboard.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

// One item's node, found again by its key, so that it outlives new contents
// that keep the key.
class ItemNode : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  ItemNode(PaintedList* list, QString key) : _list(list), _key(std::move(key)) {}

  bool isValid() const override { return _index() >= 0; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return _list ? _list->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return _list ? QAccessible::queryAccessibleInterface(_list.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    const int i = _index();
    if (i < 0) return {};
    if (t == QAccessible::Name) return _list->nodeOf(i).name;
    if (t == QAccessible::Description) return _list->nodeOf(i).description;
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const int i = _index();
    if (i < 0) return {};
    const QRect r = _list->itemRect(i);
    return QRect(_list->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override {
    const int i = _index();
    return i < 0 ? QAccessible::NoRole : _list->nodeOf(i).role;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    const int i = _index();
    if (i < 0) {
      s.invalid = true;
      return s;
    }
    const bool enabled = _list->itemEnabled(i);
    if (!_list->visibleRegion().intersects(_list->itemRect(i))) s.offscreen = true;
    s.focusable = enabled;
    s.disabled = !enabled;
    s.focused = _list->hasFocus() && _list->focusKey() == _key;
    const PaintedList::Node node = _list->nodeOf(i);
    if (node.checked) {
      s.checkable = true;
      s.checked = *node.checked;
    }
    if (node.expanded) {
      s.expandable = true;
      s.expanded = *node.expanded;
      s.collapsed = !*node.expanded;
    }
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }
  QStringList actionNames() const override {
    const int i = _index();
    if (i < 0 || !_list->itemEnabled(i)) return {};
    if (_list->nodeOf(i).checked) return {toggleAction(), pressAction()};
    return {pressAction()};
  }
  void doAction(const QString& name) override {
    const int i = _index();
    if (i < 0 || !_list->itemEnabled(i)) return;
    if (name == pressAction() || name == toggleAction()) _list->activate(i);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  int _index() const { return _list ? _list->indexOf(_key) : -1; }

  QPointer<PaintedList> _list;
  QString _key;
};

class ListNode : public QAccessibleWidget {
 public:
  explicit ListNode(QWidget* w) : QAccessibleWidget(w, QAccessible::List) {}
  PaintedList* list() const { return static_cast<PaintedList*>(widget()); }
  int childCount() const override { return list()->itemCount(); }
  QAccessibleInterface* child(int index) const override { return list()->accessibleItem(index); }
  int indexOfChild(const QAccessibleInterface* c) const override {
    if (!c) return -1;
    for (int i = 0; i < childCount(); ++i)
      if (child(i) == c) return i;
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const int i = list()->itemAt(list()->mapFromGlobal(QPoint(x, y)));
    return i < 0 ? nullptr : list()->accessibleItem(i);
  }
};

// Qt asks with each class name up the object's chain, so this one name
// catches every subclass.
QAccessibleInterface* listFactory(const QString& className, QObject* object) {
  // Asked about every object, also those of libraries built without RTTI (the
  // web view's), which a cast must not touch.
  if (className != QLatin1String(PaintedList::staticMetaObject.className())) return nullptr;
  if (auto* l = qobject_cast<PaintedList*>(object)) return new ListNode(l);
  return nullptr;
}

}  // namespace

PaintedList::PaintedList(Walk walk, QWidget* parent) : QWidget(parent), _walk(walk) {
  static const bool installed = [] {
    QAccessible::installFactory(listFactory);
    return true;
  }();
  Q_UNUSED(installed);
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, [this] {
    layoutItems();
    updateGeometry();
    update();
  });
}

PaintedList::~PaintedList() {
  for (unsigned id : std::as_const(_nodes))
    if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
}

// ---- lines and keys ----

void PaintedList::clearLines() {
  _lines.clear();
  _height = 0;
  _byKey.clear();
  _keysBuilt = false;
}

void PaintedList::addLine(int section, int row, int height) {
  _lines.push_back({section, row, _height, height});
  _height += height;
}

int PaintedList::lineAt(int y) const {
  if (_lines.empty() || y < 0 || y >= _height) return -1;
  auto it = std::upper_bound(_lines.begin(), _lines.end(), y, [](int v, const Line& l) { return v < l.top; });
  return int(it - _lines.begin()) - 1;
}

int PaintedList::indexOf(const QString& key) const {
  if (key.isEmpty()) return -1;
  if (!_keysBuilt) {
    const int n = itemCount();
    _byKey.reserve(qsizetype(n));
    for (int i = n - 1; i >= 0; --i) _byKey.insert(keyOf(i), i);
    _keysBuilt = true;
  }
  return _byKey.value(key, -1);
}

QAccessibleInterface* PaintedList::accessibleItem(int item) const {
  const QString key = keyOf(item);
  if (key.isEmpty()) return nullptr;
  if (auto it = _nodes.constFind(key); it != _nodes.constEnd())
    if (QAccessibleInterface* node = QAccessible::accessibleInterface(*it)) return node;
  auto* node = new ItemNode(const_cast<PaintedList*>(this), key);
  _nodes.insert(key, QAccessible::registerAccessibleInterface(node));
  return node;
}

void PaintedList::contentsChanged() {
  _pressed = -1;
  const int oldHeight = _height;
  layoutItems();
  if (_height != oldHeight) updateGeometry();
  if (indexOf(_focusKey) < 0) {
    _focusKey.clear();
    _focusShown = false;
  }
  for (auto it = _nodes.begin(); it != _nodes.end();) {
    if (indexOf(it.key()) >= 0) {
      ++it;
      continue;
    }
    if (QAccessible::accessibleInterface(*it)) QAccessible::deleteAccessibleInterface(*it);
    it = _nodes.erase(it);
  }
  _hover = -1;
  if (underMouse()) _setHover(itemAt(mapFromGlobal(QCursor::pos())));
  update();
  if (QAccessible::isActive()) {
    QAccessibleEvent ev(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&ev);
  }
}

void PaintedList::syncFocusPolicy() {
  bool any = false;
  for (int i = 0, n = itemCount(); i < n && !any; ++i) any = itemEnabled(i);
  setFocusPolicy(any ? Qt::StrongFocus : Qt::NoFocus);
}

// ---- painting ----

bool PaintedList::ringShown(int item) const {
  return item >= 0 && hasFocus() && _focusShown && indexOf(_focusKey) == item;
}

void PaintedList::paintFeedback(QPainter& p, int item, const QRectF& r, qreal radius) const {
  if (!itemEnabled(item)) return;
  const AppTokens& t = AppTokens::of(this);
  QColor fill;
  if (item == _pressed)
    fill = t.pressed;
  else if (item == _hover)
    fill = t.hover;
  if (fill.isValid()) p.fillPath(roundedRect(r, radius), fill);
  if (ringShown(item)) paintFocusRing(p, PressableStyle::of(this), r, radius);
}

// ---- input ----

void PaintedList::_setHover(int item) {
  if (item == _hover) return;
  const int old = _hover;
  _hover = item;
  if (itemEnabled(item))
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  updateItem(old);
  updateItem(item);
}

void PaintedList::mousePressEvent(QMouseEvent* event) {
  const int item = itemAt(event->position().toPoint());
  if (event->button() != Qt::LeftButton || !itemEnabled(item)) {
    event->ignore();
    return;
  }
  _pressed = item;
  _focusKey = keyOf(item);
  _focusShown = false;
  setFocus(Qt::MouseFocusReason);
  updateItem(item);
}

void PaintedList::mouseMoveEvent(QMouseEvent* event) {
  const int item = itemAt(event->position().toPoint());
  _setHover(item);
  if (_pressed >= 0 && item != _pressed) {
    updateItem(_pressed);
    _pressed = -1;
  }
}

void PaintedList::mouseReleaseEvent(QMouseEvent* event) {
  const int pressed = _pressed;
  _pressed = -1;
  if (pressed < 0 || event->button() != Qt::LeftButton) return;
  updateItem(pressed);
  if (itemAt(event->position().toPoint()) == pressed) activate(pressed);
}

void PaintedList::leaveEvent(QEvent* event) {
  _setHover(-1);
  QWidget::leaveEvent(event);
}

int PaintedList::_step(int from, int delta) const {
  for (int i = from + delta, n = itemCount(); i >= 0 && i < n; i += delta)
    if (itemEnabled(i)) return i;
  return -1;
}

void PaintedList::_focusTo(int item, bool shown) {
  if (item < 0) return;
  const int old = indexOf(_focusKey);
  _focusKey = keyOf(item);
  _focusShown = shown;
  _reveal(item);
  updateItem(old);
  updateItem(item);
  if (QAccessible::isActive() && hasFocus())
    if (QAccessibleInterface* node = accessibleItem(item)) {
      QAccessibleEvent ev(node, QAccessible::Focus);
      QAccessible::updateAccessibility(&ev);
    }
}

void PaintedList::_reveal(int item) {
  const QRect r = itemRect(item);
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(w);
    if (!area || !area->widget() || !area->widget()->isAncestorOf(this)) continue;
    const QPoint c = mapTo(area->widget(), r.center());
    area->ensureVisible(c.x(), c.y(), 0, r.height() / 2 + 8);
    return;
  }
}

void PaintedList::keyPressEvent(QKeyEvent* event) {
  int current = indexOf(_focusKey);
  if (current >= 0 && !itemEnabled(current)) current = -1;
  switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
      const int delta = event->key() == Qt::Key_Down ? 1 : -1;
      const int next = current < 0 ? _step(delta > 0 ? -1 : itemCount(), delta) : _step(current, delta);
      if (next >= 0) _focusTo(next, true);
      if (next >= 0 || !_walk.passEnds) {
        event->accept();
        return;
      }
      break;  // past the last item: the focus chain may move on
    }
    case Qt::Key_Home:
      _focusTo(_step(-1, 1), true);
      event->accept();
      return;
    case Qt::Key_End:
      _focusTo(_step(itemCount(), -1), true);
      event->accept();
      return;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (current >= 0) {
        _focusShown = true;
        activate(current);
        event->accept();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void PaintedList::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  const Qt::FocusReason why = event->reason();
  if (why == Qt::TabFocusReason || why == Qt::BacktabFocusReason) {
    int item = indexOf(_focusKey);
    if (item < 0 || !itemEnabled(item)) item = why == Qt::BacktabFocusReason ? _step(itemCount(), -1) : _step(-1, 1);
    _focusTo(item, focusRingReason(why));
  } else if (_walk.keepRing && why != Qt::MouseFocusReason && indexOf(_focusKey) >= 0) {
    // Focus handed back after the list was made anew keeps its ring as it was.
    _focusShown = _ringWhenLeft;
  }
  updateItem(indexOf(_focusKey));
}

void PaintedList::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  _ringWhenLeft = _focusShown;
  _focusShown = false;
  updateItem(indexOf(_focusKey));
}

bool PaintedList::event(QEvent* event) {
  // Heights follow the text scale, not the width.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
    const int h = _height;
    layoutItems();
    if (h != _height) updateGeometry();
  }
  return QWidget::event(event);
}
