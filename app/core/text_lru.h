#pragma once

// A map from texts in recency order (the front is the least recently used),
// with a running cost. After a store, the oldest go while more than one entry
// is kept and either bound is passed. The caches of data derived from reply
// texts are made of it.
//
//   TextLru<Links> cache(128, 1500000);
//   if (Links* hit = cache.touch(text)) return *hit;
//   cache.put(text, scan(text), text.size());

#include <QHash>
#include <QString>
#include <cstdint>
#include <iterator>
#include <list>
#include <utility>

template <class V>
class TextLru {
 public:
  TextLru(int maxEntries, qint64 maxCost) : _maxEntries(maxEntries), _maxCost(maxCost) {}

  // The entry, now the newest; null when absent.
  V* touch(const QString& key) {
    auto it = _index.find(key);
    if (it == _index.end()) return nullptr;
    _order.splice(_order.end(), _order, *it);
    (*it)->used = _stamp ? _stamp() : 0;
    return &(*it)->value;
  }
  void drop(const QString& key) {
    auto it = _index.find(key);
    if (it == _index.end()) return;
    _cost -= (*it)->cost;
    _order.erase(*it);
    _index.erase(it);
  }
  void put(const QString& key, V value, qint64 cost) {
    drop(key);
    _order.push_back({key, std::move(value), cost, _stamp ? _stamp() : 0});
    _index.insert(key, std::prev(_order.end()));
    _cost += cost;
    while (_order.size() > 1 && (int(_order.size()) > _maxEntries || _cost > _maxCost)) {
      _cost -= _order.front().cost;
      _index.remove(_order.front().key);
      _order.pop_front();
    }
  }
  bool holds(const QString& key) const { return _index.contains(key); }
  int size() const { return int(_order.size()); }
  qint64 cost() const { return _cost; }
  void clear() {
    _order.clear();
    _index.clear();
    _cost = 0;
  }
  // Each entry notes `stamp()` at its store and at each touch.
  void stampWith(std::uint64_t (*stamp)()) { _stamp = stamp; }
  // Drops the entries whose last use noted less than `mark`.
  void dropUsedBefore(std::uint64_t mark) {
    for (auto it = _order.begin(); it != _order.end();) {
      if (it->used >= mark) {
        ++it;
        continue;
      }
      _cost -= it->cost;
      _index.remove(it->key);
      it = _order.erase(it);
    }
  }

 private:
  struct Entry {
    QString key;
    V value;
    qint64 cost = 0;
    std::uint64_t used = 0;
  };
  std::uint64_t (*_stamp)() = nullptr;
  int _maxEntries;
  qint64 _maxCost;
  qint64 _cost = 0;
  std::list<Entry> _order;
  QHash<QString, typename std::list<Entry>::iterator> _index;
};
