#include "markdown/md_node.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

// Freed nodes in an arena stay poisoned for the address sanitizer, as freed
// heap memory would be.
#if defined(__SANITIZE_ADDRESS__)
#define ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARENA_ASAN 1
#endif
#endif
#ifdef ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace md {

namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t rounded(std::size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }

class Arena;
thread_local Arena* tArena = nullptr;

// While a tree is freed away from its scope (another thread, or after the
// scope ended), the references its nodes give back to one arena are counted
// here and returned in one step when the tree is gone.
struct ReleaseBatch {
  Arena* arena = nullptr;
  long count = 0;
};
thread_local ReleaseBatch* tBatch = nullptr;

// Blocks that only grow: a node's memory comes back when the last node made
// from them is freed (each allocation holds a reference, the scope one). Only
// the scope's thread allocates; the last release may come from any. What its
// thread frees while the scope is innermost there is made again first.
// References are taken from the shared count in batches: the scope's thread
// hands them out and takes them back without atomics, and the scope returns
// the rest when it ends.
class Arena {
 public:
  void* allocate(std::size_t bytes) {
    bytes = rounded(bytes);
    void* p;
    if (_free && bytes == _freeSize) {
      ARENA_UNPOISON(_free, bytes);
      p = _free;
      _free = _free->next;
    } else {
      if (std::size_t(_end - _next) < bytes) grow(bytes);
      p = _next;
      _next += bytes;
      ARENA_UNPOISON(p, bytes);
    }
    if (_stock == 0) {
      _refs.fetch_add(kBatch, std::memory_order_relaxed);
      _stock = kBatch;
    }
    --_stock;
    return p;
  }
  void release(void* p, std::size_t bytes) noexcept {
    bytes = rounded(bytes);
    if (tArena == this) {
      // The scope is alive on this thread: its reference goes back to the stock.
      if (bytes >= sizeof(Slot) && (!_freeSize || bytes == _freeSize)) {
        _freeSize = bytes;
        _free = new (p) Slot{_free};
      }
      ARENA_POISON(p, bytes);
      ++_stock;
      return;
    }
    ARENA_POISON(p, bytes);
    if (ReleaseBatch* b = tBatch; b && (b->arena == this || !b->arena)) {
      b->arena = this;
      ++b->count;
      return;
    }
    drop(1);
  }
  // The scope's end: its own reference and the stock it did not hand out.
  void endScope() noexcept {
    const long n = _stock + 1;
    _stock = 0;
    drop(n);
  }
  void drop(long n) noexcept {
    if (_refs.fetch_sub(n, std::memory_order_acq_rel) == n) delete this;
  }

 private:
  // Doubling from a small first block, so that a short parse holds little;
  // large enough later that a long one seldom asks malloc for more (a request
  // of this size makes glibc consolidate its free small chunks each time).
  static constexpr std::size_t kFirst = 2048, kMost = 64 * 1024;
  static constexpr long kBatch = 4096;
  struct Block {
    Block* next;
    std::size_t size;
  };
  struct Slot {
    Slot* next;
  };
  static constexpr std::size_t kHeader = rounded(sizeof(Block));

  ~Arena() {
    while (_blocks) {
      Block* next = _blocks->next;
      ARENA_UNPOISON(_blocks, _blocks->size);
      std::free(_blocks);
      _blocks = next;
    }
  }
  void grow(std::size_t bytes) {
    _size = std::min(kMost, _size ? _size * 2 : kFirst);
    const std::size_t size = std::max(_size, bytes + kHeader);
    auto* b = static_cast<Block*>(std::malloc(size));
    if (!b) throw std::bad_alloc();
    b->next = _blocks;
    b->size = size;
    _blocks = b;
    _next = reinterpret_cast<char*>(b) + kHeader;
    _end = reinterpret_cast<char*>(b) + size;
    ARENA_POISON(_next, size - kHeader);
  }

  std::atomic<long> _refs{1};  // the scope's, the stock's and the nodes'
  long _stock = 0;              // taken from _refs, not handed out (scope's thread)
  Block* _blocks = nullptr;
  char* _next = nullptr;
  char* _end = nullptr;
  std::size_t _size = 0;
  // Freed on the scope's thread, all of one size.
  Slot* _free = nullptr;
  std::size_t _freeSize = 0;
};

template <typename T>
struct ArenaAllocator {
  using value_type = T;
  Arena* arena;
  explicit ArenaAllocator(Arena* a) : arena(a) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}
  T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { arena->release(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena == other.arena;
  }
};

// The outermost one on a thread collects the releases of the nodes freed
// while it lives.
class BatchScope {
 public:
  BatchScope() : _owner(!tBatch) {
    if (_owner) tBatch = &_batch;
  }
  ~BatchScope() {
    if (!_owner) return;
    tBatch = nullptr;
    if (_batch.arena) _batch.arena->drop(_batch.count);
  }
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;

