#include "markdown/md_inline.h"

#include <algorithm>
#include <cstdlib>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace md {

namespace {

struct EntityEntry {
  const char16_t* name;
  const char16_t* value;
};
#include "md_entities.inc"

std::uint64_t g_work = 0;

bool isAsciiAlnum(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}
bool isAsciiAlpha(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}
bool isAsciiDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }
bool isHexDigit(QChar c) {
  const char16_t u = c.unicode();
  return isAsciiDigit(c) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}
bool isAsciiPunct(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x21 && u <= 0x2f) || (u >= 0x3a && u <= 0x40) || (u >= 0x5b && u <= 0x60) ||
         (u >= 0x7b && u <= 0x7e);
}
// Space, tab, line feed, vertical tab, form feed, carriage return.
bool isAsciiSpace(QChar c) {
  const char16_t u = c.unicode();
  return u == ' ' || (u >= 0x09 && u <= 0x0d);
}
bool isUnicodeSpace(char32_t cp) {
  return cp == 0x09 || cp == 0x0a || cp == 0x0c || cp == 0x0d ||
         QChar::category(cp) == QChar::Separator_Space;
}
bool isUnicodePunct(char32_t cp) {
  switch (QChar::category(cp)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
      return true;
    default:
      return false;
  }
}

// The code point ending right before `i` / starting at `i`; a line feed
// outside the text.
char32_t codePointBefore(const QString& s, int i) {
  if (i <= 0) return '\n';
  const QChar c = s[i - 1];
  if (c.isLowSurrogate() && i >= 2 && s[i - 2].isHighSurrogate())
    return QChar::surrogateToUcs4(s[i - 2], c);
  return c.unicode();
}
char32_t codePointAt(const QString& s, int i) {
  if (i >= s.size()) return '\n';
  const QChar c = s[i];
  if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
    return QChar::surrogateToUcs4(c, s[i + 1]);
  return c.unicode();
}

// The value of a named reference ("amp" → "&"), or null.
const char16_t* namedEntity(QStringView name) {
  const auto* begin = std::begin(kEntities);
  const auto* end = std::end(kEntities);
  const auto* it = std::lower_bound(begin, end, name, [](const EntityEntry& e, QStringView n) {
    return QStringView(e.name).compare(n) < 0;
  });
  if (it != end && QStringView(it->name) == name) return it->value;
  return nullptr;
}

int hexValue(char16_t u) {
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  return u - 'A' + 10;
}

// An entity or numeric character reference at `i` ("&…;"): its end and
// value, or 0.
int matchEntity(const QString& s, int i, QString& value) {
  const int n = s.size();
  if (i >= n || s[i] != u'&') return 0;
  int q = i + 1;
  if (q < n && s[q] == u'#') {
    ++q;
    char32_t code = 0;
    int digits = 0;
    if (q < n && (s[q] == u'x' || s[q] == u'X')) {
      ++q;
      while (q < n && isHexDigit(s[q]) && digits < 7) {
        code = code * 16 + hexValue(s[q].unicode());
        ++q;
        ++digits;
      }
      if (digits == 0 || digits > 6) return 0;
    } else {
      while (q < n && isAsciiDigit(s[q]) && digits < 8) {
        code = code * 10 + (s[q].unicode() - '0');
        ++q;
        ++digits;
      }
      if (digits == 0 || digits > 7) return 0;
    }
    if (q >= n || s[q] != u';') return 0;
    if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) code = 0xfffd;
    value = QString::fromUcs4(&code, 1);
    return q + 1;
  }
  if (q >= n || !isAsciiAlpha(s[q])) return 0;
  const int start = q;
  while (q < n && isAsciiAlnum(s[q]) && q - start < 32) ++q;
  if (q - start < 2 || q >= n || s[q] != u';') return 0;
  const char16_t* v = namedEntity(QStringView(s).mid(start, q - start));
  if (!v) return 0;
  value = QString::fromUtf16(v);
  return q + 1;
}

// Backslash escapes and references resolved (link destinations and titles).
QString unescapeString(const QString& s, int from, int to) {
  QString out;
  out.reserve(to - from);
  for (int i = from; i < to; ++i) {
    ++g_work;
    const QChar c = s[i];
    if (c == u'\\' && i + 1 < to && isAsciiPunct(s[i + 1])) {
      out += s[i + 1];
      ++i;
    } else if (c == u'&') {
      QString value;
      const int end = matchEntity(s.left(to), i, value);
      if (end > 0) {
        out += value;
        i = end - 1;
      } else {
        out += c;
      }
    } else {
      out += c;
    }
  }
  return out;
}

bool isLineSpace(QChar c) { return c == u' ' || c == u'\t'; }

// The scanning rules shared by links and reference definitions.
struct Cursor {
  const QString& s;
  int n;
  int p = 0;
  explicit Cursor(const QString& text) : s(text), n(int(text.size())) {}

  QChar at(int i) const { return i < n ? s[i] : QChar(); }

  // Spaces and tabs with at most one line break among them.
  void spnl() {
    while (p < n && isLineSpace(s[p])) ++p;
    if (p < n && s[p] == u'\n') {
      ++p;
      while (p < n && isLineSpace(s[p])) ++p;
    }
  }

  // "[…]" at p: its length with the brackets, or 0.
  int linkLabel() const {
    if (p >= n || s[p] != u'[') return 0;
    int q = p + 1;
    int count = 0;
    while (q < n && count < 1000) {
      ++g_work;
      const QChar c = s[q];
      if (c == u']') return q + 1 - p;
      if (c == u'[') return 0;
      if (c == u'\\' && q + 1 < n) {
        q += 2;
        count += 2;
        continue;
      }
      ++q;
      ++count;
    }
    return 0;
  }

  std::optional<QString> destination() {
    if (p < n && s[p] == u'<') {
      int q = p + 1;
      while (q < n) {
        ++g_work;
        const QChar c = s[q];
        if (c == u'>') {
          QString dest = unescapeString(s, p + 1, q);
          p = q + 1;
          return dest;
        }
        if (c == u'<' || c == u'\n') return std::nullopt;
        if (c == u'\\' && q + 1 < n && s[q + 1] != u'\n') {
          q += 2;
          continue;
        }
        ++q;
      }
      return std::nullopt;
    }
    int q = p;
    int depth = 0;
    while (q < n) {
      ++g_work;
      const QChar c = s[q];
      if (c == u'\\' && q + 1 < n && isAsciiPunct(s[q + 1])) {
        q += 2;
      } else if (c == u'(') {
        if (++depth > 32) return std::nullopt;
        ++q;
      } else if (c == u')') {
        if (depth == 0) break;
        --depth;
        ++q;
      } else if (c.unicode() <= 0x20 || c.unicode() == 0x7f) {
        break;
      } else {
        ++q;
      }
    }
    if (q == p && (q >= n || s[q] != u')')) return std::nullopt;
    if (depth != 0) return std::nullopt;
    QString dest = unescapeString(s, p, q);
    p = q;
    return dest;
  }

