#include "ui/kit/keyed_children.h"

void KeyedChildren::begin() {
  _claimed.clear();
  _children.removeIf([](const QPointer<QWidget>& w) { return w.isNull(); });
}

QWidget* KeyedChildren::_find(const QString& key) const {
  for (const auto& w : _children) {
    if (w && w->objectName() == key && !_claimed.contains(w.data())) return w.data();
  }
  return nullptr;
}

void KeyedChildren::_adopt(const QString& key, QWidget* w) {
  if (QWidget* old = _find(key)) {
    _children.removeAll(old);
    delete old;
  }
  w->setObjectName(key);
  if (_parent && w->parentWidget() != _parent) w->setParent(_parent);
  _children.append(w);
  _claimed.append(w);
}

QList<QWidget*> KeyedChildren::end() {
  QList<QPointer<QWidget>> kept;
  for (const auto& w : _children) {
    if (!w) continue;
    if (_claimed.contains(w.data())) {
      kept.append(w);
    } else {
      delete w.data();
    }
  }
  _children = kept;
  return _claimed;
}
