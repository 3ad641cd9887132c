#include "reply/entities.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/js_text.h"
#include "core/text_lru.h"
#include "reply/reply_slots.h"
#include "state/open_chat_face.h"

namespace rich {

namespace {

constexpr int kMaxEntities = 600;
constexpr qsizetype kMaxBody = 200000;
constexpr qsizetype kMaxCachedInput = 200000;
constexpr int kMaxProducts = 30;
const QString kScheme = QStringLiteral("velmora-entity:");
const QString kFenceMark = QStringLiteral("```velmora-");

// ---- Scanning ---------------------------------------------------------------------

#if defined(__SSE2__)
// All ones in the lanes of `v` that lie in [lo, lo + len).
__m128i inRange(__m128i v, char16_t lo, char16_t len) {
  const __m128i d = _mm_sub_epi16(v, _mm_set1_epi16(short(lo)));
  return _mm_cmpeq_epi16(_mm_subs_epu16(d, _mm_set1_epi16(short(len - 1))), _mm_setzero_si128());
}

__m128i load8(const char16_t* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
#endif

bool isLineEnd(QChar c) { return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029); }

// The first line end at or after i, or n.
qsizetype lineEndFrom(const char16_t* s, qsizetype i, qsizetype n) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi16(u'\n'), cr = _mm_set1_epi16(u'\r');
  for (; i + 8 <= n; i += 8) {
    const __m128i v = load8(s + i);
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi16(v, lf), _mm_cmpeq_epi16(v, cr));
    const __m128i hit = _mm_or_si128(ends, inRange(v, 0x2028, 2));
    if (const int bits = _mm_movemask_epi8(hit)) return i + std::countr_zero(unsigned(bits)) / 2;
  }
#endif
  while (i < n && !isLineEnd(QChar(s[i]))) ++i;
  return i;
}

bool hasSurrogate(const QString& text) {
  const auto* s = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();
  qsizetype i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8)
    if (_mm_movemask_epi8(inRange(load8(s + i), 0xD800, 0x800))) return true;
#endif
  for (; i < n; ++i)
    if (QChar::isSurrogate(s[i])) return true;
  return false;
}

// ---- Reading fences -----------------------------------------------------------------

std::optional<QString> textValue(const Json* v, int limit) {
  if (!v || !v->is_string()) return std::nullopt;
  QString t = jsTrim(QString::fromStdString(v->get<std::string>()));
  if (t.isEmpty()) return std::nullopt;
  if (t.size() > limit) t.truncate(limit);
  return t;
}

// The first of `keys` that is present and not null.
const Json* firstOf(const Json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (const Json* v = jsonFind(obj, k); v && !v->is_null()) return v;
  return nullptr;
}

std::optional<QString> webValue(const Json* v) {
  auto t = textValue(v, 2000);
  if (!t) return std::nullopt;
  const QUrl url(*t, QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty())
    return std::nullopt;
  return t;
}

// A number as JavaScript writes it: integers without a fraction part.
QString numberText(double d) {
  if (d == 0) return QStringLiteral("0");
  if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1e21) return QString::number(d, 'f', 0);
  return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// An entity fence from the start of its opening line; the line end as
// JavaScript's multi-line anchor sees it.
const QRegularExpression& entityFence() {
  static const QRegularExpression re(
      QStringLiteral("[ \\t]*```velmora-(places|products)[ \\t]*\\n"
                     "([\\s\\S]*?)\\n[ \\t]*```[ \\t]*(?=[\\n\\r\\x{2028}\\x{2029}]|\\z)"));
  return re;
}

// Where "```velmora-" next stands at or after `from`, or -1: runs of three
// backticks found eight units at a time.
qsizetype fenceMarkFrom(const QString& text, qsizetype from) {
  const auto* s = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();
  const qsizetype last = n - kFenceMark.size();
  qsizetype i = from;
#if defined(__SSE2__)
  const __m128i tick = _mm_set1_epi16(u'`');
  for (; i + 10 <= n; i += 8) {
    const __m128i two = _mm_and_si128(_mm_cmpeq_epi16(load8(s + i), tick), _mm_cmpeq_epi16(load8(s + i + 1), tick));
    const __m128i three = _mm_and_si128(two, _mm_cmpeq_epi16(load8(s + i + 2), tick));
    for (unsigned bits = unsigned(_mm_movemask_epi8(three)) & 0x5555u; bits; bits &= bits - 1) {
      const qsizetype at = i + std::countr_zero(bits) / 2;
      if (at <= last && QStringView(s + at, kFenceMark.size()) == kFenceMark) return at;
    }
  }
#endif
  for (; i <= last; ++i)
    if (s[i] == u'`' && QStringView(s + i, kFenceMark.size()) == kFenceMark) return i;
  return -1;
}