  std::optional<QString> title() {
    if (p >= n) return std::nullopt;
    const QChar open = s[p];
    QChar close;
    if (open == u'"' || open == u'\'') close = open;
    else if (open == u'(') close = u')';
    else return std::nullopt;
    int q = p + 1;
    while (q < n) {
      ++g_work;
      const QChar c = s[q];
      if (c == u'\\' && q + 1 < n) {
        q += 2;
        continue;
      }
      if (c == close) {
        QString t = unescapeString(s, p + 1, q);
        p = q + 1;
        return t;
      }
      if (open == u'(' && c == u'(') return std::nullopt;
      ++q;
    }
    return std::nullopt;
  }
};

// ---- The inline parse ------------------------------------------------------

struct Item {
  enum Kind : std::uint8_t { text, leaf, box };
  Kind kind = text;
  bool fixed = false;  // a delimiter run or bracket: never merged while parsing
  bool autolink = false;  // leaf: an extended autolink to an address (text again inside a link)
  QString str;         // text
  NodePtr node;        // leaf: the node; box: the element its children go into
  Item* prev = nullptr;
  Item* next = nullptr;
  Item* parent = nullptr;
  Item* first = nullptr;
  Item* last = nullptr;
};

void unlink(Item* x) {
  Item* parent = x->parent;
  if (x->prev) x->prev->next = x->next;
  else if (parent) parent->first = x->next;
  if (x->next) x->next->prev = x->prev;
  else if (parent) parent->last = x->prev;
  x->prev = x->next = x->parent = nullptr;
}

void appendChild(Item* parent, Item* x) {
  x->parent = parent;
  x->prev = parent->last;
  x->next = nullptr;
  if (parent->last) parent->last->next = x;
  else parent->first = x;
  parent->last = x;
}

void insertAfter(Item* a, Item* x) {
  x->parent = a->parent;
  x->prev = a;
  x->next = a->next;
  if (a->next) a->next->prev = x;
  else if (a->parent) a->parent->last = x;
  a->next = x;
}

// Moves the siblings strictly between `from` and `to` (null: to the end) into `box`.
void moveBetween(Item* from, Item* to, Item* box) {
  Item* x = from->next;
  while (x && x != to) {
    ++g_work;
    Item* next = x->next;
    unlink(x);
    appendChild(box, x);
    x = next;
  }
}

struct Delim {
  Item* item = nullptr;
  char16_t ch = 0;
  int seq = 0;  // order of creation
  int orig = 0;
  int count = 0;
  bool canOpen = false;
  bool canClose = false;
  Delim* prev = nullptr;
  Delim* next = nullptr;
};

struct Bracket {
  Item* item = nullptr;
  int index = 0;  // just after the opening bracket
  int depth = 0;  // place on the stack
  bool image = false;
  bool active = true;
  bool bracketAfter = false;
  Delim* prevDelim = nullptr;
  Bracket* prev = nullptr;
};

// Fresh objects at stable addresses: the first `N` in place (made only when
// asked for), the rest in chunks made on demand, each twice the last (most
// blocks need few, a long one many).
template <typename T, std::size_t N>
class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    for (std::size_t i = 0; i < std::min(_used, N); ++i) slot(i)->~T();
    for (Chunk& c : _more)
      for (std::size_t i = 0; i < c.used; ++i) std::launder(reinterpret_cast<T*>(c.data.get() + i))->~T();
  }

  T* make() {
    if (_used < N) {
      T* t = new (&_first[_used * sizeof(T)]) T();
      ++_used;
      return t;
    }
    if (_more.empty() || _more.back().used == _more.back().size) {
      const std::size_t size = _more.empty() ? N * 2 : std::min<std::size_t>(_more.back().size * 2, 4096);
      _more.push_back({std::unique_ptr<Raw[]>(new Raw[size]), size, 0});  // left uninitialised
    }
    Chunk& c = _more.back();
    T* t = new (c.data.get() + c.used) T();
    ++c.used;
    ++_used;
    return t;
  }

 private:
  struct alignas(T) Raw {
    unsigned char bytes[sizeof(T)];
  };
  struct Chunk {
    std::unique_ptr<Raw[]> data;
    std::size_t size, used;
  };
  T* slot(std::size_t i) { return std::launder(reinterpret_cast<T*>(&_first[i * sizeof(T)])); }

  alignas(T) unsigned char _first[N * sizeof(T)];
  std::size_t _used = 0;
  std::vector<Chunk> _more;
};

// Where a forward search for a fixed closing text ended, so that repeated
// unclosed openers cost one scan.
struct FindMemo {
  int from = -1;
  int found = -1;
};

int findForward(const QString& s, int from, QStringView needle, FindMemo* memo) {
  if (memo && memo->from >= 0 && from >= memo->from && (memo->found < 0 || from <= memo->found))
    return memo->found;
  const int found = int(QStringView(s).indexOf(needle, from));
  g_work += (found < 0 ? s.size() : found) - from + 1;
  if (memo) *memo = {from, found};
  return found;
}

class Impl;

// The e-mail rules (name run, "@", domain with a dot, no "-" or "_" right
// after): the end of the address beginning at `start`, or -1.
int matchEmailAt(const QString& t, int start, int at) {
  const int n = t.size();
  if (at <= start || at >= n || t[at] != u'@') return -1;
  int q = at + 1;
  int seg = 0;
  int dots = 0;
  int good = -1;
  while (q < n) {
    ++g_work;
    const QChar c = t[q];
    if (c == u'.') {
      if (seg == 0) break;
      ++dots;
      seg = 0;
    } else if (isAsciiAlnum(c) || c == u'-' || c == u'_') {
      ++seg;
      if (dots > 0 && isAsciiAlnum(c)) good = q + 1;
    } else {
      break;
    }
    ++q;
  }
  if (good < 0) return -1;
  if (good < n && (t[good] == u'-' || t[good] == u'_')) return -1;
  return good;
}

bool isNameChar(QChar c) {
  return isAsciiAlnum(c) || c == u'+' || c == u'-' || c == u'.' || c == u'_';
}

class Impl final : public InlineParser {
 public:
  Impl(const QString& text, const InlineEnv& env) : _s(text), _n(int(text.size())), _env(env) {}

  const QString& source() const override { return _s; }
  int pos() const override { return _p; }
  void advanceBy(int n) override { _p = std::clamp(_p + std::max(n, 0), 0, _n); }
  void addNode(NodePtr node, int consumed) override {
    flush();
    if (node) {
      Item* it = make(Item::leaf);
      it->node = std::move(node);
      appendChild(&_root, it);
    }
    _p = std::clamp(_p + std::max(consumed, 0), 0, _n);
    _pend = _p;
  }

  Nodes run();

  // Whether a "[" or "![" is open at the position.
  bool inBracket() const { return _brackets != nullptr; }
  // An extended autolink to an address; inside a link's text it is text again.
  void addAutolink(NodePtr link, int consumed) {
    flush();
    Item* it = make(Item::leaf);
    it->node = std::move(link);
    it->autolink = true;
    appendChild(&_root, it);
    _p = std::clamp(_p + std::max(consumed, 0), 0, _n);
    _pend = _p;
  }

  // A run of `ch` at the position as a delimiter ("*", "_", "~").
  void delimiterRun(char16_t ch);

  FindMemo htmlMemo[4];

