#pragma once

// Laid-out texts found by what they were laid out from, for as long as a block
// holds them: a block made anew with the same key while the old one lives (a
// theme switch, a row made again) takes the living shape instead of shaping its
// text again. Nothing is kept for its own sake, so a long feed scrolled through
// leaves only what its living blocks hold. `V` carries its `key`.
//
//   HeldShapes<Shape> shapes;
//   if (auto hit = shapes.find(key)) return hit;
//   return shapes.keep(shapeOf(key));

#include <QHash>
#include <QSet>
#include <algorithm>
#include <memory>
#include <vector>

namespace held_shapes {
class Store {
 public:
  virtual void pinLiving() = 0;

 protected:
  ~Store() = default;
};
inline std::vector<Store*>& stores() {
  static std::vector<Store*> all;
  return all;
}
// At a theme switch: what every store's blocks hold now stays until the switch
// after the next, so a switch back (a user comparing themes) takes the shapes
// drawn in that theme's colours again. Main thread only.
inline void pinLiving() {
  for (Store* store : stores()) store->pinLiving();
}
}  // namespace held_shapes

template <class V>
class HeldShapes final : held_shapes::Store {
 public:
  HeldShapes() { held_shapes::stores().push_back(this); }
  ~HeldShapes() { std::erase(held_shapes::stores(), static_cast<held_shapes::Store*>(this)); }
  HeldShapes(const HeldShapes&) = delete;
  HeldShapes& operator=(const HeldShapes&) = delete;

  template <class K>
  std::shared_ptr<const V> find(const K& key) const {
    // Keys that differ only in what their hash leaves out (colours) share a hash.
    const auto [from, to] = _byHash.equal_range(qHash(key));
    for (auto it = from; it != to; ++it)
      if (std::shared_ptr<const V> held = it->lock(); held && held->key == key) return held;
    return nullptr;
  }

  std::shared_ptr<const V> keep(V value) {
    if (_byHash.size() >= _sweepAt) {
      _byHash.removeIf([](typename Hash::iterator it) { return it.value().expired(); });
      _sweepAt = std::max<qsizetype>(kSweepAtLeast, 2 * _byHash.size());
    }
    // Not make_shared: the entry's weak pointer would keep the shape's memory.
    std::shared_ptr<const V> held(new V(std::move(value)));
    _byHash.insert(qHash(held->key), held);
    return held;
  }

  qsizetype size() const { return _byHash.size(); }

 private:
  // The pins of the switch before stay through this one: the switch back finds them.
  void pinLiving() override {
    _pinnedBefore = std::exchange(_pinned, {});
    QSet<const V*> before;
    for (const auto& pin : _pinnedBefore) before.insert(pin.get());
    for (const std::weak_ptr<const V>& entry : std::as_const(_byHash)) {
      std::shared_ptr<const V> held = entry.lock();
      // Held by a block, not only by this lock and an earlier pin.
      if (held && held.use_count() > (before.contains(held.get()) ? 2 : 1)) _pinned.push_back(std::move(held));
    }
  }

  using Hash = QMultiHash<size_t, std::weak_ptr<const V>>;
  static constexpr qsizetype kSweepAtLeast = 256;
  Hash _byHash;
  std::vector<std::shared_ptr<const V>> _pinned, _pinnedBefore;
  qsizetype _sweepAt = kSweepAtLeast;
};
