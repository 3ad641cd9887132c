#pragma once

// The process-wide cache of parsed block bodies: each (kind, body) pair is
// parsed once, failures included, so a streaming reply that is drawn again
// and again parses each fence body once. Bounded by entries and by the
// characters of its keys; over-long bodies are never parsed. UI thread only.
//
//   std::shared_ptr<const Chart> chart = rich::cachedBlockParse<Chart>(u"chart"_s, body, &Chart::parse);

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace rich {

namespace parse_cache {
inline constexpr int kMaxEntries = 160;
inline constexpr qint64 kMaxChars = 2000000;
inline constexpr qsizetype kMaxBody = 200000;

// The entry of (kind, body), refreshed; `found` tells whether there is one
// (a null entry is a failed parse). The key is the kind, a NUL and the body;
// it is held as the pair, so a lookup copies nothing.
std::shared_ptr<const void> find(const QString& kind, const QString& body, bool* found);
void store(const QString& kind, const QString& body, std::shared_ptr<const void> model);
int size();
qint64 chars();
void clear();  // tests
}  // namespace parse_cache

// The model of the body, or null when the parse gives nothing. Models are
// shared, never copied: every caller of the same body holds the same one.
template <class T>
std::shared_ptr<const T> cachedBlockParse(const QString& kind, const QString& body,
                                          const std::function<std::optional<T>(const QString& body)>& parse) {
  if (body.size() > parse_cache::kMaxBody) return nullptr;
  bool found = false;
  std::shared_ptr<const void> hit = parse_cache::find(kind, body, &found);
  if (found) return std::static_pointer_cast<const T>(hit);
  std::optional<T> parsed = parse(body);
  std::shared_ptr<const T> model = parsed ? std::make_shared<const T>(std::move(*parsed)) : nullptr;
  parse_cache::store(kind, body, model);
  return model;
}

}  // namespace rich