  // The name run and e-mail memo of the extended autolinks.
  int runStart = 0, runEnd = 0;
  int emailAt = -1, emailEnd = -1;

 private:
  Item* make(Item::Kind kind) {
    Item* it = _items.make();
    it->kind = kind;
    return it;
  }
  void appendText(QStringView v) {
    if (v.isEmpty()) return;
    Item* last = _root.last;
    if (last && last->kind == Item::text && !last->fixed) {
      last->str += v;
      return;
    }
    Item* it = make(Item::text);
    it->str = v.toString();
    appendChild(&_root, it);
  }
  void flush() {
    if (_p > _pend) appendText(QStringView(_s).mid(_pend, _p - _pend));
    _pend = _p;
  }
  Item* appendLeaf(NodePtr node) {
    Item* it = make(Item::leaf);
    it->node = std::move(node);
    appendChild(&_root, it);
    return it;
  }
  Item* appendFixed(QString text) {
    Item* it = make(Item::text);
    it->fixed = true;
    it->str = std::move(text);
    appendChild(&_root, it);
    return it;
  }

  // Tries the syntaxes in order at the position (only those whose next start
  // it is, given `next`); true when one matched.
  bool trySyntaxes(const int* next);
  void builtIn();
  void newline();
  void backslash();
  void backticks();
  void openBracket(bool image);
  void closeBracket();
  bool autolink();
  bool entity();
  void skipLineStart() {
    while (_p < _n && isLineSpace(_s[_p])) ++_p;
  }

  void removeDelim(Delim* d) {
    if (d->prev) d->prev->next = d->next;
    if (d->next) d->next->prev = d->prev;
    else _delims = d->prev;
    d->prev = d->next = nullptr;
  }
  void removeDelimsBetween(Delim* bottom, Delim* top) {
    Delim* d = top->prev;
    while (d && d != bottom) {
      ++g_work;
      Delim* prev = d->prev;
      removeDelim(d);
      d = prev;
    }
  }
  void processEmphasis(Delim* bottom);

  void popBracket() {
    _brackets = _brackets->prev;
    _bracketDepth = _brackets ? _brackets->depth + 1 : 0;
    _inactiveBelow = std::min(_inactiveBelow, _bracketDepth);
  }
  bool bracketActive(const Bracket* b) const {
    return b->active && (b->image || b->depth >= _inactiveBelow);
  }

  Nodes finish();

  const QString& _s;
  int _n;
  const InlineEnv& _env;
  int _p = 0;
  int _pend = 0;
  Item _root;
  Pool<Item, 24> _items;
  Pool<Delim, 8> _delimStore;
  Pool<Bracket, 4> _bracketStore;
  Delim* _delims = nullptr;
  Bracket* _brackets = nullptr;
  int _bracketDepth = 0;
  int _delimSeq = 0;
  int _inactiveBelow = 0;
  // Backtick runs by length: their starts, in order, and the first one not
  // yet passed.
  struct TickRuns {
    std::vector<int> starts;
    std::size_t next = 0;
  };
  std::optional<std::unordered_map<int, TickRuns>> _tickRuns;
};

// Characters the built-in rules act on; any other is plain text to them.
constexpr std::string_view kSpecialChars("\n\\`*_[!]<&");
constexpr std::array<bool, 128> kSpecial = [] {
  std::array<bool, 128> special{};
  for (char c : kSpecialChars) special[std::size_t(c)] = true;
  return special;
}();

bool isSpecial(char16_t u) { return u < 128 && kSpecial[u]; }

// The first built-in special character at or after `from`, or `n`.
int nextSpecial(const QChar* s, int from, int n) {
  int q = from;
#if defined(__SSE2__)
  // Eight units at a time while none of them is special.
  const auto* u = reinterpret_cast<const char16_t*>(s);
  __m128i specials[kSpecialChars.size()];
  for (std::size_t k = 0; k < kSpecialChars.size(); ++k)
    specials[k] = _mm_set1_epi16(short(kSpecialChars[k]));
  for (; q + 8 <= n; q += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + q));
    __m128i hit = _mm_cmpeq_epi16(v, specials[0]);
    for (std::size_t k = 1; k < kSpecialChars.size(); ++k)
      hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, specials[k]));
    if (_mm_movemask_epi8(hit)) break;
  }
#endif
  while (q < n && !isSpecial(s[q].unicode())) ++q;
  g_work += (q - from) / 8;
  return q;
}

// Where each syntax may next begin: asked again only once the parser has
// passed the last answer. A few in place, more on the heap.
class Starts {
 public:
  explicit Starts(std::size_t count) : _count(count) {
    if (count > kInPlace) _more.resize(count);
    std::fill_n(data(), count, -1);
  }
  int* data() { return _count > kInPlace ? _more.data() : _first; }

 private:
  static constexpr std::size_t kInPlace = 16;
  std::size_t _count;
  int _first[kInPlace];
  std::vector<int> _more;
};

// The next place of each start character, found once for all the syntaxes
// that begin with it.
class CharStarts {
 public:
  explicit CharStarts(const QString& s) : _s(s) {}
  int next(char16_t c, int from) {
    for (std::size_t i = 0; i < _count; ++i) {
      Entry& e = _entries[i];
      if (e.c != c) continue;
      if (from < e.from || from > e.found) e = {c, from, find(c, from)};
      return e.found;
    }
    const int found = find(c, from);
    if (_count < _entries.size()) _entries[_count++] = {c, from, found};
    return found;
  }

 private:
  struct Entry {
    char16_t c;
    int from, found;
  };
  int find(char16_t c, int from) const {
    const qsizetype found = _s.indexOf(QChar(c), from);
    g_work += ((found < 0 ? _s.size() : found) - from) / 8;
    return found < 0 ? int(_s.size()) : int(found);
  }
  const QString& _s;
  // At most a few characters, kept in place.
  std::array<Entry, 8> _entries;
  std::size_t _count = 0;
};

Nodes Impl::run() {
  _root.kind = Item::box;
  const std::vector<InlineSyntax*>* syntaxes = _env.syntaxes;
  const std::size_t count = syntaxes ? syntaxes->size() : 0;
  if (count == 0) {
    while (_p < _n) {
      ++g_work;
      builtIn();
    }
  } else if (_env.tryEveryPosition) {
    while (_p < _n) {
      ++g_work;
      if (trySyntaxes(nullptr)) continue;
      builtIn();
    }
  } else {
    Starts store(count), chars(count);
    int* next = store.data();
    int* startChar = chars.data();
    const std::vector<int>* known = _env.startCharacters;
    for (std::size_t k = 0; k < count; ++k)
      startChar[k] = known ? (*known)[k] : syntaxStartCharacter(*(*syntaxes)[k]);
    CharStarts charStarts(_s);
    int special = -1;
    const QChar* s = _s.constData();
    while (_p < _n) {
      ++g_work;
      // Plain text up to the nearest position where a syntax or a built-in
      // rule may begin.
      int stop = _n;
      for (std::size_t k = 0; k < count; ++k) {
        if (next[k] < _p) {
          InlineSyntax& syntax = *(*syntaxes)[k];
          // Matches begin only at the start character; a syntax of the host
          // may still say where from there.
          int at = _p;
          if (startChar[k] != 0) at = charStarts.next(char16_t(std::abs(startChar[k])), _p);
          if (at < _n && startChar[k] >= 0) at = syntax.nextStart(_s, at);
          next[k] = std::clamp(at, _p, _n);
        }
        stop = std::min(stop, next[k]);
      }
      if (special < _p) special = nextSpecial(s, _p, _n);
      stop = std::min(stop, special);
      if (stop >= _n) {
        _p = _n;
        break;
      }
      _p = stop;
      if (trySyntaxes(next)) continue;
      builtIn();
    }
  }
  flush();
  // Final spaces of the block are not text.
  if (_n > 0 && isLineSpace(_s[_n - 1]) && _root.last && _root.last->kind == Item::text && !_root.last->fixed) {
    QString& t = _root.last->str;
    int k = t.size();
    while (k > 0 && isLineSpace(t[k - 1])) --k;
    t.truncate(k);
  }
  processEmphasis(nullptr);
  return finish();
}