// Every match of the fence pattern in multi-line mode, left to right: tried
// only where "```velmora-" stands after blanks at a line start.
std::vector<QRegularExpressionMatch> entityFences(const QString& safe) {
  std::vector<QRegularExpressionMatch> out;
  qsizetype from = 0;
  for (qsizetype at = fenceMarkFrom(safe, 0); at >= 0; at = fenceMarkFrom(safe, at + 1)) {
    if (at < from) continue;
    qsizetype start = at;
    while (start > 0 && (safe.at(start - 1) == u' ' || safe.at(start - 1) == u'\t')) --start;
    if (start > 0 && !isLineEnd(safe.at(start - 1))) continue;
    // The earliest line start of the run of blanks comes first, as the scan would.
    const QRegularExpressionMatch m =
        entityFence().match(safe, start, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (!m.hasMatch()) continue;
    out.push_back(m);
    from = m.capturedEnd();
  }
  return out;
}

// ---- The registry -------------------------------------------------------------------

struct Entry {
  qint64 id;
  QString key;
  RichEntity entity;
};

struct CachedTransform {
  QString output;
  std::vector<Entry> entries;
};

struct Registry {
  quint64 epoch = OpenChatFace::sessionEpoch();
  QHash<QString, qint64> ids;
  std::list<std::pair<qint64, RichEntity>> order;  // oldest first
  QHash<qint64, std::list<std::pair<qint64, RichEntity>>::iterator> byId;
  qint64 next = 1;
  TextLru<CachedTransform> transforms{96, 1500000};

  void clear() {
    ids.clear();
    order.clear();
    byId.clear();
    transforms.clear();
  }

  void evictIfNeeded() {
    while (int(order.size()) >= kMaxEntities) {
      const qint64 old = order.front().first;
      byId.remove(old);
      order.pop_front();
      for (auto it = ids.begin(); it != ids.end();) it = it.value() == old ? ids.erase(it) : std::next(it);
    }
  }

  qint64 add(const QString& key, const RichEntity& entity) {
    if (auto id = ids.find(key); id != ids.end()) {
      if (auto at = byId.find(id.value()); at != byId.end()) {
        order.splice(order.end(), order, at.value());
        return id.value();
      }
    }
    evictIfNeeded();
    const qint64 id = next++;
    order.emplace_back(id, entity);
    byId.insert(id, std::prev(order.end()));
    ids.insert(key, id);
    return id;
  }

  void restore(const Entry& e) {
    if (auto at = byId.find(e.id); at != byId.end()) {
      order.erase(at.value());
      byId.erase(at);
    } else {
      evictIfNeeded();
    }
    order.emplace_back(e.id, e.entity);
    byId.insert(e.id, std::prev(order.end()));
    ids.insert(e.key, e.id);
  }
};

// The registry of the current session: another sign-in starts from nothing.
Registry& registry() {
  static Registry r;
  if (r.epoch != OpenChatFace::sessionEpoch()) {
    r.clear();
    r.epoch = OpenChatFace::sessionEpoch();
  }
  return r;
}

QString keyOf(const RichEntity& e) {
  if (e.kind == u"products") {
    const RichProduct& p = *e.product;
    return QStringLiteral("g|") + p.name + u'|' + p.price.value_or(QStringLiteral("null")) + u'|' +
           p.url.value_or(QStringLiteral("null"));
  }
  return QStringLiteral("p|") + e.block->keyText() + u'|' + QString::number(e.index);
}

// ---- Matching -----------------------------------------------------------------------

bool unicodeWordChar(char32_t cp) {
  switch (QChar::category(cp)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other:
    case QChar::Number_DecimalDigit: case QChar::Number_Letter: case QChar::Number_Other:
      return true;
    default:
      return false;
  }
}

bool isWordBoundaryChar(const QString& text, qsizetype i, bool before) {
  if (i < 0 || i >= text.size()) return false;
  const char16_t c = text.at(i).unicode();
  if (c < 0x80) return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
  if ((c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451) return true;
  if (c >= 0x4E00 && c <= 0x9FFF) return true;
  if (c == 0xAB || c == 0xBB || c == 0x2013 || c == 0x2014) return false;
  if (before && QChar::isLowSurrogate(c) && i > 0 && text.at(i - 1).isHighSurrogate())
    return unicodeWordChar(QChar::surrogateToUcs4(text.at(i - 1), text.at(i)));
  if (!before && QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
    return unicodeWordChar(QChar::surrogateToUcs4(text.at(i), text.at(i + 1)));
  if (QChar::isSurrogate(c)) return false;
  return unicodeWordChar(c);
}

qsizetype overlappingEnd(const std::vector<entity_detail::Range>& blocked, qsizetype start, qsizetype end) {
  auto it = std::upper_bound(blocked.begin(), blocked.end(), start,
                             [](qsizetype s, const entity_detail::Range& r) { return s < r.second; });
  if (it != blocked.end() && it->first < end) return it->second;
  return -1;
}

bool badName(const QString& name) {
  return name.size() < 3 || name.contains(u'[') || name.contains(u']') || name.contains(u'\n') ||
         name.contains(u'\\') || name.contains(u'`');
}

// The starts of each of some names in a text, found in one scan for all of
// them: the window of the shortest name's length moves on by how far the pair
// of units at its end keeps it from any name's start (Wu and Manber's shift).
struct Starts {
  std::vector<qsizetype> at;  // ascending
  bool cut = false;           // more may follow the last one kept
};

constexpr std::size_t kKeptStarts = 64;

std::vector<Starts> startsOf(QStringView text, const std::vector<QString>& names) {
  std::vector<Starts> out(names.size());
  if (names.empty()) return out;
  qsizetype m = names.front().size();
  for (const QString& name : names) m = std::min(m, name.size());
  // Too short for pairs of units: each is looked for on its own.
  if (m < 2) {
    for (Starts& s : out) s.cut = true;
    return out;
  }
  constexpr unsigned kSlots = 4096;
  auto slot = [](char16_t a, char16_t b) { return ((unsigned(a) << 6) ^ unsigned(b)) & (kSlots - 1); };
  std::array<std::uint8_t, kSlots> shift;
  shift.fill(std::uint8_t(std::min<qsizetype>(m - 1, 255)));
  std::array<int, kSlots> head;
  head.fill(-1);
  std::vector<int> chain(names.size(), -1);
  for (std::size_t k = 0; k < names.size(); ++k) {
    const QChar* p = names[k].constData();
    for (qsizetype q = 1; q < m; ++q) {
      std::uint8_t& at = shift[slot(p[q - 1].unicode(), p[q].unicode())];
      at = std::uint8_t(std::min<qsizetype>(at, m - 1 - q));
    }
    int& first = head[slot(p[m - 2].unicode(), p[m - 1].unicode())];
    chain[k] = first;
    first = int(k);
  }
  const char16_t* t = text.utf16();
  const qsizetype n = text.size();
  for (qsizetype end = m - 1; end < n;) {
    const unsigned h = slot(t[end - 1], t[end]);
    if (const unsigned by = shift[h]) {
      end += by;
      continue;
    }
    const qsizetype start = end - m + 1;
    for (int k = head[h]; k >= 0; k = chain[std::size_t(k)]) {
      const QString& name = names[std::size_t(k)];
      if (name.size() > n - start || QStringView(t + start, name.size()) != name) continue;
      Starts& found = out[std::size_t(k)];
      if (found.at.size() < kKeptStarts)
        found.at.push_back(start);
      else
        found.cut = true;
    }
    ++end;
  }
  return out;
}

// The first free mention of a name, given where its lower case stands in the
// lower-cased text.
std::optional<entity_detail::Range> firstFree(const QString& text, const QString& lower, const QString& lowerName,
                                              const Starts& starts, const std::vector<entity_detail::Range>& blocked,
                                              const std::vector<entity_detail::Range>& links) {
  auto linkEnd = [&](qsizetype a, qsizetype b) -> qsizetype {
    for (const entity_detail::Range& l : links)
      if (a < l.second && l.first < b) return l.second;
    return -1;
  };
  const qsizetype n = lowerName.size();
  qsizetype from = 0;
  std::size_t next = 0;
  while (from + n <= text.size()) {
    while (next < starts.at.size() && starts.at[next] < from) ++next;
    qsizetype i = -1;
    if (next < starts.at.size())
      i = starts.at[next];
    else if (starts.cut)
      i = lower.indexOf(lowerName, from);
    if (i < 0) return std::nullopt;
    const qsizetype end = i + n;
    if (const qsizetype e = overlappingEnd(blocked, i, end); e >= 0) {
      from = e > from ? e : from + 1;
      continue;
    }
    if (const qsizetype e = linkEnd(i, end); e >= 0) {
      from = e > from ? e : from + 1;
      continue;
    }
    if (isWordBoundaryChar(text, i - 1, true) || isWordBoundaryChar(text, end, false)) {
      from = i + 1;
      continue;
    }
    return entity_detail::Range{i, end};
  }
  return std::nullopt;
}

// The matches of the inline patterns where no name links, each scanned by
// hand as a global search would find them, left to right:
//   "`[^`\n]+`", "!?\[[^\]\n]*\]\([^)\n]*\)", "\[[^\]\n]*\]\[[^\]\n]*\]",
//   "https?://[^\s)>\]]+", "<[^>\n]+>".
// `runs` gets where each pattern's ranges, in text order, begin.
void inlineBlocked(const QString& s, std::vector<entity_detail::Range>& out, std::vector<std::size_t>& runs) {
  const qsizetype n = s.size();
  // The first of `stop` or a line feed at or after i; n when none.
  auto until = [&](qsizetype i, char16_t stop) {
    while (i < n && s.at(i) != stop && s.at(i) != u'\n') ++i;
    return i;
  };
  // Inline code.
  runs.push_back(out.size());
  for (qsizetype i = s.indexOf(u'`'); i >= 0 && i < n;) {
    const qsizetype j = until(i + 1, u'`');
    if (j < n && s.at(j) == u'`' && j > i + 1) {
      out.emplace_back(i, j + 1);
      i = s.indexOf(u'`', j + 1);
    } else {
      i = j < n && s.at(j) == u'`' ? j : s.indexOf(u'`', j);
    }
  }
  // Inline links and pictures; reference links.
  for (int kind = 0; kind < 2; ++kind) {
    runs.push_back(out.size());
    const char16_t open = kind == 0 ? u'(' : u'[';
    const char16_t close = kind == 0 ? u')' : u']';
    qsizetype last = 0;
    for (qsizetype i = s.indexOf(u'['); i >= 0;) {
      const qsizetype j = until(i + 1, u']');
      if (j + 1 < n && s.at(j) == u']' && s.at(j + 1) == open) {
        const qsizetype k = until(j + 2, close);
        if (k < n && s.at(k) == close) {
          const qsizetype start = kind == 0 && i > last && s.at(i - 1) == u'!' ? i - 1 : i;
          out.emplace_back(start, k + 1);
          last = k + 1;
          i = s.indexOf(u'[', k + 1);
          continue;
        }
      }
      i = s.indexOf(u'[', i + 1);
    }
  }
  // Bare web addresses, found by their "://".
  runs.push_back(out.size());
  qsizetype free = 0;  // where the next address may start
  for (qsizetype k = s.indexOf(u':'); k >= 0; k = s.indexOf(u':', k + 1)) {
    if (k + 2 >= n || s.at(k + 1) != u'/' || s.at(k + 2) != u'/') continue;
    const qsizetype i = k >= 1 && s.at(k - 1) == u's' ? k - 5 : k - 4;
    if (i < free || QStringView(s).sliced(i, 4) != u"http") continue;
    qsizetype j = k + 3;
    while (j < n && !jsBlank(s.at(j)) && s.at(j) != u')' && s.at(j) != u'>' && s.at(j) != u']') ++j;
    if (j > k + 3) {
      out.emplace_back(i, j);
      free = j;
      k = j - 1;
    }
  }
  runs.push_back(out.size());
  // Tags and angle-bracket links.
  for (qsizetype i = s.indexOf(u'<'); i >= 0;) {
    const qsizetype j = until(i + 1, u'>');
    if (j < n && s.at(j) == u'>' && j > i + 1) {
      out.emplace_back(i, j + 1);
      i = s.indexOf(u'<', j + 1);
    } else {
      i = s.indexOf(u'<', i + 1);
    }
  }
}

}  // namespace

namespace entity_detail {

// Direct for ASCII and Cyrillic, which make most replies, eight units at a
// time where all of them are.
std::optional<QString> lowerSameLength(const QString& text) {
  QString out(text.size(), Qt::Uninitialized);
  const QChar* in = text.constData();
  QChar* to = out.data();
  const qsizetype n = text.size();
  qsizetype i = 0;
#if defined(__SSE2__)
  const auto* from = reinterpret_cast<const char16_t*>(in);
  auto* into = reinterpret_cast<char16_t*>(to);
#endif
  while (i < n) {
    qsizetype stop = n;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
      const __m128i v = load8(from + i);
      if (_mm_movemask_epi8(_mm_or_si128(inRange(v, 0, 0x80), inRange(v, 0x400, 0x60))) != 0xFFFF) break;
      const __m128i upper = _mm_or_si128(inRange(v, u'A', 26), inRange(v, 0x410, 0x20));
      const __m128i plus20 = _mm_and_si128(upper, _mm_set1_epi16(0x20));
      const __m128i plus50 = _mm_and_si128(inRange(v, 0x400, 0x10), _mm_set1_epi16(0x50));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(into + i), _mm_add_epi16(v, _mm_or_si128(plus20, plus50)));
    }
    // One chunk by the unit, then the chunks again.
    stop = std::min(n, i + 8);
#endif
    for (; i < stop; ++i) {
      const char16_t c = in[i].unicode();
      if (c < 0x80) {
        to[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
      } else if (c >= 0x410 && c <= 0x42F) {
        to[i] = QChar(char16_t(c + 0x20));
      } else if (c >= 0x400 && c <= 0x40F) {
        to[i] = QChar(char16_t(c + 0x50));
      } else if (c >= 0x430 && c <= 0x45F) {
        to[i] = in[i];
      } else if (c == 0x130) {
        return std::nullopt;
      } else if (QChar::isHighSurrogate(c) && i + 1 < n && in[i + 1].isLowSurrogate()) {
        const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(in[i], in[i + 1]));
        if (!QChar::requiresSurrogates(lower)) return std::nullopt;
        to[i] = QChar(QChar::highSurrogate(lower));
        to[i + 1] = QChar(QChar::lowSurrogate(lower));
        ++i;
      } else {
        const char32_t lower = QChar::toLower(char32_t(c));
        if (QChar::requiresSurrogates(lower)) return std::nullopt;
        to[i] = QChar(char16_t(lower));
      }
    }
  }
  return out;
}

}  // namespace entity_detail

