#include "reply/block_parse_cache.h"

#include <QHash>
#include <list>

namespace rich::parse_cache {

namespace {

struct Entry {
  QString key;
  std::shared_ptr<const void> model;  // null: the parse gave nothing
};

struct Cache {
  std::list<Entry> order;  // oldest first
  QHash<QString, std::list<Entry>::iterator> index;
  qint64 chars = 0;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::shared_ptr<const void> find(const QString& key, bool* found) {
  Cache& c = cache();
  auto it = c.index.find(key);
  *found = it != c.index.end();
  if (!*found) return nullptr;
  c.order.splice(c.order.end(), c.order, *it);
  return (*it)->model;
}

void store(const QString& key, std::shared_ptr<const void> model) {
  Cache& c = cache();
  if (auto it = c.index.find(key); it != c.index.end()) {
    c.chars -= (*it)->key.size();
    c.order.erase(*it);
    c.index.erase(it);
  }
  c.order.push_back({key, std::move(model)});
  c.index.insert(key, std::prev(c.order.end()));
  c.chars += key.size();
  while (c.order.size() > 1 && (c.order.size() > std::size_t(kMaxEntries) || c.chars > kMaxChars)) {
    c.chars -= c.order.front().key.size();
    c.index.remove(c.order.front().key);
    c.order.pop_front();
  }
}

int size() { return int(cache().order.size()); }
qint64 chars() { return cache().chars; }

void clear() {
  Cache& c = cache();
  c.order.clear();
  c.index.clear();
  c.chars = 0;
}

}  // namespace rich::parse_cache