bool Impl::trySyntaxes(const int* next) {
  const std::vector<InlineSyntax*>& syntaxes = *_env.syntaxes;
  for (std::size_t k = 0; k < syntaxes.size(); ++k) {
    if (next && next[k] != _p) continue;
    const int before = _p;
    if (syntaxes[k]->tryMatch(*this) && _p != before) return true;
    _p = before;
  }
  return false;
}

void Impl::builtIn() {
  const QChar c = _s[_p];
  switch (c.unicode()) {
    case '\n':
      newline();
      return;
    case '\\':
      backslash();
      return;
    case '`':
      backticks();
      return;
    case '*':
    case '_':
      delimiterRun(c.unicode());
      return;
    case '[':
      openBracket(false);
      return;
    case '!':
      if (_p + 1 < _n && _s[_p + 1] == u'[') {
        openBracket(true);
        return;
      }
      ++_p;
      return;
    case ']':
      closeBracket();
      return;
    case '<':
      if (!autolink()) ++_p;
      return;
    case '&':
      if (!entity()) ++_p;
      return;
    default:
      break;
  }
  if (_env.syntaxes && !_env.syntaxes->empty()) {
    ++_p;
    return;
  }
  // No syntax can begin inside plain text: take it up to the next special character.
  _p = nextSpecial(_s.constData(), _p + 1, _n);
}

void Impl::newline() {
  flush();
  bool hard = false;
  Item* last = _root.last;
  if (last && last->kind == Item::text && !last->fixed) {
    QString& t = last->str;
    int k = t.size();
    while (k > 0 && t[k - 1] == u' ') --k;
    hard = t.size() - k >= 2;
    t.truncate(k);
  }
  ++_p;
  if (hard) appendLeaf(Node::empty(QStringLiteral("br")));
  else appendText(u"\n");
  skipLineStart();
  _pend = _p;
}

void Impl::backslash() {
  flush();
  const QChar next = _p + 1 < _n ? _s[_p + 1] : QChar();
  if (next == u'\n') {
    appendLeaf(Node::empty(QStringLiteral("br")));
    _p += 2;
    skipLineStart();
  } else if (_p + 1 < _n && isAsciiPunct(next)) {
    appendText(QStringView(_s).mid(_p + 1, 1));
    _p += 2;
  } else {
    appendText(u"\\");
    _p += 1;
  }
  _pend = _p;
}

void Impl::backticks() {
  const int start = _p;
  int e = _p;
  while (e < _n && _s[e] == u'`') ++e;
  const int len = e - start;
  if (!_tickRuns) {
    _tickRuns.emplace();
    const QChar* s = _s.constData();
    for (int i = 0; i < _n;) {
      ++g_work;
      if (s[i] != u'`') {
        ++i;
        continue;
      }
      int j = i;
      while (j < _n && s[j] == u'`') ++j;
      (*_tickRuns)[j - i].starts.push_back(i);
      i = j;
    }
  }
  int closer = -1;
  if (auto found = _tickRuns->find(len); found != _tickRuns->end()) {
    TickRuns& runs = found->second;
    const std::vector<int>& starts = runs.starts;
    // The first run after the opener. Openers come in text order, so the
    // cursor moves on from the last one's closer; one behind it searches.
    if (runs.next > 0 && starts[runs.next - 1] >= e)
      runs.next = std::size_t(std::lower_bound(starts.begin(), starts.end(), e) - starts.begin());
    while (runs.next < starts.size() && starts[runs.next] < e) {
      ++runs.next;
      ++g_work;
    }
    if (runs.next < starts.size()) closer = starts[runs.next];
  }
  if (closer < 0) {
    _p = e;  // the run stays text
    return;
  }
  QString code = _s.mid(e, closer - e);
  code.replace(u'\n', u' ');
  if (code.size() >= 2 && code.front() == u' ' && code.back() == u' ') {
    bool allSpace = true;
    for (QChar ch : code)
      if (ch != u' ') {
        allSpace = false;
        break;
      }
    if (!allSpace) code = code.mid(1, code.size() - 2);
  }
  flush();
  appendLeaf(Node::element(QStringLiteral("code"), Nodes{Node::makeText(code)}));
  _p = closer + len;
  _pend = _p;
}

void Impl::delimiterRun(char16_t ch) {
  const int start = _p;
  int e = _p;
  while (e < _n && _s[e] == QChar(ch)) ++e;
  g_work += e - start;
  const int len = e - start;
  const char32_t before = codePointBefore(_s, start);
  const char32_t after = codePointAt(_s, e);
  const bool beforeSpace = isUnicodeSpace(before);
  const bool afterSpace = isUnicodeSpace(after);
  const bool beforePunct = isUnicodePunct(before);
  const bool afterPunct = isUnicodePunct(after);
  const bool left = !afterSpace && (!afterPunct || beforeSpace || beforePunct);
  const bool right = !beforeSpace && (!beforePunct || afterSpace || afterPunct);
  bool canOpen = left;
  bool canClose = right;
  if (ch == u'_') {
    canOpen = left && (!right || beforePunct);
    canClose = right && (!left || afterPunct);
  }
  flush();
  Item* item = appendFixed(_s.mid(start, len));
  _p = e;
  _pend = _p;
  if (ch == u'~' && len > 2) return;
  if (!canOpen && !canClose) return;
  Delim* d = _delimStore.make();
  d->item = item;
  d->seq = _delimSeq++;
  d->ch = ch;
  d->orig = d->count = len;
  d->canOpen = canOpen;
  d->canClose = canClose;
  d->prev = _delims;
  if (_delims) _delims->next = d;
  _delims = d;
}

