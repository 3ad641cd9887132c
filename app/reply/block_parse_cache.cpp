#include "reply/block_parse_cache.h"

#include <functional>
#include <list>
#include <string_view>
#include <unordered_map>

namespace rich::parse_cache {

namespace {

struct Key {
  QString kind, body;
  qsizetype length() const { return kind.size() + 1 + body.size(); }
  bool operator==(const Key& o) const { return kind == o.kind && body == o.body; }
};

// Bodies run to 200,000 characters: a fast byte hash, not Qt's seeded one.
struct KeyHash {
  std::size_t operator()(const Key& k) const {
    const auto bytes = [](const QString& s) {
      return std::string_view(reinterpret_cast<const char*>(s.constData()), std::size_t(s.size()) * sizeof(QChar));
    };
    const std::size_t h = std::hash<std::string_view>{}(bytes(k.kind));
    return h ^ (std::hash<std::string_view>{}(bytes(k.body)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

struct Entry {
  Key key;
  std::shared_ptr<const void> model;  // null: the parse gave nothing
};

struct Cache {
  std::list<Entry> order;  // oldest first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index;
  qint64 chars = 0;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::shared_ptr<const void> find(const QString& kind, const QString& body, bool* found) {
  Cache& c = cache();
  auto it = c.index.find(Key{kind, body});
  *found = it != c.index.end();
  if (!*found) return nullptr;
  c.order.splice(c.order.end(), c.order, it->second);
  return it->second->model;
}

void store(const QString& kind, const QString& body, std::shared_ptr<const void> model) {
  Cache& c = cache();
  Key key{kind, body};
  if (auto it = c.index.find(key); it != c.index.end()) {
    c.chars -= key.length();
    c.order.erase(it->second);
    c.index.erase(it);
  }
  c.chars += key.length();
  c.order.push_back({key, std::move(model)});
  c.index.emplace(std::move(key), std::prev(c.order.end()));
  while (c.order.size() > 1 && (c.order.size() > std::size_t(kMaxEntries) || c.chars > kMaxChars)) {
    c.chars -= c.order.front().key.length();
    c.index.erase(c.order.front().key);
    c.order.pop_front();
  }
}

int size() { return int(cache().order.size()); }
qint64 chars() { return cache().chars; }

void clear() {
  Cache& c = cache();
  c.index.clear();
  c.order.clear();
  c.chars = 0;
}

}  // namespace rich::parse_cache
