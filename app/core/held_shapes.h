#pragma once

// Laid-out texts found by what they were laid out from, for as long as a block
// holds them: a block made anew with the same key while the old one lives (a
// theme switch, a row made again) takes the living shape instead of shaping its
// text again. Nothing is kept for its own sake, so a long feed scrolled through
// leaves only what its living blocks hold. `V` carries its `key`. Main thread
// only, the shapes' release too.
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
    const auto [from, to] = _index->byHash.equal_range(qHash(key));
    for (auto it = from; it != to; ++it)
      if (std::shared_ptr<const V> held = it->lock(); held && held->key == key) return held;
    return nullptr;
  }

  std::shared_ptr<const V> keep(V value) {
    const size_t hash = qHash(value.key);
    // Not make_shared: the entry's weak pointer would keep the shape's memory.
    // The last holder's release takes the entry out with it: an entry left
    // behind would keep its small control block among the freed shapes, and
    // those scattered blocks hold a left chat's heap pages.
    std::shared_ptr<const V> held(new V(std::move(value)), [index = _index, hash](const V* shape) {
      delete shape;
      index->dropExpired(hash);
    });
    _index->byHash.insert(hash, held);
    return held;
  }

  qsizetype size() const { return _index->byHash.size(); }

 private:
  using Hash = QMultiHash<size_t, std::weak_ptr<const V>>;

  // Shared with the shapes' deleters, which may outlive the store.
  struct Index {
    Hash byHash;
    void dropExpired(size_t hash) {
      for (auto it = byHash.find(hash); it != byHash.end() && it.key() == hash;) {
        if (it->expired())
          it = byHash.erase(it);
        else
          ++it;
      }
      // A store emptied by a left chat lets its buckets go too.
      if (byHash.capacity() > kShrinkAbove && byHash.size() < byHash.capacity() / 8) byHash.squeeze();
    }
  };

  // The pins of the switch before stay through this one: the switch back finds them.
  void pinLiving() override {
    _pinnedBefore = std::exchange(_pinned, {});
    QSet<const V*> before;
    for (const auto& pin : _pinnedBefore) before.insert(pin.get());
    for (const std::weak_ptr<const V>& entry : std::as_const(_index->byHash)) {
      std::shared_ptr<const V> held = entry.lock();
      // Held by a block, not only by this lock and an earlier pin.
      if (held && held.use_count() > (before.contains(held.get()) ? 2 : 1)) _pinned.push_back(std::move(held));
    }
  }

  static constexpr qsizetype kShrinkAbove = 256;
  std::shared_ptr<Index> _index = std::make_shared<Index>();
  std::vector<std::shared_ptr<const V>> _pinned, _pinnedBefore;
};