void Impl::processEmphasis(Delim* bottom) {
  // The first opener worth trying (by creation order), by character, whether
  // the closer can open, and run length mod 3.
  std::array<int, 18> openersBottom;
  openersBottom.fill(bottom ? bottom->seq + 1 : 0);
  Delim* closer = _delims;
  while (closer && closer->prev != bottom) closer = closer->prev;
  while (closer) {
    ++g_work;
    if (!closer->canClose) {
      closer = closer->next;
      continue;
    }
    const int base = closer->ch == u'*' ? 0 : closer->ch == u'_' ? 6 : 12;
    const int index = base + (closer->canOpen ? 3 : 0) + closer->orig % 3;
    Delim* opener = closer->prev;
    bool found = false;
    while (opener && opener != bottom && opener->seq >= openersBottom[index]) {
      ++g_work;
      const bool oddMatch = (closer->canOpen || opener->canClose) && closer->orig % 3 != 0 &&
                            (opener->orig + closer->orig) % 3 == 0;
      if (opener->ch == closer->ch && opener->canOpen && !oddMatch) {
        found = true;
        break;
      }
      opener = opener->prev;
    }
    Delim* oldCloser = closer;
    if (!found) {
      closer = closer->next;
      openersBottom[index] = oldCloser->seq;
      if (!oldCloser->canOpen) removeDelim(oldCloser);
      continue;
    }
    if (closer->ch == u'~') {
      Delim* next = closer->next;
      if (opener->orig == closer->orig) {
        Item* box = make(Item::box);
        box->node = Node::element(QStringLiteral("del"));
        moveBetween(opener->item, closer->item, box);
        insertAfter(opener->item, box);
        unlink(opener->item);
        unlink(closer->item);
      }
      removeDelimsBetween(opener, closer);
      removeDelim(opener);
      removeDelim(closer);
      closer = next;
      continue;
    }
    const int use = closer->count >= 2 && opener->count >= 2 ? 2 : 1;
    opener->count -= use;
    closer->count -= use;
    opener->item->str.chop(use);
    closer->item->str.chop(use);
    Item* box = make(Item::box);
    box->node = Node::element(use == 1 ? QStringLiteral("em") : QStringLiteral("strong"));
    moveBetween(opener->item, closer->item, box);
    insertAfter(opener->item, box);
    removeDelimsBetween(opener, closer);
    if (opener->count == 0) {
      unlink(opener->item);
      removeDelim(opener);
    }
    if (closer->count == 0) {
      unlink(closer->item);
      Delim* next = closer->next;
      removeDelim(closer);
      closer = next;
    }
  }
  while (_delims && _delims != bottom) {
    ++g_work;
    removeDelim(_delims);
  }
}

void Impl::openBracket(bool image) {
  flush();
  Item* item = appendFixed(image ? QStringLiteral("![") : QStringLiteral("["));
  _p += image ? 2 : 1;
  _pend = _p;
  if (_brackets) _brackets->bracketAfter = true;
  Bracket* b = _bracketStore.make();
  b->item = item;
  b->index = _p;
  b->image = image;
  b->depth = _bracketDepth++;
  b->prevDelim = _delims;
  b->prev = _brackets;
  _brackets = b;
}

void Impl::closeBracket() {
  flush();
  const int start = _p;  // at "]"
  ++_p;
  Bracket* opener = _brackets;
  if (!opener) {
    _pend = start;
    return;
  }
  if (!bracketActive(opener)) {
    popBracket();
    _pend = start;
    return;
  }
  const int afterBracket = _p;
  Cursor cur(_s);
  cur.p = _p;
  bool matched = false;
  QString dest, title;
  if (cur.p < _n && _s[cur.p] == u'(') {
    ++cur.p;
    cur.spnl();
    if (auto d = cur.destination()) {
      const int beforeTitle = cur.p;
      cur.spnl();
      std::optional<QString> t;
      if (cur.p > beforeTitle) t = cur.title();
      cur.spnl();
      if (cur.p < _n && _s[cur.p] == u')') {
        ++cur.p;
        matched = true;
        dest = *d;
        if (t) title = *t;
      }
    }
    if (!matched) cur.p = afterBracket;
  }
  QString inner;
  const bool haveInner = afterBracket - 1 - opener->index <= 999;
  if (haveInner) inner = _s.mid(opener->index, start - opener->index);
  if (!matched) {
    const int labelLen = cur.linkLabel();
    std::optional<QString> label;
    if (labelLen > 2) label = _s.mid(cur.p + 1, labelLen - 2);
    else if (!opener->bracketAfter && haveInner) label = inner;
    if (labelLen > 0) cur.p += labelLen;
    const bool haveRefs = _env.references && !_env.references->empty();
    if (label && haveRefs) {
      auto it = _env.references->find(normalizeLabel(*label));
      if (it != _env.references->end()) {
        dest = it->second.destination;
        title = it->second.title;
        matched = true;
      }
    }
    if (!matched) cur.p = afterBracket;
  }
  if (!matched) {
    // A footnote reference "[^label]".
    if (!opener->image && haveInner && inner.size() > 1 && inner[0] == u'^' && _env.footnotes &&
        !_env.footnotes->empty()) {
      const QString label = normalizeLabel(inner.mid(1));
      if (!label.isEmpty() && _env.footnotes->contains(label)) {
        while (_delims && _delims != opener->prevDelim) removeDelim(_delims);
        Item* x = opener->item->next;
        while (x) {
          ++g_work;
          Item* next = x->next;
          unlink(x);
          x = next;
        }
        unlink(opener->item);
        popBracket();
        auto ref = Node::empty(QStringLiteral("footnote-ref"));
        ref->setAttribute(QStringLiteral("label"), label);
        appendLeaf(ref);
        _p = afterBracket;
        _pend = _p;
        return;
      }
    }
    popBracket();
    _p = afterBracket;
    _pend = start;  // the "]" is text
    return;
  }
  _p = cur.p;
  const bool image = opener->image;
  Item* box = make(Item::box);
  box->node = Node::element(image ? QStringLiteral("img") : QStringLiteral("a"));
  if (image) {
    box->node->setAttribute(QStringLiteral("src"), encodeUri(dest));
    box->node->setAttribute(QStringLiteral("alt"), QString());
  } else {
    box->node->setAttribute(QStringLiteral("href"), encodeUri(dest));
  }
  if (!title.isEmpty()) box->node->setAttribute(QStringLiteral("title"), title);
  moveBetween(opener->item, nullptr, box);
  if (!image)
    for (Item* x = box->first; x; x = x->next)
      if (x->autolink) {
        x->kind = Item::text;
        x->str = x->node->textContent();
        x->node.reset();
        x->autolink = false;
      }
  appendChild(&_root, box);
  processEmphasis(opener->prevDelim);
  popBracket();
  unlink(opener->item);
  // No links inside links: every "[" below is now plain text.
  if (!image) _inactiveBelow = _bracketDepth;
  _pend = _p;
}

