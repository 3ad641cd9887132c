#pragma once

// A small map that keeps insertion order: a new key goes to the end, setting
// an existing key keeps its place. Lookups are linear below a few dozen
// entries and hashed above that. `revision` changes with every access that
// may change the map (a mutable find or walk counts), so equal revisions mean
// equal contents; revisions are unique among maps of one type.

#include <QHash>
#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

template <typename K, typename V>
class OrderedMap {
 public:
  using Entry = std::pair<K, V>;

  bool empty() const { return _items.empty(); }
  std::uint64_t revision() const { return _rev; }
  std::size_t size() const { return _items.size(); }
  void clear() {
    _touch();
    _items.clear();
    _index.clear();
  }

  bool contains(const K& key) const { return _pos(key) >= 0; }

  V* find(const K& key) {
    _touch();
    auto i = _pos(key);
    return i < 0 ? nullptr : &_items[std::size_t(i)].second;
  }
  const V* find(const K& key) const {
    auto i = _pos(key);
    return i < 0 ? nullptr : &_items[std::size_t(i)].second;
  }

  // Sets the value; a new key is appended, an existing one keeps its place.
  V& set(const K& key, V value) {
    _touch();
    auto i = _pos(key);
    if (i >= 0) {
      _items[std::size_t(i)].second = std::move(value);
      return _items[std::size_t(i)].second;
    }
    _items.emplace_back(key, std::move(value));
    if (_items.size() == kHashFrom)
      _reindex();
    else if (_items.size() > kHashFrom)
      _index.insert(key, _items.size() - 1);
    return _items.back().second;
  }

  // Removes the key; returns whether it was there.
  bool erase(const K& key) {
    _touch();
    auto i = _pos(key);
    if (i < 0) return false;
    _items.erase(_items.begin() + i);
    _reindex();
    return true;
  }

  // Removes and returns the value.
  std::optional<V> take(const K& key) {
    _touch();
    auto i = _pos(key);
    if (i < 0) return std::nullopt;
    V v = std::move(_items[std::size_t(i)].second);
    _items.erase(_items.begin() + i);
    _reindex();
    return v;
  }

  void eraseFirst() {
    _touch();
    if (_items.empty()) return;
    _items.erase(_items.begin());
    _reindex();
  }

  const Entry& front() const { return _items.front(); }

  auto begin() {
    _touch();
    return _items.begin();
  }
  auto end() {
    _touch();
    return _items.end();
  }
  auto begin() const { return _items.begin(); }
  auto end() const { return _items.end(); }

  bool operator==(const OrderedMap& o) const { return _items == o._items; }

 private:
  static constexpr std::size_t kHashFrom = 32;

  void _touch() {
    static std::atomic<std::uint64_t> last{0};
    _rev = last.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  long _pos(const K& key) const {
    if (_items.size() >= kHashFrom) {
      auto it = _index.constFind(key);
      return it == _index.cend() ? -1 : long(*it);
    }
    for (std::size_t i = 0; i < _items.size(); ++i)
      if (_items[i].first == key) return long(i);
    return -1;
  }

  void _reindex() {
    _index.clear();
    if (_items.size() < kHashFrom) return;
    for (std::size_t i = 0; i < _items.size(); ++i) _index.insert(_items[i].first, i);
  }

  std::vector<Entry> _items;
  QHash<K, std::size_t> _index;
  std::uint64_t _rev = 0;
};