// ---- Records ------------------------------------------------------------------------

std::optional<RichProduct> RichProduct::parse(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  RichProduct p;
  auto name = textValue(firstOf(value, {"name", "title"}), 160);
  if (!name) return std::nullopt;
  p.name = *name;
  p.image = webValue(firstOf(value, {"image", "photo", "img"}));
  if (const Json* price = jsonFind(value, "price"); price && price->is_number())
    p.price = numberText(price->get<double>());
  else
    p.price = textValue(price, 40);
  p.store = textValue(firstOf(value, {"store", "shop", "seller", "source"}), 80);
  p.url = webValue(firstOf(value, {"url", "link"}));
  p.note = textValue(firstOf(value, {"note", "description"}), 300);
  return p;
}

QString RichEntity::name() const {
  if (product) return product->name;
  const RichPlace* p = place();
  return p ? p->name : QString();
}

const RichPlace* RichEntity::place() const {
  if (!block || index < 0 || index >= int(block->places.size())) return nullptr;
  return &block->places[std::size_t(index)];
}

std::vector<RichEntity> entitiesOf(const QString& text) {
  std::vector<RichEntity> out;
  const QString safe = hasSurrogate(text) ? withoutLoneSurrogates(text) : text;
  for (const QRegularExpressionMatch& m : entityFences(safe)) {
    if (m.capturedLength(2) > kMaxBody) continue;
    const QString body = text.mid(m.capturedStart(2), m.capturedLength(2));
    if (m.capturedView(1) == u"places") {
      auto block = PlacesBlock::parse(body);
      if (!block) continue;
      for (int i = 0; i < int(block->places.size()); ++i) out.push_back({QStringLiteral("places"), {}, block, i});
      continue;
    }
    const Json root = jsonParseOrDiscarded(body);
    if (root.is_discarded()) continue;
    const Json* list = &root;
    if (root.is_object()) list = firstOf(root, {"products", "items"});
    if (!list || !list->is_array()) continue;
    int read = 0;
    for (const Json& item : *list) {
      if (read++ >= kMaxProducts) break;
      if (auto product = RichProduct::parse(item))
        out.push_back({QStringLiteral("products"), std::move(product), nullptr, 0});
    }
  }
  return out;
}