bool Impl::autolink() {
  // <scheme:…> or <address@domain>
  int q = _p + 1;
  if (q < _n && isAsciiAlpha(_s[q])) {
    int k = q + 1;
    while (k < _n && k - q < 32 &&
           (isAsciiAlnum(_s[k]) || _s[k] == u'.' || _s[k] == u'+' || _s[k] == u'-'))
      ++k;
    if (k < _n && _s[k] == u':' && k - q >= 2) {
      int e = k + 1;
      while (e < _n) {
        ++g_work;
        const char16_t u = _s[e].unicode();
        if (u == '<' || u == '>' || u <= 0x20) break;
        ++e;
      }
      if (e < _n && _s[e] == u'>') {
        const QString uri = _s.mid(q, e - q);
        auto a = Node::element(QStringLiteral("a"), Nodes{Node::makeText(uri)});
        a->setAttribute(QStringLiteral("href"), encodeUri(uri));
        flush();
        appendLeaf(a);
        _p = e + 1;
        _pend = _p;
        return true;
      }
    }
  }
  // E-mail.
  static const QString localChars = QStringLiteral(".!#$%&'*+/=?^_`{|}~-");
  int k = q;
  while (k < _n && (isAsciiAlnum(_s[k]) || localChars.contains(_s[k]))) {
    ++k;
    ++g_work;
  }
  if (k == q || k >= _n || _s[k] != u'@') return false;
  int e = k + 1;
  for (;;) {
    // One label: alphanumeric at both ends, hyphens inside, at most 63 characters.
    const int labelStart = e;
    if (e >= _n || !isAsciiAlnum(_s[e])) return false;
    while (e < _n && (isAsciiAlnum(_s[e]) || _s[e] == u'-') && e - labelStart < 63) {
      ++e;
      ++g_work;
    }
    if (_s[e - 1] == u'-') return false;
    if (e < _n && _s[e] == u'.') {
      ++e;
      continue;
    }
    break;
  }
  if (e >= _n || _s[e] != u'>') return false;
  const QString address = _s.mid(q, e - q);
  auto a = Node::element(QStringLiteral("a"), Nodes{Node::makeText(address)});
  a->setAttribute(QStringLiteral("href"), QStringLiteral("mailto:") + encodeUri(address));
  flush();
  appendLeaf(a);
  _p = e + 1;
  _pend = _p;
  return true;
}

bool Impl::entity() {
  QString value;
  const int end = matchEntity(_s, _p, value);
  if (end <= 0) return false;
  flush();
  appendText(value);
  _p = end;
  _pend = _p;
  return true;
}

// The alt text of an image: the plain text of its description.
QString altText(Item* box) {
  QString out;
  std::vector<Item*> stack;
  for (Item* x = box->last; x; x = x->prev) stack.push_back(x);
  while (!stack.empty()) {
    ++g_work;
    Item* x = stack.back();
    stack.pop_back();
    if (x->kind == Item::text) {
      out += x->str;
    } else if (x->kind == Item::leaf) {
      const Node& node = *x->node;
      if (node.isElement() && node.tag == u"img") out += node.attribute(QStringLiteral("alt")).value_or(QString());
      else if (node.isElement() && node.tag == u"br") out += u'\n';
      else out += node.textContent();
    } else {
      for (Item* c = x->last; c; c = c->prev) stack.push_back(c);
    }
  }
  return out;
}

Nodes Impl::finish() {
  struct Frame {
    Item* box;
    Item* cursor;
    Nodes children;
    QString text;
    bool hasText = false;
  };
  auto flushText = [](Frame& f) {
    if (f.hasText && !f.text.isEmpty()) f.children.push_back(Node::makeText(std::move(f.text)));
    f.text = QString();
    f.hasText = false;
  };
  // How many nodes a box's items make: one per leaf or box, one per run of
  // text items with some text in it.
  const auto frameOf = [](Item* box) {
    std::size_t count = 0;
    bool text = false;
    for (Item* x = box->first; x; x = x->next) {
      if (x->kind == Item::text) {
        text = text || !x->str.isEmpty();
        continue;
      }
      count += text ? 2 : 1;
      text = false;
    }
    Frame f{box, box->first, {}, {}, false};
    f.children.reserve(count + (text ? 1 : 0));
    return f;
  };
  std::vector<Frame> stack;
  stack.reserve(4);
  stack.push_back(frameOf(&_root));
  Nodes result;
  while (!stack.empty()) {
    ++g_work;
    Frame& f = stack.back();
    Item* x = f.cursor;
    if (!x) {
      flushText(f);
      Item* box = f.box;
      Nodes children = std::move(f.children);
      stack.pop_back();
      if (box == &_root) {
        result = std::move(children);
        break;
      }
      box->node->children = std::move(children);
      Frame& parent = stack.back();
      flushText(parent);
      parent.children.push_back(box->node);
      continue;
    }
    f.cursor = x->next;
    if (x->kind == Item::text) {
      if (!x->str.isEmpty()) {
        f.text += x->str;
        f.hasText = true;
      }
    } else if (x->kind == Item::leaf) {
      flushText(f);
      f.children.push_back(x->node);
    } else if (x->node->tag == u"img") {
      x->node->setAttribute(QStringLiteral("alt"), altText(x));
      x->node->children = std::nullopt;
      flushText(f);
      f.children.push_back(x->node);
    } else {
      stack.push_back(frameOf(x));
    }
  }
  return result;
}

// Per-run state the shared syntaxes keep in the parser, when it is this one.
Impl* implOf(InlineParser& parser) { return dynamic_cast<Impl*>(&parser); }

// Inline HTML at `i`: its end, or 0.
int matchHtml(const QString& s, int i, Impl* impl) {
  const int n = s.size();
  if (i + 1 >= n || s[i] != u'<') return 0;
  auto space = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; };
  const QChar c = s[i + 1];
  FindMemo* memo = impl ? impl->htmlMemo : nullptr;
  if (isAsciiAlpha(c)) {
    int q = i + 2;
    while (q < n && (isAsciiAlnum(s[q]) || s[q] == u'-')) ++q;
    for (;;) {
      ++g_work;
      const int beforeSpace = q;
      while (q < n && space(s[q])) ++q;
      if (q >= n) return 0;
      if (s[q] == u'>') return q + 1;
      if (s[q] == u'/') return q + 1 < n && s[q + 1] == u'>' ? q + 2 : 0;
      if (q == beforeSpace) return 0;
      const QChar a = s[q];
      if (!(isAsciiAlpha(a) || a == u'_' || a == u':')) return 0;
      ++q;
      while (q < n && (isAsciiAlnum(s[q]) || s[q] == u'_' || s[q] == u'.' || s[q] == u':' || s[q] == u'-')) ++q;
      int r = q;
      while (r < n && space(s[r])) ++r;
      if (r < n && s[r] == u'=') {
        ++r;
        while (r < n && space(s[r])) ++r;
        if (r >= n) return 0;
        const QChar quote = s[r];
        if (quote == u'"' || quote == u'\'') {
          const int close = int(s.indexOf(quote, r + 1));
          if (close < 0) return 0;
          g_work += close - r;
          q = close + 1;
        } else {
          const int start = r;
          while (r < n) {
            const char16_t u = s[r].unicode();
            if (u <= 0x20 || u == '"' || u == '\'' || u == '=' || u == '<' || u == '>' || u == '`') break;
            ++r;
          }
          if (r == start) return 0;
          g_work += r - start;
          q = r;
        }
      }
    }
  }
  if (c == u'/') {
    int q = i + 2;
    if (q >= n || !isAsciiAlpha(s[q])) return 0;
    while (q < n && (isAsciiAlnum(s[q]) || s[q] == u'-')) ++q;
    while (q < n && space(s[q])) ++q;
    return q < n && s[q] == u'>' ? q + 1 : 0;
  }
  if (c == u'?') {
    const int close = findForward(s, i + 2, u"?>", memo ? &memo[1] : nullptr);
    return close < 0 ? 0 : close + 2;
  }
  if (c == u'!') {
    const QStringView rest = QStringView(s).mid(i + 2);
    if (rest.startsWith(u"--")) {
      if (rest.startsWith(u"-->")) return i + 5;
      if (rest.startsWith(u"--->")) return i + 6;
      const int close = findForward(s, i + 4, u"-->", memo ? &memo[0] : nullptr);
      return close < 0 ? 0 : close + 3;
    }
    if (rest.startsWith(u"[CDATA[")) {
      const int close = findForward(s, i + 9, u"]]>", memo ? &memo[2] : nullptr);
      return close < 0 ? 0 : close + 3;
    }
    if (!rest.isEmpty() && isAsciiAlpha(rest[0])) {
      const int close = findForward(s, i + 3, u">", memo ? &memo[3] : nullptr);
      return close < 0 ? 0 : close + 1;
    }
  }
  return 0;
}

