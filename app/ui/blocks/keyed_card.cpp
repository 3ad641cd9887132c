#include "ui/blocks/keyed_card.h"

namespace feed {

bool KeyedCard::press(const QString& key) {
  const auto it = _actions.find(key);
  if (it == _actions.end()) return false;
  // A copy: the action may rebuild the card and its table.
  const auto act = it->second;
  act();
  return true;
}

QSizeF KeyedCard::layout(qreal width) {
  if (_builtFor != width || _stale) {
    _builtFor = width;
    _stale = false;
    _build(width);
  }
  return _content->size(width);
}

void KeyedCard::_changed() {
  _stale = true;
  markDirty();
}

BlockPtr KeyedCard::_pressable(BlockPtr child, const QString& key, const QString& label, std::function<void()> act,
                               qreal radius) {
  _actions[key] = act;
  _keys << key;
  auto press = std::make_shared<PressBlock>(std::move(child), key, label, [act](QPoint, QRect) { act(); }, radius);
  press->setAccessible(label);
  return press;
}

}  // namespace feed
