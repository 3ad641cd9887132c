#pragma once

// A map kept in two generations: what is found in the older one moves to the
// newer, and when the newer one is full it becomes the older and the older
// goes. Recently used entries stay without any bookkeeping per find.
//
//   TwoGenerations<Key, Shape, 384> shapes;
//   if (Shape* hit = shapes.find(key)) return *hit;
//   return shapes.keep(key, shapeOf(key));

#include <QHash>
#include <utility>

template <class K, class V, qsizetype N>
class TwoGenerations {
 public:
  V* find(const K& key) {
    if (auto it = _now.find(key); it != _now.end()) return &*it;
    if (auto it = _before.find(key); it != _before.end()) return &keep(key, std::move(*it));
    return nullptr;
  }
  V& keep(K key, V value) {
    if (_now.size() >= N) _before = std::exchange(_now, {});
    return *_now.insert(std::move(key), std::move(value));
  }

 private:
  QHash<K, V> _now, _before;
};
