#pragma once

// The process-wide cache of parsed block bodies: each (kind, body) pair is
// parsed once, failures included, so a streaming reply that is drawn again
// and again parses each fence body once. Bounded by entries and by the
// characters of its keys; over-long bodies are never parsed. UI thread only.
//
//   std::optional<Chart> chart = rich::cachedBlockParse<Chart>(u"chart"_s, body, &Chart::parse);

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace rich {

namespace parse_cache {
inline constexpr int kMaxEntries = 160;
inline constexpr qint64 kMaxChars = 2000000;
inline constexpr qsizetype kMaxBody = 200000;

// The entry under the key, refreshed (null: none; `broken` tells a failed parse).
std::shared_ptr<const void> find(const QString& key, bool* found);
void store(const QString& key, std::shared_ptr<const void> model);  // null: a failed parse
int size();
qint64 chars();
void clear();  // tests
}  // namespace parse_cache

template <class T>
std::optional<T> cachedBlockParse(const QString& kind, const QString& body,
                                  const std::function<std::optional<T>(const QString& body)>& parse) {
  if (body.size() > parse_cache::kMaxBody) return std::nullopt;
  QString key;
  key.reserve(kind.size() + 1 + body.size());
  key.append(kind).append(QChar(0)).append(body);
  bool found = false;
  std::shared_ptr<const void> hit = parse_cache::find(key, &found);
  if (found) {
    if (!hit) return std::nullopt;
    return *std::static_pointer_cast<const T>(hit);
  }
  std::optional<T> model = parse(body);
  parse_cache::store(key, model ? std::make_shared<const T>(*model) : nullptr);
  return model;
}

}  // namespace rich