bool isLinkBoundary(QChar c) {
  return isAsciiSpace(c) || c == u'*' || c == u'_' || c == u'~' || c == u'(';
}

bool startsWithFolded(const QString& t, int i, QStringView word) {
  if (i < 0 || i + word.size() > t.size()) return false;
  for (int k = 0; k < word.size(); ++k) {
    char16_t u = t[i + k].unicode();
    if (u >= 'A' && u <= 'Z') u += 32;
    if (u != word[k].unicode()) return false;
  }
  return true;
}

// A web address at `p` whose prefix is `prefixLen` long: its end, or 0.
int matchWebAddress(const QString& t, int p, int prefixLen, bool www) {
  const int n = t.size();
  int q = p + prefixLen;
  const int domainStart = q;
  int dots = www ? 1 : 0;
  int underscoresLast = 0, underscoresBefore = 0;
  while (q < n) {
    ++g_work;
    const QChar c = t[q];
    if (c == u'.') {
      underscoresBefore = underscoresLast;
      underscoresLast = 0;
      ++dots;
    } else if (c == u'_') {
      ++underscoresLast;
    } else if (!(isAsciiAlnum(c) || c == u'-' || (c.unicode() >= 0x80 && (c.isLetterOrNumber() || c.isSurrogate())))) {
      break;
    }
    ++q;
  }
  if (q == domainStart || dots == 0) return 0;
  if ((underscoresBefore > 0 || underscoresLast > 0) && dots <= 10) return 0;
  int e = q;
  while (e < n && !t[e].isSpace() && t[e] != u'<') {
    ++e;
    ++g_work;
  }
  int opening = 0, closing = 0;
  for (int k = p; k < e; ++k) {
    if (t[k] == u'(') ++opening;
    else if (t[k] == u')') ++closing;
  }
  g_work += e - p;
  while (e > p) {
    ++g_work;
    const char16_t u = t[e - 1].unicode();
    if (u == ')') {
      if (closing <= opening) break;
      --closing;
      --e;
    } else if (u == '?' || u == '!' || u == '.' || u == ',' || u == ':' || u == '*' || u == '_' || u == '~') {
      --e;
    } else if (u == ';') {
      int k = e - 2;
      while (k > p && isAsciiAlnum(t[k])) --k;
      if (k < e - 2 && t[k] == u'&') e = k;
      else --e;
    } else {
      break;
    }
  }
  return e > domainStart ? e : 0;
}

}  // namespace

std::uint64_t inlineWork() { return g_work; }

int InlineSyntax::nextStart(const QString& text, int from) {
  const char16_t c = startCharacter();
  if (!c) return from;
  const qsizetype found = text.indexOf(QChar(c), from);
  return found < 0 ? int(text.size()) : int(found);
}

int syntaxStartCharacter(const InlineSyntax& syntax) {
  // Only the exact built-in classes: a subclass may match elsewhere.
  if (typeid(syntax) == typeid(InlineHtmlSyntax)) return -u'<';
  if (typeid(syntax) == typeid(StrikethroughSyntax)) return -u'~';
  return syntax.startCharacter();
}

std::optional<std::array<bool, 128>> inlineStops(const std::vector<InlineSyntax*>& syntaxes) {
  std::array<bool, 128> stops = kSpecial;
  stops[0] = true;  // a NUL is replaced
  for (const InlineSyntax* s : syntaxes) {
    if (const int start = std::abs(syntaxStartCharacter(*s)); start != 0) {
      if (start >= 128) return std::nullopt;
      stops[std::size_t(start)] = true;
      continue;
    }
    // Every extended autolink holds "@", ":" or "." ("www.", "http:", ...).
    const QStringView anchors =
        typeid(*s) == typeid(AutolinkExtensionSyntax) ? QStringView(u"@:.") : s->anchorCharacters();
    if (anchors.isNull()) return std::nullopt;
    for (QChar c : anchors) {
      if (c.unicode() >= 128) return std::nullopt;
      stops[c.unicode()] = true;
    }
  }
  return stops;
}

QString normalizeLabel(const QString& label) {
  QString out;
  out.reserve(label.size());
  bool pendingSpace = false;
  for (QChar c : label) {
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
      pendingSpace = !out.isEmpty();
      continue;
    }
    if (pendingSpace) out += u' ';
    pendingSpace = false;
    out += c;
  }
  return out.toLower().toUpper();
}

namespace {

// ASCII characters a URI keeps as they are.
constexpr std::array<bool, 128> kUriSafe = [] {
  std::array<bool, 128> safe{};
  for (char c = '0'; c <= '9'; ++c) safe[std::size_t(c)] = true;
  for (char c = 'a'; c <= 'z'; ++c) safe[std::size_t(c)] = true;
  for (char c = 'A'; c <= 'Z'; ++c) safe[std::size_t(c)] = true;
  for (char c : std::string_view(";/?:@&=+$,-_.!~*'()#")) safe[std::size_t(c)] = true;
  return safe;
}();

}  // namespace

QString encodeUri(const QString& uri) {
  const int n = uri.size();
  // Most addresses need no escape: they are kept as they are.
  int clean = 0;
  while (clean < n && uri[clean].unicode() < 128 && kUriSafe[uri[clean].unicode()]) ++clean;
  if (n > 0 && clean == n) return uri;
  QString out;
  out.reserve(uri.size() + 8);
  out += QStringView(uri).left(clean);
  auto hexByte = [&out](unsigned char b) {
    static const char digits[] = "0123456789ABCDEF";
    const QChar hex[3] = {u'%', QChar(digits[b >> 4]), QChar(digits[b & 15])};
    out.append(hex, 3);
  };
  for (int i = clean; i < n; ++i) {
    const QChar c = uri[i];
    const char16_t u = c.unicode();
    if (u == '%' && i + 2 < n && isHexDigit(uri[i + 1]) && isHexDigit(uri[i + 2])) {
      out += QStringView(uri).mid(i, 3);
      i += 2;
      continue;
    }
    if (u < 128) {
      if (kUriSafe[u]) out += c;
      else hexByte(static_cast<unsigned char>(u));
      continue;
    }
    char32_t cp = u;
    if (c.isSurrogate()) {
      if (c.isHighSurrogate() && i + 1 < n && uri[i + 1].isLowSurrogate()) {
        cp = QChar::surrogateToUcs4(c, uri[i + 1]);
        ++i;
      } else {
        cp = 0xfffd;
      }
    }
    // UTF-8 bytes of the code point.
    if (cp < 0x800) {
      hexByte(static_cast<unsigned char>(0xc0 | (cp >> 6)));
    } else if (cp < 0x10000) {
      hexByte(static_cast<unsigned char>(0xe0 | (cp >> 12)));
      hexByte(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f)));
    } else {
      hexByte(static_cast<unsigned char>(0xf0 | (cp >> 18)));
      hexByte(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3f)));
      hexByte(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f)));
    }
    hexByte(static_cast<unsigned char>(0x80 | (cp & 0x3f)));
  }
  return out;
}