namespace entity_detail {

std::vector<Range> blocked(const QString& text) {
  std::vector<Range> out;
  const auto* s = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype size = text.size();
  // Fenced code, line by line.
  QChar fence;
  qsizetype fenceStart = 0;
  for (qsizetype offset = 0;;) {
    qsizetype lineEnd = text.indexOf(u'\n', offset);
    if (lineEnd < 0) lineEnd = size;
    const QStringView line(s + offset, lineEnd - offset);
    qsizetype lead = 0;
    while (lead < line.size() && jsBlank(line[lead])) ++lead;
    const QStringView bare = line.sliced(lead);
    if (fence.isNull()) {
      if (bare.startsWith(u"```") || bare.startsWith(u"~~~")) {
        fence = bare.front();
        fenceStart = offset;
      }
    } else if (bare.size() >= 3 && bare[0] == fence && bare[1] == fence && bare[2] == fence &&
               jsTrimmed(bare.sliced(3)).isEmpty()) {
      out.emplace_back(fenceStart, lineEnd);
      fence = QChar();
    }
    if (lineEnd == size) break;
    offset = lineEnd + 1;
  }
  if (!fence.isNull()) out.emplace_back(fenceStart, size);
  const std::size_t fenced = out.size();
  // Headings, "^[ \\t]{0,3}#{1,6}[ \\t].*$", and table delimiter rows and dash
  // rules, "^[ \\t]*\\|?[ \\t]*:?-{3,}.*$", each line whole, by hand.
  for (qsizetype start = 0; start <= size;) {
    const qsizetype end = lineEndFrom(s, start, size);
    auto blank = [&](qsizetype i) { return i < end && (s[i] == u' ' || s[i] == u'\t'); };
    qsizetype i = start;
    while (blank(i) && i - start < 3) ++i;
    qsizetype hashes = i;
    while (hashes < end && s[hashes] == u'#' && hashes - i < 7) ++hashes;
    bool whole = hashes > i && hashes - i <= 6 && blank(hashes);
    if (!whole) {
      qsizetype j = start;
      while (blank(j)) ++j;
      if (j < end && s[j] == u'|') ++j;
      while (blank(j)) ++j;
      if (j < end && s[j] == u':') ++j;
      qsizetype dashes = j;
      while (dashes < end && s[dashes] == u'-') ++dashes;
      whole = dashes - j >= 3;
    }
    if (whole && end > start) out.emplace_back(start, end);
    start = end + 1;
  }
  const std::size_t lines = out.size();
  std::vector<std::size_t> runs{0, fenced, lines};
  inlineBlocked(text, out, runs);
  runs.push_back(out.size());
  if (out.size() < 2) return out;
  // Each scan found its ranges in text order: merged, they are sorted.
  for (std::size_t r = 2; r < runs.size(); ++r)
    std::inplace_merge(out.begin(), out.begin() + std::ptrdiff_t(runs[r - 1]), out.begin() + std::ptrdiff_t(runs[r]));
  std::vector<Range> merged{out.front()};
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i].first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, out[i].second);
    else
      merged.push_back(out[i]);
  }
  return merged;
}

