#pragma once

// The links found in reply texts, kept per text: at most 128 texts and
// 1,500,000 characters of them, the least recently asked dropped first.

#include <QString>
#include <QStringList>
#include <list>
#include <unordered_map>

namespace codehost {

// Texts in recency order (oldest first), found by a fingerprint of their
// length and 64 characters spread over them, then compared whole: a hit
// costs one comparison, not a hash of the whole reply.
class LinksCache {
 public:
  const QStringList* touch(const QString& text) {
    const auto [from, to] = _index.equal_range(fingerprint(text));
    for (auto it = from; it != to; ++it)
      if (it->second->text == text) {
        _order.splice(_order.end(), _order, it->second);
        return &it->second->links;
      }
    return nullptr;
  }
  void put(const QString& text, QStringList links) {
    _order.push_back({text, std::move(links)});
    _index.emplace(fingerprint(text), std::prev(_order.end()));
    _chars += text.size();
    while (_order.size() >= 2 && (_order.size() > 128 || _chars > 1500000)) {
      const auto oldest = _order.begin();
      const auto [from, to] = _index.equal_range(fingerprint(oldest->text));
      for (auto it = from; it != to; ++it)
        if (it->second == oldest) {
          _index.erase(it);
          break;
        }
      _chars -= oldest->text.size();
      _order.pop_front();
    }
  }
  int size() const { return int(_order.size()); }
  qint64 chars() const { return _chars; }

 private:
  struct Entry {
    QString text;
    QStringList links;
  };
  static quint64 fingerprint(const QString& text) {
    quint64 h = 1469598103934665603ull ^ quint64(text.size());
    const qsizetype n = text.size();
    for (int i = 0; i < 64 && n > 0; ++i) {
      h ^= text.at(qsizetype((quint64(n) * quint64(i)) / 64)).unicode();
      h *= 1099511628211ull;
    }
    return h;
  }
  std::list<Entry> _order;
  std::unordered_multimap<quint64, std::list<Entry>::iterator> _index;
  qint64 _chars = 0;
};

}  // namespace codehost