std::optional<qsizetype> plainLength(const QString& text, const InlineEnv& env) {
  if (!env.stops || env.tryEveryPosition) return std::nullopt;
  const std::array<bool, 128>& stops = *env.stops;
  const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
  const char16_t* end = s + text.size();
  for (const char16_t* c = s; c < end; ++c)
    if (*c < 128 && stops[*c]) return std::nullopt;
  qsizetype k = text.size();
  while (k > 0 && isLineSpace(text[k - 1])) --k;
  return k;
}

Nodes parseInlines(const QString& text, const InlineEnv& env) {
  if (const auto length = plainLength(text, env)) {
    if (*length == 0) return {};
    return Nodes{Node::makeText(*length == text.size() ? text : text.left(*length))};
  }
  if (text.contains(QChar(0))) {
    QString clean = text;
    clean.replace(QChar(0), QChar(0xfffd));
    Impl impl(clean, env);
    return impl.run();
  }
  Impl impl(text, env);
  return impl.run();
}

int parseLinkReferenceDefinitions(const QString& text, LinkReferences& references) {
  Cursor cur(text);
  const int n = cur.n;
  int consumed = 0;
  for (;;) {
    ++g_work;
    cur.p = consumed;
    while (cur.p < n && cur.p - consumed < 3 && text[cur.p] == u' ') ++cur.p;
    const int labelLen = cur.linkLabel();
    if (labelLen <= 2) break;
    const QString label = normalizeLabel(text.mid(cur.p + 1, labelLen - 2));
    cur.p += labelLen;
    if (label.isEmpty() || cur.at(cur.p) != u':') break;
    ++cur.p;
    cur.spnl();
    const auto dest = cur.destination();
    if (!dest) break;
    const int beforeTitle = cur.p;
    cur.spnl();
    std::optional<QString> title;
    if (cur.p != beforeTitle) title = cur.title();
    if (!title) cur.p = beforeTitle;
    auto atLineEnd = [&cur, n, &text]() {
      int q = cur.p;
      while (q < n && isLineSpace(text[q])) ++q;
      if (q < n && text[q] != u'\n') return false;
      cur.p = q < n ? q + 1 : q;
      return true;
    };
    if (!atLineEnd()) {
      if (!title) break;
      title.reset();
      cur.p = beforeTitle;
      if (!atLineEnd()) break;
    }
    references.try_emplace(label, LinkReference{*dest, title.value_or(QString())});
    consumed = cur.p;
  }
  return consumed;
}

bool InlineHtmlSyntax::tryMatch(InlineParser& parser) {
  const QString& s = parser.source();
  const int p = parser.pos();
  if (p >= s.size() || s[p] != u'<') return false;
  const int end = matchHtml(s, p, implOf(parser));
  if (end <= 0) return false;
  parser.addNode(Node::makeHtml(s.mid(p, end - p)), end - p);
  return true;
}

bool StrikethroughSyntax::tryMatch(InlineParser& parser) {
  const QString& s = parser.source();
  const int p = parser.pos();
  if (p >= s.size() || s[p] != u'~') return false;
  Impl* impl = implOf(parser);
  if (!impl) return false;
  impl->delimiterRun(u'~');
  return true;
}

bool AutolinkExtensionSyntax::tryMatch(InlineParser& parser) {
  const QString& t = parser.source();
  const int p = parser.pos();
  const int n = t.size();
  if (p < 0 || p >= n) return false;
  const QChar c = t[p];
  Impl* impl = implOf(parser);
  auto addLink = [&parser, &t, p, impl](int end, const QString& prefix) {
    const QString address = t.mid(p, end - p);
    auto a = Node::element(QStringLiteral("a"), Nodes{Node::makeText(address)});
    a->setAttribute(QStringLiteral("href"), encodeUri(prefix + address));
    if (impl) impl->addAutolink(a, end - p);
    else parser.addNode(a, end - p);
  };
  const char16_t lower = c.unicode() | 0x20;
  // No web address is linked inside brackets: it would take the "](" of a link.
  const bool bracketed = impl && impl->inBracket();
  if ((lower == 'h' || lower == 'f' || lower == 'w') && (p == 0 || isLinkBoundary(t[p - 1])) && !bracketed) {
    int prefix = 0;
    bool www = false;
    if (startsWithFolded(t, p, u"http://")) prefix = 7;
    else if (startsWithFolded(t, p, u"https://")) prefix = 8;
    else if (startsWithFolded(t, p, u"ftp://")) prefix = 6;
    else if (startsWithFolded(t, p, u"www.")) prefix = 4, www = true;
    if (prefix > 0) {
      const int end = matchWebAddress(t, p, prefix, www);
      if (end > 0) {
        addLink(end, www ? QStringLiteral("http://") : QString());
        return true;
      }
    }
  }
  // "mailto:" and "xmpp:" with an address; "xmpp:" may add one "/resource".
  if ((lower == 'm' || lower == 'x') && (p == 0 || !isAsciiAlnum(t[p - 1]))) {
    const bool xmpp = startsWithFolded(t, p, u"xmpp:");
    if (xmpp || startsWithFolded(t, p, u"mailto:")) {
      const int start = p + (xmpp ? 5 : 7);
      int at = start;
      while (at < n && isNameChar(t[at])) ++at;
      int end = matchEmailAt(t, start, at);
      if (end > 0 && xmpp && end + 1 < n && t[end] == u'/') {
        int r = end + 1;
        while (r < n && (isAsciiAlnum(t[r]) || t[r] == u'@' || t[r] == u'.')) ++r;
        while (r > end + 1 && t[r - 1] == u'.') --r;
        if (r > end + 1) end = r;
      }
      if (end > 0) {
        addLink(end, QString());
        return true;
      }
    }
  }
  if (!isNameChar(c)) return false;
  int at;
  if (impl && p >= impl->runStart && p < impl->runEnd) {
    at = impl->runEnd;
  } else {
    at = p;
    while (at < n && isNameChar(t[at])) {
      ++at;
      ++g_work;
    }
    if (impl) impl->runStart = p, impl->runEnd = at;
  }
  if (at >= n || t[at] != u'@') return false;
  int end;
  if (impl && impl->emailAt == at) {
    end = impl->emailEnd;
  } else {
    end = matchEmailAt(t, p, at);
    if (impl) impl->emailAt = at, impl->emailEnd = end;
  }
  if (end < 0) return false;
  addLink(end, QStringLiteral("mailto:"));
  return true;
}

}  // namespace md