 private:
  ReleaseBatch _batch;
  bool _owner;
};

NodePtr fresh() {
  if (Arena* a = tArena) return std::allocate_shared<Node>(ArenaAllocator<Node>(a));
  return std::make_shared<Node>();
}

NodePtr make(Node::Kind kind, QString text) {
  auto n = fresh();
  n->kind = kind;
  n->text = std::move(text);
  return n;
}

void appendText(const Node& node, QString& out) {
  if (node.kind != Node::Kind::element) {
    out += node.text;
    return;
  }
  if (!node.children) return;
  // Iterative: a deeply nested tree must not exhaust the stack.
  std::vector<std::pair<const Nodes*, std::size_t>> stack{{&*node.children, 0}};
  while (!stack.empty()) {
    auto& [list, i] = stack.back();
    if (i >= list->size()) {
      stack.pop_back();
      continue;
    }
    const Node& child = *(*list)[i++];
    if (child.kind != Node::Kind::element)
      out += child.text;
    else if (child.children && !child.children->empty())
      stack.push_back({&*child.children, 0});
  }
}

}  // namespace

Node::~Node() {
  if (!children || children->empty()) return;
  const BatchScope batch;
  // Only children with children of their own go on the stack: the others are
  // freed right here, one level down.
  const auto deep = [](const NodePtr& c) {
    return c && c->children && !c->children->empty() && c.use_count() == 1;
  };
  bool any = false;
  for (const NodePtr& c : *children)
    if (deep(c)) {
      any = true;
      break;
    }
  if (!any) {
    children.reset();
    return;
  }
  // The stack of nodes still to free: a few in place, the rest on the heap.
  constexpr std::size_t kInPlace = 16;
  NodePtr near[kInPlace];
  std::size_t nearUsed = 0;
  std::vector<NodePtr> far;
  const auto take = [&](Nodes& list) {
    for (NodePtr& c : list) {
      if (!deep(c)) continue;
      if (far.empty() && nearUsed < kInPlace)
        near[nearUsed++] = std::move(c);
      else
        far.push_back(std::move(c));
    }
  };
  take(*children);
  children.reset();
  while (nearUsed > 0 || !far.empty()) {
    NodePtr n;
    if (!far.empty()) {
      n = std::move(far.back());
      far.pop_back();
    } else {
      n = std::move(near[--nearUsed]);
    }
    take(*n->children);
    n->children.reset();
  }
}

NodePtr Node::makeText(QString text) { return make(Kind::text, std::move(text)); }
NodePtr Node::makeHtml(QString html) { return make(Kind::html, std::move(html)); }
NodePtr Node::makeUnparsed(QString text) { return make(Kind::unparsed, std::move(text)); }

NodePtr Node::element(QString tag, std::optional<Nodes> children) {
  auto n = fresh();
  n->kind = Kind::element;
  n->tag = std::move(tag);
  n->children = std::move(children);
  return n;
}

std::optional<QString> Node::attribute(const QString& name) const {
  for (const auto& [k, v] : attributes)
    if (k == name) return v;
  return std::nullopt;
}

void Node::setAttribute(const QString& name, const QString& value) {
  for (auto& [k, v] : attributes)
    if (k == name) {
      v = value;
      return;
    }
  attributes.emplace_back(name, value);
}

void Node::removeAttribute(const QString& name) {
  std::erase_if(attributes, [&](const auto& a) { return a.first == name; });
}

QString Node::textContent() const {
  QString out;
  appendText(*this, out);
  return out;
}

NodePtr Node::copy() const {
  // Iterative as well: copies the tree level by level.
  auto root = std::make_shared<Node>(*this);
  std::vector<Node*> pending{root.get()};
  while (!pending.empty()) {
    Node* n = pending.back();
    pending.pop_back();
    if (!n->children) continue;
    for (NodePtr& c : *n->children) {
      c = std::make_shared<Node>(*c);
      pending.push_back(c.get());
    }
  }
  return root;
}

NodeArenaScope::NodeArenaScope() : _previous(tArena), _arena(new Arena) { tArena = static_cast<Arena*>(_arena); }

NodeArenaScope::~NodeArenaScope() {
  tArena = static_cast<Arena*>(_previous);
  static_cast<Arena*>(_arena)->endScope();
}

void walkElements(const Nodes& nodes, const std::function<bool(const Node& element)>& visit) {
  std::vector<std::pair<const Nodes*, std::size_t>> stack{{&nodes, 0}};
  while (!stack.empty()) {
    auto& [list, i] = stack.back();
    if (i >= list->size()) {
      stack.pop_back();
      continue;
    }
    const NodePtr& node = (*list)[i++];
    if (!node || !node->isElement()) continue;
    if (visit(*node) && node->children && !node->children->empty()) stack.push_back({&*node->children, 0});
  }
}

}  // namespace md