std::optional<Range> findFirstMatch(const QString& text, const QString* lower, const QString& name,
                                    const std::vector<Range>& blocked, const std::vector<Range>& links) {
  if (badName(name)) return std::nullopt;
  auto linkEnd = [&](qsizetype a, qsizetype b) -> qsizetype {
    for (const Range& l : links)
      if (a < l.second && l.first < b) return l.second;
    return -1;
  };
  const QString lowerName = name.toLower();
  if (lower && lowerName.size() == name.size())
    return firstFree(text, *lower, lowerName, startsOf(*lower, {lowerName}).front(), blocked, links);
  const QRegularExpression re(
      QStringLiteral("(?<![\\p{L}\\p{N}])") + QRegularExpression::escape(withoutLoneSurrogates(name)) +
          QStringLiteral("(?![\\p{L}\\p{N}])"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  if (!re.isValid()) return std::nullopt;
  for (auto it = re.globalMatch(withoutLoneSurrogates(text)); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const qsizetype a = m.capturedStart(), b = m.capturedEnd();
    if (overlappingEnd(blocked, a, b) < 0 && linkEnd(a, b) < 0) return Range{a, b};
  }
  return std::nullopt;
}

Stats stats() {
  Registry& r = registry();
  return {int(r.order.size()), r.transforms.size(), r.transforms.cost()};
}

}  // namespace entity_detail

QString entityTransform(const QString& text, bool cache) {
  if (fenceMarkFrom(text, 0) < 0) return text;
  Registry& r = registry();
  if (CachedTransform* hit = r.transforms.touch(text)) {
    for (const Entry& e : hit->entries) r.restore(e);
    return hit->output;
  }
  std::vector<RichEntity> entities = entitiesOf(text);
  if (entities.empty()) return text;
  const std::vector<entity_detail::Range> blocked = entity_detail::blocked(text);
  const std::optional<QString> lowered = entity_detail::lowerSameLength(text);
  const QString* lower = lowered ? &*lowered : nullptr;
  std::stable_sort(entities.begin(), entities.end(),
                   [](const RichEntity& a, const RichEntity& b) { return a.name().size() > b.name().size(); });
  CachedTransform result;
  struct Link {
    entity_detail::Range range;
    QString target;
  };
  // The names the plain search serves, each once, looked for in one scan.
  std::vector<QString> plainNames;
  std::vector<int> plainOf(entities.size(), -1);
  if (lower) {
    QHash<QString, int> seen;
    for (std::size_t e = 0; e < entities.size(); ++e) {
      const QString name = entities[e].name();
      if (badName(name)) continue;
      QString lowerName = name.toLower();
      if (lowerName.size() != name.size()) continue;
      auto at = seen.find(lowerName);
      if (at == seen.end()) {
        at = seen.insert(lowerName, int(plainNames.size()));
        plainNames.push_back(std::move(lowerName));
      }
      plainOf[e] = at.value();
    }
  }
  const std::vector<Starts> starts = lower ? startsOf(*lower, plainNames) : std::vector<Starts>{};
  std::vector<Link> links;
  std::vector<entity_detail::Range> chosen;
  for (std::size_t e = 0; e < entities.size(); ++e) {
    RichEntity& entity = entities[e];
    const QString key = keyOf(entity);
    const qint64 id = r.add(key, entity);
    const QString name = entity.name();
    const QString kind = entity.kind;
    result.entries.push_back({id, key, std::move(entity)});
    const int plain = plainOf[e];
    if (auto m = plain >= 0 ? firstFree(text, *lower, plainNames[std::size_t(plain)], starts[std::size_t(plain)],
                                        blocked, chosen)
                            : entity_detail::findFirstMatch(text, lower, name, blocked, chosen)) {
      chosen.push_back(*m);
      links.push_back({*m, kScheme + kind + u':' + QString::number(id)});
    }
  }
  if (links.empty()) {
    result.output = text;
  } else {
    std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.range < b.range; });
    qsizetype from = 0;
    for (const Link& l : links) {
      result.output += QStringView(text).sliced(from, l.range.first - from);
      result.output += u'[';
      result.output += QStringView(text).sliced(l.range.first, l.range.second - l.range.first);
      result.output += QStringLiteral("](") + l.target + u')';
      from = l.range.second;
    }
    result.output += QStringView(text).sliced(from);
  }
  const QString output = result.output;
  if (cache && text.size() <= kMaxCachedInput)
    r.transforms.put(text, std::move(result), qint64(text.size()) + output.size());
  return output;
}

bool warmCachedEntities(const QString& entityInput) {
  if (fenceMarkFrom(entityInput, 0) < 0) return true;
  Registry& r = registry();
  if (CachedTransform* hit = r.transforms.touch(entityInput)) {
    for (const Entry& e : hit->entries) r.restore(e);
    return true;
  }
  return entitiesOf(entityInput).empty();
}

std::optional<RichEntity> entityFor(const QString& target) {
  static const QRegularExpression href(QStringLiteral("^velmora-entity:(places|products):(\\d+)$"));
  const QRegularExpressionMatch m = href.match(withoutLoneSurrogates(target));
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 id = m.captured(2).toLongLong(&ok);
  if (!ok) return std::nullopt;
  Registry& r = registry();
  auto at = r.byId.find(id);
  if (at == r.byId.end() || at.value()->second.kind != m.captured(1)) return std::nullopt;
  return at.value()->second;
}

void forgetEntities() { registry().clear(); }

}  // namespace rich
